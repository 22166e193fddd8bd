#pragma once

#include <cstdint>
#include <span>

namespace tsln {

// The box that the 3D cells over a texture set's covered texels are sized from: the world bounds
// of the set's own covered texels (mask byte >= 128, finite positions), clipped to the mesh's box,
// so that a small part of a large mesh gets cells as fine as its own texels. When that box has no
// extent (no covered texel, or all at one point) the mesh's box is used. Positions: 4 floats per
// texel of an N x N plane, at least `texels` of each.
struct CoveredBox
{
    float lo[3] = {0.0f, 0.0f, 0.0f};
    float hi[3] = {0.0f, 0.0f, 0.0f};

    static CoveredBox of(size_t texels, std::span<const uint8_t> mask, std::span<const float> worldPositions,
                         const float meshMin[3], const float meshMax[3]);

    // Length of the box's diagonal (0 or NaN for a box without extent).
    double diagonal() const;
};

} // namespace tsln
