/*
 * Checks the masks behind a fill click: the flood fill over a coverage image, the rasteriser for
 * UV triangles, the split of a mesh into connected parts, and the choice a click makes between
 * them. A mask is one byte per texel, row after row, with 255 for covered. The flood fill and the
 * rasteriser are first compared with slow or independent versions on random input from fixed
 * seeds, then with small cases worked out by hand. The click test builds its expected masks with
 * those same two functions, so it shows which texels were chosen, not that they were drawn
 * correctly.
 */
#include "viewport/stroke/FillRegionMask.h"

#include "mesh/Raycast.h"
#include "support/MeshFixtures.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <vector>

namespace tsln {
namespace {

// Writes one byte per texel, so the format must have one byte per pixel, as Grayscale8 and Alpha8
// have. Each row goes through scanLine() because QImage pads rows to four bytes: at res 6 a row
// takes 8.
QImage greyImage(int res, const std::vector<uint8_t>& texels, QImage::Format format = QImage::Format_Grayscale8)
{
    QImage image(res, res, format);
    for (int y = 0; y < res; ++y)
        for (int x = 0; x < res; ++x)
            image.scanLine(y)[x] = texels[static_cast<size_t>(y * res + x)];
    return image;
}

// Slow obvious flood: repeat until nothing changes, growing the region by its 4-neighbours.
std::vector<uint8_t> slowFlood(const std::vector<uint8_t>& texels, int res, int x, int y)
{
    std::vector<uint8_t> mask(texels.size(), 0);
    // The start is marked without a look at its texel, so this may only be asked for a start that
    // is not 0.
    mask[static_cast<size_t>(y * res + x)] = 255;
    for (bool grew = true; grew;) {
        grew = false;
        for (int j = 0; j < res; ++j)
            for (int i = 0; i < res; ++i) {
                const size_t at = static_cast<size_t>(j * res + i);
                if (mask[at] || !texels[at])
                    continue;
                // The tests on i keep rows apart: at res 24, texels 23 and 24 are neighbours in
                // the array, but one ends row 0 and the other begins row 1.
                const bool touches = (i > 0 && mask[at - 1]) || (i + 1 < res && mask[at + 1]) ||
                                     (j > 0 && mask[at - static_cast<size_t>(res)]) ||
                                     (j + 1 < res && mask[at + static_cast<size_t>(res)]);
                if (touches) {
                    mask[at] = 255;
                    grew = true;
                }
            }
    }
    return mask;
}

TEST(FillRegionMaskTest, FloodFillMatchesASlowFloodOnNoise)
{
    const int res = 24;
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        std::vector<uint8_t> texels(res * res);
        for (uint8_t& t : texels)
            t = (rng() % 100) < 58 ? static_cast<uint8_t>(1 + rng() % 255) : 0; // any non-zero counts
        const QImage image = greyImage(res, texels);
        const int x = static_cast<int>(rng() % res);
        const int y = static_cast<int>(rng() % res);
        const std::vector<uint8_t> mask = floodFillIsland(image, x, y, res);
        // About 42 of 100 texels are 0, so a start on one is common; the slow flood cannot judge
        // it, and the mask must be empty.
        if (texels[static_cast<size_t>(y * res + x)] == 0) {
            EXPECT_TRUE(mask.empty()) << round;
            continue;
        }
        EXPECT_EQ(mask, slowFlood(texels, res, x, y)) << round;
    }
}

TEST(FillRegionMaskTest, FloodFillKeepsDiagonalIslandsApartAndRefusesBadInput)
{
    // Two squares touching only at a corner.
    const int res = 6;
    std::vector<uint8_t> texels(res * res, 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            // The squares fill 0 to 2 and 3 to 5 in both directions, so they meet only between (2,
            // 2) and (3, 3), which are diagonal and not 4-neighbours.
            texels[static_cast<size_t>(y * res + x)] = 255;
            texels[static_cast<size_t>((y + 3) * res + x + 3)] = 255;
        }
    const QImage grey = greyImage(res, texels);
    const std::vector<uint8_t> mask = floodFillIsland(grey, 0, 0, res);
    ASSERT_EQ(mask.size(), static_cast<size_t>(res * res));
    EXPECT_EQ(mask[static_cast<size_t>(2 * res + 2)], 255);
    EXPECT_EQ(mask[static_cast<size_t>(3 * res + 3)], 0);
    EXPECT_EQ(floodFillIsland(greyImage(res, texels, QImage::Format_Alpha8), 0, 0, res), mask);

    struct Case
    {
        const char* what;
        QImage image;
        int x, y, res;
    };
    // Each case changes exactly one argument of the call accepted above, (grey, 0, 0, res), so an
    // empty result can come only from that change.
    const std::vector<Case> refused = {
        {"start texel 0", grey, 5, 0, res},
        {"null image", QImage(), 0, 0, res},
        {"wrong format", grey.convertToFormat(QImage::Format_RGBA8888), 0, 0, res},
        {"wrong size", grey.scaled(8, 8), 0, 0, res},
        {"res differs from the image", grey, 0, 0, res + 1},
        {"start outside", grey, -1, 0, res},
        {"start below", grey, 0, res, res},
    };
    for (const Case& c : refused)
        EXPECT_TRUE(floodFillIsland(c.image, c.x, c.y, c.res).empty()) << c.what;
}

// Independent inside test: the centre is on the same side of all three edges (or on one).
bool insideOracle(double px, double py, const std::array<double, 6>& t)
{
    // Twice the signed area of the triangle a, b, p: positive on one side of the edge, negative on
    // the other, 0 on its line.
    const auto cross = [&](int a, int b) {
        return (t[b * 2] - t[a * 2]) * (py - t[a * 2 + 1]) - (t[b * 2 + 1] - t[a * 2 + 1]) * (px - t[a * 2]);
    };
    const double e0 = cross(0, 1), e1 = cross(1, 2), e2 = cross(2, 0);
    return (e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0);
}

TEST(FillRegionMaskTest, RasteriserMatchesAPointInTriangleOracle)
{
    const int res = 16;
    std::mt19937 rng(11);
    // Corners on a quarter-texel grid (some outside the square): every edge test is exact, and many
    // texel centres fall exactly on an edge.
    const auto coordinate = [&] { return (static_cast<int>(rng() % 80) - 8) * 0.25; };
    int drawnTexels = 0;
    for (int round = 0; round < 200; ++round) {
        std::array<double, 6> t{};
        for (double& v : t)
            v = coordinate();
        const double area = (t[2] - t[0]) * (t[5] - t[1]) - (t[3] - t[1]) * (t[4] - t[0]);
        std::vector<uint8_t> mask(res * res, 0);
        const auto uv = [&](int k) {
            // Dividing quarter texels by 16 is exact in float (17.75 / 16 = 1.109375), so the
            // rasteriser sees the very corners the oracle tests.
            return std::array<float, 2>{static_cast<float>(t[k * 2] / res), static_cast<float>(t[k * 2 + 1] / res)};
        };
        rasterizeUvTriangleInto(mask, res, uv(0), uv(1), uv(2));
        for (int j = 0; j < res; ++j)
            for (int i = 0; i < res; ++i) {
                // The area has to be checked apart: with all corners on one line, the three
                // products are 0 for a centre on that line and the oracle would call it inside.
                const bool expected = area != 0.0 && insideOracle(i + 0.5, j + 0.5, t);
                ASSERT_EQ(mask[static_cast<size_t>(j * res + i)] == 255, expected)
                    << "round " << round << " texel " << i << "," << j;
                drawnTexels += expected ? 1 : 0;
            }
    }
    // Guards against a run in which nearly every triangle misses the texels and empty masks agree
    // with empty masks.
    EXPECT_GT(drawnTexels, 1000);
}

TEST(FillRegionMaskTest, RasteriserIncludesEdgesAddsOnlyAndSkipsDegenerateInput)
{
    const int res = 8;
    // A right triangle whose legs run through texel centres: (0.5, 0.5), (6.5, 0.5), (0.5, 6.5).
    const std::array<float, 2> a{0.5f / res, 0.5f / res}, b{6.5f / res, 0.5f / res}, c{0.5f / res, 6.5f / res};
    for (bool reversed : {false, true}) {
        std::vector<uint8_t> mask(res * res, 0);
        mask[static_cast<size_t>(7 * res + 7)] = 255; // already set: stays
        if (reversed)
            rasterizeUvTriangleInto(mask, res, a, c, b);
        else
            rasterizeUvTriangleInto(mask, res, a, b, c);
        for (int j = 0; j < res; ++j)
            for (int i = 0; i < res; ++i) {
                // The hypotenuse is x + y = 7 in texels and a centre is (i + 0.5, j + 0.5), so
                // covered means i + j + 1 <= 7. Texel (3, 3) has its centre at 3.5 + 3.5 = 7,
                // right on the edge, and counts.
                const bool expected = i + j <= 6 || (i == 7 && j == 7); // the hypotenuse included
                EXPECT_EQ(mask[static_cast<size_t>(j * res + i)] == 255, expected) << i << "," << j;
            }
    }
    std::vector<uint8_t> mask(res * res, 0);
    rasterizeUvTriangleInto(mask, res, a, b, {0.9f, 0.5f / res}); // collinear
    rasterizeUvTriangleInto(mask, res, a, {NAN, 0.5f}, c);
    // These corners lie far beyond what an int can hold, so the range must be clamped before it is
    // turned into texel indices. The triangle covers the whole square, hence all 64 texels.
    rasterizeUvTriangleInto(mask, res, {-1e30f, -1e30f}, {1e30f, -1e30f}, {0.0f, 1e30f}); // huge: clamped range
    EXPECT_EQ(std::count(mask.begin(), mask.end(), 255), res * res);
    // The full mask would hide anything the collinear triangle had drawn, so that one is repeated
    // alone on an empty mask.
    std::fill(mask.begin(), mask.end(), 0);
    rasterizeUvTriangleInto(mask, res, a, b, {0.9f, 0.5f / res});
    EXPECT_EQ(std::count(mask.begin(), mask.end(), 255), 0);
    std::vector<uint8_t> wrongSize(10, 0);
    rasterizeUvTriangleInto(wrongSize, res, a, b, c);
    EXPECT_EQ(std::count(wrongSize.begin(), wrongSize.end(), 255), 0);
}

TEST(FillRegionMaskTest, ComponentsJoinWeldedPartsAndKeepSeparatePartsApart)
{
    // The grid cube is split along every face edge; welding makes it one part.
    const auto cube = test::makeGridCube(3);
    const std::vector<uint32_t> cubeParts = buildTriComponents(*cube);
    ASSERT_EQ(cubeParts.size(), cube->indices.size() / 3);
    EXPECT_EQ(std::set<uint32_t>(cubeParts.begin(), cubeParts.end()).size(), 1u);

    // Two triangles meeting at one position (separate vertices), and a third one apart.
    Mesh mesh;
    const float uv[2] = {0, 0};
    const float p0[3] = {0, 0, 0}, p1[3] = {1, 0, 0}, shared[3] = {1, 1, 0};
    const float q1[3] = {2, 1, 0}, q2[3] = {1, 2, 0};
    test::appendTriangle(mesh, p0, p1, shared, uv, uv, uv);
    test::appendTriangle(mesh, shared, q1, q2, uv, uv, uv);
    const float r0[3] = {5, 5, 0}, r1[3] = {6, 5, 0}, r2[3] = {5, 6, 0};
    test::appendTriangle(mesh, r0, r1, r2, uv, uv, uv);
    test::finishMesh(mesh);
    const std::vector<uint32_t> parts = buildTriComponents(mesh);
    ASSERT_EQ(parts.size(), 3u);
    // Touching at one position is enough to join; no shared edge is needed.
    EXPECT_EQ(parts[0], parts[1]);
    EXPECT_NE(parts[0], parts[2]);

    // Broken input yields empty or partless results, never a read out of bounds.
    Mesh broken = mesh;
    // Index 6 is the first corner of the third triangle. That triangle keeps its entry, marked as
    // partless, so the result can still be looked up by triangle number.
    broken.indices[6] = 999;
    const std::vector<uint32_t> brokenParts = buildTriComponents(broken);
    ASSERT_EQ(brokenParts.size(), 3u);
    EXPECT_EQ(brokenParts[2], kNoTriComponent);
    EXPECT_EQ(brokenParts[0], brokenParts[1]);
    EXPECT_TRUE(buildTriComponents(Mesh{}).empty());
}

TEST(FillRegionMaskTest, ComponentCacheFollowsTheMeshObject)
{
    TriComponentCache cache;
    auto first = test::makeGridCube(2);
    EXPECT_EQ(cache.componentsFor(first).size(), first->indices.size() / 3);
    // The cache keeps the first mesh alive, so the next one cannot take its address.
    const Mesh* oldAddress = first.get();
    // Now only the cache can hold the first mesh. If it kept just the address, the quad might be
    // allocated at the same place and be given the cube's parts.
    first.reset();
    std::shared_ptr<const Mesh> second = test::makeQuad();
    EXPECT_NE(second.get(), oldAddress);
    EXPECT_EQ(cache.componentsFor(second).size(), 2u);
    EXPECT_TRUE(cache.componentsFor(nullptr).empty());
}

TEST(FillRegionMaskTest, ClickMasksPerMode)
{
    const auto cube = test::makeTwoMaterialCube();
    const std::vector<uint32_t> parts = buildTriComponents(*cube);
    const int res = 32;

    // The expected mask of a set of triangles, drawn one by one.
    const auto drawTriangles = [&](const std::function<bool(uint32_t)>& take) {
        std::vector<uint8_t> mask(res * res, 0);
        for (uint32_t t = 0; t < cube->indices.size() / 3; ++t) {
            if (!take(t))
                continue;
            const auto uv = [&](int k) {
                const auto& v = cube->vertices[cube->indices[t * 3 + k]];
                return std::array<float, 2>{v.uv[0], v.uv[1]};
            };
            rasterizeUvTriangleInto(mask, res, uv(0), uv(1), uv(2));
        }
        return mask;
    };
    const auto materialOf = [&](uint32_t t) { return cube->subMeshes[Raycaster::subMeshOfTriangle(*cube, t)].materialIndex; };

    // The first triangle is on a material-0 face; the cube is one connected part spanning both sets.
    FillClick click;
    click.triangle = 0;
    click.setIndex = 0;
    click.setResolution = res;

    click.mode = 1;
    FillMask mask = buildFillMask(click, *cube, parts);
    // Modes 1 and 3 draw triangles and take the set's resolution, 32; the flood fill further down
    // takes the view's, 16.
    EXPECT_EQ(mask.resolution, res);
    EXPECT_EQ(mask.bytes, drawTriangles([](uint32_t t) { return t == 0; }));

    click.mode = 3;
    mask = buildFillMask(click, *cube, parts);
    EXPECT_EQ(mask.bytes, drawTriangles([&](uint32_t t) { return materialOf(t) == 0; }));
    EXPECT_NE(mask.bytes, drawTriangles([](uint32_t) { return true; })); // the other set's faces stay out

    // Out-of-range triangles give no mask.
    click.triangle = 100000;
    EXPECT_TRUE(buildFillMask(click, *cube, parts).bytes.empty());
    click.mode = 1;
    EXPECT_TRUE(buildFillMask(click, *cube, parts).bytes.empty());

    // UV island (and any unknown mode): the flood fill of the coverage at the hit UV, at the view's side.
    std::vector<uint8_t> texels(16 * 16, 0);
    for (int y = 2; y < 6; ++y)
        for (int x = 10; x < 14; ++x)
            texels[static_cast<size_t>(y * 16 + x)] = 255;
    const QImage coverage = greyImage(16, texels);
    click.triangle = 0;
    click.coverage = &coverage;
    click.viewResolution = 16;
    // 11.2 and 3.9 are rounded down to texel (11, 3), inside the island that spans 10 to 13 across
    // and 2 to 5 down.
    click.uv = {11.2f / 16.0f, 3.9f / 16.0f};
    for (int mode : {0, 2}) {
        click.mode = mode;
        mask = buildFillMask(click, *cube, parts);
        EXPECT_EQ(mask.resolution, 16) << mode;
        EXPECT_EQ(mask.bytes, floodFillIsland(coverage, 11, 3, 16)) << mode;
    }
    click.uv = {0.1f, 0.9f}; // outside every island
    EXPECT_TRUE(buildFillMask(click, *cube, parts).bytes.empty());
    click.uv = {2.0f, -1.0f}; // clamped onto the border texel (15, 0), which is empty
    EXPECT_TRUE(buildFillMask(click, *cube, parts).bytes.empty());
    click.coverage = nullptr;
    // Back to a UV inside the island, so that the missing coverage is the only reason left for an
    // empty mask.
    click.uv = {11.2f / 16.0f, 3.9f / 16.0f};
    EXPECT_TRUE(buildFillMask(click, *cube, parts).bytes.empty());
}

} // namespace
} // namespace tsln
