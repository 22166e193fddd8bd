// The tool options bar's pages and the brush fields they edit, offscreen with no viewport.
#include "panels/ToolOptionsBar.h"

#include "panels/PanelContext.h"

#include "model/Project.h"
#include "panels/kit/ParamSlider.h"
#include "panels/PanelTestHelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace tsln;

namespace {

using BarPage = ToolOptionsBar::Page;

// Looked up afresh on each call, so no caller keeps a pointer from an earlier state of the bar.
QStackedWidget* stack(const ToolOptionsBar& bar)
{
    return bar.findChild<QStackedWidget*>();
}

// The page widget of `page`, found through the tool that shows it.
QWidget* pageWidget(ToolOptionsBar& bar, int tool)
{
    // Only the stack's index is put back afterwards. The bar itself has still been told that
    // `tool` is active, so a test that needs a certain tool must call setActiveTool again after
    // using this helper or one built on it.
    const int shown = stack(bar)->currentIndex();
    bar.setActiveTool(tool);
    QWidget* page = stack(bar)->currentWidget();
    stack(bar)->setCurrentIndex(shown);
    return page;
}

// The control of `page` with this tooltip.
template <typename W>
W* byTooltip(QWidget* page, const QString& tooltip)
{
    // The search covers nested children and needs the whole tooltip to match. The first match
    // wins, and a page without one gives null.
    for (W* w : page->findChildren<W*>()) {
        if (w->toolTip() == tooltip)
            return w;
    }
    return nullptr;
}

QComboBox* falloffCombo(ToolOptionsBar& bar, int tool)
{
    // The falloff box is the one whose first item is "Smooth".
    for (QComboBox* combo : pageWidget(bar, tool)->findChildren<QComboBox*>()) {
        if (combo->itemText(0) == QStringLiteral("Smooth"))
            return combo;
    }
    return nullptr;
}

ParamSlider* snapSlider(ToolOptionsBar& bar)
{
    // This is the slider on tool 0's page; the page of tool 1 has widgets of its own.
    return byTooltip<ParamSlider>(pageWidget(bar, 0), QStringLiteral("Angle increment (5°–90°, steps of 5°)."));
}

QComboBox* firstCombo(ToolOptionsBar& bar, int tool)
{
    // Takes the first combo box found under the page, so it suits pages where the wanted box comes
    // first. Each call also makes `tool` the active one.
    return pageWidget(bar, tool)->findChild<QComboBox*>();
}

} // namespace

TEST(ToolOptionsBarWidgetTest, EachToolShowsItsPageAndToolsWithoutOptionsHideTheBar)
{
    // The context gets a bare pointer to the project. Declared in this order, the bar is destroyed
    // first and the project last.
    auto project = Project::makeDefault();
    PanelContext context;
    context.setProject(project.get());
    ToolOptionsBar bar(context);
    EXPECT_EQ(bar.objectName(), QStringLiteral("toolOptionsBar"));
    EXPECT_EQ(bar.currentPage(), BarPage::Brush);
    EXPECT_FALSE(bar.isHidden());

    struct Case
    {
        int tool;
        BarPage page;
    };
    // Rows with and without options are mixed on purpose of the check: tool 2 hides the bar and
    // tool 3 must bring it back.
    const Case cases[] = {{-1, BarPage::Empty},   {0, BarPage::Brush},     {1, BarPage::Airbrush},  {2, BarPage::Empty},
                          {3, BarPage::Fill},     {4, BarPage::Smudge},    {5, BarPage::Empty},     {6, BarPage::Empty},
                          {7, BarPage::Empty},    {8, BarPage::Select},    {9, BarPage::Empty},     {10, BarPage::Smudge},
                          {11, BarPage::Gradient}, {12, BarPage::Empty}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        bar.setActiveTool(c.tool);
        EXPECT_EQ(bar.currentPage(), c.page);
        // The static mapping and the bar's own state are held to the same table, so they cannot
        // drift apart.
        EXPECT_EQ(ToolOptionsBar::pageForTool(c.tool), c.page);
        EXPECT_EQ(bar.isHidden(), c.page == BarPage::Empty);
    }
    // Paint and Airbrush show the same fields in widgets of their own; Smudge and Blend share one page.
    EXPECT_NE(pageWidget(bar, 0), pageWidget(bar, 1));
    // Pointers are compared, so this holds only if both tools lead to the very same widget.
    EXPECT_EQ(pageWidget(bar, 4), pageWidget(bar, 10));

    // The bar is as wide as the page shown: the wide gradient page keeps no window wide under Paint.
    bar.setActiveTool(0);
    // The page helper above left tool 10 active, hence the explicit switch to tool 0 before
    // measuring.
    const int paintWidth = bar.minimumSizeHint().width();
    bar.setActiveTool(11);
    const int gradientWidth = bar.minimumSizeHint().width();
    EXPECT_LT(paintWidth + 200, gradientWidth);
    EXPECT_GE(gradientWidth, pageWidget(bar, 11)->minimumSizeHint().width());
}

TEST(ToolOptionsBarWidgetTest, TheSnapSliderStoresWholeStepsOfFiveWithinFiveToNinety)
{
    struct Case
    {
        double moved;
        int stored;
        double shown;
    };
    // Values go to the nearest multiple of five, then into 5 to 90: 47.0 / 5 = 9.4 gives 9 and
    // stores 45, while 47.5 / 5 = 9.5 rounds up to 10 and stores 50. The slider then shows the
    // stored value, except that a small difference stays: 45.2 stores 45 but is still shown as
    // 45.2, whereas 6.0 is moved back to 5.
    const Case cases[] = {{47.0, 45, 45.0}, {45.2, 45, 45.2}, {47.5, 50, 50.0}, {88.0, 90, 90.0},
                          {-20.0, 5, 5.0},  {300.0, 90, 90.0}, {6.0, 5, 5.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moved);
        auto project = Project::makeDefault();
        // No case stores 30, so a move that failed to reach the brush would be noticed.
        project->brush.angleSnapDegrees = 30;
        PanelContext context;
        context.setProject(project.get());
        ToolOptionsBar bar(context);
        ParamSlider* slider = snapSlider(bar);
        ASSERT_TRUE(slider);
        EXPECT_EQ(slider->value(), 30.0);
        slider->setValue(c.moved);
        EXPECT_EQ(project->brush.angleSnapDegrees, c.stored);
        EXPECT_DOUBLE_EQ(slider->value(), c.shown);
    }

    // Every click along the slider stores a multiple of five from 5 to 90.
    auto project = Project::makeDefault();
    PanelContext context;
    context.setProject(project.get());
    ToolOptionsBar bar(context);
    bar.show();
    ParamSlider* slider = snapSlider(bar);
    ASSERT_GT(slider->width(), 50);
    // The sweep starts five pixels left of the slider and ends five pixels beyond it, so both ends
    // of the range are reached.
    for (int x = -5; x <= slider->width() + 5; ++x) {
        test::clickAt(slider, QPointF(x, slider->height() / 2.0));
        const int stored = project->brush.angleSnapDegrees;
        ASSERT_TRUE(stored >= 5 && stored <= 90 && stored % 5 == 0) << "x " << x << " stored " << stored;
    }
    EXPECT_EQ(project->brush.angleSnapDegrees, 90);

    // A stored value outside the range shows clamped and stays until the user moves the slider.
    project->brush.angleSnapDegrees = 400;
    // A second bar is built because the value has just been changed behind the first one's back; a
    // new bar reads it while building its pages.
    PanelContext clampedContext;
    clampedContext.setProject(project.get());
    ToolOptionsBar clamped(clampedContext);
    EXPECT_EQ(snapSlider(clamped)->value(), 90.0);
    EXPECT_EQ(project->brush.angleSnapDegrees, 400);
}

TEST(ToolOptionsBarWidgetTest, OptionsReachTheBrushAndOutOfRangeValuesShowClampedUntilPicked)
{
    auto project = Project::makeDefault();
    Brush& brush = project->brush;
    // These values are set before the bar exists, since its pages read the brush when they are
    // built.
    brush.fillMode = 2; // has no item
    brush.smudgeMixMode = 7;
    brush.smudgeStrength = 3.0f;
    brush.selectMode = -4;
    brush.falloffPreset = BrushFalloff::Linear;
    brush.angleSnapEnabled = true;
    PanelContext context;
    context.setProject(project.get());
    ToolOptionsBar bar(context);

    QComboBox* fill = firstCombo(bar, 3);
    ASSERT_TRUE(fill);
    ASSERT_EQ(fill->count(), 3);
    EXPECT_EQ(fill->itemData(0).toInt(), 0);
    EXPECT_EQ(fill->itemData(1).toInt(), 1);
    // Index and mode part ways here: there is no item for mode 2, so the item at index 2 carries
    // mode 3. Picking it must store 3, not 2.
    EXPECT_EQ(fill->itemData(2).toInt(), 3);
    EXPECT_EQ(fill->itemData(2, Qt::ToolTipRole).toString(),
              QStringLiteral("Fill the whole connected mesh part under the cursor (crosses UV seams; one connected part "
                             "at a time)."));
    EXPECT_EQ(fill->currentText(), QStringLiteral("UV Island"));
    EXPECT_EQ(brush.fillMode, 2);
    fill->setCurrentIndex(2);
    EXPECT_EQ(brush.fillMode, 3);
    fill->setCurrentIndex(1);
    EXPECT_EQ(brush.fillMode, 1);

    QWidget* smudge = pageWidget(bar, 4);
    QComboBox* mix = smudge->findChild<QComboBox*>();
    EXPECT_EQ(mix->currentText(), QStringLiteral("Perceptual"));
    EXPECT_FALSE(mix->toolTip().contains(QStringLiteral("OKLab")));
    auto* strength = byTooltip<ParamSlider>(
        smudge, QStringLiteral("How strongly the smudge pulls paint along the drag direction (0–1)."));
    ASSERT_TRUE(strength);
    EXPECT_EQ(strength->value(), 1.0);
    // Showing 7 as a listed mode and 3.0 as 1.0 must not write back; the brush changes only with
    // the two edits below.
    EXPECT_EQ(brush.smudgeMixMode, 7);
    EXPECT_EQ(brush.smudgeStrength, 3.0f);
    mix->setCurrentIndex(1);
    strength->setValue(0.25);
    EXPECT_EQ(brush.smudgeMixMode, 1);
    EXPECT_FLOAT_EQ(brush.smudgeStrength, 0.25f);

    QComboBox* falloff = falloffCombo(bar, 0);
    // Index 4 is Linear, the preset set before the bar was built.
    EXPECT_EQ(falloff->currentIndex(), 4);
    EXPECT_EQ(falloff->itemData(7, Qt::ToolTipRole).toString(), QStringLiteral("Wide soft body (p·(2−p))."));
    falloff->setCurrentIndex(5);
    EXPECT_EQ(brush.falloffPreset, BrushFalloff::Constant);
    // The airbrush page shows what it read when it was built.
    EXPECT_EQ(falloffCombo(bar, 1)->currentIndex(), 4);

    // Taken from tool 1's page, which shows that its separate widgets write to the same brush.
    auto* snap = byTooltip<QCheckBox>(pageWidget(bar, 1),
                                      QStringLiteral("Constrain Ctrl+Shift straight lines to fixed angle increments."));
    ASSERT_TRUE(snap);
    EXPECT_TRUE(snap->isChecked());
    snap->setChecked(false);
    EXPECT_FALSE(brush.angleSnapEnabled);

    QWidget* select = pageWidget(bar, 8);
    auto* through = select->findChild<QCheckBox*>();
    ASSERT_TRUE(through);
    EXPECT_EQ(through->text(), QStringLiteral("Select through"));
    through->setChecked(true);
    EXPECT_TRUE(brush.selectThrough);
}

TEST(ToolOptionsBarWidgetTest, TheSelectModeIsStoredAndAnnouncedOnlyWithAProject)
{
    auto project = Project::makeDefault();
    project->brush.selectMode = 9;
    PanelContext context;
    context.setProject(project.get());
    ToolOptionsBar bar(context);
    // The spy is in place before the page is first shown, so the count of two below also proves
    // that showing the page announces nothing.
    QSignalSpy announced(&bar, &ToolOptionsBar::selectModeChanged);
    QComboBox* mode = firstCombo(bar, 8);
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->currentText(), QStringLiteral("Rectangle"));
    EXPECT_EQ(project->brush.selectMode, 9);
    mode->setCurrentIndex(1);
    mode->setCurrentIndex(3);
    EXPECT_EQ(project->brush.selectMode, 3);
    ASSERT_EQ(announced.size(), 2);
    EXPECT_EQ(announced.at(0).at(0).toInt(), 1);
    EXPECT_EQ(announced.at(1).at(0).toInt(), 3);

    PanelContext emptyContext;
    emptyContext.setProject(nullptr);
    ToolOptionsBar empty(emptyContext);
    QSignalSpy none(&empty, &ToolOptionsBar::selectModeChanged);
    QComboBox* idle = firstCombo(empty, 8);
    EXPECT_EQ(idle->currentIndex(), 0);
    // The index really changes from 0 to 3, so the silence comes from the missing project and not
    // from an unchanged box.
    idle->setCurrentIndex(3);
    EXPECT_EQ(none.size(), 0);
    // The other controls of a bar without a project show their first item or minimum.
    EXPECT_EQ(snapSlider(empty)->value(), 5.0);
    EXPECT_EQ(falloffCombo(empty, 0)->currentIndex(), 0);
}

TEST(ToolOptionsBarWidgetTest, ANewProjectKeepsThePageShownAndShowsItsBrush)
{
    auto first = Project::makeDefault();
    auto second = Project::makeDefault();
    second->brush.falloffPreset = BrushFalloff::Pow4;
    second->brush.angleSnapDegrees = 15;
    second->brush.fillMode = 1;
    PanelContext context;
    context.setProject(first.get());
    ToolOptionsBar bar(context);
    bar.setActiveTool(11);
    // One wide page, one tool that hides the bar, and one page whose content depends on the brush.
    const int tools[] = {11, 2, 3};
    for (int tool : tools) {
        SCOPED_TRACE(tool);
        bar.setActiveTool(tool);
        // Read before the project changes, and compared before the lookups below, because those
        // switch the active tool.
        const BarPage shown = bar.currentPage();
        bar.setProject(second.get());
        EXPECT_EQ(bar.currentPage(), shown);
        EXPECT_EQ(bar.isHidden(), shown == BarPage::Empty);
        EXPECT_EQ(falloffCombo(bar, 0)->currentIndex(), 6);
        EXPECT_EQ(falloffCombo(bar, 1)->currentIndex(), 6);
        EXPECT_EQ(snapSlider(bar)->value(), 15.0);
        EXPECT_EQ(firstCombo(bar, 3)->currentData().toInt(), 1);
        // Going back to the first project makes the next pass a real change of project again.
        bar.setProject(first.get());
    }
    // The old pages went with deferred deletion; edits on the new ones reach the new brush only.
    bar.setProject(second.get());
    // Deferred deletions wait for an event loop, which this test never runs, so they are delivered
    // by hand. Seven pages must remain after seven project changes, one for each page kind.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(stack(bar)->count(), 7);
    falloffCombo(bar, 0)->setCurrentIndex(2);
    EXPECT_EQ(second->brush.falloffPreset, BrushFalloff::Sphere);
    // The bar has shown the first project several times, so a control still tied to it would show
    // up here.
    EXPECT_EQ(first->brush.falloffPreset, BrushFalloff::Smooth);
}
