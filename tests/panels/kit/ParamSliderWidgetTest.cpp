/*
 * Sends mouse and wheel events to a ParamSlider and calls its setters, then checks the value, the
 * signals, the text and the painted pixels that result. The event cases form a table: each row
 * gets a new fixture, its actions are played in order through run(), and two signal spies count
 * what the slider emits. The spies are connected after the start value is set, so the counts cover
 * the actions alone. The later tests use a slider without a parent and follow its state through a
 * sequence of calls, so the order of their lines matters.
 */
#include "panels/kit/ParamSlider.h"

#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <variant>

using namespace tsln;

namespace {

struct SliderPress
{
    // In pixels of the slider itself. It may lie outside the bar, as in a drag that leaves the
    // widget.
    int x;
    Qt::MouseButton button = Qt::LeftButton;
};
struct SliderMove
{
    int x;
};
struct SliderRelease
{
    int x;
    Qt::MouseButton button = Qt::LeftButton;
};
// The deltas are angle deltas, where 120 is one notch of a common wheel. The field order lets a
// table row give dy alone, or dy and the modifiers, and leave the horizontal delta at 0.
struct SliderWheel
{
    int dy;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    int dx = 0;
};
using SliderAction = std::variant<SliderPress, SliderMove, SliderRelease, SliderWheel>;

// With the range 0 to 100, which the cases below rely on, a pixel x inside the bar stands for the
// value x / 2.
constexpr int kSliderWidth = 200;

// The panel owns the slider as its child, so the plain pointer needs no delete and ends with the
// fixture.
struct SliderFixture
{
    QWidget panel;
    ParamSlider* slider = new ParamSlider(&panel);
    int ignoredWheels = 0; // wheel events left for the panel behind to scroll with

    explicit SliderFixture(double start)
    {
        panel.resize(kSliderWidth + 20, 40);
        slider->setGeometry(0, 0, kSliderWidth, 18);
        // The value still changes while the signals are blocked. The block ends with the
        // constructor, so the actions of a case do emit.
        const QSignalBlocker blocker(slider);
        slider->setValue(start);
    }

    // get_if gives null for the alternatives the action does not hold, so exactly one branch runs.
    void run(const SliderAction& action)
    {
        // Half the height of the 18 pixel bar. The actions supply only x.
        const QPoint at(0, 9);
        if (auto* p = std::get_if<SliderPress>(&action))
            QTest::mousePress(slider, p->button, Qt::NoModifier, QPoint(p->x, at.y()));
        else if (auto* m = std::get_if<SliderMove>(&action))
            QTest::mouseMove(slider, QPoint(m->x, at.y()));
        else if (auto* r = std::get_if<SliderRelease>(&action))
            QTest::mouseRelease(slider, r->button, Qt::NoModifier, QPoint(r->x, at.y()));
        else if (auto* w = std::get_if<SliderWheel>(&action)) {
            const QPointF pos(kSliderWidth / 2.0, at.y());
            // The pixel delta is null, so the slider has only the angle delta to read.
            QWheelEvent event(pos, slider->mapToGlobal(pos), QPoint(), QPoint(w->dx, w->dy), Qt::NoButton,
                              w->modifiers, Qt::NoScrollPhase, false);
            // An event starts out accepted. It is cleared first, so that being accepted afterwards
            // means a handler took it. The plain QWidget behind does not accept wheel events, so
            // that handler is the slider's.
            event.ignore();
            QApplication::sendEvent(slider, &event);
            ignoredWheels += event.isAccepted() ? 0 : 1;
        }
    }
};

} // namespace

TEST(ParamSliderWidgetTest, MouseAndWheelEventsSetTheValue)
{
    // `changes` counts valueChanged and `finishes` counts editingFinished over the whole row.
    // `what` names the row in a failure message.
    struct Case
    {
        const char* what;
        double start;
        std::vector<SliderAction> actions;
        double value;
        int changes;
        int finishes;
    };
    // Ten times larger and ten times smaller cancel out, so one notch moves 50 to 51 as without
    // modifiers.
    const Qt::KeyboardModifiers shiftCtrl = Qt::ShiftModifier | Qt::ControlModifier;
    // In the long drag the press at 100 hits the current value 50 and emits nothing. The moves
    // give 75, then 0 for -30 and 100 for 260, which are three changes, and the release only
    // finishes. In the last row 0.5 minus 1 stops at 0 with one change, and the second notch
    // changes nothing. Wheel steps count no finish.
    const Case cases[] = {
        {"press maps the position to the range", 50, {SliderPress{50}}, 25, 1, 0},
        {"click at the left edge", 50, {SliderPress{0}, SliderRelease{0}}, 0, 1, 1},
        {"click at the right edge", 50, {SliderPress{kSliderWidth}, SliderRelease{kSliderWidth}}, 100, 1, 1},
        {"click beyond the right edge", 50, {SliderPress{kSliderWidth + 15}, SliderRelease{kSliderWidth + 15}}, 100, 1, 1},
        {"click on the current value still finishes", 50, {SliderPress{100}, SliderRelease{100}}, 50, 0, 1},
        {"drag outside both ends", 50, {SliderPress{100}, SliderMove{150}, SliderMove{-30}, SliderMove{kSliderWidth + 60}, SliderRelease{kSliderWidth + 60}},
         100, 3, 1},
        {"a move that keeps the value emits nothing", 50, {SliderPress{150}, SliderMove{150}, SliderRelease{150}}, 75, 1, 1},
        {"release outside the bar finishes once", 50, {SliderPress{40}, SliderMove{300}, SliderRelease{300}}, 100, 2, 1},
        {"other buttons are ignored", 50, {SliderPress{10, Qt::RightButton}, SliderMove{20}, SliderRelease{20, Qt::RightButton}}, 50, 0, 0},
        {"a move without a press does nothing", 50, {SliderMove{20}}, 50, 0, 0},
        {"a release without a press does not finish", 50, {SliderRelease{20}}, 50, 0, 0},
        {"wheel up adds a hundredth of the range", 50, {SliderWheel{120}}, 51, 1, 0},
        {"wheel down subtracts it", 50, {SliderWheel{-120}}, 49, 1, 0},
        {"shift makes the step ten times larger", 50, {SliderWheel{120, Qt::ShiftModifier}}, 60, 1, 0},
        {"ctrl makes it ten times smaller", 50, {SliderWheel{-120, Qt::ControlModifier}}, 49.9, 1, 0},
        {"shift and ctrl together keep the plain step", 50, {SliderWheel{120, shiftCtrl}}, 51, 1, 0},
        {"a horizontal scroll is ignored", 50, {SliderWheel{0, Qt::NoModifier, 120}}, 50, 0, 0},
        {"the zero-delta end of a gesture is ignored", 50, {SliderWheel{0}}, 50, 0, 0},
        {"the wheel stops at the maximum", 100, {SliderWheel{120}, SliderWheel{120, Qt::ShiftModifier}}, 100, 0, 0},
        {"the wheel stops at the minimum", 0.5, {SliderWheel{-120}, SliderWheel{-120}}, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new slider for each row, so a press without a release in one row cannot act on the
        // next.
        SliderFixture f(c.start);
        QSignalSpy changed(f.slider, &ParamSlider::valueChanged);
        QSignalSpy finished(f.slider, &ParamSlider::editingFinished);
        for (const SliderAction& action : c.actions)
            f.run(action);
        // The small step is a tenth, which has no exact binary form, so the value is compared with
        // a tolerance.
        EXPECT_NEAR(f.slider->value(), c.value, 1e-9);
        EXPECT_EQ(changed.count(), c.changes);
        EXPECT_EQ(finished.count(), c.finishes);
        // last() must not be called on an empty list, and rows that expect no change have no
        // signal to look at.
        if (!changed.isEmpty()) {
            EXPECT_DOUBLE_EQ(changed.last().at(0).toDouble(), f.slider->value());
        }
        // Every wheel event stays with the slider, also the ignored ones.
        EXPECT_EQ(f.ignoredWheels, 0);
    }
}

TEST(ParamSliderWidgetTest, ProgramChangesClampAndEmitOnlyRealChanges)
{
    // No range is set here, so the checks below also fix the defaults: the range starts at 0 and
    // ends at 100.
    ParamSlider slider;
    EXPECT_EQ(slider.sizeHint(), QSize(100, 18));
    EXPECT_EQ(slider.height(), 18);
    EXPECT_EQ(slider.value(), 0.0);
    EXPECT_EQ(slider.displayText(), QStringLiteral("0"));

    QSignalSpy changed(&slider, &ParamSlider::valueChanged);
    slider.setValue(0.0);
    EXPECT_EQ(changed.count(), 0);
    // 150 is limited to 100 and emits once. Setting 100 again is then no change, so the count
    // stays at one.
    slider.setValue(150.0);
    EXPECT_EQ(slider.value(), 100.0);
    slider.setValue(100.0);
    // Stops the test on a wrong count, because the next line reads the first signal.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toDouble(), 100.0);

    slider.setValue(5.0);
    // Drops the signal of the step to 5, so the count below belongs to the range changes alone.
    // These move the value from 5 up to 10 and from 10 down to 8 without valueChanged.
    changed.clear();
    slider.setRange(10.0, 20.0);
    EXPECT_EQ(slider.value(), 10.0);
    slider.setRange(0.0, 8.0);
    EXPECT_EQ(slider.value(), 8.0);
    EXPECT_EQ(changed.count(), 0);
    slider.setValue(-3.0);
    EXPECT_EQ(slider.value(), 0.0);
    EXPECT_EQ(changed.count(), 1);

    // An empty range: every position is the minimum.
    slider.setRange(4.0, 4.0);
    // The value rose from 0 to 4 with the range and no signal. The count of 1 checked below is
    // still the one from setting -3.
    EXPECT_EQ(slider.value(), 4.0);
    slider.resize(kSliderWidth, 18);
    QSignalSpy finished(&slider, &ParamSlider::editingFinished);
    // Press and release in one call: the value cannot move, yet the edit finishes once.
    QTest::mouseClick(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(150, 9));
    EXPECT_EQ(slider.value(), 4.0);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(finished.count(), 1);
}

TEST(ParamSliderWidgetTest, FormatAndSuffixMakeTheText)
{
    ParamSlider slider;
    slider.setRange(0.0, 50.0);
    slider.setValue(12.346);
    // The default format shows no decimals. The value itself keeps them, as the two decimals below
    // show.
    EXPECT_EQ(slider.displayText(), QStringLiteral("12"));
    slider.setFormat(QStringLiteral("%.2f"));
    slider.setSuffix(QStringLiteral(" px"));
    EXPECT_EQ(slider.displayText(), QStringLiteral("12.35 px"));
    // A percent sign must come out as it is, so the suffix has to be joined to the formatted
    // number and not to the format string.
    slider.setSuffix(QStringLiteral("%"));
    EXPECT_EQ(slider.displayText(), QStringLiteral("12.35%"));
}

TEST(ParamSliderWidgetTest, FillAndDisabledLookFollowTheState)
{
    ParamSlider slider;
    slider.resize(kSliderWidth, 18);
    // Each call paints the widget anew into an image, so it shows the current state without the
    // slider being on screen.
    const auto pixel = [&](int x) { return slider.grab().toImage().pixelColor(x, 3).rgb(); };
    const QRgb background = QColor(0x2e, 0x2e, 0x2e).rgb();

    // A new slider has no fill.
    EXPECT_EQ(pixel(10), background);
    EXPECT_EQ(pixel(180), background);

    slider.setValue(50.0);
    // At 50 of 100 the fill covers the left half, so x 10 lies in it and x 180 beyond it. The
    // checks ask only for a warm tint, red over green over blue, and not for an exact colour.
    const QColor filled = QColor::fromRgb(pixel(10));
    EXPECT_NE(filled.rgb(), background);
    EXPECT_GT(filled.red(), filled.green());
    EXPECT_GT(filled.green(), filled.blue());
    EXPECT_EQ(pixel(180), background);
    EXPECT_EQ(slider.cursor().shape(), Qt::SizeHorCursor);

    slider.setEnabled(false);
    EXPECT_EQ(slider.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(pixel(180), QColor(0x1f, 0x1f, 0x1f).rgb());
    // Equal channels mean the fill has lost its tint.
    const QColor greyFill = QColor::fromRgb(pixel(10));
    EXPECT_EQ(greyFill.red(), greyFill.green());
    EXPECT_EQ(greyFill.green(), greyFill.blue());

    slider.setEnabled(true);
    EXPECT_EQ(slider.cursor().shape(), Qt::SizeHorCursor);
    EXPECT_EQ(pixel(180), background);
}
