/*
 * Tests how the main window's docks are arranged, stored and restored: the built-in workspaces,
 * the state and geometry written on close, the fallback for a damaged or differently versioned
 * state, and workspaces saved by name. Most tests show a window, rearrange its docks, end it and
 * show another, so what carries over does so through the settings that SettingsSandbox reads and
 * writes. Arrangements are compared as the strings dockArrangement gives. Menu entries are found
 * by their text, and ModalAnswers has to be set up before the action that opens a dialog.
 */
#include "AppTestSupport.h"

#include "app/DevConsole.h"
#include "app/DockManager.h"
#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"

#include <QAction>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QDockWidget>
#include <QGuiApplication>
#include <QImage>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QStatusBar>
#include <QTabBar>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using tsln::MainWindow;
using tsln::test::dockArrangement;
using tsln::test::ModalAnswers;
using tsln::test::SettingsSandbox;

// The tests read, write and look for these keys directly, so they have to match the ones the
// window uses. A layout reset removes state and version together and leaves the geometry.
const QString kStateKey = QStringLiteral("ui/adsDockState");
const QString kVersionKey = QStringLiteral("ui/adsDockStateVersion");
const QString kGeometryKey = QStringLiteral("ui/windowGeometry");

// Compares the whole text, so an ellipsis or other punctuation has to match too. Gives nullptr
// when nothing matches, which trigger() turns into a test failure.
QAction* actionIn(const QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// A separator becomes a dash, so one list comparison covers the order, the texts and the grouping
// of a menu.
QStringList entriesOf(const QMenu* menu)
{
    QStringList entries;
    for (QAction* action : menu->actions())
        entries.append(action->isSeparator() ? QStringLiteral("—") : action->text());
    return entries;
}

// The share of `widget`'s own rendering that the screen shows where the widget is; 0 when its
// rendering is a plain area, which would match a window that never painted just as well.
double shareShownOnScreen(QWidget* widget)
{
    // Other tests' windows may share the display: on top first; callers try again after the
    // uncovered part has been painted.
    widget->window()->raise();
    // grab() has the widget paint itself into a pixmap, whatever the display shows, so it is the
    // reference for the screen's copy. RGB32 on both sides leaves alpha out of the comparison.
    const QImage own = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect place(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    const QImage shown = widget->screen()
                             ->grabWindow(0, place.x(), place.y(), place.width(), place.height())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    // Images of unequal size can't be compared pixel by pixel; the 0 makes a polling caller try
    // again.
    if (own.size() != shown.size() || own.isNull())
        return 0.0;
    QSet<QRgb> colours;
    qint64 same = 0;
    for (int y = 0; y < own.height(); ++y) {
        for (int x = 0; x < own.width(); ++x) {
            const QRgb a = own.pixel(x, y);
            const QRgb b = shown.pixel(x, y);
            colours.insert(a);
            // The three channel differences together may reach 12: a pixel off by 4, 4 and 4 still
            // counts as the same, one off by 5, 4 and 4 does not.
            same += qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b)) <= 12 ? 1 : 0;
        }
    }
    // Fewer than three distinct colours count as a plain area. For a 600 by 240 widget the share
    // is out of 144000 pixels, so a caller asking for more than 0.98 accepts fewer than 2880 that
    // differ.
    return colours.size() < 3 ? 0.0 : double(same) / (double(own.width()) * own.height());
}

// One test can run through several window lifetimes: exit() or window.reset() ends one and
// showWindow() begins the next. Dock pointers taken from an ended window are dangling, so docks
// are looked up again with dock().
class WorkspacesGlWidgetTest : public tsln::test::ShownMainWindowTest
{
protected:
    // Closes the window as the user would, then forgets it.
    bool exit()
    {
        // close() gives false when the window refuses, for instance after Cancel in the unsaved
        // changes question. The window is then kept, so the test can go on with it.
        const bool closed = window->close();
        if (closed)
            window.reset();
        return closed;
    }
    void trigger(QAction* action)
    {
        // ASSERT leaves only this helper, not the calling test, which continues with the failure
        // recorded. Events are processed after the trigger so that posted layout work is done
        // before the caller reads the docks.
        ASSERT_NE(action, nullptr);
        action->trigger();
        QCoreApplication::processEvents();
    }
    QMenu* customMenu()
    {
        // Looked up again at each call, because saving the first workspace adds the Custom entry
        // and deleting the last one removes it. The tests take nullptr to mean that no workspace
        // is saved.
        QAction* custom = actionIn(windowProbe(window).workspaces().menu(), QStringLiteral("Custom"));
        return custom ? custom->menu() : nullptr;
    }
    // The arrangement of a first start, without settings.
    std::string defaultArrangement()
    {
        // Declared before the window, so it is destroyed after it and the window lives wholly
        // within the fresh settings. The tests call this before showing their own window.
        SettingsSandbox fresh;
        MainWindow first;
        first.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&first));
        QCoreApplication::processEvents();
        return dockArrangement(first);
    }
    // Closes one dock, floats one and tabs one elsewhere, away from the default layout.
    void rearrangeByHand()
    {
        // This toggles rather than closes, so Layers has to be open beforehand; run a second time
        // on its own result it would open the dock again. The Shelf leaves the left area here and
        // joins the tab group of Texture Sets on the right.
        dock("Layers")->toggleViewAction()->trigger();
        dock("Properties")->setFloating(true);
        window->tabifyDockWidget(dock("Texture Sets"), dock("Shelf"));
        QCoreApplication::processEvents();
    }
};

TEST_F(WorkspacesGlWidgetTest, BuiltinLayoutsGiveTheirArrangements)
{
    // One expected dock of a layout. The order in `tabs` doesn't matter, since both sides are
    // sorted before they are compared.
    struct Dock
    {
        const char* title;
        Qt::DockWidgetArea area; // NoDockWidgetArea: a closed floating window
        QStringList tabs;        // the other docks of its tab group
        bool current;            // the visible tab of its group
    };
    // One step of the test. `docks` has to name every dock of the window, as the count is
    // asserted; left empty, it marks the step that is compared with the first start instead.
    struct Layout
    {
        const char* entry; // Workspace menu entry, empty for the first start
        const char* notice;
        std::vector<Dock> docks;
        std::vector<std::pair<const char*, const char*>> above, leftOf;
        const char* leftColumn; // a dock of the left area
        double leftShare;       // its share of the window's width
    };
    const Qt::DockWidgetArea L = Qt::LeftDockWidgetArea, R = Qt::RightDockWidgetArea, B = Qt::BottomDockWidgetArea,
                             F = Qt::NoDockWidgetArea;
    // The layouts are applied one after the other to the same window, so each has to undo the one
    // before. Restore Default comes last and has to bring back the first start's arrangement from
    // Bottom Shelf, where the Shelf sits in another area and UV View is closed.
    const std::vector<Layout> layouts = {
        {"",
         "",
         {{"Texture Set Settings", L, {}, true},
          {"Shelf", L, {}, true},
          {"Layers", R, {}, true},
          {"Properties", R, {}, true},
          {"Texture Sets", R, {"UV View"}, true},
          {"UV View", R, {"Texture Sets"}, false},
          {"Dev Console", F, {}, false},
          {"Stroke Feel", F, {}, false},
          {"Light / Environment", F, {}, false}},
         {{"Texture Set Settings", "Shelf"}, {"Layers", "Texture Sets"}},
         {{"Layers", "Properties"}, {"Texture Set Settings", "Layers"}},
         "Texture Set Settings",
         396 / 1995.0},
        {"Side Columns",
         "Applied the Side Columns workspace.",
         {{"Texture Sets", L, {"Texture Set Settings"}, true},
          {"Texture Set Settings", L, {"Texture Sets"}, false},
          {"Shelf", L, {}, true},
          {"Properties", R, {}, true},
          {"Layers", R, {}, true},
          {"Dev Console", F, {}, false},
          {"Stroke Feel", F, {}, false},
          {"Light / Environment", F, {}, false},
          {"UV View", F, {}, false}},
         {{"Texture Sets", "Shelf"}, {"Properties", "Layers"}},
         {{"Texture Sets", "Properties"}},
         "Texture Sets",
         345 / 1995.0},
        {"Right Stack",
         "Applied the Right Stack workspace.",
         {{"Texture Sets", L, {"Texture Set Settings"}, false},
          {"Texture Set Settings", L, {"Texture Sets"}, true},
          {"UV View", R, {"Shelf", "Properties"}, false},
          {"Shelf", R, {"UV View", "Properties"}, false},
          {"Properties", R, {"UV View", "Shelf"}, true},
          {"Layers", R, {}, true},
          {"Dev Console", F, {}, false},
          {"Stroke Feel", F, {}, false},
          {"Light / Environment", F, {}, false}},
         {{"Properties", "Layers"}},
         {{"Texture Set Settings", "Properties"}},
         "Texture Set Settings",
         279 / 1995.0},
        {"Bottom Shelf",
         "Applied the Bottom Shelf workspace.",
         {{"Texture Sets", L, {"Texture Set Settings"}, true},
          {"Texture Set Settings", L, {"Texture Sets"}, false},
          {"Layers", R, {}, true},
          {"Properties", R, {}, true},
          {"Shelf", B, {}, true},
          {"Dev Console", F, {}, false},
          {"Stroke Feel", F, {}, false},
          {"Light / Environment", F, {}, false},
          {"UV View", F, {}, false}},
         {{"Texture Sets", "Shelf"}, {"Layers", "Shelf"}, {"Properties", "Shelf"}},
         {{"Texture Sets", "Layers"}, {"Layers", "Properties"}},
         "Texture Sets",
         377 / 1995.0},
        {"Restore Default", "Restored the default workspace.", {}, {}, {}, "", 0.0},
    };

    showWindow();
    EXPECT_EQ(entriesOf(windowProbe(window).workspaces().menu()),
              QStringList({"Restore Default", "Side Columns", "Right Stack", "Bottom Shelf", "—", "Save Current Workspace…"}));
    // Taken before any menu entry is chosen; the Restore Default step is compared with it.
    const std::string firstStart = dockArrangement(*window);
    // The default layout was applied, so no first-start share of 780 to 220 is forced on the
    // viewport: it gets the width the same layout gives it when chosen from the menu.
    // The shelf lists its alphas after the window shows, and its dock widens to their columns: the
    // width is taken once the layout has settled.
    QWidget* central = windowProbe(window).docks()->centralWidget();
    int lastWidth = -1, samePolls = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Counts the polls in a row that found the same width. Widths of 700, 700 and 690 give
            // 0, 1 and 0, so a single change starts the count again. The initial -1 matches no
            // real width, so the first poll never counts.
            samePolls = central->width() == lastWidth ? samePolls + 1 : 0;
            lastWidth = central->width();
            return samePolls >= 20; // a second without change
        },
        15000))
        << "the viewport's width never settled";
    const int firstViewportWidth = central->width();
    const QRect screen = window->screen()->availableGeometry();
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.entry);
        // The first row has no entry: nothing is triggered and the window is checked as it was
        // first shown.
        if (*layout.entry) {
            trigger(actionIn(windowProbe(window).workspaces().menu(), QString::fromUtf8(layout.entry)));
            EXPECT_EQ(window->statusBar()->currentMessage(), QString::fromUtf8(layout.notice));
        }
        // Arrangement strings have to be equal, while the viewport's width may differ by 3 pixels.
        if (layout.docks.empty()) {
            EXPECT_EQ(dockArrangement(*window), firstStart);
            EXPECT_NEAR(windowProbe(window).docks()->centralWidget()->width(), firstViewportWidth, 3);
            continue;
        }
        // A dock added to the window without a row in each layout fails here, before the rows are
        // checked.
        ASSERT_EQ(window->findChildren<QDockWidget*>().size(), static_cast<qsizetype>(layout.docks.size()));
        for (const Dock& row : layout.docks) {
            SCOPED_TRACE(row.title);
            QDockWidget* d = dock(row.title);
            ASSERT_NE(d, nullptr);
            const bool floating = row.area == F;
            EXPECT_EQ(d->isFloating(), floating);
            EXPECT_EQ(d->isHidden(), floating);
            if (floating) {
                // Closed windows keep a place on the main window's screen to open at.
                EXPECT_TRUE(screen.contains(d->frameGeometry())) << d->frameGeometry().x() << "," << d->frameGeometry().y();
                continue;
            }
            EXPECT_EQ(window->dockWidgetArea(d), row.area);
            QStringList tabs;
            // Tab groups are compared by object name, so a dock's object name has to equal the
            // title used in the rows.
            for (QDockWidget* other : window->tabifiedDockWidgets(d))
                tabs.append(other->objectName());
            tabs.sort();
            QStringList expectedTabs = row.tabs;
            expectedTabs.sort();
            EXPECT_EQ(tabs, expectedTabs);
            // A dock behind another tab is not hidden, which the isHidden() check above relies on;
            // only its empty visible region tells it from the current tab.
            EXPECT_EQ(!d->visibleRegion().isEmpty(), row.current);
        }
        for (const auto& [top, bottom] : layout.above) {
            SCOPED_TRACE(testing::Message() << top << " above " << bottom);
            // QRect::bottom() is top + height - 1, so docks that touch pass: one from 0 with
            // height 100 has its bottom at 99 and the next may start at 100. The same holds for
            // right() below.
            EXPECT_LE(dock(top)->geometry().bottom(), dock(bottom)->geometry().top());
        }
        for (const auto& [left, right] : layout.leftOf) {
            SCOPED_TRACE(testing::Message() << left << " left of " << right);
            EXPECT_LE(dock(left)->geometry().right(), dock(right)->geometry().left());
        }
        // The layout's share holds unless the column's docks need more to show their controls whole.
        int leftNeeds = 0;
        // Only docked, visible docks of the left area count, and the widest minimum among them
        // decides, since docks in one column share its width.
        for (QDockWidget* d : window->findChildren<QDockWidget*>())
            if (!d->isFloating() && d->isVisible() && window->dockWidgetArea(d) == L)
                leftNeeds = std::max(leftNeeds, d->minimumSizeHint().width());
        // The larger of the two is expected. A share of 345/1995 is about 0.173; if the column
        // needs 250 pixels in a window 1000 wide, 0.25 is expected instead. The tolerance of 0.03
        // is 30 pixels at that width.
        const double leftShare = std::max(layout.leftShare, leftNeeds / double(window->width()));
        EXPECT_NEAR(dock(layout.leftColumn)->width() / double(window->width()), leftShare, 0.03);
        // Of the layouts above only Bottom Shelf gets here; in the others the Shelf is in a side
        // area.
        if (dock("Shelf")->isVisible() && window->dockWidgetArea(dock("Shelf")) == B) {
            // The shelf spans the whole width, under the left and right areas.
            EXPECT_LE(dock("Shelf")->geometry().left(), dock(layout.leftColumn)->geometry().left());
            EXPECT_GE(dock("Shelf")->geometry().right(), dock("Properties")->geometry().right());
        }
    }
}

TEST_F(WorkspacesGlWidgetTest, TheArrangementAndGeometryComeBackAtTheNextStart)
{
    showWindow();
    rearrangeByHand();
    window->resize(1100, 760);
    QCoreApplication::processEvents();
    const std::string arranged = dockArrangement(*window);
    ASSERT_TRUE(exit());
    // The version stored beside the state. The tests that write a state themselves store the same
    // number, so a change of version has to be made there too.
    EXPECT_EQ(SettingsSandbox::value(kVersionKey).toInt(), 3);

    showWindow();
    EXPECT_EQ(dockArrangement(*window), arranged);
    EXPECT_EQ(window->size(), QSize(1100, 760));
    // The dock closed by hand has to be unchecked in its menu action as well, not just missing
    // from the arrangement.
    EXPECT_FALSE(windowProbe(window).docks()->toggleAction(dock("Layers"))->isChecked());
}

TEST_F(WorkspacesGlWidgetTest, AnotherStoredVersionIsDiscardedForTheDefaultLayout)
{
    const std::string expected = defaultArrangement();
    showWindow();
    rearrangeByHand();
    ASSERT_TRUE(exit());
    // Only the number changes; the state beside it is the one the window has just written. What
    // the next start discards, it discards for the version alone.
    SettingsSandbox::setValue(kVersionKey, 2);

    showWindow();
    EXPECT_EQ(dockArrangement(*window), expected);
    // Checked while the new window is still open: the start itself removes both keys, before any
    // close could write them again.
    EXPECT_FALSE(SettingsSandbox::contains(kStateKey));
    EXPECT_FALSE(SettingsSandbox::contains(kVersionKey));
}

TEST_F(WorkspacesGlWidgetTest, ResetLayoutGivesTheDefaultLayoutAtTheNextStartWithTheGeometryKept)
{
    const std::string expected = defaultArrangement();
    showWindow();
    rearrangeByHand();
    // A small window, though never smaller than its docks' controls allow.
    window->resize(1000, 720);
    ASSERT_TRUE(exit());

    showWindow();
    const std::string arranged = dockArrangement(*window);
    // Without this the test would prove nothing: had the rearranged layout not come back, the
    // later comparison with the default would pass without any reset.
    ASSERT_NE(arranged, expected);
    trigger(actionIn(windowProbe(window).windowMenuWidget(), QStringLiteral("Reset Layout (restart required)")));
    EXPECT_FALSE(SettingsSandbox::contains(kStateKey));
    EXPECT_FALSE(SettingsSandbox::contains(kVersionKey));
    // Nothing moves until the next start.
    EXPECT_EQ(dockArrangement(*window), arranged);
    ASSERT_TRUE(exit());
    // Closing normally writes the state, but after a reset it must not, or the next start would
    // bring the old arrangement back. The geometry is still stored.
    EXPECT_FALSE(SettingsSandbox::contains(kStateKey));
    EXPECT_TRUE(SettingsSandbox::contains(kGeometryKey));

    showWindow();
    EXPECT_EQ(dockArrangement(*window), expected);
    // The kept size, widened only as far as the docks' controls need to show whole.
    EXPECT_EQ(window->size(), QSize(std::max(1000, window->minimumSizeHint().width()), 720));
}

TEST_F(WorkspacesGlWidgetTest, CancellingTheUnsavedChangesQuestionStoresNothing)
{
    showWindow();
    rearrangeByHand();
    // Marks the project as changed, which is what makes close() ask.
    windowProbe(window).files().setDirty(true);
    {
        // The block ends this set of answers before the second one below is set up for the same
        // window.
        ModalAnswers answers(window.get());
        answers.expect<QMessageBox>([](QMessageBox* box) {
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Unsaved Changes"));
            box->button(QMessageBox::Cancel)->click();
        });
        EXPECT_FALSE(window->close());
        EXPECT_TRUE(answers.allAnswered());
        EXPECT_TRUE(answers.unexpected().isEmpty());
    }
    EXPECT_TRUE(window->isVisible());
    // No window has been closed in this test yet, so a key found here could only come from the
    // cancelled close.
    for (const QString& key : {kStateKey, kVersionKey, kGeometryKey})
        EXPECT_FALSE(SettingsSandbox::contains(key)) << key.toStdString();

    // Answered with Discard the close goes on and stores both.
    ModalAnswers answers(window.get());
    answers.expect<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Discard)->click(); });
    EXPECT_TRUE(exit());
    EXPECT_TRUE(SettingsSandbox::contains(kStateKey));
    EXPECT_TRUE(SettingsSandbox::contains(kGeometryKey));
}

TEST_F(WorkspacesGlWidgetTest, DamagedStatesFallBackAtStartAndFromTheCustomMenu)
{
    const std::string expected = defaultArrangement();
    showWindow();
    rearrangeByHand();
    // Saved under version 3, the number the rows store beside their bytes, so a refusal is due to
    // the bytes and not to the version.
    const QByteArray state = windowProbe(window).docks()->saveState(3);
    // A well-formed state from a window without docks: it can be read, yet names none of this
    // window's docks.
    const QByteArray plain = QMainWindow().saveState(3);
    QByteArray flipped = state;
    // Flips one bit in the middle byte. The length stays right, so a check of the size alone would
    // not notice it.
    flipped[state.size() / 2] = char(flipped[state.size() / 2] ^ 0x01);
    // Destroyed without close(), so the storing that goes with a close doesn't run.
    window.reset();

    // Each row is tried both as the stored startup state and as a saved workspace. The random
    // bytes are given with their length of 12, because the zero among them would otherwise end the
    // array early.
    const std::vector<std::pair<const char*, QByteArray>> rows = {
        {"empty", QByteArray()},
        {"truncated", state.left(state.size() / 2)},
        {"flipped byte", flipped},
        {"random bytes", QByteArray("\x9c\x01\xff\x00\x13garbage", 12)},
        {"plain main window", plain}};
    for (const auto& [name, bytes] : rows) {
        SCOPED_TRACE(name);
        SettingsSandbox::setValue(kStateKey, bytes);
        SettingsSandbox::setValue(kVersionKey, 3);
        // Written before the window is shown, since the state is read at the start. The same bytes
        // under a workspace name make the entry "broken" in the Custom menu.
        SettingsSandbox::setValue(QStringLiteral("workspaces/broken"), bytes);
        showWindow();
        EXPECT_EQ(dockArrangement(*window), expected);

        // Moves away from the default first. A failed workspace has to leave the docks as they
        // are, and in the default layout a wrong fallback to the default would go unnoticed.
        rearrangeByHand();
        const std::string arranged = dockArrangement(*window);
        QMenu* custom = customMenu();
        ASSERT_NE(custom, nullptr);
        trigger(actionIn(custom, QStringLiteral("broken")));
        EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("Couldn't apply workspace \"broken\"."));
        EXPECT_EQ(dockArrangement(*window), arranged);
        window.reset();
    }
}

TEST_F(WorkspacesGlWidgetTest, FloatingDocksNeverOpenOutsideTheScreens)
{
    showWindow();
    const QRect screen = window->screen()->availableGeometry();
    // The test needs x = 2930 to lie beyond the screen; on a wider one it stops here instead of
    // passing without having tested anything.
    ASSERT_LT(screen.right(), 2930);
    QDockWidget* console = dock("Dev Console");
    // The console starts closed but already floating, so the toggle opens it as a window of its
    // own.
    console->toggleViewAction()->trigger();
    QCoreApplication::processEvents();
    ASSERT_TRUE(console->isFloating());
    ASSERT_TRUE(console->isVisible());
    // Hidden, moved where no screen is, and shown again.
    console->hide();
    console->move(2930, 322);
    // Moving a hidden dock is not corrected. This makes sure it really is off the screen, so that
    // the check below tests what showing it does.
    ASSERT_EQ(console->x(), 2930);
    console->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(screen.contains(console->frameGeometry())) << console->frameGeometry().x();

    // A stored layout with the window at x = 2930, as saved beside a second screen.
    console->hide();
    console->move(2930, 322);
    console->show();
    // Showing the dock brings it back on screen, so it is moved out once more while visible. The
    // close then stores the position outside.
    console->move(2930, 322);
    ASSERT_TRUE(exit());
    showWindow();
    // The earlier pointer belonged to the window that exit() destroyed.
    console = dock("Dev Console");
    ASSERT_TRUE(console->isFloating());
    ASSERT_TRUE(console->isVisible());
    EXPECT_TRUE(screen.contains(console->frameGeometry())) << console->frameGeometry().x();
}

TEST_F(WorkspacesGlWidgetTest, FloatedDocksShowTheirContentAndTakeInput)
{
    showWindow();
    window->resize(1480, 900);
    QApplication::setActiveWindow(window.get());
    // Floated by the layout of the first start, by a workspace chosen later, and by a double
    // click on a docked dock's caption or, where it shares its area, on its tab.
    enum class Float { ByLayout, ByCaption, ByTab };
    // `how` picks the way the dock comes to float. ByLayout expects it to be floating and closed
    // already, the other two expect it docked.
    struct Row
    {
        const char* workspace; // Workspace menu entry to choose first, or empty
        const char* title;
        Float how;
    };
    // The rows share one window, and an empty workspace keeps the layout of the row before. Layers
    // is therefore floated out of Side Columns, where it stands alone and shows its caption;
    // Texture Set Settings shares a tab group there and is floated by its tab.
    for (const Row& row : {Row{"", "Dev Console", Float::ByLayout}, Row{"", "Light / Environment", Float::ByLayout},
                           Row{"Right Stack", "Dev Console", Float::ByLayout},
                           Row{"Side Columns", "Stroke Feel", Float::ByLayout}, Row{"", "Layers", Float::ByCaption},
                           Row{"Side Columns", "Texture Set Settings", Float::ByTab}}) {
        SCOPED_TRACE(testing::Message() << row.workspace << " " << row.title);
        if (*row.workspace)
            trigger(actionIn(windowProbe(window).workspaces().menu(), QString::fromUtf8(row.workspace)));
        QDockWidget* d = dock(row.title);
        if (row.how == Float::ByCaption) {
            ASSERT_FALSE(d->isFloating());
            QWidget* caption = d->titleBarWidget();
            // Sent to the native window rather than the widget, so Qt has to find the caption
            // under the point itself, as with a real click. The position is therefore in the
            // window's coordinates.
            QTest::mouseDClick(caption->window()->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                               caption->mapTo(caption->window(), caption->rect().center()));
            ASSERT_TRUE(d->isFloating());
        } else if (row.how == Float::ByTab) {
            ASSERT_FALSE(d->isFloating());
            ASSERT_FALSE(d->titleBarWidget()->isVisible()); // the tab names it
            QTabBar* tabs = nullptr;
            int index = -1;
            // The main window's dock tab bars are its direct children. Searching deeper would also
            // find tab bars inside the panels, whose texts could match. Bars that aren't visible
            // are passed over by the loop condition.
            for (QTabBar* bar : window->findChildren<QTabBar*>(Qt::FindDirectChildrenOnly)) {
                for (int i = 0; i < bar->count() && bar->isVisible(); ++i) {
                    if (bar->tabText(i) == d->windowTitle()) {
                        tabs = bar;
                        index = i;
                    }
                }
            }
            ASSERT_NE(tabs, nullptr);
            QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                               tabs->mapTo(window.get(), tabs->tabRect(index).center()));
            ASSERT_TRUE(d->isFloating());
            QCoreApplication::processEvents();
            EXPECT_TRUE(d->titleBarWidget()->isVisible()); // the floating window is moved by its caption
        } else {
            ASSERT_TRUE(d->isFloating());
            // Already floating but closed, so the toggle opens it.
            d->toggleViewAction()->trigger();
        }
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
        EXPECT_TRUE(QTest::qWaitFor([&] { return shareShownOnScreen(d) > 0.98; }, 3000))
            << shareShownOnScreen(d);
        // Closes the dock again, so that it doesn't cover the window of the next row.
        d->toggleViewAction()->trigger();
        QCoreApplication::processEvents();
    }

    // The floating console shows a new line, hands it over by a mouse selection and Ctrl+C, and
    // clears at a click on its button: all through its own window.
    QDockWidget* console = dock("Dev Console");
    // The rows above left the console floating and closed, so the toggle opens it.
    ASSERT_TRUE(console->isFloating());
    console->toggleViewAction()->trigger();
    console->setGeometry(200, 200, 600, 240);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(console));
    QWindow* consoleWindow = console->windowHandle();
    ASSERT_NE(consoleWindow, nullptr);
    auto* text = windowProbe(window).console()->findChild<QPlainTextEdit*>();
    // Emptied first, so the probe line is the top line of the text, where the selection below is
    // aimed.
    windowProbe(window).console()->clear();
    windowProbe(window).console()->log(QtWarningMsg, QStringLiteral("Probe: floating console line"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(QTest::qWaitFor([&] { return shareShownOnScreen(console) > 0.98; }, 3000));
    const QRect line = text->viewport()->rect().adjusted(2, 2, -2, 0);
    // Both ends lie 6 pixels below the top of the text area, within the first line, and run from
    // its left edge to its right. They are mapped to the dock because the events go to the dock's
    // window.
    const QPoint from = text->viewport()->mapTo(console, QPoint(line.left(), line.top() + 4));
    const QPoint to = text->viewport()->mapTo(console, QPoint(line.right(), line.top() + 4));
    // Emptied, so text left from an earlier copy can't satisfy the check.
    QGuiApplication::clipboard()->clear();
    QTest::mousePress(consoleWindow, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(consoleWindow, (from + to) / 2);
    QTest::mouseMove(consoleWindow, to);
    QTest::mouseRelease(consoleWindow, Qt::LeftButton, Qt::NoModifier, to);
    // The key goes to the window, which passes it to its focus widget; the mouse press before has
    // put the focus on the text.
    QTest::keyClick(consoleWindow, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(QStringLiteral("WRN Probe: floating console line")))
        << QGuiApplication::clipboard()->text().toStdString();
    // Takes the first tool button found in the console, so a button added ahead of it would be
    // clicked instead.
    auto* clear = windowProbe(window).console()->findChild<QToolButton*>();
    QTest::mouseClick(consoleWindow, Qt::LeftButton, Qt::NoModifier, clear->mapTo(console, clear->rect().center()));
    EXPECT_TRUE(text->toPlainText().isEmpty());
}

TEST_F(WorkspacesGlWidgetTest, WorkspacesAreSavedReplacedAppliedAndDeletedByName)
{
    showWindow();
    // `box` answers the message box expected after the name dialog; with nullptr none is expected,
    // and one that appears counts as unexpected. The answers are set up first because trigger()
    // doesn't return until the dialogs are closed.
    auto save = [&](const QString& typed, std::function<void(QMessageBox*)> box) {
        ModalAnswers answers(window.get());
        answers.expect<QInputDialog>([&](QInputDialog* dialog) {
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Save Workspace"));
            EXPECT_EQ(dialog->labelText(), QStringLiteral("Workspace name:"));
            // The field has to be empty at each opening, also after an earlier save, so no old
            // name is suggested.
            EXPECT_TRUE(dialog->textValue().isEmpty());
            dialog->setTextValue(typed);
            dialog->accept();
        });
        if (box)
            answers.expect<QMessageBox>(box);
        trigger(actionIn(windowProbe(window).workspaces().menu(), QStringLiteral("Save Current Workspace…")));
        EXPECT_TRUE(answers.allAnswered());
        EXPECT_TRUE(answers.unexpected().isEmpty()) << answers.unexpected().join(',').toStdString();
    };
    // Opens the settings anew at each call, so it lists what is stored at that moment. Names saved
    // in a subgroup would not be among childKeys().
    auto savedNames = [] {
        QSettings store;
        store.beginGroup(QStringLiteral("workspaces"));
        return store.childKeys();
    };

    // Cancelled or empty: nothing.
    save(QStringLiteral("   "), nullptr);
    // A name of spaces only is trimmed to nothing: no message box, no entry and no Custom menu.
    EXPECT_EQ(customMenu(), nullptr);

    rearrangeByHand();
    const std::string arranged = dockArrangement(*window);
    save(QStringLiteral("  My Layout "), nullptr);
    // The spaces around the typed name are gone, while the one inside it stays.
    EXPECT_EQ(savedNames(), QStringList({"My Layout"}));
    EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("Saved workspace \"My Layout\"."));
    ASSERT_NE(customMenu(), nullptr);
    EXPECT_EQ(entriesOf(customMenu()), QStringList({"My Layout", "—", "Delete…"}));

    // Refused names.
    const QString slash = QStringLiteral("A workspace name can't contain '/' or '\\'.");
    // A name becomes part of a settings key, where QSettings takes '/' as a group separator: "a/b"
    // would become key b in a group a. Built-in names are refused in any letter case, and the
    // message repeats the spelling that was typed.
    const std::vector<std::pair<QString, QString>> refused = {
        {"a/b", slash},
        {"a\\b", slash},
        {"restore default", "\"restore default\" is a built-in workspace name. Please choose another."},
        {"SIDE COLUMNS", "\"SIDE COLUMNS\" is a built-in workspace name. Please choose another."},
        {"Bottom shelf", "\"Bottom shelf\" is a built-in workspace name. Please choose another."}};
    for (const auto& [name, text] : refused) {
        SCOPED_TRACE(name.toStdString());
        // The init capture makes a plain copy, because before C++20 a lambda can't capture a
        // structured binding by name.
        save(name, [text = text](QMessageBox* box) {
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Save Workspace"));
            EXPECT_EQ(box->text(), text);
            box->button(QMessageBox::Ok)->click();
        });
        EXPECT_EQ(savedNames(), QStringList({"My Layout"}));
    }

    // A name differing only in letter case replaces the saved one, on Yes only, under its spelling.
    trigger(actionIn(windowProbe(window).workspaces().menu(), QStringLiteral("Side Columns")));
    // The docks now differ from those first saved under "My Layout", so the replaced content can
    // be told from the old one.
    const std::string sideColumns = dockArrangement(*window);
    const QByteArray first = SettingsSandbox::value(QStringLiteral("workspaces/My Layout")).toByteArray();
    // Gives a handler that holds the button by value, since it is called after replaceAnswer has
    // returned.
    auto replaceAnswer = [](QMessageBox::StandardButton button) {
        return [button](QMessageBox* box) {
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Replace Workspace"));
            EXPECT_EQ(box->text(), QStringLiteral("A workspace named \"My Layout\" already exists. Replace it?"));
            box->button(button)->click();
        };
    };
    save(QStringLiteral("my layout"), replaceAnswer(QMessageBox::No));
    EXPECT_EQ(SettingsSandbox::value(QStringLiteral("workspaces/My Layout")).toByteArray(), first);
    save(QStringLiteral("MY LAYOUT"), replaceAnswer(QMessageBox::Yes));
    // Yes replaces the content only: the entry keeps the spelling of its first save, and no second
    // key appears.
    EXPECT_EQ(savedNames(), QStringList({"My Layout"}));
    EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("Saved workspace \"My Layout\"."));
    EXPECT_EQ(entriesOf(customMenu()), QStringList({"My Layout", "—", "Delete…"}));

    // Applied from the Custom menu, sorted ignoring case.
    save(QStringLiteral("alpha"), nullptr);
    // Ordering by character code would put "My Layout" first, since capitals come before small
    // letters there.
    EXPECT_EQ(entriesOf(customMenu()), QStringList({"alpha", "My Layout", "—", "Delete…"}));
    // Leaves Side Columns first, or applying a workspace that holds the same arrangement would
    // pass even if it did nothing.
    trigger(actionIn(windowProbe(window).workspaces().menu(), QStringLiteral("Restore Default")));
    trigger(actionIn(customMenu(), QStringLiteral("My Layout")));
    EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("Applied workspace \"My Layout\"."));
    // Equal to the second save and different from the first, which shows that Yes replaced the
    // stored state.
    EXPECT_EQ(dockArrangement(*window), sideColumns);
    EXPECT_NE(dockArrangement(*window), arranged);

    // Deleted through the list and the confirmation; No keeps it.
    auto remove = [&](const QString& chosen, QMessageBox::StandardButton button) {
        ModalAnswers answers(window.get());
        answers.expect<QInputDialog>([&](QInputDialog* dialog) {
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Delete Workspace"));
            EXPECT_EQ(dialog->labelText(), QStringLiteral("Workspace to delete:"));
            // Evaluated while the dialog is open, before anything is deleted. The list holds both
            // names for the first two calls and only "alpha" for the last.
            EXPECT_EQ(dialog->comboBoxItems(), savedNames().size() == 2 ? QStringList({"alpha", "My Layout"})
                                                                        : QStringList({"alpha"}));
            EXPECT_FALSE(dialog->isComboBoxEditable());
            // The first name of the sorted list is preselected, so choosing "My Layout" has to
            // change the selection.
            EXPECT_EQ(dialog->textValue(), QStringLiteral("alpha"));
            dialog->setTextValue(chosen);
            dialog->accept();
        });
        answers.expect<QMessageBox>([&](QMessageBox* box) {
            EXPECT_EQ(box->text(), QStringLiteral("Delete the workspace \"%1\"? This can't be undone.").arg(chosen));
            box->button(button)->click();
        });
        trigger(actionIn(customMenu(), QStringLiteral("Delete…")));
        EXPECT_TRUE(answers.allAnswered());
        EXPECT_TRUE(answers.unexpected().isEmpty());
    };
    // The same name is answered with No and then Yes, so the second call also shows that the first
    // left the entry in place.
    remove(QStringLiteral("My Layout"), QMessageBox::No);
    EXPECT_EQ(savedNames().size(), 2);
    remove(QStringLiteral("My Layout"), QMessageBox::Yes);
    EXPECT_EQ(savedNames(), QStringList({"alpha"}));
    EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("Deleted workspace \"My Layout\"."));
    remove(QStringLiteral("alpha"), QMessageBox::Yes);
    // With the last workspace gone the Custom entry disappears, instead of staying with only
    // Delete… in it.
    EXPECT_EQ(customMenu(), nullptr);

    // A workspace whose key vanished applies nothing and says so.
    EXPECT_FALSE(windowProbe(window).workspaces().applyCustomWorkspace(QStringLiteral("alpha")));
}

} // namespace
