#pragma once

#include "model/ParamTable.h"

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

// The rows of the bake window's pages. Nothing here is saved, so no row has a key; the ray counts
// step by 16 in their spin boxes but take any whole number, the suffixes and the per-map factors
// have editors of their own.
inline constexpr auto kBakeSettingsFields = [] {
    using P = BakeSettings;
    return std::to_array<ParamField<P>>({
        {nullptr, "Rays / texel", {8, 512, 1}, 128, &P::aoRays},
        {nullptr, "Max distance", {0, 1, 0.01}, 1.0f, &P::aoMaxDistance},
        {nullptr, "Ignore backfaces", kFlagRange, true, &P::aoIgnoreBackfaces},
        {nullptr, "Spread angle", {1, 180, 1}, 180.0f, &P::aoSpreadDegrees},
        {nullptr, "Min occluder distance", {0, 0.02, 0.00001}, 0.001f, &P::aoMinOccluderDistance},
        {nullptr, "Self-occlusion", {0, 1, 1}, 0, &P::aoSelfOcclusion},
        {nullptr, "Rays / texel", {8, 512, 1}, 64, &P::thicknessRays},
        {nullptr, "Max distance", {0, 1, 0.01}, 1.0f, &P::thicknessMaxDistance},
        {nullptr, "Ignore backfaces", kFlagRange, false, &P::thicknessIgnoreBackfaces},
        {nullptr, "Spread angle", {1, 180, 1}, 180.0f, &P::thicknessSpreadDegrees},
        {nullptr, "Min occluder distance", {0, 0.02, 0.00001}, 0.001f, &P::thicknessMinOccluderDistance},
        {nullptr, "Self-occlusion", {0, 1, 1}, 0, &P::thicknessSelfOcclusion},
        {nullptr, "Y convention", {0, 1, 1}, 0, &P::normalYConvention},
        {nullptr, "Value bounds Min", {-4, 0, 0.01}, -0.4f, &P::curvatureMin},
        {nullptr, "Value bounds Max", {0, 4, 0.01}, 0.4f, &P::curvatureMax},
        {nullptr, "Smoothness", {0, 8, 1}, 0, &P::curvatureSmoothness},
        {nullptr, "Cage offset", {0, 0.3, 0.001}, 0.05f, &P::cageOffset},
        {nullptr, "Match by mesh name", {0, 1, 1}, 0, &P::matchByMeshName},
        {nullptr, "Low poly suffix", otherMember<&P::lowPolySuffix>()},
        {nullptr, "High poly suffix", otherMember<&P::highPolySuffix>()},
        {nullptr, "Ignore backface suffix", otherMember<&P::ignoreBackfaceSuffix>()},
        {nullptr, "Ignore backfaces (Normal)", {0, 1, 1}, 0, &P::normalIgnoreBackfaces},
        {nullptr, "Anti-aliasing", otherMember<&P::antiAliasing>()},
    });
}();

} // namespace tsln::render

namespace tsln {
template <>
inline constexpr ParamTable<render::BakeSettings> kParamTable<render::BakeSettings>{render::kBakeSettingsFields};
} // namespace tsln
