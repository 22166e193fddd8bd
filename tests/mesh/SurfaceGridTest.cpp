// The surface grid is read on the GPU by binary search over its occupied cells; a misplaced texel
// silently drops it from every surface-space gather.
#include "TwoCubeFixture.h"
#include "mesh/CoveredBox.h"
#include "mesh/SurfaceGrid.h"
#include "mesh/UvRaster.h"
#include "support/MeshFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace tsln {
namespace {

// Tests the surface grid, which bins the covered texels of an N x N raster into cubic cells by
// their surface position. Layout comes first: eight texel widths make a cell, one texel being the
// box diagonal over N, and the cell count per axis follows from that. The build then lists
// occupied cells in ascending linear order, with `cellStart` marking where each one's run of
// `entryData` begins. The tests rebuild a texel's cell from its position and compare it with where
// the grid filed it, on hand-placed, rasterised and random texels. Inputs that cannot be laid out
// must come back as a grid with zero cell size and no entries.
TEST(SurfaceGridTest, LayoutFollowsTheBoundingBoxDiagonal)
{
    const struct
    {
        const char* name;
        int resolution;
        float lo[3], hi[3];
        bool ok;
        float cellSize;
        // Whole cells across the extent plus one, so a point on the upper face still has a cell:
        // in the first case 2 / 0.03125 = 64 gives 65, in the second 3 / 0.625 = 4.8 gives 5. A
        // flat axis gets one cell.
        int32_t dims[3];
    } cases[] = {
        {"eight texel widths of a diagonal of 2", 512, {0, 0, 0}, {2, 0, 0}, true, 0.03125f, {65, 1, 1}},
        {"flat in z", 64, {0, 0, 0}, {3, 4, 0}, true, 0.625f, {5, 7, 1}},
        {"tiny box floors the cell size", 16, {0, 0, 0}, {1e-7f, 0, 0}, true, 1e-6f, {1, 1, 1}},
        {"zero diagonal", 64, {1, 1, 1}, {1, 1, 1}, false, 0, {0, 0, 0}},
        {"no grid", 0, {0, 0, 0}, {1, 1, 1}, false, 0, {0, 0, 0}},
        {"1155^3 cells fit signed 32-bit cell indices",
         16000,
         {0, 0, 0},
         {1, 1, 1},
         true,
         8.66025e-4f,
         {1155, 1155, 1155}},
        // 1300^3 is below 2^32 - 2 but above what a signed 32-bit cell index can name.
        {"1300^3 cells do not", 18000, {0, 0, 0}, {1, 1, 1}, false, 0, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        float cellSize = 0.0f;
        int32_t dims[3] = {0, 0, 0};
        ASSERT_EQ(SurfaceGrid::layout(c.resolution, c.lo, c.hi, cellSize, dims), c.ok);
        // A refused layout is checked only for its return value; the zeros in those rows are
        // placeholders and are not compared.
        if (!c.ok)
            continue;
        // The tolerance is relative because the expected sizes run from 1e-6 to 0.6 and one is
        // written to six digits only.
        EXPECT_NEAR(cellSize, c.cellSize, c.cellSize * 1e-5f);
        EXPECT_EQ(dims[0], c.dims[0]);
        EXPECT_EQ(dims[1], c.dims[1]);
        EXPECT_EQ(dims[2], c.dims[2]);
    }
}

TEST(SurfaceGridTest, TexelsAreGroupedByCellInTexelOrder)
{
    // Mesh box (0,0,0)-(2,2,2) at N = 64. The covered texels span (0.1,-1e12,0)-(1e12,1.9,5), which
    // the mesh box clips to (0.1,0,0)-(2,1.9,2): diagonal sqrt(11.22), cells 0.4187 wide, 5 x 5 x 5.
    const int n = 64;
    std::vector<uint8_t> mask(n * n, 0);
    std::vector<float> positions(n * n * 4, 0.0f);
    const float lo[3] = {0, 0, 0}, hi[3] = {2, 2, 2};
    auto put = [&](int row, int col, uint8_t m, float x, float y, float z) {
        const size_t i = size_t(row) * n + col;
        mask[i] = m;
        positions[4 * i] = x;
        positions[4 * i + 1] = y;
        positions[4 * i + 2] = z;
    };
    // Linear index is x + 5 * (y + 5 * z). For the texel at (0.5, 0, 0.9), x is 0.4 / 0.4187, cell
    // 0, and z is 0.9 / 0.4187 = 2.15, cell 2, hence 5 * 5 * 2 = 50.
    put(0, 3, 255, 0.1f, 0.1f, 0.1f);    // cell 0
    put(0, 5, 255, 1.9f, 1.9f, 1.9f);    // cell (4,4,4) = 124
    // Mask values 128 here and 127 below sit on either side of the coverage threshold.
    put(1, 0, 128, 0.2f, 0.0f, 0.0f);    // cell 0, later in texel order
    put(2, 2, 255, 0.5f, 0.0f, 0.9f);    // cell (0,0,2) = 50
    put(3, 1, 255, 1e12f, -1e12f, 5.0f); // far outside the box: border cell (4,0,4) = 104
    put(3, 2, 255, 0.1f, 0.1f, 0.1f);    // cell 0
    put(4, 0, 127, 1.0f, 1.0f, 1.0f);    // not covered

    const SurfaceGrid grid = SurfaceGrid::build(n, mask, positions, lo, hi);
    EXPECT_FLOAT_EQ(grid.origin[0], 0.1f);
    EXPECT_FLOAT_EQ(grid.origin[1], 0.0f);
    EXPECT_FLOAT_EQ(grid.origin[2], 0.0f);
    EXPECT_NEAR(grid.cellSize, 8.0 * std::sqrt(11.22) / 64.0, 1e-6);
    EXPECT_EQ(grid.dims[0], 5);
    EXPECT_EQ(grid.dims[2], 5);
    EXPECT_EQ(grid.texelCount, 6);
    EXPECT_EQ(grid.occupiedCells, (std::vector<int32_t>{0, 50, 104, 124}));
    // One more element than there are occupied cells: cell k owns the entries from `cellStart[k]`
    // up to but excluding `cellStart[k + 1]`. Cell 0 holds entries 0 to 2, and the last element is
    // the total.
    EXPECT_EQ(grid.cellStart, (std::vector<int32_t>{0, 3, 4, 5, 6}));
    std::vector<uint32_t> packed;
    for (const SurfaceGrid::Entry& e : grid.entryData)
        packed.push_back(e.packedXY);
    // Row in the upper 16 bits, column in the lower. Cells take precedence over texel order: the
    // texel at row 0, column 5 comes last because its cell, 124, is the highest.
    EXPECT_EQ(packed,
              (std::vector<uint32_t>{3, 1u << 16, (3u << 16) | 2, (2u << 16) | 2, (3u << 16) | 1, 5}));
    EXPECT_FLOAT_EQ(grid.entryData[3].position[2], 0.9f);
}

TEST(SurfaceGridTest, EveryCoveredTexelOfAMeshIsFoundThroughItsCell)
{
    const auto sphere = test::makeUvSphere(1.5f, 32, 16);
    const int n = 96;
    std::vector<uint8_t> mask;
    std::vector<float> positions;
    UvRasterOutputs outputs;
    outputs.coverageMask = &mask;
    outputs.worldPos = &positions;
    computeUvRaster(*sphere, n, 0, outputs);
    const SurfaceGrid grid = SurfaceGrid::build(n, mask, positions, sphere->boundsMin, sphere->boundsMax);

    const auto covered = std::count(mask.begin(), mask.end(), 255);
    ASSERT_GT(covered, n * n / 2);
    EXPECT_EQ(grid.texelCount, covered);
    ASSERT_EQ(grid.cellStart.size(), grid.occupiedCells.size() + 1);
    EXPECT_EQ(grid.cellStart.back(), grid.texelCount);
    // Sorted and without neighbouring duplicates means strictly ascending, which the binary search
    // below needs to land on a cell's single run of entries.
    EXPECT_TRUE(std::is_sorted(grid.occupiedCells.begin(), grid.occupiedCells.end()));
    EXPECT_EQ(std::adjacent_find(grid.occupiedCells.begin(), grid.occupiedCells.end()),
              grid.occupiedCells.end());
    EXPECT_GT(grid.occupiedCells.size(), 50u) << "the sphere spreads over many cells";

    // The gather's lookup: the cell of a texel's position, binary-searched, holds that texel.
    const CoveredBox box = CoveredBox::of(mask.size(), mask, positions, sphere->boundsMin, sphere->boundsMax);
    // Cells per unit of length, the inverse of the cell size: at N = 96 the box diagonal measures
    // 12 cells. It is worked out in double from the same covered box, since a coarser rounding
    // could push a position near a border into the neighbouring cell.
    const double perUnit = n / (8.0 * box.diagonal());
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            const size_t i = size_t(r) * n + c;
            if (mask[i] != 255)
                continue;
            int32_t cell[3];
            for (int a = 0; a < 3; ++a) {
                const int32_t v =
                    int32_t(std::floor((double(positions[4 * i + a]) - grid.origin[a]) * perUnit));
                // Rounding at the box faces may land just outside the grid, so the index is held
                // within the border cells.
                cell[a] = std::clamp(v, 0, grid.dims[a] - 1);
            }
            const int32_t linear = cell[0] + grid.dims[0] * (cell[1] + grid.dims[1] * cell[2]);
            const auto it = std::lower_bound(grid.occupiedCells.begin(), grid.occupiedCells.end(), linear);
            // `lower_bound` returns the first cell not below the wanted one, so equality has to be
            // checked too. Stopping here also keeps k + 1 a valid index into `cellStart`.
            ASSERT_TRUE(it != grid.occupiedCells.end() && *it == linear) << "texel " << r << "," << c;
            const size_t k = size_t(it - grid.occupiedCells.begin());
            const uint32_t wanted = (uint32_t(r) << 16) | uint32_t(c);
            bool found = false;
            for (int32_t e = grid.cellStart[k]; e < grid.cellStart[k + 1]; ++e)
                found = found || grid.entryData[e].packedXY == wanted;
            ASSERT_TRUE(found) << "texel " << r << "," << c;
        }
    }
}

TEST(SurfaceGridTest, ScatteredTexelsStayInTexelOrderAcrossManyCells)
{
    // Texels scattered over a box of 47^3 cells, so that cell indices need more than 16 bits.
    const int n = 640;
    const std::vector<uint8_t> mask(size_t(n) * n, 255);
    // Only x, y and z are overwritten below; the fourth component stays 1.
    std::vector<float> positions(size_t(n) * n * 4, 1.0f);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coordinate(0.0f, 1.0f);
    for (size_t i = 0; i < positions.size(); i += 4)
        for (int a = 0; a < 3; ++a)
            positions[i + a] = coordinate(rng);
    const float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
    const SurfaceGrid grid = SurfaceGrid::build(n, mask, positions, lo, hi);
    // The diagonal is close to sqrt(3), so an axis measures about 640 / (8 * 1.732) = 46.2 cells,
    // which makes 47. That is 103823 cells in all, enough for the index above 65536 asked for
    // below.
    ASSERT_EQ(grid.dims[0], 47);
    ASSERT_EQ(grid.texelCount, n * n);
    EXPECT_GT(grid.occupiedCells.back(), 65536);
    EXPECT_TRUE(std::is_sorted(grid.occupiedCells.begin(), grid.occupiedCells.end()));
    EXPECT_EQ(std::adjacent_find(grid.occupiedCells.begin(), grid.occupiedCells.end()),
              grid.occupiedCells.end());

    const CoveredBox box = CoveredBox::of(mask.size(), mask, positions, lo, hi);
    const double perUnit = n / (8.0 * box.diagonal());
    for (size_t k = 0; k < grid.occupiedCells.size(); ++k) {
        for (int32_t e = grid.cellStart[k]; e < grid.cellStart[k + 1]; ++e) {
            const SurfaceGrid::Entry& entry = grid.entryData[e];
            // With the row in the upper bits, ascending packed values are row-by-row texel order.
            // The strict comparison also rules out a texel listed twice in one cell.
            if (e > grid.cellStart[k]) {
                ASSERT_LT(grid.entryData[e - 1].packedXY, entry.packedXY) << "texel order within a cell";
            }
            int32_t cell[3];
            // No lower clamp is needed: the origin is the smallest covered coordinate, so the
            // offset cannot be negative.
            for (int a = 0; a < 3; ++a)
                cell[a] = std::min(int32_t(std::floor((double(entry.position[a]) - grid.origin[a]) * perUnit)),
                                   grid.dims[a] - 1);
            ASSERT_EQ(cell[0] + grid.dims[0] * (cell[1] + grid.dims[1] * cell[2]), grid.occupiedCells[k]);
        }
    }
}

TEST(SurfaceGridTest, ASmallPartOfALargeMeshGetsCellsOfItsOwnTexelSize)
{
    // The unit cube's set beside a cube 100 times larger: laid out over the whole mesh, its texels
    // would crowd into a handful of cells.
    const int n = 256;
    const auto twoCubes = test::makeSmallCubeBesideLargeOne();
    const auto alone = test::makeSmallCubeBesideLargeOne(false);
    const test::SetPlanes planes = test::rasteriseSet(*twoCubes, n, 0);
    // Both meshes must paint identical positions for set 0, otherwise the comparison of the two
    // grids below would prove nothing. Their bounds are then the only input that differs.
    ASSERT_EQ(planes.positions, test::rasteriseSet(*alone, n, 0).positions);
    const SurfaceGrid grid = SurfaceGrid::build(n, planes.mask, planes.positions, twoCubes->boundsMin, twoCubes->boundsMax);
    const SurfaceGrid gridAlone = SurfaceGrid::build(n, planes.mask, planes.positions, alone->boundsMin, alone->boundsMax);

    // sqrt(3) is the unit cube's own diagonal, giving cells about 0.054 wide. The whole mesh has a
    // diagonal near 174, which would make them about 5.4 wide.
    EXPECT_NEAR(grid.cellSize, 8.0 * std::sqrt(3.0) / n, 1e-6);
    ASSERT_GT(grid.texelCount, n * n / 2);
    int32_t mostPerCell = 0;
    // Written as k + 1 < size because `cellStart` is empty for a grid without entries, where size
    // - 1 would wrap around.
    for (size_t k = 0; k + 1 < grid.cellStart.size(); ++k)
        mostPerCell = std::max(mostPerCell, grid.cellStart[k + 1] - grid.cellStart[k]);
    // Cells 5.4 wide could split the unit cube at most once per axis, into 8 cells, so more than
    // 32768 texels would put over 4096 into one of them.
    EXPECT_LE(mostPerCell, 300);
    // The same grid as for the part alone.
    for (int a = 0; a < 3; ++a) {
        // Exact equality is intended: the covered box lies inside both mesh boxes, so clipping to
        // either leaves the same numbers.
        EXPECT_EQ(grid.origin[a], gridAlone.origin[a]);
        EXPECT_EQ(grid.dims[a], gridAlone.dims[a]);
    }
    EXPECT_EQ(grid.cellSize, gridAlone.cellSize);
    EXPECT_EQ(grid.occupiedCells, gridAlone.occupiedCells);
    EXPECT_EQ(grid.cellStart, gridAlone.cellStart);
    ASSERT_EQ(grid.entryData.size(), gridAlone.entryData.size());
    for (size_t e = 0; e < grid.entryData.size(); ++e)
        ASSERT_EQ(grid.entryData[e].packedXY, gridAlone.entryData[e].packedXY) << e;
}

TEST(SurfaceGridTest, DegenerateInputsGiveAnEmptyGrid)
{
    const int n = 8;
    const std::vector<uint8_t> full(n * n, 255), none(n * n, 0);
    const std::vector<float> positions(n * n * 4, 0.5f);
    const float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};

    const SurfaceGrid uncovered = SurfaceGrid::build(n, none, positions, lo, hi);
    // With nothing covered the grid keeps a positive cell size, which tells it apart from the
    // failures below, where the size is 0.
    EXPECT_GT(uncovered.cellSize, 0.0f) << "a grid without entries still has its layout";
    EXPECT_EQ(uncovered.texelCount, 0);
    EXPECT_TRUE(uncovered.occupiedCells.empty());
    // Without entries there is not even the closing element, so a reader cannot count on a leading
    // 0.
    EXPECT_TRUE(uncovered.cellStart.empty());
    EXPECT_TRUE(uncovered.entryData.empty());

    const struct
    {
        const char* why;
        int resolution;
        size_t maskSize, positionCount;
        const float* hi;
    } failures[] = {
        {"zero diagonal", n, full.size(), positions.size(), lo},
        {"short mask", n, full.size() - 1, positions.size(), hi},
        {"short positions", n, full.size(), positions.size() - 1, hi},
        {"no grid", 0, full.size(), positions.size(), hi},
    };
    for (const auto& f : failures) {
        // The spans are cut to the case's lengths. A single missing element, 63 mask bytes instead
        // of 64 or 255 floats instead of 256, must already refuse the build.
        const SurfaceGrid grid = SurfaceGrid::build(f.resolution, std::span(full).first(f.maskSize),
                                                    std::span(positions).first(f.positionCount), lo, f.hi);
        EXPECT_EQ(grid.cellSize, 0.0f) << f.why;
        EXPECT_EQ(grid.dims[0], 0) << f.why;
        EXPECT_EQ(grid.texelCount, 0) << f.why;
        EXPECT_TRUE(grid.entryData.empty() && grid.cellStart.empty() && grid.occupiedCells.empty()) << f.why;
    }
}

} // namespace
} // namespace tsln
