// Seam partners let the smooth brush blur across UV seams; a wrong partner smears colour from an
// unrelated part of the surface, a missing one leaves a visible cut.
#include "TwoCubeFixture.h"
#include "mesh/SeamSourceMap.h"
#include "mesh/IslandMap.h"
#include "mesh/UvRaster.h"
#include "support/MeshFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tsln {
namespace {

constexpr uint32_t kNone = SeamSourceMap::kNoPartner;

uint32_t packed(int row, int col)
{
    return (uint32_t(row) << 16) | uint32_t(col);
}

// Two islands of a 16 x 16 grid lying side by side on a flat sheet, one unit per texel:
// A = columns 2..5 at x = -3..0, B = columns 10..13 at x = 1..4, both rows 2..9 at y = row.
// The seam runs between A's column 5 and B's column 10; A's column 2 lies exactly 4 units from B.
struct TwoIslands
{
    static constexpr int n = 16;
    std::vector<uint8_t> mask = std::vector<uint8_t>(n * n, 0);
    std::vector<float> positions = std::vector<float>(n * n * 4, 0.0f);
    float boundsMin[3] = {-3, 2, 0};
    float boundsMax[3] = {4, 9, 0};

    explicit TwoIslands(double offset = 0.0, double step = 1.0)
    {
        for (int r = 2; r <= 9; ++r) {
            for (int c = 0; c < n; ++c) {
                const bool inA = c >= 2 && c <= 5, inB = c >= 10 && c <= 13;
                if (!inA && !inB)
                    continue;
                const size_t i = size_t(r) * n + c;
                mask[i] = 255;
                positions[4 * i + 0] = float(offset + step * (inA ? c - 5 : c - 9));
                positions[4 * i + 1] = float(offset + step * r);
                positions[4 * i + 2] = float(offset);
                positions[4 * i + 3] = 1.0f;
            }
        }
        for (int a = 0; a < 3; ++a) {
            boundsMin[a] = float(offset + step * boundsMin[a]);
            boundsMax[a] = float(offset + step * boundsMax[a]);
        }
    }

    std::vector<uint32_t> compute(int maxBand, int* band = nullptr, int* matched = nullptr) const
    {
        return SeamSourceMap::compute(n, mask, positions, boundsMin, boundsMax, maxBand, band, matched);
    }
};

TEST(SeamSourceMapTest, GutterTexelsPointAcrossTheSeamFromTheirIslandEdge)
{
    const TwoIslands sheet;
    int band = -1, matched = -1;
    const std::vector<uint32_t> map = sheet.compute(64, &band, &matched);
    const struct
    {
        int row, col;
        uint32_t partner;
        const char* why;
    } cases[] = {
        {5, 6, packed(5, 10), "beside A's seam edge: B's first column"},
        {5, 7, packed(5, 10), "two steps out, still A's wave: shares its edge texel's partner"},
        {5, 8, packed(5, 5), "B's wave reached it first"},
        {5, 9, packed(5, 5), "beside B's seam edge"},
        {1, 4, packed(2, 10), "above A: nearest B texel, 2 units away"},
        {0, 4, packed(2, 10), "further above, same source"},
        {5, 1, kNone, "beside A's far edge: B lies exactly at four spacings"},
        {5, 0, kNone, "further out from the far edge"},
        {5, 14, kNone, "beside B's far edge"},
        {5, 5, kNone, "covered texels carry none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(map[size_t(c.row) * TwoIslands::n + c.col], c.partner) << c.why;

    // Every uncovered texel of the small grid lies within 64 steps of an island.
    EXPECT_EQ(band, 16 * 16 - 2 * 32);
    int withPartner = 0;
    for (uint32_t v : map)
        withPartner += v != kNone;
    EXPECT_EQ(matched, withPartner);
    EXPECT_GT(matched, 0);
}

TEST(SeamSourceMapTest, FarFromTheOriginGivesTheSamePartners)
{
    // Positions stay exact: the offsets and steps are powers of two.
    const std::vector<uint32_t> nearMap = TwoIslands().compute(64);
    for (double offset : {1048576.0, -1048576.0}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(TwoIslands(offset, 0.5).compute(64), nearMap);
    }

    // Cells of a tiny box are a millionth wide, so positions thousands of units out have cell
    // coordinates beyond 32 bits. A partner at exactly the same point must still be found.
    TwoIslands tiny;
    const size_t a = 5 * TwoIslands::n + 5, b = 5 * TwoIslands::n + 10;
    for (float sign : {1.0f, -1.0f}) {
        for (size_t i = 0; i < tiny.positions.size(); i += 4)
            tiny.positions[i] = sign * (8192.0f + float(i)); // a distinct point per texel
        tiny.positions[4 * b] = tiny.positions[4 * a];
        for (int k = 0; k < 3; ++k) {
            tiny.positions[4 * b + k] = tiny.positions[4 * a + k];
            tiny.boundsMin[k] = 0.0f;
            tiny.boundsMax[k] = 1e-7f;
        }
        const std::vector<uint32_t> map = tiny.compute(1);
        EXPECT_EQ(map[a + 1], packed(5, 10)) << "gutter right of A's edge texel";
        EXPECT_EQ(map[b - 1], packed(5, 5)) << "gutter left of B's edge texel";
    }
}

TEST(SeamSourceMapTest, BandWidthIsClampedToOneThrough255Steps)
{
    // One covered texel in the corner of a 300 x 300 grid: the band is every texel within maxBand
    // 4-neighbour steps, d + 1 texels at each distance d.
    const int n = 300;
    std::vector<uint8_t> mask(size_t(n) * n, 0);
    mask[0] = 255;
    const std::vector<float> positions(size_t(n) * n * 4, 0.0f);
    const float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
    auto bandFor = [](int steps) { return steps * (steps + 1) / 2 + steps; };
    const struct
    {
        int maxBand, bandTexels;
    } cases[] = {{-4, bandFor(1)}, {0, bandFor(1)},     {1, bandFor(1)},
                 {2, bandFor(2)},  {255, bandFor(255)}, {300, bandFor(255)}};
    for (const auto& c : cases) {
        int band = -1, matched = -1;
        const std::vector<uint32_t> map =
            SeamSourceMap::compute(n, mask, positions, lo, hi, c.maxBand, &band, &matched);
        EXPECT_EQ(band, c.bandTexels) << "maxBand " << c.maxBand;
        EXPECT_EQ(matched, 0) << "a single island has nothing across a seam";
        EXPECT_EQ(map.size(), size_t(n) * n);
    }
}

TEST(SeamSourceMapTest, CubeFacesFindTheirNeighboursAcrossSeamsButNotAcrossOpenBorders)
{
    // Material 0 of the cube: faces +X, -X, +Y, -Y, each its own island. The +X face meets +Y and
    // -Y along its UV top and bottom edges (v) and the other material's faces along its left and
    // right edges (u), which are open borders of this texture set.
    const auto cube = test::makeTwoMaterialCube();
    const int n = 96;
    std::vector<uint8_t> mask;
    std::vector<float> positions;
    UvRasterOutputs outputs;
    outputs.coverageMask = &mask;
    outputs.worldPos = &positions;
    computeUvRaster(*cube, n, 0, outputs);
    const std::vector<int32_t> islands = computeIslandMap(n, mask);
    int band = 0, matched = 0;
    const std::vector<uint32_t> map =
        SeamSourceMap::compute(n, mask, positions, cube->boundsMin, cube->boundsMax, 4, &band, &matched);
    EXPECT_GT(matched, 0);
    EXPECT_LT(matched, band);

    // The +X face occupies the first atlas cell: find its island's extent.
    const int32_t plusX = islands[size_t(n / 8) * n + n / 8];
    ASSERT_GE(plusX, 0);
    int minRow = n, maxRow = -1, minCol = n, maxCol = -1;
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            if (islands[size_t(r) * n + c] == plusX) {
                minRow = std::min(minRow, r);
                maxRow = std::max(maxRow, r);
                minCol = std::min(minCol, c);
                maxCol = std::max(maxCol, c);
            }
        }
    }
    const int midRow = (minRow + maxRow) / 2, midCol = (minCol + maxCol) / 2;
    EXPECT_EQ(map[size_t(midRow) * n + minCol - 1], kNone) << "left: open border to the +Z face";
    EXPECT_EQ(map[size_t(midRow) * n + maxCol + 1], kNone) << "right: open border to the -Z face";
    for (int dr : {-1, 1}) {
        const int row = dr < 0 ? minRow - 1 : maxRow + 1;
        const size_t edge = size_t(row - dr) * n + midCol;
        const uint32_t partner = map[size_t(row) * n + midCol];
        ASSERT_NE(partner, kNone) << (dr < 0 ? "below" : "above") << ": seam to a Y face";
        const size_t p = size_t(partner >> 16) * n + (partner & 0xFFFF);
        EXPECT_NE(islands[p], plusX);
        EXPECT_GE(islands[p], 0);
        // Both lie on the shared cube edge, a fraction of a texel apart on the surface.
        const float texel = 2.0f / (float(maxCol - minCol) + 1.0f);
        const float d =
            std::hypot(positions[4 * p] - positions[4 * edge], positions[4 * p + 1] - positions[4 * edge + 1],
                       positions[4 * p + 2] - positions[4 * edge + 2]);
        EXPECT_LT(d, 2.0f * texel);
    }
}

TEST(SeamSourceMapTest, PartnersBesideIslandsAreTheNearestTexelsOfOtherIslands)
{
    // Every face of the cube, six islands, each seam closed. For a gutter texel touching an island,
    // the source is its first covered neighbour in texel order; a brute-force search over every
    // covered texel of another island must find a partner exactly as near, or none within reach.
    // Shifting the cube moves the seams against the search cells, so that partners also fall in
    // cells next to the source's.
    const int n = 96;
    for (float shift : {0.0f, 0.0625f, 0.1171875f, 0.15625f, 0.203125f}) {
        SCOPED_TRACE(shift);
        auto cube = test::makeTwoMaterialCube();
        for (Mesh::Vertex& v : cube->vertices)
            for (float& p : v.position)
                p += shift;
        for (int a = 0; a < 3; ++a) {
            cube->boundsMin[a] += shift;
            cube->boundsMax[a] += shift;
        }
        std::vector<uint8_t> mask;
        std::vector<float> positions;
        UvRasterOutputs outputs;
        outputs.coverageMask = &mask;
        outputs.worldPos = &positions;
        computeUvRaster(*cube, n, -1, outputs);
        const std::vector<int32_t> islands = computeIslandMap(n, mask);
        const std::vector<uint32_t> map =
            SeamSourceMap::compute(n, mask, positions, cube->boundsMin, cube->boundsMax, 1);
        auto d2 = [&](size_t a, size_t b) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k)
                sum += std::pow(double(positions[4 * a + k]) - double(positions[4 * b + k]), 2.0);
            return sum;
        };
        auto neighbours = [&](size_t i) {
            std::vector<size_t> out;
            const size_t r = i / n, c = i % n;
            if (r > 0)
                out.push_back(i - n);
            if (c > 0)
                out.push_back(i - 1);
            if (c + 1 < size_t(n))
                out.push_back(i + 1);
            if (r + 1 < size_t(n))
                out.push_back(i + n);
            return out; // in texel order
        };
        int checked = 0, found = 0;
        for (size_t g = 0; g < mask.size(); ++g) {
            if (mask[g])
                continue;
            size_t source = mask.size();
            for (size_t j : neighbours(g))
                if (mask[j] && source == mask.size())
                    source = j;
            if (source == mask.size()) {
                EXPECT_EQ(map[g], kNone) << "beyond a band of one step";
                continue;
            }
            double spacing2 = -1.0;
            for (size_t j : neighbours(source))
                if (islands[j] == islands[source] && (spacing2 < 0.0 || d2(source, j) < spacing2))
                    spacing2 = d2(source, j);
            double best2 = 16.0 * spacing2;
            bool any = false;
            for (size_t j = 0; j < mask.size(); ++j) {
                if (mask[j] && islands[j] != islands[source] && d2(source, j) < best2) {
                    best2 = d2(source, j);
                    any = true;
                }
            }
            ++checked;
            if (!any) {
                EXPECT_EQ(map[g], kNone) << "gutter texel " << g;
                continue;
            }
            ASSERT_NE(map[g], kNone) << "gutter texel " << g;
            const size_t p = size_t(map[g] >> 16) * n + (map[g] & 0xFFFF);
            EXPECT_NE(islands[p], islands[source]);
            EXPECT_DOUBLE_EQ(d2(source, p), best2) << "gutter texel " << g;
            ++found;
        }
        EXPECT_GT(found, checked / 2) << "closed seams: most edge texels have a partner";
    }
}

TEST(SeamSourceMapTest, EquallyNearCandidatesGoToTheFirstInCellOrderThenTexelOrder)
{
    // A 16 x 16 grid over a box of diagonal 2: cells one unit wide. The source S (row 8, column 8)
    // sits in the middle of cell (0, 0, 0) with an island neighbour a quarter unit away (radius 1).
    // Two candidates on other islands lie exactly as far from S; the gutter texel left of S shows
    // which one became the partner.
    const int n = 16;
    const float lo[3] = {0, 0, 0}, hi[3] = {2, 0, 0};
    struct Candidate
    {
        int row, col;
        float x, y, z;
    };
    const struct
    {
        const char* why;
        Candidate first, second; // `first` comes first in texel order
        uint32_t partner;
    } cases[] = {
        // Cells are visited z slowest, then y, then x: cell (0, -1, 0) comes before (-1, 0, 0),
        // although the candidate in (-1, 0, 0) comes first in texel order.
        {"the cell visited first wins", {2, 3, -0.25f, 0.5f, 0.5f}, {4, 3, 0.5f, -0.25f, 0.5f}, packed(4, 3)},
        {"within one cell the first in texel order wins", {2, 3, 0.5f, 0.5f, 0.25f}, {4, 3, 0.5f, 0.25f, 0.5f},
         packed(2, 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<uint8_t> mask(size_t(n) * n, 0);
        std::vector<float> positions(size_t(n) * n * 4, 0.0f);
        auto put = [&](int row, int col, float x, float y, float z) {
            const size_t i = size_t(row) * n + col;
            mask[i] = 255;
            positions[4 * i] = x;
            positions[4 * i + 1] = y;
            positions[4 * i + 2] = z;
        };
        put(8, 8, 0.5f, 0.5f, 0.5f);
        put(8, 9, 0.75f, 0.5f, 0.5f);
        put(c.first.row, c.first.col, c.first.x, c.first.y, c.first.z);
        put(c.second.row, c.second.col, c.second.x, c.second.y, c.second.z);
        const std::vector<uint32_t> map = SeamSourceMap::compute(n, mask, positions, lo, hi, 1);
        EXPECT_EQ(map[size_t(8) * n + 7], c.partner);
    }
}

TEST(SeamSourceMapTest, ASmallPartOfALargeMeshFindsTheSamePartnersAsAlone)
{
    // Cells sized from the whole mesh would hold the unit cube's set in a few cells; sized from the
    // set's own texels the search sees what it sees for the part alone (speed: UvRasterBench).
    const int n = 256;
    const auto twoCubes = test::makeSmallCubeBesideLargeOne();
    const auto alone = test::makeSmallCubeBesideLargeOne(false);
    const test::SetPlanes planes = test::rasteriseSet(*twoCubes, n, 0);
    int band = 0, matched = 0, bandAlone = 0, matchedAlone = 0;
    const std::vector<uint32_t> map = SeamSourceMap::compute(n, planes.mask, planes.positions, twoCubes->boundsMin,
                                                             twoCubes->boundsMax, 8, &band, &matched);
    const std::vector<uint32_t> mapAlone = SeamSourceMap::compute(n, planes.mask, planes.positions, alone->boundsMin,
                                                                  alone->boundsMax, 8, &bandAlone, &matchedAlone);
    EXPECT_GT(matched, band / 2) << "every cube edge is a seam";
    EXPECT_EQ(band, bandAlone);
    EXPECT_EQ(matched, matchedAlone);
    EXPECT_TRUE(map == mapAlone);
}

TEST(SeamSourceMapTest, UnusableInputsGiveNoPartners)
{
    const TwoIslands sheet;
    const std::vector<uint32_t> none(TwoIslands::n * TwoIslands::n, kNone);
    auto check = [&](const char* why, int resolution, std::span<const uint8_t> mask,
                     std::span<const float> positions, const float* lo, const float* hi,
                     size_t expectedSize) {
        int band = -1, matched = -1;
        const std::vector<uint32_t> map =
            SeamSourceMap::compute(resolution, mask, positions, lo, hi, 8, &band, &matched);
        EXPECT_EQ(map, std::vector<uint32_t>(expectedSize, kNone)) << why;
        EXPECT_EQ(band, 0) << why;
        EXPECT_EQ(matched, 0) << why;
    };
    const size_t full = size_t(TwoIslands::n) * TwoIslands::n;
    const std::vector<uint8_t> empty(full, 0);
    check("no covered texel", TwoIslands::n, empty, sheet.positions, sheet.boundsMin, sheet.boundsMax, full);
    check("zero diagonal", TwoIslands::n, sheet.mask, sheet.positions, sheet.boundsMin, sheet.boundsMin,
          full);
    check("short mask", TwoIslands::n, std::span(sheet.mask).first(full - 1), sheet.positions,
          sheet.boundsMin, sheet.boundsMax, full);
    check("short positions", TwoIslands::n, sheet.mask, std::span(sheet.positions).first(full * 4 - 1),
          sheet.boundsMin, sheet.boundsMax, full);
    check("no grid", 0, sheet.mask, sheet.positions, sheet.boundsMin, sheet.boundsMax, 0);
}

} // namespace
} // namespace tsln
