// The light panel over projects built in code, offscreen, with its colour dialog answered in code.
#include "panels/LightEnvironmentPanel.h"

#include "panels/PanelContext.h"

#include "model/Project.h"
#include "panels/PanelTestHelpers.h"
#include "panels/kit/AngleDial.h"
#include "panels/kit/ColorSwatch.h"
#include "panels/kit/ParamSlider.h"
#include "support/ParamTableFixtures.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace tsln;

namespace {

using Slot = LightEnvironmentPanel::ColorSlot;

// Compares the three lights one at a time, then the two configs as a whole, and stops at the first
// light that differs. The reset test and the replaced-project test both rely on it to show that a
// config equals the defaults or was left alone.
bool sameLighting(const LightingConfig& a, const LightingConfig& b)
{
    for (int k = 0; k < 3; ++k) {
        if (!test::sameParams(a.lights[k], b.lights[k]))
            return false;
    }
    return test::sameParams(a, b);
}

// Every value moved away from its default, the lights switched off.
LightingConfig changedLighting()
{
    LightingConfig lighting;
    for (LightingConfig::Light& light : lighting.lights) {
        // Straight down, so a rebuilt panel starts from a pole, far from the angles of the default
        // lights.
        light.direction = {0.0f, -1.0f, 0.0f};
        light.color = {0.1f, 0.2f, 0.3f};
        light.intensity = 9.0f;
        light.enabled = false;
    }
    lighting.ambientTop = lighting.ambientBottom = lighting.backgroundColor = {0.9f, 0.0f, 0.9f};
    lighting.ambientStrength = 0.1f;
    lighting.exposureEV = -3.0f;
    return lighting;
}

// Finds the switch by its visible text, which has to equal the light's name in kLightNames. It
// searches again on each call because a rebuild may replace the widgets, and it returns null when
// there is no such box.
QCheckBox* lightBox(const LightEnvironmentPanel& panel, int k)
{
    for (QCheckBox* box : panel.findChildren<QCheckBox*>()) {
        if (box->text() == QString::fromUtf8(LightingConfig::kLightNames[k]))
            return box;
    }
    return nullptr;
}

// The text has to match exactly. Null is a meaningful answer here: the reset test uses it to show
// that a panel without a project has no reset button.
QPushButton* button(const LightEnvironmentPanel& panel, const char* text)
{
    for (QPushButton* b : panel.findChildren<QPushButton*>()) {
        if (b->text() == QString::fromUtf8(text))
            return b;
    }
    return nullptr;
}

// A click on a swatch; the pick runs from the event loop.
void clickSwatch(LightEnvironmentPanel& panel, Slot slot)
{
    // The click alone does not run the pick. Sending the posted events makes pickColor run before
    // this helper returns, so callers can check the result on their next line.
    panel.swatch(slot)->click();
    QCoreApplication::sendPostedEvents();
}

float length(const std::array<float, 3>& d)
{
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Each test gets a fresh default project and a panel already showing it. Tests change the project
// directly and call rebuild() to make the panel show it, or work the controls and then read the
// project.
class LightEnvironmentPanelWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        project = Project::makeDefault();
        panel.setProject(project.get());
        // The tests click at positions computed from the width and height of the controls, so the
        // panel needs a fixed size and has to be shown for its layout to settle.
        panel.resize(360, 900);
        panel.show();
    }

    // Members are destroyed in reverse order, so the panel goes before the context and the project
    // it was given. The panel is also constructed from panelContext, which therefore has to be
    // declared first.
    std::unique_ptr<Project> project;
    PanelContext panelContext;
    LightEnvironmentPanel panel{panelContext};
};

} // namespace

TEST_F(LightEnvironmentPanelWidgetTest, TheDefaultsShowWithSignsAndUnits)
{
    auto* exposure = test::labelledControl<ParamSlider>(&panel, QStringLiteral("Exposure"));
    ASSERT_TRUE(exposure);
    EXPECT_EQ(exposure->displayText(), QStringLiteral("+0.00 EV"));
    // The default key direction (0.5, 1.0, 0.7) has azimuth atan2(0.5, 0.7) = 35.54° and elevation
    // atan2(1.0, 0.86) = 49.30°, which the slider shows in whole degrees with a sign.
    EXPECT_NEAR(panel.azimuthDial(0)->value(), 35.54f, 0.01f);
    EXPECT_EQ(panel.elevationSlider(0)->displayText(), QStringLiteral("+49°"));
    EXPECT_EQ(panel.elevationSlider(2)->displayText(), QStringLiteral("-16°"));
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(lightBox(panel, k) && lightBox(panel, k)->isChecked()) << k;
    EXPECT_EQ(panel.swatch(Slot::Background)->styleSheet(),
              QStringLiteral("background-color: #232326; border: 1px solid #2a2a2a; border-radius: 3px;"));
    EXPECT_EQ(panel.swatch(Slot::Background)->size(), QSize(40, 20));
}

// The dial and the slider each write the unit vector of both controls' angles, and neither
// moves the other.
TEST_F(LightEnvironmentPanelWidgetTest, TheDialAndTheSliderWriteAUnitDirection)
{
    LightingConfig::Light& key = project->lighting.lights[0];
    // sqrt(0.25 + 1 + 0.49) is about 1.32. The default is not a unit vector, so the length of 1
    // checked after the click proves that the edit wrote a new direction.
    EXPECT_NEAR(length(key.direction), 1.32f, 0.01f);
    AngleDial* dial = panel.azimuthDial(0);
    ParamSlider* elevation = panel.elevationSlider(0);
    const double elevationBefore = elevation->value();
    test::clickAt(dial, QPointF(dial->width(), dial->height() / 2.0)); // 90°: towards +x
    EXPECT_EQ(dial->value(), 90.0f);
    EXPECT_EQ(elevation->value(), elevationBefore);
    // With the elevation near 49.3° this is about (0.65, 0.76, 0): cos 49.3° towards +x and sin
    // 49.3° upwards.
    const std::array<float, 3> expected = lightDirectionFromAngles(90.0f, float(elevationBefore));
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(key.direction[i], expected[i]) << i;
    EXPECT_NEAR(length(key.direction), 1.0f, 1e-6f);

    test::clickAt(elevation, QPointF(0.0, elevation->height() / 2.0)); // -90°
    // At the pole the vector has no horizontal part, and its azimuth would read back as 0. The
    // dial staying at 90 shows that an edit does not set it again from the stored vector.
    EXPECT_EQ(dial->value(), 90.0f);
    EXPECT_NEAR(key.direction[1], -1.0f, 1e-6f);
    EXPECT_NEAR(length(key.direction), 1.0f, 1e-6f);
}

TEST_F(LightEnvironmentPanelWidgetTest, AZeroDirectionShowsNoAnglesUntilTheDialTurns)
{
    project->lighting.lights[1].direction = {0.0f, 0.0f, 0.0f};
    panel.rebuild();
    EXPECT_EQ(panel.azimuthDial(1)->value(), 0.0f);
    EXPECT_EQ(panel.elevationSlider(1)->displayText(), QStringLiteral("+0°"));
    // Showing a zero direction must not write anything back to the project.
    EXPECT_EQ(project->lighting.lights[1].direction, (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
    AngleDial* dial = panel.azimuthDial(1);
    test::clickAt(dial, QPointF(dial->width() / 2.0, dial->height())); // 180°
    // At azimuth 180° and elevation 0° the vector is (sin 180°, 0, cos 180°) = (0, 0, -1). The
    // sine of a float 180° is not exactly zero, hence the tolerance on x, while y is exactly zero.
    EXPECT_NEAR(project->lighting.lights[1].direction[0], 0.0f, 1e-6f);
    EXPECT_EQ(project->lighting.lights[1].direction[1], 0.0f);
    EXPECT_NEAR(project->lighting.lights[1].direction[2], -1.0f, 1e-6f);
}

// A colour beyond 0..1 shows and is offered clamped, and stays stored until a colour is picked.
TEST_F(LightEnvironmentPanelWidgetTest, SwatchesShowColoursClampedAndStoreWhatIsPicked)
{
    project->lighting.lights[0].color = {1.4f, 1.0f, -0.2f};
    panel.rebuild();
    // 1.4 clamps to 1 and -0.2 to 0, so the three channels become ff, ff and 00.
    EXPECT_TRUE(panel.swatch(Slot::KeyLight)->styleSheet().contains(QStringLiteral("#ffff00")));
    EXPECT_EQ(project->lighting.lights[0].color, (std::array<float, 3>{1.4f, 1.0f, -0.2f}));

    QColor offered;
    QString title;
    // Stands in for the colour dialog and records what it was offered. An invalid QColor means
    // that the user cancelled, so the out-of-range colour has to survive the click.
    panel.pickColor = [&](const QColor& initial, QWidget*, const QString& t) {
        offered = initial;
        title = t;
        return QColor(); // cancelled
    };
    clickSwatch(panel, Slot::KeyLight);
    EXPECT_EQ(offered, QColor(255, 255, 0));
    EXPECT_EQ(title, QStringLiteral("Pick color"));
    EXPECT_EQ(project->lighting.lights[0].color, (std::array<float, 3>{1.4f, 1.0f, -0.2f}));

    // The lights' colours sit in an array and are reached by index; the other three are direct
    // fields, reached through a member pointer, and their index of -1 is never used.
    const struct
    {
        Slot slot;
        std::array<float, 3> LightingConfig::* field; // null for a light's colour
        int light;
    } cases[] = {{Slot::KeyLight, nullptr, 0},
                 {Slot::FillLight, nullptr, 1},
                 {Slot::RimLight, nullptr, 2},
                 {Slot::AmbientTop, &LightingConfig::ambientTop, -1},
                 {Slot::AmbientBottom, &LightingConfig::ambientBottom, -1},
                 {Slot::Background, &LightingConfig::backgroundColor, -1}};
    // 51, 102 and 204 divided by 255 give 0.2, 0.4 and 0.8, and in hex they are 33, 66 and cc.
    panel.pickColor = [](const QColor&, QWidget*, const QString&) { return QColor(51, 102, 204); };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.slot));
        QSignalSpy changed(&panel, &LightEnvironmentPanel::lightingChanged);
        clickSwatch(panel, c.slot);
        const std::array<float, 3>& stored =
            c.field ? project->lighting.*c.field : project->lighting.lights[c.light].color;
        EXPECT_FLOAT_EQ(stored[0], 0.2f);
        EXPECT_FLOAT_EQ(stored[1], 0.4f);
        EXPECT_FLOAT_EQ(stored[2], 0.8f);
        EXPECT_TRUE(panel.swatch(c.slot)->styleSheet().contains(QStringLiteral("#3366cc")));
        EXPECT_EQ(changed.size(), 1);
    }
}

TEST_F(LightEnvironmentPanelWidgetTest, ResetRestoresEveryDefaultAndNeedsAProject)
{
    PanelContext emptyContext;
    LightEnvironmentPanel empty(emptyContext);
    EXPECT_EQ(button(empty, "Reset to Defaults"), nullptr);
    // Without a project the panel holds a single label and no rows.
    EXPECT_EQ(empty.findChildren<QLabel*>().size(), 1);

    project->lighting = changedLighting();
    panel.rebuild();
    EXPECT_FALSE(lightBox(panel, 2)->isChecked());
    QSignalSpy changed(&panel, &LightEnvironmentPanel::lightingChanged);
    button(panel, "Reset to Defaults")->click();
    EXPECT_TRUE(sameLighting(project->lighting, LightingConfig{}));
    EXPECT_EQ(changed.size(), 1);
    // No event loop runs in the test, so deferred deletions have to be delivered by name.
    // Otherwise lightBox could still find an old box that is waiting to be deleted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(lightBox(panel, 2)->isChecked()) << "the rows show the defaults";
    EXPECT_EQ(button(panel, "Reset to Defaults") != nullptr, true);
}

// Each edit writes its value and emits lightingChanged exactly once.
TEST_F(LightEnvironmentPanelWidgetTest, EachEditEmitsOnce)
{
    // Labels such as "Intensity" occur once per light, so the index picks among the matches in
    // child order. QList::value gives null when the index is out of range.
    const auto sliderAt = [&](const char* label, int index) {
        QList<ParamSlider*> found;
        for (QLabel* l : panel.findChildren<QLabel*>()) {
            if (l->text() == QString::fromUtf8(label))
                found.append(test::labelledControl<ParamSlider>(l->parentWidget(), l->text()));
        }
        return found.value(index);
    };
    // The edits and checks are stored as functions, so each control is looked up when its case
    // runs. For the rim elevation, sin 30° = 0.5 is the expected y.
    const struct
    {
        const char* what;
        std::function<void()> edit;
        std::function<bool()> written;
    } cases[] = {
        {"exposure", [&] { sliderAt("Exposure", 0)->setValue(1.5); },
         [&] { return project->lighting.exposureEV == 1.5f; }},
        {"fill switch", [&] { lightBox(panel, 1)->setChecked(false); },
         [&] { return !project->lighting.lights[1].enabled; }},
        {"rim elevation", [&] { panel.elevationSlider(2)->setValue(30.0); },
         [&] { return std::abs(project->lighting.lights[2].direction[1] - 0.5f) < 1e-6f; }},
        {"rim intensity", [&] { sliderAt("Intensity", 2)->setValue(4.0); },
         [&] { return project->lighting.lights[2].intensity == 4.0f; }},
        {"ambient strength", [&] { sliderAt("Strength", 0)->setValue(2.0); },
         [&] { return project->lighting.ambientStrength == 2.0f; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new spy for each case counts the signals of that edit alone.
        QSignalSpy changed(&panel, &LightEnvironmentPanel::lightingChanged);
        c.edit();
        EXPECT_TRUE(c.written());
        EXPECT_EQ(changed.size(), 1);
    }
}

// The project can be replaced while the colour dialog is open (a mesh over the live link rewires
// the window from inside the dialog's loop): the pick is dropped, and neither project is written.
TEST_F(LightEnvironmentPanelWidgetTest, APickForAReplacedProjectIsDropped)
{
    for (const bool destroyOld : {false, true}) {
        SCOPED_TRACE(destroyOld);
        // The panel lets go of the project first, because the assignment below destroys it.
        panel.setProject(nullptr);
        project = Project::makeDefault();
        panel.setProject(project.get());
        auto replacement = Project::makeDefault();
        // A copy, so there is something to compare with after the pick has run.
        const LightingConfig before = project->lighting;
        panel.pickColor = [&](const QColor&, QWidget*, const QString&) {
            panel.setProject(replacement.get());
            if (destroyOld)
                project.reset(); // what the sanitizer build watches for
            return QColor(0, 255, 0);
        };
        QSignalSpy changed(&panel, &LightEnvironmentPanel::lightingChanged);
        clickSwatch(panel, Slot::FillLight);
        // When the callback has destroyed the old project, only the replacement is left to check.
        if (project) {
            EXPECT_TRUE(sameLighting(project->lighting, before));
        }
        EXPECT_TRUE(sameLighting(replacement->lighting, LightingConfig{}));
        EXPECT_EQ(changed.size(), 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The swatch has to show the replacement's own fill colour, not the green that was picked.
        const std::array<float, 3> fillDefault = LightingConfig{}.lights[1].color;
        EXPECT_TRUE(panel.swatch(Slot::FillLight)->styleSheet().contains(
            swatchHex(fillDefault[0], fillDefault[1], fillDefault[2])));
        panel.setProject(nullptr);
        // Moving the pointer keeps the project at the same address and hands it to the fixture.
        // Left in the local variable, it would be destroyed at the end of this pass while the
        // panel still showed it.
        project = std::move(replacement);
        panel.setProject(project.get());
    }
}
