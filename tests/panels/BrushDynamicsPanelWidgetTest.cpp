// The dynamics panel over curve options built in code, and the four of them in the stroke feel
// panel, offscreen and without a viewport.
#include "panels/BrushDynamicsPanel.h"

#include "panels/PanelContext.h"

#include "model/Project.h"
#include "panels/StrokeFeelPanel.h"
#include "panels/kit/CubicCurveEditor.h"
#include "panels/kit/ParamSlider.h"

#include <QCheckBox>
#include <QComboBox>

#include <gtest/gtest.h>

using namespace tsln;

namespace {

// Compares floats exactly, and the lookup table and identity flag as well, because the tests want
// to know whether a curve was touched at all, not whether it is nearly the same.
bool samePoints(const CubicCurve& a, const CubicCurve& b)
{
    if (a.controlPoints.size() != b.controlPoints.size() || a.isIdentity != b.isIdentity || a.lut != b.lut)
        return false;
    for (std::size_t i = 0; i < a.controlPoints.size(); ++i) {
        if (a.controlPoints[i].x != b.controlPoints[i].x || a.controlPoints[i].y != b.controlPoints[i].y)
            return false;
    }
    return true;
}

// Every field of two options, the sensors' curves included.
bool sameOption(const CurveOption& a, const CurveOption& b)
{
    if (a.enabled != b.enabled || a.strength != b.strength || a.minOutput != b.minOutput ||
        a.combine != b.combine || a.sensors.size() != b.sensors.size())
        return false;
    // The sizes were matched above, so one index serves both lists. Order counts: the same sensors
    // in another order are a different option.
    for (std::size_t i = 0; i < a.sensors.size(); ++i) {
        if (a.sensors[i].kind != b.sensors[i].kind || a.sensors[i].enabled != b.sensors[i].enabled ||
            !samePoints(a.sensors[i].curve, b.sensors[i].curve))
            return false;
    }
    return true;
}

// Which sensor rows are ticked, and which show their editor, as "10000".
std::string ticked(const BrushDynamicsPanel& panel)
{
    // One digit a row from the top, so "01001" means that rows 1 and 4 are ticked.
    std::string s;
    for (int i = 0; i < BrushDynamicsPanel::kSensorRows; ++i)
        s += panel.sensorBox(i)->isChecked() ? '1' : '0';
    return s;
}

// Asks isHidden(), which tells whether the editor itself was hidden. isVisible() would be false
// for every editor here, since the panel is never shown in a window.
std::string shown(const BrushDynamicsPanel& panel)
{
    std::string s;
    for (int i = 0; i < BrushDynamicsPanel::kSensorRows; ++i)
        s += panel.sensorEditor(i)->isHidden() ? '0' : '1';
    return s;
}

} // namespace

TEST(BrushDynamicsPanelWidgetTest, TheDefaultBrushShowsPressureOnSizeOnly)
{
    auto project = Project::makeDefault();
    PanelContext feelContext;
    StrokeFeelPanel feel(feelContext);
    feel.setProject(project.get());
    // A reference and not a copy, because the addresses of the curves inside it are compared
    // below.
    const BrushDynamics& dynamics = project->brush.dynamics;
    const struct
    {
        const char* title;
        const CurveOption* option;
        const char* ticks;
    } cases[] = {{"Size", &dynamics.size, "10000"},
                 {"Opacity", &dynamics.opacity, "00000"},
                 {"Flow", &dynamics.flow, "00000"},
                 {"Position Scatter", &dynamics.scatter, "00000"}};
    // The index follows the order of the cases: size, opacity, flow, scatter. The same digits are
    // expected for the ticks and the editors, since a row shows its curve exactly when its sensor
    // is on.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].title);
        BrushDynamicsPanel* panel = feel.dynamicsPanel(i);
        ASSERT_TRUE(panel);
        EXPECT_TRUE(panel->isEnabled());
        EXPECT_EQ(panel->combineBox()->currentText(), QStringLiteral("Multiply"));
        EXPECT_EQ(panel->strengthSlider()->displayText(), QStringLiteral("1.00"));
        EXPECT_EQ(panel->minimumSlider()->displayText(), QStringLiteral("0.00"));
        EXPECT_EQ(ticked(*panel), cases[i].ticks);
        EXPECT_EQ(shown(*panel), cases[i].ticks);
        for (int row = 0; row < BrushDynamicsPanel::kSensorRows; ++row) {
            const bool on = cases[i].ticks[row] == '1';
            // The editor must point at the curve inside the project's option, as a copy would lose
            // the edits. An unticked row has no curve bound.
            EXPECT_EQ(panel->sensorEditor(row)->editedCurve(),
                      on ? &const_cast<CurveOption*>(cases[i].option)->sensors[row].curve : nullptr);
        }
    }
    EXPECT_EQ(feel.dynamicsPanel(0)->sensorBox(3)->text(), QStringLiteral("Distance"));
}

TEST(BrushDynamicsPanelWidgetTest, TickingASensorShowsItsCurveAndClearingItKeepsThePoints)
{
    CurveOption option = CurveOption::makeDefault();
    BrushDynamicsPanel panel(QStringLiteral("Opacity"));
    panel.setCurveOption(&option);
    // A programmatic tick goes the same way as a click: it enables the sensor in the option, shows
    // the editor and binds the curve.
    panel.sensorBox(2)->setChecked(true); // Speed
    EXPECT_TRUE(option.sensors[2].enabled);
    EXPECT_FALSE(panel.sensorEditor(2)->isHidden());
    EXPECT_EQ(panel.sensorEditor(2)->editedCurve(), &option.sensors[2].curve);
    // Ticking leaves the curve as it was, the straight line with two points that ends at 1.
    EXPECT_TRUE(option.sensors[2].curve.isIdentity);
    ASSERT_EQ(option.sensors[2].curve.controlPoints.size(), 2u);
    EXPECT_EQ(option.sensors[2].curve.controlPoints[1].y, 1.0f);

    // Gives the curve a shape that differs from the default, so that a reset on clearing the box
    // would be noticed.
    option.sensors[2].curve.setControlPoints({{0.0f, 1.0f}, {0.5f, 0.2f}, {1.0f, 0.0f}});
    const CubicCurve shaped = option.sensors[2].curve;
    panel.sensorBox(2)->setChecked(false);
    EXPECT_FALSE(option.sensors[2].enabled);
    EXPECT_TRUE(panel.sensorEditor(2)->isHidden());
    // The editor lets go of the curve when its row is cleared, while the option keeps the points
    // for the next time the sensor is ticked.
    EXPECT_EQ(panel.sensorEditor(2)->editedCurve(), nullptr);
    EXPECT_TRUE(samePoints(option.sensors[2].curve, shaped));
    EXPECT_EQ(ticked(panel), "00000");
}

TEST(BrushDynamicsPanelWidgetTest, TheCombineBoxAndSlidersWriteTheOption)
{
    CurveOption option = CurveOption::makeDefault();
    BrushDynamicsPanel panel(QStringLiteral("Flow"));
    panel.setCurveOption(&option);
    // Entry 3 stands for CombineMode::Min, so the order of the box's entries must follow the
    // values the option expects.
    panel.combineBox()->setCurrentIndex(3);
    panel.strengthSlider()->setValue(0.4);
    panel.minimumSlider()->setValue(0.25);
    EXPECT_EQ(option.combine, CombineMode::Min);
    // The slider works in double and the option in float, so the stored value is compared as a
    // float.
    EXPECT_FLOAT_EQ(option.strength, 0.4f);
    EXPECT_FLOAT_EQ(option.minOutput, 0.25f);
}

TEST(BrushDynamicsPanelWidgetTest, AnOptionWithThreeSensorsDisablesTheLastTwoRows)
{
    CurveOption option = CurveOption::makeDefault();
    // Fewer sensors than the panel has rows. The panel must not reach past the end of the list, so
    // rows 3 and 4 have nothing to edit and are disabled.
    option.sensors.resize(3);
    for (DynamicSensor& s : option.sensors)
        s.enabled = true;
    BrushDynamicsPanel panel(QStringLiteral("Size"));
    panel.setCurveOption(&option);
    EXPECT_EQ(ticked(panel), "11100");
    EXPECT_EQ(shown(panel), "11100");
    for (int row = 0; row < BrushDynamicsPanel::kSensorRows; ++row)
        EXPECT_EQ(panel.sensorBox(row)->isEnabled(), row < 3) << row;
}

// Showing an option writes nothing into it, out-of-range values and an unknown combine mode
// included; binding null disables the panel and keeps the last values shown.
TEST(BrushDynamicsPanelWidgetTest, BindingWritesNothingAndNullKeepsTheLastValues)
{
    CurveOption option = CurveOption::makeDefault();
    option.strength = 1.7f;
    option.minOutput = -0.3f;
    // No entry matches this value, so the box shows no selection (-1) and does not fall back to a
    // first entry that could then be written.
    option.combine = CombineMode(7);
    option.sensors[1].enabled = true;
    option.sensors[4].enabled = true;
    // A curve of its own as well, so the comparison with the copy also covers points that are not
    // the default.
    option.sensors[4].curve.setControlPoints({{0.0f, 0.3f}, {1.0f, 0.6f}});
    const CurveOption before = option;
    BrushDynamicsPanel panel(QStringLiteral("Size"));
    panel.setCurveOption(&option);
    EXPECT_TRUE(sameOption(option, before));
    EXPECT_EQ(panel.combineBox()->currentIndex(), -1);
    // The slider shows 1.7 at its upper end and -0.3 at its lower one. The option keeps the
    // numbers it had, because filling the controls is not an edit.
    EXPECT_EQ(panel.strengthSlider()->displayText(), QStringLiteral("1.00"));
    EXPECT_EQ(panel.minimumSlider()->displayText(), QStringLiteral("0.00"));
    EXPECT_EQ(ticked(panel), "01001");

    CurveOption max = CurveOption::makeDefault();
    max.combine = CombineMode::Max;
    max.strength = 0.4f;
    // A second option with other values, so the checks after the null show that the panel keeps
    // what was bound last and not what was bound first.
    panel.setCurveOption(&max);
    panel.setCurveOption(nullptr);
    EXPECT_FALSE(panel.isEnabled());
    EXPECT_EQ(panel.combineBox()->currentText(), QStringLiteral("Max"));
    EXPECT_EQ(panel.strengthSlider()->displayText(), QStringLiteral("0.40"));
    EXPECT_EQ(ticked(panel), "00000");
    EXPECT_EQ(shown(panel), "00000");
    // Moving on to another option and then to null wrote nothing into the first one either.
    EXPECT_TRUE(sameOption(option, before));
    EXPECT_EQ(max.combine, CombineMode::Max);
}
