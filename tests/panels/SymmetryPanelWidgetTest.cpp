// The symmetry window over projects built in code, offscreen.
#include "panels/SymmetryPanel.h"

#include "panels/PanelContext.h"

#include "model/Project.h"
#include "panels/kit/ParamSlider.h"
#include "support/ParamTableFixtures.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace tsln;

namespace {

// Settings away from every default, an offset beyond the default extent and a count beyond 64.
SymmetrySettings unusualSettings()
{
    SymmetrySettings s;
    // Radial about Z, every flag on; then a mix, so that no box can show another's flag.
    for (const ParamField<SymmetrySettings>& f : kParamTable<SymmetrySettings>) {
        // Fields whose range is open have no maximum to take and keep their defaults here. The
        // others go to their upper end, which puts the type at 1 and the axis at 2, the radial
        // type about Z.
        if (!f.range.any)
            test::setParamComponents(f, s, f.range.maximum);
    }
    // With these two off, display boxes 0 and 2 must show unchecked and boxes 1, 3 and 4 checked.
    s.showIntersection = s.showCursor = false;
    s.axisOffset = {3.0f, -0.25f, 0.5f};
    s.radialCount = 100;
    s.radialAngleSpan = 180.0f;
    s.manipulatorSize = 2.5f;
    return s;
}

bool sameSettings(const SymmetrySettings& a, const SymmetrySettings& b)
{
    return test::sameParams(a, b);
}

// GoogleTest builds a new fixture for each test. Members are destroyed in reverse order, so the
// panel goes before the context and the project it may still point to; keep the panel last. The
// project is not attached here, as some tests need the panel without one.
class SymmetryPanelWidgetTest : public ::testing::Test
{
protected:
    std::unique_ptr<Project> project = Project::makeDefault();
    PanelContext panelContext;
    SymmetryPanel panel{panelContext};
};

} // namespace

TEST_F(SymmetryPanelWidgetTest, TheWindowShowsTheProjectsSettingsWithoutWritingOrEmitting)
{
    EXPECT_EQ(panel.windowTitle(), QStringLiteral("Symmetry"));
    EXPECT_TRUE(panel.windowFlags().testFlag(Qt::Tool));
    EXPECT_EQ(panel.objectName(), QStringLiteral("symmetryPanel"));
    QStringList sections;
    for (QLabel* label : panel.findChildren<QLabel*>()) {
        if (label->objectName() == QStringLiteral("section"))
            sections.append(label->text());
    }
    EXPECT_EQ(sections, (QStringList{"AXIS POSITION", "RADIAL SETTINGS", "DISPLAY"}));

    project->symmetry = unusualSettings();
    // The spy starts before the project is attached, so it would catch a signal from filling the
    // controls in setProject, refresh or setSceneExtent.
    QSignalSpy changed(&panel, &SymmetryPanel::settingsChanged);
    panel.setProject(project.get());
    panel.refresh();
    // An extent of 4 holds the stored x offset of 3, which is therefore shown unclamped below.
    panel.setSceneExtent(4.0f);
    EXPECT_EQ(changed.size(), 0);
    EXPECT_TRUE(sameSettings(project->symmetry, unusualSettings()));
    EXPECT_EQ(panel.typeBox()->currentIndex(), 1);
    EXPECT_TRUE(panel.axisButton(2)->isChecked());
    EXPECT_EQ(panel.offsetSlider(0)->value(), 3.0);
    // The stored count is 100. The control and the diagram both show 64, while the settings
    // comparison above proves that the 100 was not overwritten.
    EXPECT_EQ(panel.countControl()->displayText(), QStringLiteral("64"));
    EXPECT_EQ(panel.spanControl()->displayText(), QStringLiteral("180°"));
    EXPECT_EQ(panel.radialPreview()->count(), 64);
    EXPECT_EQ(panel.radialPreview()->span(), 180.0f);
    EXPECT_TRUE(panel.flipBox()->isChecked());
    const bool flags[] = {false, true, false, true, true};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(panel.displayBox(i)->isChecked(), flags[i]) << i;
    EXPECT_EQ(panel.manipulatorSizeControl()->displayText(), QStringLiteral("2.50"));
}

// The axis positions span the extent (at least 0.001); a stored offset beyond it is shown at the
// end and stays stored.
TEST_F(SymmetryPanelWidgetTest, TheSceneExtentSetsTheAxisPositionRanges)
{
    project->symmetry.axisOffset = {3.0f, -0.0005f, -7.0f};
    panel.setProject(project.get());
    const struct
    {
        float extent;
        double half;
    } cases[] = {{0.0f, 0.001}, {-2.0f, 0.001}, {2.5f, 2.5}, {std::nanf(""), 0.001}, {1000.0f, 1000.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extent);
        panel.setSceneExtent(c.extent);
        // Zero, negative and NaN extents all end at 0.001, so the sliders keep a range of some
        // width.
        EXPECT_FLOAT_EQ(panel.sceneExtent(), float(c.half));
        for (int k = 0; k < 3; ++k) {
            ParamSlider* slider = panel.offsetSlider(k);
            // Probing the ends would otherwise count as an edit and write ±half into the project.
            // The shown value is put back before the signals are let through again.
            const bool blocked = slider->blockSignals(true);
            const double shown = slider->value();
            slider->setValue(1e9);
            EXPECT_FLOAT_EQ(float(slider->value()), float(c.half));
            slider->setValue(-1e9);
            EXPECT_FLOAT_EQ(float(slider->value()), float(-c.half));
            slider->setValue(shown);
            slider->blockSignals(blocked);
            // With an extent of 2.5 the stored {3, -0.0005, -7} shows as {2.5, -0.0005, -2.5};
            // with 1000 all three show as stored.
            EXPECT_FLOAT_EQ(float(shown), std::clamp(project->symmetry.axisOffset[k], float(-c.half), float(c.half)));
        }
        EXPECT_EQ(project->symmetry.axisOffset, (std::array<float, 3>{3.0f, -0.0005f, -7.0f}));
    }
    // An edit of x writes x alone; y and z keep their stored values.
    panel.offsetSlider(0)->setValue(0.5);
    EXPECT_EQ(project->symmetry.axisOffset, (std::array<float, 3>{0.5f, -0.0005f, -7.0f}));
}

// Mirror moves the plane along the axis; radial moves the rotation axis across it.
TEST_F(SymmetryPanelWidgetTest, TheTypeAndAxisChooseTheMovableSlidersAndTheRadialBox)
{
    panel.setProject(project.get());
    const struct
    {
        int type, axis;
        // Character k tells whether offset slider k is enabled: "010" leaves only y movable, and
        // "101" all but y.
        const char* enabled;
    } cases[] = {{0, 0, "100"}, {0, 1, "010"}, {0, 2, "001"}, {1, 0, "011"}, {1, 1, "101"}, {1, 2, "110"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.axis);
        QSignalSpy changed(&panel, &SymmetryPanel::settingsChanged);
        panel.typeBox()->setCurrentIndex(c.type);
        panel.axisButton(c.axis)->click();
        EXPECT_EQ(project->symmetry.type, c.type);
        EXPECT_EQ(project->symmetry.axis, c.axis);
        std::string enabled;
        for (int k = 0; k < 3; ++k)
            enabled += panel.offsetSlider(k)->isEnabled() ? '1' : '0';
        EXPECT_EQ(enabled, c.enabled);
        // isHidden asks for the widget's own flag. The window is not shown in this test, so
        // isVisible would be false in either case.
        EXPECT_EQ(panel.radialSettings()->isHidden(), c.type == 0);
        // The number of signals depends on the step: going from {0, 2} to {1, 0} changes both type
        // and axis, going from {0, 0} to {0, 1} only the axis.
        EXPECT_GE(changed.size(), 1);
    }
}

TEST_F(SymmetryPanelWidgetTest, TheCountRoundsAndClampsAndTheDiagramFollows)
{
    project->symmetry.type = 1;
    panel.setProject(project.get());
    const struct
    {
        double value;
        // Halves round up, so 2.5 gives 3 and 2.4 gives 2. Results outside 1 to 64 go to the
        // nearer end.
        int stored;
    } cases[] = {{2.5, 3}, {2.4, 2}, {0.0, 1}, {-5.0, 1}, {64.4, 64}, {500.0, 64}};
    for (const auto& c : cases) {
        panel.countControl()->setValue(c.value);
        EXPECT_EQ(project->symmetry.radialCount, c.stored) << c.value;
        EXPECT_EQ(panel.radialPreview()->count(), c.stored) << c.value;
    }
    panel.spanControl()->setValue(90.0);
    EXPECT_EQ(project->symmetry.radialAngleSpan, 90.0f);
    EXPECT_EQ(panel.radialPreview()->span(), 90.0f);
    panel.manipulatorSizeControl()->setValue(3.0);
    panel.flipBox()->setChecked(true);
    // Box 1 stands for showPlane and box 3 for hideWhilePainting; the order of the boxes is part
    // of what is tested.
    panel.displayBox(1)->setChecked(true);
    panel.displayBox(3)->setChecked(false);
    EXPECT_EQ(project->symmetry.manipulatorSize, 3.0f);
    EXPECT_TRUE(project->symmetry.flipCopy);
    EXPECT_TRUE(project->symmetry.showPlane);
    EXPECT_FALSE(project->symmetry.hideWhilePainting);
}

TEST_F(SymmetryPanelWidgetTest, ResetOffsetZeroesTheOffsetOnlyWithAProject)
{
    QSignalSpy changed(&panel, &SymmetryPanel::settingsChanged);
    panel.resetOffsetButton()->click();
    // Reset differs from the other edits here: with no project it stays silent, while those still
    // emit.
    EXPECT_EQ(changed.size(), 0);

    project->symmetry.axisOffset = {0.5f, 0.25f, -0.5f};
    panel.setProject(project.get());
    panel.resetOffsetButton()->click();
    EXPECT_EQ(project->symmetry.axisOffset, (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(panel.offsetSlider(0)->value(), 0.0);
    // One signal for the whole reset, not one for each of the three sliders that follow it.
    EXPECT_EQ(changed.size(), 1);
}

// Without a project every edit still tells the window, and writes nothing.
TEST_F(SymmetryPanelWidgetTest, WithoutAProjectEditsWriteNothingButStillEmit)
{
    panel.setProject(project.get());
    // Attaching first and then detaching leaves a live project that the panel once knew, so a
    // write through a stale pointer would show in the comparison at the end.
    panel.setProject(nullptr);
    const SymmetrySettings before = project->symmetry;
    // Each edit has to change its control's current value, since setting a value that is already
    // there emits nothing and would fail the count of one.
    const std::function<void()> edits[] = {
        [&] { panel.typeBox()->setCurrentIndex(1); },
        [&] { panel.axisButton(1)->click(); },
        [&] { panel.offsetSlider(2)->setValue(0.5); },
        [&] { panel.countControl()->setValue(12.0); },
        [&] { panel.spanControl()->setValue(45.0); },
        [&] { panel.flipBox()->toggle(); },
        [&] { panel.displayBox(4)->toggle(); },
        [&] { panel.manipulatorSizeControl()->setValue(0.5); },
    };
    for (std::size_t i = 0; i < std::size(edits); ++i) {
        QSignalSpy changed(&panel, &SymmetryPanel::settingsChanged);
        edits[i]();
        EXPECT_EQ(changed.size(), 1) << i;
    }
    EXPECT_TRUE(sameSettings(project->symmetry, before));
    // The type box now stands at 1, yet the radial settings stay hidden: with no project, the
    // choice does not take hold.
    EXPECT_TRUE(panel.radialSettings()->isHidden());
}
