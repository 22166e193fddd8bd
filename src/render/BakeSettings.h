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
        {nullptr, "Self-occlusion", {0, 1, 1}, 0, &P::aoSelfOcclusion, kParamNoFlags,
         "Always: every part occludes every other part (default). Only same name: a part is only occluded by geometry "
         "whose suffix-stripped name matches its own, using the same suffixes as Match by mesh name. Needs the parts "
         "named accordingly; works on a single mesh, no high-poly required."},
        {nullptr, "Rays / texel", {8, 512, 1}, 64, &P::thicknessRays},
        {nullptr, "Max distance", {0, 1, 0.01}, 1.0f, &P::thicknessMaxDistance},
        {nullptr, "Ignore backfaces", kFlagRange, false, &P::thicknessIgnoreBackfaces},
        {nullptr, "Spread angle", {1, 180, 1}, 180.0f, &P::thicknessSpreadDegrees},
        {nullptr, "Min occluder distance", {0, 0.02, 0.00001}, 0.001f, &P::thicknessMinOccluderDistance},
        {nullptr, "Self-occlusion", {0, 1, 1}, 0, &P::thicknessSelfOcclusion, kParamNoFlags,
         "Always: thickness rays count any geometry (default). Only same name: they count only walls of the part "
         "whose suffix-stripped name matches the texel's, using the same suffixes as Match by mesh name. Works on a "
         "single mesh."},
        {nullptr, "Y convention", {0, 1, 1}, 0, &P::normalYConvention},
        {nullptr, "Value bounds Min", {-4, 0, 0.01}, -0.4f, &P::curvatureMin},
        {nullptr, "Value bounds Max", {0, 4, 0.01}, 0.4f, &P::curvatureMax},
        {nullptr, "Smoothness", {0, 8, 1}, 0, &P::curvatureSmoothness},
        {nullptr, "Cage offset", {0, 0.3, 0.001}, 0.05f, &P::cageOffset},
        {nullptr, "Match by mesh name", {0, 1, 1}, 0, &P::matchByMeshName, kParamNoFlags,
         "Matching applies to the Normal, World-Normal, Curvature and ID bakes. Always: a low-poly texel's cage ray "
         "hits the closest high-poly surface, whatever part it belongs to (default). By mesh name: the ray is "
         "restricted to the high-poly sub-mesh whose suffix-stripped name matches the texel's low-poly sub-mesh "
         "(e.g. \"bark_low\" with \"bark_high\"), which stops the high-poly of one part (the leaves) from polluting "
         "the bake of another (the bark). Set the suffixes below; the matching panel shows the resolved pairs. "
         "Matching is only active with a high-poly mesh loaded."},
        {nullptr, "Low poly suffix", otherMember<&P::lowPolySuffix>()},
        {nullptr, "High poly suffix", otherMember<&P::highPolySuffix>()},
        {nullptr, "Ignore backface suffix", otherMember<&P::ignoreBackfaceSuffix>()},
        {nullptr, "Ignore backfaces (Normal)", {0, 1, 1}, 0, &P::normalIgnoreBackfaces, kParamNoFlags,
         "Normal bake — how to treat rays that hit the BACK side of the high-poly. Never = closest hit regardless "
         "(legacy). Always = skip backfaces and take the front-facing hit beyond (good for thin / overlapping "
         "geometry). ('By mesh name' arrives with the matching engine.)"},
        {nullptr, "Anti-aliasing", otherMember<&P::antiAliasing>()},
    });
}();

} // namespace tsln::render

namespace tsln {
template <>
inline constexpr ParamTable<render::BakeSettings> kParamTable<render::BakeSettings>{render::kBakeSettingsFields};
} // namespace tsln
