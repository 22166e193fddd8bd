// The settings panels (light, symmetry, stroke feel, the brush editor) through the panel context's gate: while a bake
// (or a save, a layer rebuild, a stroke) runs, a user edit is refused with the status notice, the
// project keeps its value and the control shows it again; once the gate opens the same edit is
// made. Settings are no undo steps either way.
#include "panels/PanelContext.h"

#include "model/Project.h"
#include "panels/BrushDynamicsPanel.h"
#include "panels/BrushSettingsWidget.h"
#include "panels/LightEnvironmentPanel.h"
#include "panels/PanelTestHelpers.h"
#include "panels/StrokeFeelPanel.h"
#include "panels/SymmetryPanel.h"
#include "panels/kit/AngleDial.h"
#include "panels/kit/ColorSwatch.h"
#include "panels/kit/ParamSlider.h"
#include "session/EditWaitNotice.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>

using namespace tsln;

namespace {

// The gate is nothing more here than the value of `blocks`, and what the user is told collects in
// `notices`. A test builds its panel on `context`, lists its edits as cases and passes them to
// expectGated() one at a time. The cases of one test share the project and the panel, so each
// starts from what the accepted edits before it left.
class SettingsPanelsGateWidgetTest : public ::testing::Test
{
protected:
    SettingsPanelsGateWidgetTest()
    {
        // The probe reads the member when it is called, so assigning `blocks` is enough to close
        // or open the gate under a panel that already exists.
        context.setViewActivityProbe([this] { return blocks; });
        context.setNotice([this](const QString& notice) { notices << notice; });
        context.setProject(project.get());
    }

    // One user edit: `edit` makes it through a control; `stored` reads the project's value and
    // `shown` the control's, `before` and `after` the edit.
    struct Case
    {
        const char* name;
        std::function<void()> edit;
        // Both readings are doubles so that one comparison serves sliders, check boxes (0 or 1),
        // combo indexes and yes/no answers. `before` and `after` must differ, or a refused edit
        // would look the same as an accepted one.
        std::function<double()> stored;
        std::function<double()> shown;
        double before;
        double after;
    };

    // Refused under each block, then made once the gate opens; `changed` counts the panel's change
    // signals (stroke feel has none).
    void expectGated(const Case& c, QSignalSpy* changed)
    {
        SCOPED_TRACE(c.name);
        // Each block is paired with the reason its notice has to give, so a refusal that names the
        // wrong wait fails too.
        const std::pair<unsigned, EditWait> refusals[] = {
            {EditGate::kBlockBake, EditWait::Bake},
            {EditGate::kBlockFullReplay, EditWait::LayerRebuild},
            {EditGate::kBlockStroke, EditWait::Stroke},
        };
        for (const auto& [block, wait] : refusals) {
            blocks = block;
            notices.clear();
            c.edit();
            EXPECT_DOUBLE_EQ(c.stored(), c.before);
            // The edit has already moved the control, so this checks that the refusal put it back.
            // The next round needs that as well: a check box left in the new state would emit no
            // change when set to it again.
            EXPECT_DOUBLE_EQ(c.shown(), c.before);
            // Compared with a list of one: a missing notice fails, and so does one given twice for
            // a single edit.
            EXPECT_EQ(notices, QStringList{editWaitNotice(wait)});
            if (changed)
                EXPECT_EQ(changed->count(), 0);
        }
        // Nothing is rebuilt or refreshed between the last refusal and this edit, so the control
        // must still be usable after being turned down three times.
        blocks = EditGate::kEditFree;
        notices.clear();
        c.edit();
        EXPECT_DOUBLE_EQ(c.stored(), c.after);
        EXPECT_DOUBLE_EQ(c.shown(), c.after);
        EXPECT_TRUE(notices.isEmpty());
        if (changed)
            EXPECT_GE(changed->count(), 1);
        // The undo stack is not reset between attempts, so one look at the end covers the refused
        // edits along with the accepted one.
        EXPECT_TRUE(project->undoStack.undoText().isEmpty());
    }

    // Declared before the context so that it is destroyed after it; the context is given the bare
    // pointer.
    std::unique_ptr<Project> project = Project::makeDefault();
    PanelContext context;
    unsigned blocks = EditGate::kEditFree;
    QStringList notices;
};

TEST_F(SettingsPanelsGateWidgetTest, LightEditsWaitForTheGate)
{
    LightEnvironmentPanel panel(context);
    const LightingConfig& lighting = project->lighting;
    auto* exposure = test::labelledControl<ParamSlider>(&panel, QStringLiteral("Exposure"));
    ASSERT_TRUE(exposure);
    QCheckBox* key = nullptr;
    // The check box carries its light's name as its own text, so it is found by that. Index 0 is
    // the same light whose elevation slider and stored values are used below.
    for (QCheckBox* box : panel.findChildren<QCheckBox*>())
        if (box->text() == QString::fromUtf8(LightingConfig::kLightNames[0]))
            key = box;
    ASSERT_TRUE(key);
    ParamSlider* elevation = panel.elevationSlider(0);
    const float elevationBefore = float(elevation->value());
    // The project keeps a light's direction, not its angles, so the elevation is worked back from
    // the vector and rounded to whole degrees on both sides: a result such as -29.9999 counts as
    // -30. That case runs after the light was switched off, so it edits the elevation of a
    // disabled light.
    const Case cases[] = {
        {"exposure", [&] { exposure->setValue(2.0); }, [&] { return double(lighting.exposureEV); },
         [&] { return exposure->value(); }, 0.0, 2.0},
        {"key light", [&] { key->setChecked(false); }, [&] { return double(lighting.lights[0].enabled); },
         [&] { return double(key->isChecked()); }, 1.0, 0.0},
        {"key elevation", [&] { elevation->setValue(-30.0); },
         [&] { return double(std::lround(lightAnglesFromDirection(lighting.lights[0].direction).elevation)); },
         [&] { return double(std::lround(elevation->value())); }, double(std::lround(elevationBefore)), -30.0},
    };
    for (const Case& c : cases) {
        // A new spy for each case: the accepted edit of the case before would otherwise be counted
        // in this one's check for zero signals.
        QSignalSpy changed(&panel, &LightEnvironmentPanel::lightingChanged);
        expectGated(c, &changed);
    }
}

TEST_F(SettingsPanelsGateWidgetTest, SymmetryEditsWaitForTheGate)
{
    project->symmetry.type = 1; // radial: the copies' controls are the ones shown
    SymmetryPanel panel(context);
    const SymmetrySettings& symmetry = project->symmetry;
    // Copied, because `symmetry` refers to the live settings: the edit must aim at the same count
    // on each attempt.
    const int countBefore = symmetry.radialCount;
    const Case cases[] = {
        {"copies", [&] { panel.countControl()->setValue(countBefore + 3); },
         [&] { return double(symmetry.radialCount); }, [&] { return panel.countControl()->value(); },
         double(countBefore), double(countBefore + 3)},
        {"flip", [&] { panel.flipBox()->setChecked(!symmetry.flipCopy); }, [&] { return double(symmetry.flipCopy); },
         [&] { return double(panel.flipBox()->isChecked()); }, double(symmetry.flipCopy), double(!symmetry.flipCopy)},
    };
    for (const Case& c : cases) {
        QSignalSpy changed(&panel, &SymmetryPanel::settingsChanged);
        expectGated(c, &changed);
    }
}

TEST_F(SettingsPanelsGateWidgetTest, StrokeFeelEditsWaitForTheGate)
{
    StrokeFeelPanel panel(context);
    const Brush& brush = project->brush;
    auto* radius = test::labelledControl<ParamSlider>(&panel, QStringLiteral("  Radius"));
    ASSERT_TRUE(radius);
    BrushDynamicsPanel* size = panel.dynamicsPanel(0);
    ASSERT_TRUE(size);
    const Case cases[] = {
        {"stabiliser radius", [&] { radius->setValue(20.0); }, [&] { return double(brush.stabilizerRadius); },
         [&] { return radius->value(); }, double(brush.stabilizerRadius), 20.0},
        {"size strength", [&] { size->strengthSlider()->setValue(0.25); },
         [&] { return double(brush.dynamics.size.strength); }, [&] { return size->strengthSlider()->value(); },
         double(brush.dynamics.size.strength), 0.25},
    };
    for (const Case& c : cases)
        expectGated(c, nullptr);
}

TEST_F(SettingsPanelsGateWidgetTest, BrushEditsWaitForTheGate)
{
    // The set has the three channels whose rows are looked up below, and it is made the active one
    // before the editor is built.
    project->textureSets.push_back(TextureSet::makeWithChannels(
        "Body", 8, {ChannelKind::BaseColor, ChannelKind::Roughness, ChannelKind::Height}));
    project->activeTextureSetIndex = int(project->textureSets.size()) - 1;
    project->brush.stampRef = "alpha/2"; // a tip that turns: the dial shows
    project->brush.rotation = 30.0f;
    BrushSettingsWidget editor(context);
    editor.setProject(project.get());
    // Size and visibility matter to the dial case, which works out its click from the dial's width
    // and height.
    editor.resize(300, 900);
    editor.show();
    const Brush& brush = project->brush;
    auto* hardness = test::labelledControl<ParamSlider>(&editor, QStringLiteral("Hardness"));
    auto* roughness = test::labelledControl<ParamSlider>(&editor, QStringLiteral("Roughness"));
    auto* height = test::labelledControl<ParamSlider>(&editor, QStringLiteral("Height"));
    auto* axis = test::labelledControl<QComboBox>(&editor, QStringLiteral("  Pos. Axis"));
    auto* base = dynamic_cast<ClickableSwatch*>(test::labelledControl<QFrame>(&editor, QStringLiteral("Base Color")));
    AngleDial* dial = editor.findChild<AngleDial*>();
    ASSERT_TRUE(hardness && roughness && height && axis && base && dial);
    // The editor has many sliders; the one that shares the dial's parent is the one that turns
    // with it. The search comes after the assertion because it goes through `dial`.
    ParamSlider* turn = dial->parentWidget()->findChild<ParamSlider*>();
    QCheckBox* roughnessBox = nullptr;
    for (QCheckBox* box : editor.findChildren<QCheckBox*>())
        if (box->text() == QStringLiteral("Roughness"))
            roughnessBox = box;
    ASSERT_TRUE(turn && roughnessBox);
    const bool paintsRoughness = brush.channelMask.count(ChannelKind::Roughness) > 0;
    // Stands in for the colour dialog and answers red at once, so openColorPicker() returns
    // without waiting for a user.
    editor.pickColor = [](const QColor&, QWidget*, const QString&) { return QColor(255, 0, 0); };
    // The dial and its slider show one angle; -1 when they part.
    const auto shownTurn = [&] { return dial->value() == float(turn->value()) ? turn->value() : -1.0; };

    // Order matters: the dial case starts at 45, which the slider case leaves behind, and a click
    // at the middle of the right edge gives 90. The height slider runs from -1 to 1 over a stored
    // 0 to 1, so 0.5 on the slider is stored as 0.75, and 2 * 0.75 - 1 reads 0.5 again. The colour
    // case only asks whether the colour is opaque red, 0 before and 1 after.
    const Case cases[] = {
        {"hardness", [&] { hardness->setValue(0.25); }, [&] { return double(brush.hardness); },
         [&] { return hardness->value(); }, double(brush.hardness), 0.25},
        {"roughness", [&] { roughness->setValue(0.75); }, [&] { return double(brush.roughness); },
         [&] { return roughness->value(); }, double(brush.roughness), 0.75},
        {"height", [&] { height->setValue(0.5); }, [&] { return 2.0 * brush.heightValue - 1.0; },
         [&] { return height->value(); }, 2.0 * brush.heightValue - 1.0, 0.5},
        {"scatter axis",
         [&] {
             // Setting the index from code does not emit activated(), which Qt keeps for a user's
             // choice, so the signal is sent by hand to complete the edit.
             axis->setCurrentIndex(2);
             emit axis->activated(2);
         },
         [&] { return double(brush.scatterAxis); }, [&] { return double(axis->currentIndex()); },
         double(brush.scatterAxis), 2.0},
        {"channel box", [&] { roughnessBox->setChecked(!paintsRoughness); },
         [&] { return double(brush.channelMask.count(ChannelKind::Roughness)); },
         [&] { return double(roughnessBox->isChecked()); }, double(paintsRoughness), double(!paintsRoughness)},
        {"rotation slider", [&] { turn->setValue(45.0); }, [&] { return double(brush.rotation); },
         shownTurn, 30.0, 45.0},
        {"rotation dial", [&] { test::clickAt(dial, QPointF(dial->width(), dial->height() / 2.0)); },
         [&] { return double(brush.rotation); }, shownTurn, 45.0, 90.0},
        {"base colour", [&] { editor.openColorPicker(); },
         [&] { return double(brush.color == std::array<float, 4>{1.0f, 0.0f, 0.0f, 1.0f}); },
         [&] { return double(base->color() == QColor(255, 0, 0)); }, 0.0, 1.0},
    };
    for (const Case& c : cases)
        expectGated(c, nullptr);
}

} // namespace
