// The texture-set rows: object names, styles, eye glyphs and tooltips per active index and
// visibility; which clicks request what; the empty panel and the hint.
#include "KeptRowsFixtures.h"

#include "model/Project.h"
#include "model/TextureSet.h"
#include "panels/PanelContext.h"
#include "panels/TextureSetsPanel.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tsln {
namespace {

// Both sets are named "Body" on purpose: a row can be told from its twin by index or by size (512
// and 256), not by name. An active index of -1 selects neither.
std::unique_ptr<Project> twoSetProject(int active, bool secondVisible)
{
    auto project = Project::makeDefault();
    project->textureSets.push_back(TextureSet::makeWithChannels("Body", 512, {ChannelKind::BaseColor}));
    project->textureSets.push_back(TextureSet::makeWithChannels("Body", 256, {ChannelKind::BaseColor}));
    project->textureSets[1].visible = secondVisible;
    project->activeTextureSetIndex = active;
    return project;
}

// The set rows in order (old rows are gone once deferred deletions ran).
QList<QFrame*> setRows(const TextureSetsPanel& panel)
{
    // QLabel derives from QFrame, so a recursive search would also return the labels inside the
    // rows. Direct children keep the list to one entry per row. The isHidden test lets rows count
    // in a panel that was not shown, as in the first test below.
    QList<QFrame*> rows;
    for (QFrame* f : panel.rowsWidget()->findChildren<QFrame*>(Qt::FindDirectChildrenOnly)) {
        if (f->isVisible() || !f->isHidden())
            rows.append(f);
    }
    return rows;
}

void flushDeletions()
{
    // A null receiver covers the pending deletions of all objects. Call it after whatever rebuilds
    // rows and before looking at them, as no event loop runs in these tests to do it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(TextureSetsPanelWidgetTest, RowsFollowTheActiveIndexAndVisibility)
{
    struct Case
    {
        int active;
        bool secondVisible;
        const char* secondObject;
        const char* secondNameLook; // the properties the theme colours the name by
        const char* secondEye;
        const char* secondTip;
    };
    // The second row is the one under test, so active 0 and -1 both leave it plain, while 1 makes
    // it current. The fourth case combines both states, and the last shows that hiding does not
    // depend on being active.
    const Case cases[] = {
        {-1, true, "row", "", "◉", "Hide this material"},
        {0, true, "row", "", "◉", "Hide this material"},
        {1, true, "rowSel", "current", "◉", "Hide this material"},
        {1, false, "rowSel", "current hidden", "◯", "Show this material"},
        {0, false, "row", "hidden", "◯", "Show this material"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "active " << c.active << " visible " << c.secondVisible);
        PanelContext context;
        TextureSetsPanel panel(context);
        auto project = twoSetProject(c.active, c.secondVisible);
        context.setProject(project.get());
        flushDeletions();
        const QList<QFrame*> rows = setRows(panel);
        // Fatal on a mismatch, because the indexing below would run out of range.
        ASSERT_EQ(rows.size(), 2);
        EXPECT_EQ(rows[0]->objectName(), c.active == 0 ? "rowSel" : "row");
        EXPECT_EQ(rows[1]->objectName(), c.secondObject);
        EXPECT_TRUE(rows[1]->property("textureSet").toBool());
        const QLabel* name = rows[1]->findChild<QLabel*>(QStringLiteral("setName"));
        ASSERT_TRUE(name);
        EXPECT_EQ(name->text(), "Body");
        // Joins the two flags in a fixed order, so one string checks both: current and hidden
        // gives "current hidden", hidden alone gives "hidden" without a leading space. A property
        // that was not set reads as false.
        std::string look = name->property("current").toBool() ? "current" : "";
        if (name->property("hiddenSet").toBool())
            look += look.empty() ? "hidden" : " hidden";
        EXPECT_EQ(look, c.secondNameLook);
        const QPushButton* eye = rows[1]->findChild<QPushButton*>();
        ASSERT_TRUE(eye);
        EXPECT_EQ(eye->text(), QString::fromUtf8(c.secondEye));
        EXPECT_EQ(eye->toolTip(), c.secondTip);
        EXPECT_EQ(eye->property("hiddenSet").toBool(), !c.secondVisible);
        // The size label is expected to be the last label in the row; 256 belongs to the second
        // set and proves that the row is not its twin's.
        EXPECT_TRUE(rows[1]->findChildren<QLabel*>().last()->text() == "256");
    }
}

TEST(TextureSetsPanelWidgetTest, ALeftClickRequestsTheRowAndTheEyeOnlyItsToggle)
{
    PanelContext context;
    TextureSetsPanel panel(context);
    auto project = twoSetProject(1, true);
    context.setProject(project.get());
    flushDeletions();
    panel.resize(300, 200);
    // Showing the panel lays the rows out, and the click points below are computed from their
    // widths.
    panel.show();
    QSignalSpy active(&panel, &TextureSetsPanel::activeSetChangeRequested);
    QSignalSpy toggle(&panel, &TextureSetsPanel::visibilityToggleRequested);
    const QList<QFrame*> rows = setRows(panel);
    ASSERT_EQ(rows.size(), 2);

    QTest::mouseClick(rows[1], Qt::RightButton, {}, QPoint(rows[1]->width() - 4, 10));
    QTest::mouseClick(rows[1], Qt::MiddleButton, {}, QPoint(rows[1]->width() - 4, 10));
    EXPECT_EQ(active.size(), 0) << "only a left press asks for a set";

    // The active row too, and twins told apart by index.
    QTest::mouseClick(rows[1], Qt::LeftButton, {}, QPoint(rows[1]->width() - 4, 10));
    // The rows fetched earlier are still used after a click: the panel emits a request and the
    // project stays as it was, so nothing here calls for a refresh.
    QTest::mouseClick(rows[0], Qt::LeftButton, {}, QPoint(rows[0]->width() - 4, 10));
    ASSERT_EQ(active.size(), 2);
    EXPECT_EQ(active[0][0].toInt(), 1);
    EXPECT_EQ(active[1][0].toInt(), 0);

    QPushButton* eye = rows[0]->findChild<QPushButton*>();
    ASSERT_TRUE(eye);
    // Qt passes a mouse event that a child ignores on to its parent, so a press the button let
    // through would raise the active count from 2 to 3.
    QTest::mouseClick(eye, Qt::LeftButton);
    EXPECT_EQ(active.size(), 2) << "the eye's press reached the row";
    ASSERT_EQ(toggle.size(), 1);
    EXPECT_EQ(toggle[0][0].toInt(), 0);
    EXPECT_TRUE(project->textureSets[0].visible) << "the panel changed the document itself";
}

TEST(TextureSetsPanelWidgetTest, NoProjectIsEmptyAndNoSetsShowOnlyTheHint)
{
    PanelContext context;
    TextureSetsPanel panel(context);
    flushDeletions();
    EXPECT_TRUE(panel.rowsWidget()->findChildren<QWidget*>().isEmpty());

    auto project = Project::makeDefault();
    context.setProject(project.get());
    flushDeletions();
    // The search is recursive, so a count of 1 also rules out leftover rows and anything nested in
    // the hint.
    const QList<QWidget*> children = panel.rowsWidget()->findChildren<QWidget*>();
    ASSERT_EQ(children.size(), 1);
    auto* hint = qobject_cast<QLabel*>(children[0]);
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->text(), "Import a mesh to create texture sets.");

    context.setProject(nullptr);
    flushDeletions();
    EXPECT_TRUE(panel.rowsWidget()->findChildren<QWidget*>().isEmpty());
}

} // namespace
std::string describeSetRows(const TextureSetsPanel& panel)
{
    std::string out;
    // Describes the whole container rather than the rows alone, so the state without sets is
    // compared too.
    test::describeWidget(*panel.rowsWidget(), out, 0);
    return out;
}

// After each edit of a table the rows equal those of a panel built fresh over the same project, and
// rows of sets the edit did not touch are the same widgets as before.
TEST(TextureSetsPanelWidgetTest, RowsAfterEachEditEqualAFreshBuildAndUntouchedRowsStay)
{
    struct Edit
    {
        const char* what;
        std::function<void(Project&)> apply;
        // A negative value skips the count; the comparison with a fresh panel still runs.
        int replaced; // rows shown before and after whose widget was replaced
    };
    // Each edit builds on the last, starting from three sets with index 1 active. Activating index
    // 2 replaces two rows: the one that loses the mark and the one that gains it. The added set is
    // a copy of the hidden first one and lands at the end, so no existing row changes. Clearing
    // the active index touches the one marked row.
    const std::vector<Edit> edits = {
        {"rename a set", [](Project& p) { p.textureSets[2].name = "Legs"; }, 1},
        {"hide a set", [](Project& p) { p.textureSets[0].visible = false; }, 1},
        {"activate another set", [](Project& p) { p.activeTextureSetIndex = 2; }, 2},
        {"nothing changed", [](Project&) {}, 0},
        {"add a set", [](Project& p) { p.textureSets.push_back(p.textureSets[0]); }, 0},
        {"remove the first set",
         [](Project& p) {
             p.textureSets.erase(p.textureSets.begin());
             // Erasing the first set shifts the others down by one, so the active index goes from
             // 2 to 1 to stay on "Legs".
             p.activeTextureSetIndex = 1;
         },
         -1},
        {"no active set", [](Project& p) { p.activeTextureSetIndex = -1; }, 1},
        {"remove every set", [](Project& p) { p.textureSets.clear(); }, 0},
        {"a set again", [](Project& p) { p.textureSets.push_back(TextureSet::makeWithChannels("Arm", 128, {})); }, 0},
    };
    test::PanelOnContext<TextureSetsPanel> shown(300, 300);
    TextureSetsPanel& panel = shown.panel;
    auto project = twoSetProject(1, true);
    project->textureSets.push_back(TextureSet::makeWithChannels("Head", 1024, {ChannelKind::BaseColor}));
    shown.context.setProject(project.get());
    flushDeletions();
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.what);
        const auto before = test::keptRowsOf(*panel.rowsWidget()->layout());
        edit.apply(*project);
        panel.refresh();
        flushDeletions();
        if (edit.replaced >= 0)
            EXPECT_EQ(test::replacedBetween(before, test::keptRowsOf(*panel.rowsWidget()->layout())), edit.replaced);

        // Built anew for each edit at the size of the long-lived panel, so a difference points to
        // what refresh kept or missed.
        test::PanelOnContext<TextureSetsPanel> fresh(300, 300);
        fresh.context.setProject(project.get());
        EXPECT_EQ(describeSetRows(panel), describeSetRows(fresh.panel));
        // styleSheet returns a widget's own sheet, not an inherited one, so this checks that rows
        // carry object names and properties and leave the colours to the theme.
        for (const QWidget* w : panel.rowsWidget()->findChildren<QWidget*>())
            EXPECT_TRUE(w->styleSheet().isEmpty()) << "the theme styles " << w->objectName().toStdString();
    }
}

} // namespace tsln
