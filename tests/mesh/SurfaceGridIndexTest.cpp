// The gathers trust the grid's lookups to leave nothing out: a row start past a row's first occupied
// cell, or a chunk box that misses one of its entries, silently drops texels from every gather.
#include "TwoCubeFixture.h"
#include "mesh/SurfaceGridIndex.h"
#include "support/MeshFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tsln {
namespace {

// Row starts against a search over the whole occupied list, chunk boxes against their entries, on
// a sphere's grid: every entry lies inside its chunk's box, and the box is no larger than its
// entries make it.
TEST(SurfaceGridIndexTest, RowStartsAndChunkBoxesMatchTheGrid)
{
    const auto sphere = test::makeUvSphere(1.5f, 32, 16);
    const int n = 96;
    const test::SetPlanes planes = test::rasteriseSet(*sphere, n, 0);
    const SurfaceGrid grid = SurfaceGrid::build(n, planes.mask, planes.positions, sphere->boundsMin, sphere->boundsMax);
    ASSERT_FALSE(grid.entryData.empty());
    const SurfaceGridIndex index = SurfaceGridIndex::build(grid);

    const int64_t rows = int64_t(grid.dims[1]) * grid.dims[2];
    ASSERT_EQ(index.rowStart.size(), size_t(rows) + 1);
    for (int64_t r = 0; r <= rows; ++r) {
        const auto it = std::lower_bound(grid.occupiedCells.begin(), grid.occupiedCells.end(),
                                         int32_t(r * grid.dims[0]));
        ASSERT_EQ(index.rowStart[size_t(r)], int32_t(it - grid.occupiedCells.begin())) << "row " << r;
    }
    EXPECT_EQ(index.rowStart.back(), int32_t(grid.occupiedCells.size()));

    const size_t entries = grid.entryData.size();
    const size_t chunks = (entries + SurfaceGridIndex::kChunk - 1) / SurfaceGridIndex::kChunk;
    ASSERT_EQ(index.chunkBounds.size(), chunks * 8);
    for (size_t k = 0; k < chunks; ++k) {
        const float* b = &index.chunkBounds[k * 8];
        for (int a = 0; a < 3; ++a) {
            float lo = std::numeric_limits<float>::infinity();
            float hi = -lo;
            for (size_t e = k * SurfaceGridIndex::kChunk; e < std::min(entries, (k + 1) * SurfaceGridIndex::kChunk);
                 ++e) {
                lo = std::min(lo, grid.entryData[e].position[a]);
                hi = std::max(hi, grid.entryData[e].position[a]);
            }
            ASSERT_EQ(b[a], lo) << "chunk " << k << " axis " << a;
            ASSERT_EQ(b[4 + a], hi) << "chunk " << k << " axis " << a;
        }
    }
}

// A chunk with a position that is not a number spans all space (a gather looks at its entries as
// it would without the box); its neighbours keep their own boxes. A grid without entries has no
// lookups.
TEST(SurfaceGridIndexTest, NonFiniteChunksSpanAllSpaceAndEmptyGridsHaveNone)
{
    SurfaceGrid grid;
    grid.cellSize = 1.0f;
    grid.dims[0] = grid.dims[1] = grid.dims[2] = 2;
    EXPECT_TRUE(SurfaceGridIndex::build(grid).rowStart.empty());
    EXPECT_TRUE(SurfaceGridIndex::build(grid).chunkBounds.empty());

    grid.occupiedCells = {0, 7};
    const int count = 3 * SurfaceGridIndex::kChunk;
    grid.cellStart = {0, 20, count};
    grid.entryData.resize(count);
    for (int e = 0; e < count; ++e)
        grid.entryData[size_t(e)].position[0] = float(e);
    grid.entryData[size_t(SurfaceGridIndex::kChunk) + 3].position[1] = std::numeric_limits<float>::quiet_NaN();
    const SurfaceGridIndex index = SurfaceGridIndex::build(grid);
    EXPECT_EQ(index.rowStart, (std::vector<int32_t>{0, 1, 1, 1, 2}));
    ASSERT_EQ(index.chunkBounds.size(), 3u * 8u);
    const float inf = std::numeric_limits<float>::infinity();
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(index.chunkBounds[8 + size_t(a)], -inf);
        EXPECT_EQ(index.chunkBounds[12 + size_t(a)], inf);
    }
    EXPECT_EQ(index.chunkBounds[0], 0.0f);
    EXPECT_EQ(index.chunkBounds[4], float(SurfaceGridIndex::kChunk - 1));
    EXPECT_EQ(index.chunkBounds[16], float(2 * SurfaceGridIndex::kChunk));
    EXPECT_EQ(index.chunkBounds[20], float(count - 1));
}

} // namespace
} // namespace tsln
