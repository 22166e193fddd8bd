#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tsln::render {

// The bake options: a plain record owned by the 3D viewport, copied whole into the renderer, read
// by the bake coordinator and never saved. Header-only, so that every stage can hold a copy without
// linking the bake code. The defaults are the values a fresh renderer starts with.
struct BakeSettings
{
    // Ambient occlusion.
    int aoRays = 128;
    float aoMaxDistance = 1.0f;          // fraction of the mesh bounding-box diagonal
    bool aoIgnoreBackfaces = true;
    float aoSpreadDegrees = 180.0f;
    float aoMinOccluderDistance = 0.001f; // fraction of the box diagonal
    uint8_t aoSelfOcclusion = 0;          // 0 always, 1 only parts of the same name

    // Thickness.
    int thicknessRays = 64;
    float thicknessMaxDistance = 1.0f;   // fraction of the box diagonal, as for AO
    bool thicknessIgnoreBackfaces = false;
    float thicknessSpreadDegrees = 180.0f;
    float thicknessMinOccluderDistance = 0.001f;
    uint8_t thicknessSelfOcclusion = 0;

    uint8_t normalYConvention = 0; // 0 OpenGL (Y+), 1 DirectX (Y-)

    // Curvature.
    float curvatureMin = -0.4f;
    float curvatureMax = 0.4f;
    int curvatureSmoothness = 0; // smoothing passes of the per-vertex curvature

    float cageOffset = 0.05f;     // fraction of the box diagonal, every ray-cast bake
    uint8_t matchByMeshName = 0;  // 0 always, 1 by mesh name
    std::string lowPolySuffix = "_low";
    std::string highPolySuffix = "_high";
    std::string ignoreBackfaceSuffix = "_ignorebf";
    uint8_t normalIgnoreBackfaces = 0; // 0 never, 1 always

    // Supersampling factor per mesh map, indexed by BakedMap.
    std::array<int, 7> antiAliasing = {2, 1, 1, 1, 1, 1, 1};
};

} // namespace tsln::render
