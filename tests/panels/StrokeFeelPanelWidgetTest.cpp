// The stroke feel panel over projects built in code, offscreen and without a viewport.
#include "panels/StrokeFeelPanel.h"

#include "panels/PanelContext.h"

#include "model/Project.h"
#include "panels/BrushDynamicsPanel.h"
#include "panels/PanelTestHelpers.h"
#include "panels/kit/ParamSlider.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>

#include <gtest/gtest.h>

using namespace tsln;

namespace {

// Drives a StrokeFeelPanel over a default project, or over none, and compares its rows with the
// brush behind them. The tests find controls by their visible text or label, move them through the
// widgets' own setters so that the panel's handlers run, and read the result straight from
// project->brush. A project has to outlive the panel's hold on it: it is either declared before
// the panel, and so destroyed after it, or detached with setProject(nullptr) before the test ends.
// Rows that a project change replaces are deleted later, so a test that looks for their absence
// first delivers the deferred deletions itself.
QStringList labelTexts(const QWidget& root, bool sectionsOnly)
{
    QStringList texts;
    for (QLabel* label : root.findChildren<QLabel*>()) {
        // Without sectionsOnly every label in the tree counts, so comparing the list with a single
        // text also shows that no label of an earlier layout is left.
        if (!sectionsOnly || label->objectName() == QStringLiteral("sectionTitle"))
            texts.append(label->text());
    }
    return texts;
}

// Matches the whole caption, read as UTF-8, and returns the first hit in findChildren order. A
// changed caption gives null, which callers must check before use.
QCheckBox* box(const QWidget& root, const char* text)
{
    for (QCheckBox* b : root.findChildren<QCheckBox*>()) {
        if (b->text() == QString::fromUtf8(text))
            return b;
    }
    return nullptr;
}

// The stroke mode box: the one combo box outside the dynamics panels.
QComboBox* modeBox(const QWidget& root)
{
    for (QComboBox* c : root.findChildren<QComboBox*>()) {
        // Tells the boxes apart by nesting: a combo box of a dynamics panel has that panel as its
        // grandparent. Another layout level between the two would make this return a dynamics box
        // instead. A null grandparent is harmless, as qobject_cast passes null through.
        if (!qobject_cast<BrushDynamicsPanel*>(c->parentWidget()->parentWidget()))
            return c;
    }
    return nullptr;
}

} // namespace

TEST(StrokeFeelPanelWidgetTest, WithoutAProjectOnlyTheNoteShows)
{
    PanelContext panelContext;
    StrokeFeelPanel panel(panelContext);
    EXPECT_EQ(labelTexts(panel, false), QStringList{QStringLiteral("No project loaded.")});
    EXPECT_TRUE(panel.findChildren<ParamSlider*>().isEmpty());
    EXPECT_EQ(panel.dynamicsPanel(0), nullptr);

    auto project = Project::makeDefault();
    panel.setProject(project.get());
    EXPECT_EQ(labelTexts(panel, true), (QStringList{"Stroke", "Pressure", "Airbrush", "2D View", "Stroke Mode",
                                                    "Dynamics"}));
    // The two leading spaces belong to the label text, so lookups by label need them too. Only the
    // first six rows are compared; the list may go on after them.
    EXPECT_EQ(test::rowLabels(&panel).mid(0, 6),
              (QStringList{"  Radius", "  Strength", "Softness", "Max", "Zero P Radius", "Rate"}));
    panel.setProject(nullptr);
    // No event loop runs here, so the old rows' deferred deletions have to be delivered by hand;
    // until then findChildren would still list their labels beside the note.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(labelTexts(panel, false), QStringList{QStringLiteral("No project loaded.")});
}

// Stored values are shown clamped into the row's range and in its format, and stay stored.
TEST(StrokeFeelPanelWidgetTest, SlidersShowStoredValuesInTheirRangesAndFormats)
{
    const struct
    {
        const char* label;
        // A pointer to member lets one loop read and write a different brush field per row; it
        // fits float fields only.
        float Brush::* field;
        float stored;
        const char* shown;
        double minimum, maximum;
    } cases[] = {
        {"  Radius", &Brush::stabilizerRadius, 8.0f, "8 px", 0, 50},
        {"  Strength", &Brush::stabilizerStrength, 0.99f, "0.95", 0, 0.95},
        {"Softness", &Brush::pressureSoftness, 0.25f, "+0.25", -1, 1},
        {"Softness", &Brush::pressureSoftness, -0.5f, "-0.50", -1, 1},
        {"Softness", &Brush::pressureSoftness, 0.0f, "+0.00", -1, 1},
        {"Max", &Brush::pressureThresholdMax, 0.02f, "0.10", 0.1, 1},
        {"Zero P Radius", &Brush::zeroPressureRadius, 0.3f, "0.30", 0, 1},
        {"Rate", &Brush::airbrushRate, 0.1f, "0.10 s", 0.01, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " " + c.shown);
        auto project = Project::makeDefault();
        // Member access binds tighter than .*, so this reads as (project->brush).*(c.field). The
        // value is stored before setProject, because it is the panel's first showing that is
        // tested.
        project->brush.*c.field = c.stored;
        PanelContext panelContext;
        StrokeFeelPanel panel(panelContext);
        panel.setProject(project.get());
        auto* slider = test::labelledControl<ParamSlider>(&panel, QString::fromUtf8(c.label));
        ASSERT_TRUE(slider);
        EXPECT_EQ(slider->displayText(), QString::fromUtf8(c.shown));
        // Exact comparison on purpose: for "  Strength" the slider shows 0.95 while the brush must
        // still hold 0.99f, not the clamped value.
        EXPECT_EQ(project->brush.*c.field, c.stored) << "showing writes nothing";
        // Each end once moved from (a value shown at an end is not written until it moves).
        slider->setValue(-1e9);
        // Going to the minimum first makes this a real move. Strength 0.99 is shown at 0.95, so
        // jumping straight to the maximum would leave the slider where it stands and 0.99 in the
        // brush; by way of 0 it ends at 0.95.
        slider->setValue(1e9);
        EXPECT_FLOAT_EQ(project->brush.*c.field, float(c.maximum));
        slider->setValue(-1e9);
        EXPECT_FLOAT_EQ(project->brush.*c.field, float(c.minimum));
    }
}

TEST(StrokeFeelPanelWidgetTest, AnUnknownStrokeModeShowsNoItemUntilOneIsPicked)
{
    auto project = Project::makeDefault();
    // The box has items 0 to 5, so 7 matches none of them, as a mode read from elsewhere might.
    project->brush.strokeMode = StrokeMode(7);
    PanelContext panelContext;
    StrokeFeelPanel panel(panelContext);
    panel.setProject(project.get());
    QComboBox* modes = modeBox(panel);
    ASSERT_TRUE(modes);
    ASSERT_EQ(modes->count(), 6);
    // Index -1 also means that picking any item, even the first, is a change and gets signalled.
    EXPECT_EQ(modes->currentIndex(), -1);
    EXPECT_EQ(int(project->brush.strokeMode), 7);
    EXPECT_EQ(modes->itemText(4), QStringLiteral("Droplet"));
    EXPECT_EQ(modes->itemData(4, Qt::ToolTipRole).toString(),
              QStringLiteral("Pressure INVERSE → Size (small when pressed)."));
    // setCurrentIndex emits currentIndexChanged but not activated, so the write has to follow from
    // the former.
    modes->setCurrentIndex(2);
    EXPECT_EQ(project->brush.strokeMode, StrokeMode::Painting);
}

// Every control writes the brush of the shown project at once; none adds an undo step.
TEST(StrokeFeelPanelWidgetTest, EditsWriteTheBrushWithoutAnUndoStep)
{
    auto project = Project::makeDefault();
    PanelContext panelContext;
    StrokeFeelPanel panel(panelContext);
    panel.setProject(project.get());
    QCheckBox* stabilizer = box(panel, "Stabilizer (Lazy Mouse)");
    QCheckBox* constrain = box(panel, "Constrain to UV island");
    ASSERT_TRUE(stabilizer && constrain);
    EXPECT_FALSE(constrain->toolTip().isEmpty());
    // A check box emits toggled only when its state changes, so these two edits test the write
    // only while the default brush has both flags off.
    stabilizer->setChecked(true);
    constrain->setChecked(true);
    test::labelledControl<ParamSlider>(&panel, QStringLiteral("  Radius"))->setValue(20.0);
    test::labelledControl<ParamSlider>(&panel, QStringLiteral("Rate"))->setValue(0.3);
    // Dynamics panel 1 edits the brush's opacity, and its sensor box 3 the entry sensors[3].
    panel.dynamicsPanel(1)->sensorBox(3)->setChecked(true);
    EXPECT_TRUE(project->brush.stabilizerEnabled);
    EXPECT_TRUE(project->brush.constrainToUvIsland);
    // 20 is exact in both double and float; 0.3 is not, hence the tolerant comparison on the next
    // line.
    EXPECT_EQ(project->brush.stabilizerRadius, 20.0f);
    EXPECT_FLOAT_EQ(project->brush.airbrushRate, 0.3f);
    EXPECT_TRUE(project->brush.dynamics.opacity.sensors[3].enabled);
    EXPECT_TRUE(project->undoStack.undoCommands.empty());
}
