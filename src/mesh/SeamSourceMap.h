#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tsln::SeamSourceMap {

// Entry of a texel without a partner.
inline constexpr uint32_t kNoPartner = 0xFFFFFFFFu;

// For every gutter texel within `maxBand` 4-neighbour steps (clamped to 1..255) of a UV island,
// names the texel of a different island that lies at the same place on the surface: the nearest
// texel, across the UV seam, to the island-edge texel that the gutter texel grew from. Entries are
// (row << 16) | column, or kNoPartner; covered texels and texels beyond the band have none.
// mask: N x N bytes (covered when >= 128); worldPositions: 4 floats per texel (xyz used);
// bounds: the mesh's bounding box; the search cells are sized from the covered texels' own box
// within it (CoveredBox). Too-short inputs, a resolution above 65535 or a mesh box without extent
// give a map without partners. The optional counts receive the number of band texels and
// how many of them got a partner.
std::vector<uint32_t> compute(int resolution, std::span<const uint8_t> mask,
                              std::span<const float> worldPositions, const float boundsMin[3],
                              const float boundsMax[3], int maxBand, int* bandTexelsOut = nullptr,
                              int* matchedOut = nullptr);

} // namespace tsln::SeamSourceMap
