#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tsln {

// A sparse uniform 3D grid over the world positions of a texture set's covered UV texels, so that
// a GPU gather can find the texels near a surface point whatever UV island they lie on. Built once
// on the CPU, then uploaded as three storage buffers; never updated in place.
struct SurfaceGrid
{
    // Read on the GPU as four 32-bit words.
    struct Entry
    {
        float position[3] = {0.0f, 0.0f, 0.0f};
        uint32_t packedXY = 0; // (row << 16) | column
    };

    float origin[3] = {0.0f, 0.0f, 0.0f};
    float cellSize = 0.0f; // 0 when the build failed
    int32_t dims[3] = {0, 0, 0};
    int32_t texelCount = 0;
    std::vector<int32_t> occupiedCells; // linear cell indices, strictly ascending
    std::vector<int32_t> cellStart;     // first entry of each occupied cell, then the entry count
    std::vector<Entry> entryData;       // covered texels grouped by cell, texel order within a cell

    // Most cells a grid may span: every linear cell index must fit the signed 32-bit cell list.
    static constexpr int64_t kMaxCells = INT32_MAX;

    // Cell size (eight texel widths of the bounding-box diagonal, at least 1e-6) and cell counts of
    // a grid of the given resolution over the box. False when the box has no extent or the grid
    // would span more than kMaxCells.
    static bool layout(int resolution, const float boundsMin[3], const float boundsMax[3], float& cellSizeOut,
                       int32_t dimsOut[3]);

    // Grid of the covered texels (mask byte >= 128) of an N x N mask, with positions taken from a
    // plane of 4 floats per texel. The grid's origin and layout come from the covered texels' own
    // box within the mesh's box (CoveredBox), so its cells follow the set's texel size however
    // small the set is beside the rest of the mesh. Too-short inputs or a degenerate box give an
    // all-zero grid; a mask without covered texels gives a grid without entries laid out over the
    // mesh's box. Positions outside the box land in the border cells.
    static SurfaceGrid build(int resolution, std::span<const uint8_t> mask,
                             std::span<const float> worldPositions, const float boundsMin[3],
                             const float boundsMax[3]);
};

static_assert(sizeof(SurfaceGrid::Entry) == 16, "entries are uploaded unchanged");

} // namespace tsln
