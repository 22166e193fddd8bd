/*
 * Drives a CubicCurveEditor with synthetic mouse events and checks what they do to the curve it
 * was given. The first test replays a table of gestures, each on a new curve and editor, then
 * compares the control points, the number of curveChanged signals and the curve's evaluated
 * values. The second covers an editor without a curve and a curve swapped during a drag. Both give
 * the editor the same fixed size, since the conversion from curve to widget coordinates depends on
 * it.
 */
#include "panels/kit/CubicCurveEditor.h"

#include "model/CubicCurve.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <variant>

using namespace tsln;
using tsln::ui::CubicCurveEditor;

namespace {

// 140 x 112 pixels: the plot is (6, 6, 128, 100), so curve coordinates land on whole pixels.
constexpr int kWidth = 140;
constexpr int kHeight = 112;

// Turns a curve coordinate into a widget pixel, with y flipped because widget pixels count
// downwards: (0.5, 0.8) becomes (70, 26).
QPoint at(float x, float y)
{
    return QPoint(qRound(6 + x * 128.0f), qRound(6 + (1.0f - y) * 100.0f));
}

struct Press
{
    QPoint pos;
    Qt::MouseButton button = Qt::LeftButton;
};
struct Move
{
    // May lie outside the widget: kWidth + 13 is x = 153, which the removal cases use.
    QPoint pos;
};
struct Release
{
    QPoint pos;
    Qt::MouseButton button = Qt::LeftButton;
};
using Action = std::variant<Press, Move, Release>;

using Points = std::vector<CubicCurve::Point>;

// get_if returns null for the alternatives the action does not hold, so one branch runs for each
// action.
void run(CubicCurveEditor& editor, const Action& action)
{
    if (auto* p = std::get_if<Press>(&action))
        QTest::mousePress(&editor, p->button, Qt::NoModifier, p->pos);
    else if (auto* m = std::get_if<Move>(&action))
        QTest::mouseMove(&editor, m->pos);
    else if (auto* r = std::get_if<Release>(&action))
        QTest::mouseRelease(&editor, r->button, Qt::NoModifier, r->pos);
}

} // namespace

TEST(CubicCurveEditorWidgetTest, GesturesEditThePointsOfTheGivenCurve)
{
    const Points line = {{0, 0}, {1, 1}};
    const Points three = {{0, 0}, {0.5f, 0.5f}, {1, 1}};
    // The inner points sit at pixels (64, 56) and (76, 56), so a press at (70, 56) is 6 pixels
    // from both and only the index can decide.
    const Points tie = {{0, 0}, {58 / 128.0f, 0.5f}, {70 / 128.0f, 0.5f}, {1, 1}};
    struct Case
    {
        const char* what;
        Points start;
        std::vector<Action> actions;
        Points result;
        // Total of curveChanged signals over the whole gesture. Adding a point and then dragging
        // it gives 2, while a drag out and back in gives 1, so the position outside is not
        // reported as a change.
        int changes;
    };
    const Case cases[] = {
        {"a click on empty space adds a point",
         line,
         {Press{at(0.5f, 0.8f)}, Release{at(0.5f, 0.8f)}},
         {{0, 0}, {0.5f, 0.8f}, {1, 1}},
         1},
        {"the added point is dragged at once",
         line,
         {Press{at(0.5f, 0.8f)}, Move{at(0.25f, 0.5f)}, Release{at(0.25f, 0.5f)}},
         {{0, 0}, {0.25f, 0.5f}, {1, 1}},
         2},
        {"a click in the margin adds a point on the edge of the unit square",
         line,
         {Press{QPoint(70, 2)}, Release{QPoint(70, 2)}},
         {{0, 0}, {0.5f, 1}, {1, 1}},
         1},
        {"a right click adds nothing",
         line,
         {Press{at(0.5f, 0.8f), Qt::RightButton}, Release{at(0.5f, 0.8f), Qt::RightButton}},
         line,
         0},
        {"the first point only moves up and down",
         line,
         {Press{at(0, 0)}, Move{at(0.4f, 0.5f)}, Release{at(0.4f, 0.5f)}},
         {{0, 0.5f}, {1, 1}},
         1},
        {"the last point only moves up and down",
         line,
         {Press{at(1, 1)}, Move{at(0.5f, 0.5f)}, Release{at(0.5f, 0.5f)}},
         {{0, 0}, {1, 0.5f}},
         1},
        {"an inner point stops short of its right neighbour",
         {{0, 0}, {0.25f, 0.25f}, {0.5f, 0.5f}, {1, 1}},
         {Press{at(0.25f, 0.25f)}, Move{at(0.9f, 0.25f)}, Release{at(0.9f, 0.25f)}},
         {{0, 0}, {0.5f - 0.0001f, 0.25f}, {0.5f, 0.5f}, {1, 1}},
         1},
        {"an inner point stops short of its left neighbour",
         three,
         {Press{at(0.5f, 0.5f)}, Move{QPoint(0, 56)}, Release{QPoint(0, 56)}},
         {{0, 0}, {0.0001f, 0.5f}, {1, 1}},
         1},
        {"13 pixels out removes an inner point on release",
         three,
         {Press{at(0.5f, 0.5f)}, Move{QPoint(kWidth + 13, 56)}, Release{QPoint(kWidth + 13, 56)}},
         line,
         1},
        {"13 pixels above removes it too",
         three,
         {Press{at(0.5f, 0.5f)}, Move{QPoint(70, -13)}, Release{QPoint(70, -13)}},
         line,
         1},
        {"12 pixels out still moves the point",
         three,
         {Press{at(0.5f, 0.5f)}, Move{QPoint(kWidth + 12, 56)}, Release{QPoint(kWidth + 12, 56)}},
         {{0, 0}, {1 - 0.0001f, 0.5f}, {1, 1}},
         1},
        {"dragged back in before the release, the point stays where it was brought",
         three,
         {Press{at(0.5f, 0.5f)}, Move{QPoint(kWidth + 13, 56)}, Move{at(0.75f, 0.5f)},
          Release{at(0.75f, 0.5f)}},
         {{0, 0}, {0.75f, 0.5f}, {1, 1}},
         1},
        {"the first point survives being dragged out",
         three,
         {Press{at(0, 0)}, Move{QPoint(6, kHeight + 13)}, Release{QPoint(6, kHeight + 13)}},
         three,
         0},
        {"the last point survives being dragged out",
         three,
         {Press{at(1, 1)}, Move{QPoint(kWidth + 13, 6)}, Release{QPoint(kWidth + 13, 6)}},
         three,
         0},
        {"a press 6 pixels from two points takes the lower index",
         tie,
         {Press{QPoint(70, 56)}, Move{QPoint(70, 31)}, Release{QPoint(70, 31)}},
         {{0, 0}, {0.5f, 0.75f}, {70 / 128.0f, 0.5f}, {1, 1}},
         1},
        {"a move without a press changes nothing",
         three,
         {Move{at(0.25f, 0.25f)}, Release{at(0.25f, 0.25f)}},
         three,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CubicCurve curve;
        // The curve is declared before the editor, which edits it through a pointer, so it
        // outlives the editor.
        curve.setControlPoints(c.start);
        CubicCurveEditor editor;
        editor.resize(kWidth, kHeight);
        editor.setCurve(&curve);
        // Attached after setCurve, so that only signals raised by the actions are counted.
        QSignalSpy changed(&editor, &CubicCurveEditor::curveChanged);
        for (const Action& action : c.actions)
            run(editor, action);
        // Must stop the test on a mismatch, because the loop below indexes both lists by the
        // expected size.
        ASSERT_EQ(curve.controlPoints.size(), c.result.size());
        for (std::size_t i = 0; i < c.result.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_FLOAT_EQ(curve.controlPoints[i].x, c.result[i].x);
            EXPECT_FLOAT_EQ(curve.controlPoints[i].y, c.result[i].y);
        }
        EXPECT_EQ(changed.count(), c.changes);
        // The curve's own table follows: it passes through every control point.
        for (const CubicCurve::Point& p : curve.controlPoints) {
            // Only points whose x is a multiple of 1/256 are compared: 58/128 gives 116 and is
            // checked, 0.0001 gives 0.0256 and is skipped.
            if (p.x * 256.0f == float(int(p.x * 256.0f))) {
                EXPECT_NEAR(curve.evaluate(p.x), p.y, 1e-6f);
            }
        }
    }
}

// Runs a whole gesture with no curve set, then swaps the curve between a press and its move.
// Neither may raise a signal or change a point.
TEST(CubicCurveEditorWidgetTest, WithoutACurveTheMouseIsIgnoredAndSetCurveEndsADrag)
{
    CubicCurveEditor editor;
    editor.resize(kWidth, kHeight);
    EXPECT_EQ(editor.sizeHint(), QSize(180, 140));
    EXPECT_EQ(editor.minimumSizeHint(), QSize(120, 90));
    QSignalSpy changed(&editor, &CubicCurveEditor::curveChanged);
    QTest::mousePress(&editor, Qt::LeftButton, Qt::NoModifier, at(0.5f, 0.8f));
    QTest::mouseMove(&editor, at(0.2f, 0.2f));
    QTest::mouseRelease(&editor, Qt::LeftButton, Qt::NoModifier, at(0.2f, 0.2f));
    EXPECT_EQ(changed.count(), 0);

    // A drag on one curve does not carry over to the next one.
    CubicCurve first;
    CubicCurve second;
    editor.setCurve(&first);
    // Takes hold of the last point of the first curve. If the drag outlived the swap below, the
    // move to (1, 0.5) would lower the last point of one of the curves to 0.5.
    QTest::mousePress(&editor, Qt::LeftButton, Qt::NoModifier, at(1, 1));
    editor.setCurve(&second);
    QTest::mouseMove(&editor, at(1, 0.5f));
    QTest::mouseRelease(&editor, Qt::LeftButton, Qt::NoModifier, at(1, 0.5f));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(first.controlPoints.back().y, 1.0f);
    EXPECT_EQ(second.controlPoints.back().y, 1.0f);
    // The curves were declared after the editor and are destroyed before it, so the editor has to
    // let go of its pointer first.
    editor.setCurve(nullptr);
}
