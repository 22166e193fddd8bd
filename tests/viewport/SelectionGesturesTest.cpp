// Lasso, polyline and rectangle gestures as a state machine, and the CPU polygon-to-texel paths on
// a small synthetic surface whose texels are placed by hand.
#include "viewport/PolygonSelection.h"
#include "viewport/SelectionGestures.h"

#include <gtest/gtest.h>

namespace tsln {
namespace {

// Stands in for the viewport: it stores what the gesture hooks report so that tests can check it
// afterwards. The hooks capture this, so a Recorder must stay in place and outlive the gestures it
// made.
struct Recorder
{
    std::vector<std::vector<QPointF>> commits;
    // Add and subtract flags, pushed together with the points, so modes[i] belongs to commits[i].
    std::vector<std::pair<bool, bool>> modes;
    int hides = 0;
    int previews = 0;
    bool lastClosed = false, lastRubber = false;

    SelectionGestures make()
    {
        SelectionGestures::Hooks hooks;
        hooks.preview = [this](const std::vector<QPointF>&, QPointF, bool closed, bool rubber) {
            ++previews;
            lastClosed = closed;
            lastRubber = rubber;
        };
        hooks.hidePreview = [this] { ++hides; };
        hooks.commit = [this](const std::vector<QPointF>& points, bool add, bool subtract) {
            commits.push_back(points);
            modes.emplace_back(add, subtract);
        };
        return SelectionGestures(hooks);
    }
};

TEST(SelectionGestures, LassoSamplesEveryThreePixelsAndNeedsThreePoints)
{
    Recorder rec;
    SelectionGestures g = rec.make();
    EXPECT_TRUE(g.press(SelectionGestures::Lasso, {10, 10}, Qt::NoModifier, Qt::LeftButton));
    EXPECT_TRUE(rec.lastClosed);
    EXPECT_TRUE(g.move({11, 11}, false)); // under 3 px: only the cursor moves
    // Spacing is measured from the last stored point, not the last cursor position: (13, 10) is
    // exactly 3 from (10, 10) and is kept, though it is only about 2.2 from the skipped (11, 11).
    EXPECT_TRUE(g.move({13, 10}, false));
    EXPECT_EQ(g.points().size(), 2u);
    // The release is consumed and ends the gesture even though nothing is committed.
    EXPECT_TRUE(g.release({13, 10}, Qt::LeftButton));
    EXPECT_TRUE(rec.commits.empty()) << "two points are no polygon";
    EXPECT_FALSE(g.open());
    EXPECT_GE(rec.hides, 1);

    g.press(SelectionGestures::Lasso, {0, 0}, Qt::NoModifier, Qt::LeftButton);
    g.move({10, 0}, false);
    g.move({10, 10}, false);
    // Only the left button finishes the lasso; after this refused release the same three points
    // can still be committed.
    EXPECT_FALSE(g.release({10, 10}, Qt::RightButton));
    EXPECT_TRUE(g.release({10, 10}, Qt::LeftButton));
    ASSERT_EQ(rec.commits.size(), 1u);
    EXPECT_EQ(rec.commits[0], (std::vector<QPointF>{{0, 0}, {10, 0}, {10, 10}}));
}

TEST(SelectionGestures, ModifiersOfTheFirstPressDecideAddAndSubtract)
{
    Recorder rec;
    SelectionGestures g = rec.make();
    g.press(SelectionGestures::Polyline, {0, 0}, Qt::ShiftModifier, Qt::LeftButton);
    // Control on the second vertex must not change the mode, because Shift on the first press
    // already chose add.
    g.press(SelectionGestures::Polyline, {10, 0}, Qt::ControlModifier, Qt::LeftButton);
    g.press(SelectionGestures::Polyline, {10, 10}, Qt::NoModifier, Qt::LeftButton);
    EXPECT_FALSE(g.release({10, 10}, Qt::LeftButton)) << "a release does not end a polyline";
    EXPECT_TRUE(g.polylineOpen());
    EXPECT_TRUE(rec.lastRubber);
    EXPECT_TRUE(g.closePolyline());
    ASSERT_EQ(rec.modes.size(), 1u);
    EXPECT_EQ(rec.modes[0], std::make_pair(true, false));

    g.press(SelectionGestures::Rectangle, {5, 5}, Qt::ControlModifier, Qt::LeftButton);
    g.move({1, 2}, false);
    g.release({1, 2}, Qt::LeftButton);
    ASSERT_EQ(rec.modes.size(), 2u);
    EXPECT_EQ(rec.modes[1], std::make_pair(false, true));
    // The drag runs up and to the left, and the corners are not sorted: they start at the press
    // point and change x first, then y.
    EXPECT_EQ(rec.commits[1], (std::vector<QPointF>{{5, 5}, {1, 5}, {1, 2}, {5, 2}}));
}

TEST(SelectionGestures, RightClickRemovesPolylineVerticesAndCancelsAtTheLast)
{
    Recorder rec;
    SelectionGestures g = rec.make();
    // With no polyline open there is no vertex to remove, so the right press is left unconsumed.
    EXPECT_FALSE(g.press(SelectionGestures::Polyline, {0, 0}, Qt::NoModifier, Qt::RightButton));
    g.press(SelectionGestures::Polyline, {0, 0}, Qt::NoModifier, Qt::LeftButton);
    g.press(SelectionGestures::Polyline, {5, 0}, Qt::NoModifier, Qt::LeftButton);
    EXPECT_TRUE(g.press(SelectionGestures::Polyline, {9, 9}, Qt::NoModifier, Qt::RightButton));
    EXPECT_EQ(g.points().size(), 1u);
    EXPECT_TRUE(g.polylineOpen());
    // Removing the only remaining vertex cancels the gesture, so closing it afterwards fails and
    // commits nothing.
    EXPECT_TRUE(g.press(SelectionGestures::Polyline, {9, 9}, Qt::NoModifier, Qt::RightButton));
    EXPECT_FALSE(g.open());
    EXPECT_FALSE(g.closePolyline());
    EXPECT_TRUE(rec.commits.empty());
    // A polyline follows the cursor unless the camera is being dragged.
    g.press(SelectionGestures::Polyline, {0, 0}, Qt::NoModifier, Qt::LeftButton);
    EXPECT_TRUE(g.move({3, 3}, false));
    // Same position, but the flag now says the camera is being dragged, so the move is not
    // consumed and the polyline stays open.
    EXPECT_FALSE(g.move({3, 3}, true));
    EXPECT_FALSE(g.press(SelectionGestures::Polyline, {0, 0}, Qt::NoModifier, Qt::MiddleButton));
}

// 8 x 8 texels: rows 0..3 a front sheet at z = 0, rows 4..7 the same xy on a back sheet at z = -0.5,
// all facing +z; an orthographic camera on +z sees x, y in -1..1 over an 80 x 80 view.
struct Surface
{
    static constexpr int kRes = 8;
    // Four floats per texel, in row order; texel t starts at index 4 * t.
    std::vector<float> positions, normals;
    std::vector<std::uint8_t> coverage;
    // Points into the vectors above, so a copied Surface would still refer to the original's data.
    polygon_selection::ScreenInputs in;

    Surface()
    {
        for (int j = 0; j < kRes; ++j)
            for (int i = 0; i < kRes; ++i) {
                // Columns 3 and 4 have centres at x = -0.125 and 0.125, which are pixels 35 and 45
                // in the 80 pixel view. A polygon edge at pixel 40 therefore falls cleanly between
                // them.
                const float x = -1.0f + (float(i) + 0.5f) * 0.25f;
                // Taking j modulo 4 gives rows 4 to 7 the same y as rows 0 to 3, so each back
                // texel sits directly behind a front one.
                const float y = -1.0f + (float(j % 4) + 0.5f) * 0.5f;
                positions.insert(positions.end(), {x, y, j < 4 ? 0.0f : -0.5f, 1.0f});
                normals.insert(normals.end(), {0.0f, 0.0f, 1.0f, 0.0f});
            }
        coverage.assign(kRes * kRes, 255);
        // Index 63 is row 7, column 7, the last texel of the back sheet.
        coverage[63] = 10; // a back texel with too little coverage to take part
        QMatrix4x4 proj, view;
        proj.ortho(-1, 1, -1, 1, 0.1f, 100.0f);
        view.lookAt({0, 0, 5}, {0, 0, 0}, {0, 1, 0});
        in.positions = &positions;
        in.normals = &normals;
        in.coverage = &coverage;
        in.resolution = kRes;
        in.viewProj = proj * view;
        in.eye = {0, 0, 5};
        in.width = 80;
        in.height = 80;
    }

    // Expected: left half (x < 0) of the rows allowed.
    static std::vector<std::uint8_t> expected(bool back, bool right)
    {
        std::vector<std::uint8_t> mask(kRes * kRes, 0);
        for (int j = 0; j < kRes; ++j)
            for (int i = 0; i < kRes; ++i)
                if ((j < 4 || back) && (i < 4 || right) && j * kRes + i != 63)
                    mask[size_t(j * kRes + i)] = 255;
        return mask;
    }
};

TEST(PolygonSelection, ScreenPolygonHonoursOcclusionSelectThroughAndMirror)
{
    Surface s;
    // Pixels 0 to 40 of 80 across the full height, which is world x from -1 to 0.
    const std::vector<QPointF> leftHalf{{0, 0}, {40, 0}, {40, 80}, {0, 80}};
    EXPECT_EQ(polygon_selection::screenPolygonMask(leftHalf, s.in), Surface::expected(false, false));
    s.in.selectThrough = true;
    EXPECT_EQ(polygon_selection::screenPolygonMask(leftHalf, s.in), Surface::expected(true, false));
    s.in.selectThrough = false;
    s.in.mirror = true;
    s.in.mirrorAxis = 0;
    s.in.mirrorPlane = 0.0f;
    // Mirroring across x = 0 adds the right half to the left one. The back sheet stays unselected
    // because select-through is off again.
    EXPECT_EQ(polygon_selection::screenPolygonMask(leftHalf, s.in), Surface::expected(false, true));
    // Facing away from the camera counts as hidden.
    for (size_t t = 0; t < s.normals.size(); t += 4)
        s.normals[t + 2] = -1.0f;
    s.in.mirror = false;
    // A valid polygon that selects nothing gives a full-size mask of zeros, whereas the two-point
    // polygon below gives an empty one.
    EXPECT_EQ(polygon_selection::screenPolygonMask(leftHalf, s.in), std::vector<std::uint8_t>(64, 0));
    EXPECT_TRUE(polygon_selection::screenPolygonMask({{0, 0}, {1, 1}}, s.in).empty());
}

TEST(PolygonSelection, UvPolygonSelectsTexelCentresInsideByEvenOdd)
{
    constexpr int kRes = 8;
    std::vector<std::uint8_t> coverage(kRes * kRes, 255);
    coverage[size_t(3 * kRes + 3)] = 10;
    const std::vector<QPointF> square{{0.25, 0.25}, {0.75, 0.25}, {0.75, 0.75}, {0.25, 0.75}};
    const std::vector<std::uint8_t> mask = polygon_selection::uvPolygonMask(square, coverage, kRes);
    ASSERT_EQ(mask.size(), coverage.size());
    for (int j = 0; j < kRes; ++j)
        for (int i = 0; i < kRes; ++i) {
            // Texel centres lie at (i + 0.5) / 8: index 2 gives 0.3125 and 5 gives 0.6875, inside
            // 0.25 to 0.75, while 1 and 6 give 0.1875 and 0.8125, outside. Texel (3, 3) is inside
            // too but drops out for its low coverage.
            const bool inside = i >= 2 && i <= 5 && j >= 2 && j <= 5 && !(i == 3 && j == 3);
            EXPECT_EQ(mask[size_t(j * kRes + i)], inside ? 255 : 0) << i << "," << j;
        }
    // Resolution 9 needs 81 coverage values and only 64 are supplied, so the mismatch yields an
    // empty mask.
    EXPECT_TRUE(polygon_selection::uvPolygonMask(square, coverage, kRes + 1).empty());
    // The tolerance scales with the diagonal, 0.004 * 10 = 0.04. A zero diagonal still gets a
    // small positive tolerance, and a negative one gets a fixed 0.001 instead of a negative
    // result.
    EXPECT_FLOAT_EQ(polygon_selection::depthToleranceForDiagonal(10.0f), 0.04f);
    EXPECT_FLOAT_EQ(polygon_selection::depthToleranceForDiagonal(0.0f), 1e-4f);
    EXPECT_FLOAT_EQ(polygon_selection::depthToleranceForDiagonal(-1.0f), 0.001f);
}

} // namespace
} // namespace tsln
