// The polygon edge grid against the whole polygon: for points anywhere in the grid, the even-odd
// parity over a row's list and the nearest edge within the band over a cell's list equal those over
// every edge, for lassos, self-crossing stars, rectangles, repeated points and polygons large enough
// to fall back to a single cell.
#include "render/PolygonEdgeGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace tsln::render {
namespace {

// Clamping h to 0..1 measures to the segment rather than its infinite line. A repeated point gives
// an edge of zero length, where the 1e-12 floor prevents 0/0: h becomes 0 and the result is the
// squared distance to that point.
float segmentDistanceSquared(float px, float py, float ax, float ay, float bx, float by)
{
    const float abx = bx - ax, aby = by - ay;
    const float h = std::clamp(((px - ax) * abx + (py - ay) * aby) / std::max(abx * abx + aby * aby, 1e-12f), 0.0f, 1.0f);
    const float dx = px - ax - abx * h, dy = py - ay - aby * h;
    return dx * dx + dy * dy;
}

// One side of each comparison is strict, so a vertex level with py counts as not above, and two
// edges meeting there are not both counted by accident. A horizontal edge fails the first test,
// which keeps the division by ay - by from running on zero. For a = (0, 0), b = (2, 2) and py = 1
// the edge is met at x = 1, so only px < 1 crosses.
bool crosses(float px, float py, float ax, float ay, float bx, float by)
{
    return (by > py) != (ay > py) && px < (ax - bx) * (py - by) / (ay - by) + bx;
}

// Walks all edges and then the grid's two lists for the same point, stopping after five failures
// so a broken grid does not flood the log. The fixed seed makes a failing point come back on the
// next run.
void checkPolygon(const std::vector<float>& xy, float band, const std::string& what, int expectSizeAbove = 0)
{
    const PolygonEdgeGrid grid = buildPolygonEdgeGrid(xy, band);
    EXPECT_GT(grid.size, expectSizeAbove) << what;
    const size_t n = xy.size() / 2;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> ux(grid.origin[0], grid.origin[0] + grid.cell[0] * float(grid.size));
    std::uniform_real_distribution<float> uy(grid.origin[1], grid.origin[1] + grid.cell[1] * float(grid.size));
    int failures = 0;
    for (int q = 0; q < 4000 && failures < 5; ++q) {
        // Half the points right next to a vertex, where the band matters.
        float px = ux(rng), py = uy(rng);
        if (q % 2 == 1) {
            const size_t v = size_t(rng()) % n;
            // The draw is scaled back to 0..1 and then to -band..band: with band 0.03, a draw a
            // quarter of the way along gives 0.015 - 0.03 = -0.015. With band 0 the point is the
            // vertex itself.
            px = xy[v * 2] + (ux(rng) - ux.a()) / (ux.b() - ux.a()) * 2.0f * band - band;
            py = xy[v * 2 + 1] + (uy(rng) - uy.a()) / (uy.b() - uy.a()) * 2.0f * band - band;
        }
        bool inside = false;
        float d2 = 1e30f;
        for (size_t e = 0; e < n; ++e) {
            const size_t f = (e + 1) % n;
            inside ^= crosses(px, py, xy[e * 2], xy[e * 2 + 1], xy[f * 2], xy[f * 2 + 1]);
            d2 = std::min(d2, segmentDistanceSquared(px, py, xy[e * 2], xy[e * 2 + 1], xy[f * 2], xy[f * 2 + 1]));
        }
        int gx = 0, gy = 0;
        grid.cellOf(px, py, gx, gy);
        bool gridInside = false;
        // Entries gy and gy + 1 of words bound the row's list, which lies in the same array; equal
        // bounds mean an empty list.
        for (uint32_t k = grid.words[size_t(gy)]; k < grid.words[size_t(gy) + 1]; ++k) {
            const size_t e = grid.words[k], f = (e + 1) % n;
            // Parity toggles, so a crossing edge listed twice in a row would cancel itself out.
            gridInside ^= crosses(px, py, xy[e * 2], xy[e * 2 + 1], xy[f * 2], xy[f * 2 + 1]);
        }
        float gridD2 = 1e30f;
        // Cell bounds are stored row by row: with size 4, gy = 2 and gx = 1 the entry is
        // cellTableStart + 9.
        const size_t cell = grid.cellTableStart + size_t(gy) * size_t(grid.size) + size_t(gx);
        for (uint32_t k = grid.words[cell]; k < grid.words[cell + 1]; ++k) {
            const size_t e = grid.words[k], f = (e + 1) % n;
            gridD2 = std::min(gridD2, segmentDistanceSquared(px, py, xy[e * 2], xy[e * 2 + 1], xy[f * 2], xy[f * 2 + 1]));
        }
        // Exact float equality is fair here, as both sides run the same function on the same
        // endpoints. Beyond the band the list may omit edges, so it only has to report nothing
        // nearer than the band; an empty list leaves 1e30 and passes.
        const bool distanceOk = d2 < band * band ? gridD2 == d2 : gridD2 >= band * band;
        if (inside != gridInside || !distanceOk) {
            ADD_FAILURE() << what << " at (" << px << ", " << py << "): inside " << inside << " vs " << gridInside
                          << ", distance " << std::sqrt(d2) << " vs " << std::sqrt(gridD2);
            ++failures;
        }
    }
}

TEST(PolygonEdgeGridTest, RowAndCellListsGiveTheWholePolygonsAnswer)
{
    std::vector<float> lasso, star, repeated;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> wobble(-0.02f, 0.02f);
    for (int i = 0; i < 1000; ++i) {
        const float a = 6.2831853f * float(i) / 1000.0f;
        lasso.push_back(0.5f + 0.3f * std::cos(a) + wobble(rng));
        lasso.push_back(0.5f + 0.25f * std::sin(a) + wobble(rng));
    }
    for (int i = 0; i < 7; ++i) { // a heptagram: every edge crosses others
        // The step of three visits the corners in the order 0, 3, 6, 2, 5, 1, 4.
        const float a = 6.2831853f * float(i * 3 % 7) / 7.0f;
        star.push_back(0.5f + 0.4f * std::cos(a));
        star.push_back(0.5f + 0.4f * std::sin(a));
    }
    for (int i = 0; i < 40; ++i) { // a square walked with every corner repeated
        const float c[4][2] = {{0.1f, 0.1f}, {0.9f, 0.1f}, {0.9f, 0.9f}, {0.1f, 0.9f}};
        repeated.push_back(c[(i / 10) % 4][0]);
        repeated.push_back(c[(i / 10) % 4][1]);
    }
    const std::vector<float> rectangle = {0.2f, 0.3f, 0.7f, 0.3f, 0.7f, 0.6f, 0.2f, 0.6f};
    for (float band : {0.0f, 0.001f, 0.03f}) {
        const std::string b = " band " + std::to_string(band);
        checkPolygon(lasso, band, "lasso" + b, 8);
        checkPolygon(star, band, "star" + b);
        checkPolygon(repeated, band, "repeated corners" + b);
        checkPolygon(rectangle, band, "rectangle" + b);
    }
}

TEST(PolygonEdgeGridTest, AZigZagTooLargeForTheGridFallsBackToOneCellOfEveryEdge)
{
    // Diagonals across the whole box, back and forth: each edge's box covers every cell.
    std::vector<float> zigzag;
    const int points = 2000;
    for (int i = 0; i < points; ++i) {
        const float drift = float(i) / float(points) * 0.1f;
        zigzag.push_back(float(i % 2));
        zigzag.push_back(i % 2 == 0 ? drift : 1.0f - drift);
    }
    const PolygonEdgeGrid grid = buildPolygonEdgeGrid(zigzag, 0.01f);
    EXPECT_EQ(grid.size, 1);
    // With a single row, words[0] and words[1] bound its list, which must hold each of the 2000
    // edges.
    EXPECT_EQ(grid.words[1] - grid.words[0], uint32_t(points));
    checkPolygon(zigzag, 0.01f, "zigzag");
}

} // namespace
} // namespace tsln::render
