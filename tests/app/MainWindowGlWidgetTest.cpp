/*
 * Builds the main window on the running platform and checks it from outside: through its widgets,
 * the events sent to them and the project they change. The tests share a fixture whose base class
 * supplies `window`, `showWindow()` and `dock()`; a test first shows a window, then reads private
 * parts through `windowProbe` and finds docks by title. Posted work such as layout and painting
 * needs the event loop, so checks that depend on it follow `processEvents()` or a timed wait.
 * Saved geometry goes through a settings sandbox, and the closing tests destroy the window
 * themselves to watch the order of destruction.
 */
#include "AppTestSupport.h"

#include "app/DevConsole.h"
#include "app/DockManager.h"
#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "app/WorkspaceLayouts.h"
#include "link/ui/TessalinkWindow.h"

#include "mesh/Mesh.h"
#include "model/AppVersion.h"
#include "model/DocumentNotifier.h"
#include "model/Project.h"
#include "support/MeshFixtures.h"
#include "session/DocumentSession.h"
#include "viewport/ChannelTabsOverlay.h"
#include "viewport/UvViewDocument.h"
#include "viewport/UvViewport2D.h"
#include "viewport/Viewport3D.h"

#include <QAction>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QDockWidget>
#include <QFile>
#include <QRegularExpression>
#include <QTabWidget>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabBar>
#include <QTest>
#include <QToolBar>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace {

using tsln::MainWindow;

// Keeps the order of the list it is given, so a caller that compares tab groups has to sort both
// sides first.
QStringList titlesOf(const QList<QDockWidget*>& docks)
{
    QStringList titles;
    for (const QDockWidget* dock : docks)
        titles.append(dock->windowTitle());
    return titles;
}

// The user guide's page as the sources hold it.
QString userGuidePage()
{
    // The macro is a string literal set by the build, joined to the file name by the preprocessor;
    // it must therefore expand to a quoted path.
    QFile file(QStringLiteral(TSLN_USER_GUIDE_SOURCE "/index.html"));
    // A page that can't be opened gives an empty string, which the caller must check before it
    // searches the text.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The names set in <em> in `html`, each once, in order.
QStringList emphasised(const QString& html)
{
    QStringList names;
    // `[^<]*` keeps a match inside one element, so emphasised text with a nested tag is passed
    // over.
    QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("<em>([^<]*)</em>")).globalMatch(html);
    while (it.hasNext()) {
        // A name may be wrapped over two lines in the page source; `simplified()` turns the break
        // into one space so that it equals a dock title.
        const QString name = it.next().captured(1).simplified();
        if (!names.contains(name))
            names.append(name);
    }
    return names;
}

// Gives the tests a second way to start. `showWindow()` applies the layouts as usual, while
// `showFirstArrangement()` shows the window with every built-in layout refused.
class MainWindowGlWidgetTest : public tsln::test::ShownMainWindowTest
{
protected:
    // The arrangement the docks are built in, which shows when no layout can be applied.
    void showFirstArrangement()
    {
        // The refusal is set by a free function and isn't part of a window, so it spans just the
        // one start. Left on, it would also change the windows shown after this one.
        tsln::setBuiltinLayoutsRefused(true);
        showWindow();
        tsln::setBuiltinLayoutsRefused(false);
    }
};

TEST_F(MainWindowGlWidgetTest, FirstStartShowsTitleSizeToolbarAndStatusBar)
{
    // Until the first readout, half a second after the start.
    {
        // Lives in its own block so that it is destroyed before the fixture's window is built. Its
        // label is read straight after construction, while it still holds the placeholder.
        MainWindow unshown;
        EXPECT_EQ(windowProbe(unshown).frameRateLabel()->text(), QStringLiteral("— fps · — ms"));
    }
    showWindow();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("untitled.tsl — Tessaline  ·  v0.4 ALPHA"));
    EXPECT_EQ(window->size(), QSize(1480, 900));
    EXPECT_TRUE(qApp->styleSheet().contains(QStringLiteral("#ff9933")));
    ASSERT_NE(windowProbe(window).currentProject(), nullptr);

    auto* bar = window->findChild<QToolBar*>(QStringLiteral("mainToolbar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->windowTitle(), QStringLiteral("Main"));
    EXPECT_FALSE(bar->isMovable());
    QStringList items;
    // Turns each toolbar entry into one string so that a single comparison checks both content and
    // order. Separators become a dash, embedded labels give their text, and an action without text
    // is known by its tool tip.
    for (QAction* action : bar->actions()) {
        if (action->isSeparator())
            items.append(QStringLiteral("—"));
        else if (auto* label = qobject_cast<QLabel*>(bar->widgetForAction(action)))
            items.append(label->text());
        else
            items.append(action->text().isEmpty() ? action->toolTip() : action->text());
    }
    EXPECT_EQ(items, QStringList({"Projection", "UV", "—", "Symmetry", "Mirror/Radial", "⚙", "—", "Stencil", "On",
                                  "⚙", "—", "Perspective — click for orthographic"}));

    QStringList status;
    // The search goes through all levels of the status bar, and the check below asks only that
    // each text is present, so further labels and their order don't matter.
    for (QLabel* label : window->statusBar()->findChildren<QLabel*>())
        status.append(label->text());
    for (const char* text : {"● OpenGL ready", "VRAM — / —", "Coord — · Pixel —", "Channel: Base Color"})
        EXPECT_TRUE(status.contains(QString::fromUtf8(text))) << text;
    QStringList bottom;
    for (QLabel* label : windowProbe(window).docks()->centralWidget()->findChildren<QLabel*>())
        bottom.append(label->text());
    for (const char* text : {"no mesh loaded", "⊕ Persp · 35mm"})
        EXPECT_TRUE(bottom.contains(QString::fromUtf8(text))) << text;
}

// One version everywhere: the title in every state, the about box and the live-link window.
TEST_F(MainWindowGlWidgetTest, TheTitleTheAboutBoxAndTheLiveLinkWindowShowOneVersion)
{
    showWindow();
    const QString label = QString::fromLatin1(tsln::kAppVersionLabel);
    EXPECT_EQ(label, QStringLiteral("v%1 ALPHA").arg(QString::fromLatin1(tsln::kAppVersion)));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("untitled.tsl — Tessaline  ·  ") + label);
    // Unsaved changes put "* " in front of the name and must leave the version part as it was.
    windowProbe(window).files().setDirty(true);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("* untitled.tsl — Tessaline  ·  ") + label);

    QString about;
    {
        // The answer is registered before the menu entry is chosen, because a modal box holds up
        // its caller until it is closed. The callback copies the text first and then accepts the
        // box, so the text outlives it.
        tsln::test::ModalAnswers answers(window.get());
        answers.expect<QMessageBox>([&](QMessageBox* box) {
            about = box->text();
            box->accept();
        });
        tsln::test::chooseFromMenu(*window, "&Help", "About Tessaline");
        EXPECT_TRUE(answers.allAnswered());
    }
    // Only the heading is fixed here; the rest of the box's text may change freely.
    EXPECT_TRUE(about.startsWith(QStringLiteral("<h3>Tessaline %1</h3>").arg(label))) << about.toStdString();

    window->onOpenTessalink();
    QWidget* link = nullptr;
    // The live-link window is looked up among the visible top-level widgets by its exact title.
    // With several matches the last one is kept.
    for (QWidget* top : QApplication::topLevelWidgets())
        link = top->isVisible() && top->windowTitle() == QStringLiteral("Tessalink") ? top : link;
    ASSERT_NE(link, nullptr);
    QString shown;
    for (QLabel* caption : link->findChildren<QLabel*>()) {
        if (caption->text() != QStringLiteral("Version:"))
            continue;
        // The field on the caption's row.
        for (QLineEdit* field : caption->parentWidget()->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly))
            if (field->geometry().center().y() == caption->geometry().center().y())
                shown = field->text();
    }
    // The field shows the bare number, without the "v" and "ALPHA" of the title: "0.4" where the
    // title has "v0.4 ALPHA".
    EXPECT_EQ(shown, QString::fromLatin1(tsln::kAppVersion));
    link->close();
}

TEST_F(MainWindowGlWidgetTest, DocksStartInTheirFirstArrangementWhenNoLayoutApplies)
{
    showFirstArrangement();
    // One row for each dock. `area`, `open` and `visibleTab` are checked right after the start;
    // `tabs` is checked only once the closed docks have been opened, since they join their groups
    // then.
    struct Expected
    {
        const char* title;
        Qt::DockWidgetArea area;
        QStringList tabs; // the other docks of its tab group
        bool open;
        // Differs from `open` for a dock behind another tab: Texture Set Settings is open, yet
        // nothing of it can be seen.
        bool visibleTab;
    };
    const std::vector<Expected> table = {
        {"Layers", Qt::RightDockWidgetArea, {}, true, true},
        {"Properties", Qt::RightDockWidgetArea, {"UV View", "Stroke Feel", "Light / Environment"}, true, true},
        {"Texture Sets", Qt::RightDockWidgetArea, {"Texture Set Settings"}, true, true},
        {"Texture Set Settings", Qt::RightDockWidgetArea, {"Texture Sets"}, true, false},
        {"Shelf", Qt::BottomDockWidgetArea, {"Dev Console"}, false, false},
        {"Dev Console", Qt::BottomDockWidgetArea, {"Shelf"}, false, false},
        {"UV View", Qt::RightDockWidgetArea, {"Properties", "Stroke Feel", "Light / Environment"}, false, false},
        {"Stroke Feel", Qt::RightDockWidgetArea, {"Properties", "UV View", "Light / Environment"}, false, false},
        {"Light / Environment", Qt::RightDockWidgetArea, {"Properties", "UV View", "Stroke Feel"}, false, false},
    };
    // Stops the test when a dock is added or removed without a row here, so that no dock goes
    // unchecked.
    ASSERT_EQ(windowProbe(window).docks()->docks().size(), static_cast<qsizetype>(table.size()));
    for (const Expected& row : table) {
        SCOPED_TRACE(row.title);
        QDockWidget* d = dock(row.title);
        ASSERT_NE(d, nullptr);
        // Qt recognises docks in a saved main window state by object name, so changing one would
        // keep older arrangements from finding that dock.
        EXPECT_EQ(d->objectName(), QString::fromUtf8(row.title));
        EXPECT_EQ(window->dockWidgetArea(d), row.area);
        EXPECT_EQ(!d->isHidden(), row.open);
        // A dock covered by another tab isn't hidden in Qt's sense, but its visible region is
        // empty.
        EXPECT_EQ(!d->visibleRegion().isEmpty(), row.visibleTab);
        EXPECT_TRUE(d->features().testFlag(QDockWidget::DockWidgetClosable));
        EXPECT_TRUE(d->features().testFlag(QDockWidget::DockWidgetFloatable));
        // No close or float buttons: a plain caption stands in for the title bar.
        EXPECT_NE(qobject_cast<QLabel*>(d->titleBarWidget()), nullptr);
    }
    // Properties above Layers, Texture Sets right of Properties, all right of the viewport.
    const QRect viewport = windowProbe(window).docks()->centralWidget()->geometry();
    const QRect layers = dock("Layers")->geometry();
    const QRect properties = dock("Properties")->geometry();
    const QRect sets = dock("Texture Sets")->geometry();
    // `bottom()` and `right()` of a `QRect` name the last pixel inside it, so two docks that touch
    // still satisfy these comparisons.
    EXPECT_LE(properties.bottom(), layers.top());
    EXPECT_GE(sets.left(), properties.right());
    EXPECT_LE(sets.bottom(), layers.top());
    EXPECT_GE(properties.left(), viewport.right());
    // With no saved arrangement the viewport and the docks right of it share the width 780 to 220.
    // The shelf widens its column to its alphas once it has listed them, after the share is given,
    // and the two give up that width about in proportion.
    EXPECT_NEAR(layers.width() / double(layers.width() + viewport.width()), 0.22, 0.02);
    // Opened, the closed docks join the tab groups the arrangement gave them.
    for (QDockWidget* d : windowProbe(window).workspaces().docksClosedAtStart())
        d->toggleViewAction()->trigger();
    // Lets the window lay out the docks just opened before their tab groups are read.
    QCoreApplication::processEvents();
    for (const Expected& row : table) {
        SCOPED_TRACE(row.title);
        QStringList tabs = titlesOf(window->tabifiedDockWidgets(dock(row.title)));
        // `tabifiedDockWidgets` leaves out the dock it is asked about, as the rows do. The order
        // of tabs isn't part of the check, so both lists are sorted.
        tabs.sort();
        QStringList expectedTabs = row.tabs;
        expectedTabs.sort();
        EXPECT_EQ(tabs, expectedTabs);
        EXPECT_EQ(window->dockWidgetArea(dock(row.title)), row.area);
    }
    // By now these docks have been opened, yet the list must still name them: it records the start
    // and doesn't follow the current state.
    EXPECT_EQ(titlesOf(windowProbe(window).workspaces().docksClosedAtStart()),
              QStringList({"Shelf", "Dev Console", "UV View", "Stroke Feel", "Light / Environment"}));

    EXPECT_EQ(windowProbe(window).docks()->centralWidget()->objectName(), QStringLiteral("Viewport"));
}

TEST_F(MainWindowGlWidgetTest, TheGuideSaysWhichDocksAreOpenAtFirstAndWhereTheLinkPathIs)
{
    const QString guide = userGuidePage();
    ASSERT_FALSE(guide.isEmpty());
    // "<b>Docks</b>: <em>A</em>, ... are open at first; <em>B</em>, ... open from the Window menu".
    const QRegularExpressionMatch docks = QRegularExpression(
        QStringLiteral(R"(<b>Docks</b>:(.*?)are\s+open\s+at\s+first;(.*?)open\s+from\s+the)"),
        QRegularExpression::DotMatchesEverythingOption).match(guide);
    // The sentence may be wrapped anywhere in the page, hence `\s+` between the words and a dot
    // that also matches line breaks. The lazy groups end at the first "are open at first;" and the
    // first "open from the", so names further down the page aren't picked up.
    ASSERT_TRUE(docks.hasMatch());
    const QStringList open = emphasised(docks.captured(1));
    const QStringList closed = emphasised(docks.captured(2));

    showWindow();
    for (QDockWidget* d : windowProbe(window).docks()->docks()) {
        const QString title = d->windowTitle();
        SCOPED_TRACE(title.toStdString());
        // Comparing the two answers for inequality demands exactly one of them: a dock missing
        // from both lists fails just as one named in both does.
        ASSERT_NE(open.contains(title), closed.contains(title)) << "the guide names the dock once";
        EXPECT_EQ(open.contains(title), !d->isHidden()) << "open at first: " << open.join(", ").toStdString();
    }

    // "shown as <em>Path:</em> on the Tessalink window's <em>Tab</em> tab".
    const QRegularExpressionMatch path =
        QRegularExpression(QStringLiteral(R"(<em>Path:</em>\s+on\s+the\s+Tessalink\s+window's\s+<em>([^<]+)</em>\s+tab)"))
            .match(guide);
    ASSERT_TRUE(path.hasMatch());
    QMenu* linkMenu = window->menuBar()->findChild<QMenu*>(QStringLiteral("linkMenu"));
    ASSERT_TRUE(linkMenu);
    // Opens the window through its menu entry, the way a reader of the guide would, and not by
    // calling the slot.
    for (QAction* action : linkMenu->actions()) {
        if (action->text() == QStringLiteral("Tessalink…"))
            action->trigger();
    }
    tsln::link::TessalinkWindow* linkWindow = window->tessalinkWindow();
    ASSERT_TRUE(linkWindow);
    QTabWidget* tabs = linkWindow->widgets().tabs;
    QString tabOfPath;
    for (const QLabel* label : linkWindow->findChildren<QLabel*>()) {
        if (label->text() != QStringLiteral("Path:"))
            continue;
        // The label may lie at any depth inside a page, so the tab is found by asking which page
        // is an ancestor of it. If no page holds the label, `tabOfPath` stays empty and can't
        // equal the guide's name, which has at least one character.
        for (int t = 0; t < tabs->count(); ++t) {
            if (tabs->widget(t)->isAncestorOf(label))
                tabOfPath = tabs->tabText(t);
        }
    }
    EXPECT_EQ(tabOfPath, path.captured(1));
}

TEST_F(MainWindowGlWidgetTest, WindowMenuListsTheDocksSortedAndOpensAndClosesThem)
{
    showWindow();
    QMenu* menu = windowProbe(window).windowMenuWidget();
    ASSERT_NE(menu, nullptr);
    QStringList titles;
    for (QAction* action : menu->actions())
        titles.append(action->isSeparator() ? QStringLiteral("—") : action->text());
    EXPECT_EQ(titles, QStringList({"Dev Console", "Layers", "Light / Environment", "Properties", "Shelf", "Stroke Feel",
                                   "Texture Set Settings", "Texture Sets", "UV View", "—",
                                   "Reset Layout (restart required)"}));
    // The first nine entries are the docks; the separator and the reset entry after them can't be
    // checked on and off.
    for (QAction* action : menu->actions().mid(0, 9)) {
        SCOPED_TRACE(action->text().toStdString());
        EXPECT_TRUE(action->isCheckable());
        EXPECT_EQ(action->isChecked(), !windowProbe(window).docks()->findDock(action->text())->isHidden());
    }

    // A closed dock opens where the layout had it, and closes again.
    QAction* console = menu->actions().at(0);
    // The action at index 0 belongs to this dock only because the menu is sorted, as compared
    // above.
    QDockWidget* consoleDock = dock("Dev Console");
    console->trigger();
    QCoreApplication::processEvents();
    EXPECT_FALSE(consoleDock->isHidden());
    EXPECT_TRUE(console->isChecked());
    EXPECT_EQ(window->dockWidgetArea(consoleDock), Qt::BottomDockWidgetArea);
    console->trigger();
    EXPECT_TRUE(consoleDock->isHidden());
    EXPECT_FALSE(console->isChecked());
}

TEST_F(MainWindowGlWidgetTest, ASavedArrangementComesBackInANewWindow)
{
    showWindow();
    // Changes the start in both directions, opening a closed dock and closing an open one, so a
    // restore that did nothing would be noticed.
    dock("Dev Console")->toggleViewAction()->trigger();
    dock("Layers")->toggleViewAction()->trigger();
    QCoreApplication::processEvents();
    // The number is the version of the arrangement's format. The same number has to be given when
    // restoring, as the refusal of version 2 below shows.
    const QByteArray state = windowProbe(window).docks()->saveState(3);
    ASSERT_FALSE(state.isEmpty());
    // A description of the docks as text, which can be compared between two windows where pointers
    // could not.
    const std::string arranged = tsln::test::dockArrangement(*window);

    showWindow();
    // Both the wrong version and unreadable bytes must be refused, and the check of Layers after
    // them shows that a refused restore leaves the docks as they were.
    EXPECT_FALSE(windowProbe(window).docks()->restoreState(state, 2));
    EXPECT_FALSE(windowProbe(window).docks()->restoreState(QByteArray("not an arrangement"), 3));
    EXPECT_FALSE(dock("Layers")->isHidden());
    ASSERT_TRUE(windowProbe(window).docks()->restoreState(state, 3));
    QCoreApplication::processEvents();
    EXPECT_TRUE(dock("Layers")->isHidden());
    EXPECT_FALSE(dock("Dev Console")->isHidden());
    EXPECT_EQ(tsln::test::dockArrangement(*window), arranged);
    // The action behind the menu entry must follow a restore too, not just a click on it.
    EXPECT_FALSE(windowProbe(window).docks()->toggleAction(dock("Layers"))->isChecked());
}

TEST_F(MainWindowGlWidgetTest, MiddleClickOnATabClosesItsDock)
{
    // In this arrangement Texture Set Settings is a tab behind Texture Sets, which gives the test
    // a tab to close without opening anything first.
    showFirstArrangement();
    // The shown tab bar holding the tab `title`, with that tab's index.
    auto tabOf = [this](const QString& title) -> std::pair<QTabBar*, int> {
        // A main window holds the tab bars of its docks as direct children, so the search leaves
        // out tab bars inside the docks' own contents. Bars that aren't shown are skipped as well,
        // since they can't be clicked.
        for (QTabBar* bar : window->findChildren<QTabBar*>(Qt::FindDirectChildrenOnly)) {
            for (int i = 0; i < bar->count(); ++i) {
                if (bar->isVisible() && bar->tabText(i) == title)
                    return {bar, i};
            }
        }
        // Callers must check the pointer before they use the index.
        return {nullptr, -1};
    };
    QDockWidget* sets = dock("Texture Sets");
    const auto [tabs, index] = tabOf(QStringLiteral("Texture Set Settings"));
    ASSERT_NE(tabs, nullptr);
    // The click position is in the tab bar's own coordinates, which is what `tabRect` returns.
    QTest::mouseClick(tabs, Qt::MiddleButton, Qt::NoModifier, tabs->tabRect(index).center());
    EXPECT_TRUE(dock("Texture Set Settings")->isHidden());
    EXPECT_FALSE(sets->isHidden());
    // A left click only chooses the tab.
    QDockWidget* properties = dock("Properties");
    // Properties has no visible partner at first. Showing and raising UV View puts another tab in
    // front, so the left click has something to change.
    dock("UV View")->show();
    dock("UV View")->raise();
    QCoreApplication::processEvents();
    const auto [group, propertiesTab] = tabOf(QStringLiteral("Properties"));
    ASSERT_NE(group, nullptr);
    // If Properties were already the current tab, the click below would prove nothing.
    ASSERT_NE(group->currentIndex(), propertiesTab);
    QTest::mouseClick(group, Qt::LeftButton, Qt::NoModifier, group->tabRect(propertiesTab).center());
    EXPECT_EQ(group->currentIndex(), propertiesTab);
    EXPECT_FALSE(properties->isHidden());
    EXPECT_FALSE(dock("UV View")->isHidden());
}

TEST_F(MainWindowGlWidgetTest, ToolbarToggles)
{
    showWindow();
    tsln::Project* project = windowProbe(window).currentProject();
    windowProbe(window).symmetryToggle()->trigger();
    EXPECT_TRUE(project->symmetry.enabled);
    // Symmetry is switched without an undo step, so undo goes on to act on the last real edit.
    EXPECT_TRUE(project->undoStack.undoCommands.empty());
    windowProbe(window).symmetryToggle()->trigger();
    EXPECT_FALSE(project->symmetry.enabled);

    QAction* projection = windowProbe(window).projectionToggle();
    // Icons can't be compared directly, so each is drawn at 16 by 16 and the images are compared.
    const QImage perspective = projection->icon().pixmap(16, 16).toImage();
    projection->trigger();
    // The tool tip names the present state first and then what a click does, so both halves change
    // with each toggle.
    EXPECT_EQ(projection->toolTip(), QStringLiteral("Orthographic — click for perspective"));
    EXPECT_NE(projection->icon().pixmap(16, 16).toImage(), perspective);
    projection->trigger();
    EXPECT_EQ(projection->toolTip(), QStringLiteral("Perspective — click for orthographic"));
    EXPECT_EQ(projection->icon().pixmap(16, 16).toImage(), perspective);

    // The stencil switch turns the view's stencil on and off, and follows it.
    QAction* stencil = windowProbe(window).stencilToggle();
    EXPECT_TRUE(stencil->isEnabled());
    EXPECT_FALSE(stencil->isChecked());
    stencil->trigger();
    EXPECT_TRUE(windowProbe(window).view3d()->stencilEnabled());
    // Changes the view and not the switch, to test the other direction of the link.
    windowProbe(window).view3d()->setStencilEnabled(false);
    EXPECT_FALSE(stencil->isChecked());

    auto* bar = window->findChild<QToolBar*>(QStringLiteral("mainToolbar"));
    QAction* uv = nullptr;
    for (QAction* action : bar->actions())
        uv = action->text() == QStringLiteral("UV") ? action : uv;
    ASSERT_NE(uv, nullptr);
    uv->trigger();
    EXPECT_TRUE(uv->isChecked());
}

TEST_F(MainWindowGlWidgetTest, SavedGeometryIsRestoredAndUnreadableGeometryFallsBack)
{
    {
        MainWindow sized;
        sized.resize(1000, 700);
        sized.show();
        // The geometry is saved only after the window is on screen, so that it describes a window
        // really shown at this size.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sized));
        tsln::test::SettingsSandbox::setValue(QStringLiteral("ui/windowGeometry"), sized.saveGeometry());
    }
    {
        // The saved size, widened only as far as the docks' controls need to show whole.
        MainWindow restored;
        // The window is never shown here, so the saved size must have been applied by the
        // constructor. If the controls needed 1100 pixels, the width would be 1100; if they needed
        // 900, it would stay 1000.
        EXPECT_EQ(restored.size(), QSize(std::max(1000, restored.minimumSizeHint().width()), 700));
    }
    // `restoreGeometry` refuses bytes that it didn't write, and the window must then take its
    // default size.
    tsln::test::SettingsSandbox::setValue(QStringLiteral("ui/windowGeometry"), QByteArray("not a geometry"));
    EXPECT_EQ(MainWindow().size(), QSize(1480, 900));
}

TEST_F(MainWindowGlWidgetTest, TextureSetVisibilityToggleIsOneUndoStep)
{
    // Built but not shown: the handler and the project are all this test needs.
    window = std::make_unique<MainWindow>();
    tsln::Project* project = windowProbe(window).currentProject();
    project->textureSets.push_back(tsln::TextureSet::makeDefault("first", 8));
    project->textureSets.push_back(tsln::TextureSet::makeDefault("second", 8));
    // Taken from the size and not assumed to be 1, because the new project may hold sets of its
    // own before these two.
    const int last = static_cast<int>(project->textureSets.size()) - 1;
    // The two nearest indexes outside the valid range of 0 to `last`. Neither may touch a set or
    // leave an undo step.
    for (int outside : {-1, last + 1})
        windowProbe(window).onSetVisibilityToggleRequested(outside);
    EXPECT_TRUE(project->undoStack.undoCommands.empty());

    windowProbe(window).onSetVisibilityToggleRequested(last);
    EXPECT_FALSE(project->textureSets[last].visible);
    EXPECT_TRUE(project->textureSets[0].visible);
    ASSERT_EQ(project->undoStack.undoCommands.size(), 1u);
    EXPECT_EQ(project->undoStack.undoText(), QByteArray("Toggle Texture Set Visibility"));
    project->undoStack.undo();
    EXPECT_TRUE(project->textureSets[last].visible);
    project->undoStack.redo();
    EXPECT_FALSE(project->textureSets[last].visible);
}

TEST_F(MainWindowGlWidgetTest, ToolKeysReachTheViewportFromADockButNotFromAField)
{
    showWindow();
    tsln::Viewport3D* viewport = windowProbe(window).view3d();
    ASSERT_NE(viewport, nullptr);
    QDockWidget* console = dock("Dev Console");
    // A widget in a closed dock can't take the keyboard focus, so the dock is opened first and
    // kept inside the window.
    console->toggleViewAction()->trigger();
    console->setFloating(false);
    // `QApplication::focusWidget()` answers only for the active window; without this the focus
    // checks below would fail.
    QApplication::setActiveWindow(window.get());
    QCoreApplication::processEvents();
    tsln::test::PressCounter atViewport;
    viewport->installEventFilter(&atViewport);

    auto* clear = windowProbe(window).console()->findChild<QToolButton*>();
    auto* text = windowProbe(window).console()->findChild<QPlainTextEdit*>();
    struct Row
    {
        QWidget* focus;
        int key;
        Qt::KeyboardModifiers modifiers;
        int reachesViewport;
    };
    // B and the closing bracket are passed on to the view, the bracket even with the keypad
    // modifier. G is not passed on, nor is E with Ctrl, and a B typed in the text area stays
    // there.
    for (const Row& row : {Row{clear, Qt::Key_B, Qt::NoModifier, 1}, Row{clear, Qt::Key_BracketRight, Qt::KeypadModifier, 1},
                           Row{clear, Qt::Key_G, Qt::NoModifier, 0}, Row{clear, Qt::Key_E, Qt::ControlModifier, 0},
                           Row{text, Qt::Key_B, Qt::NoModifier, 0}}) {
        SCOPED_TRACE(testing::Message() << row.focus->metaObject()->className() << " " << row.key);
        row.focus->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), row.focus);
        // Set back for each row, so a count is that of one key press and not a running total.
        atViewport.presses = 0;
        QKeyEvent press(QEvent::KeyPress, row.key, row.modifiers);
        // `sendEvent` returns only after the event has been handled, including any forwarding done
        // on the way, so the count can be read at once.
        QApplication::sendEvent(row.focus, &press);
        EXPECT_EQ(atViewport.presses, row.reachesViewport);
    }
}

TEST_F(MainWindowGlWidgetTest, ViewModeTabsAndProjectionToggleDriveTheViewport)
{
    showWindow();
    tsln::Viewport3D* viewport = windowProbe(window).view3d();
    // Goes through the tab control, so the connection from the tabs to the view is tested along
    // with the mode itself.
    windowProbe(window).viewModeTabs()->selectMode(1);
    EXPECT_EQ(viewport->viewMode(), 1);
    windowProbe(window).projectionToggle()->trigger();
    EXPECT_TRUE(viewport->cameraOrthographic());
    windowProbe(window).projectionToggle()->trigger();
    EXPECT_FALSE(viewport->cameraOrthographic());
}

// The frame-rate readout is a label below the view, not drawn in it: a readout whose text changes
// (and with it the label's width) draws no frame of the view.
TEST_F(MainWindowGlWidgetTest, AFrameRateReadoutDrawsNoFrameOfTheView)
{
    showWindow();
    tsln::Viewport3D* viewport = windowProbe(window).view3d();
    // The timer would otherwise add readouts of its own between the ones made by hand.
    windowProbe(window).frameRateTimer()->stop();
    QLabel* label = windowProbe(window).frameRateLabel();
    // Until the view stops drawing (the first frames, the session's first work).
    std::uint32_t before = viewport->frameCounter();
    // Compares the counter over intervals of 200 ms and stops at the first one without a new
    // frame. At most 50 rounds are made, about ten seconds.
    for (int i = 0; i < 50; ++i) {
        QTest::qWait(200);
        const std::uint32_t now = viewport->frameCounter();
        if (now == before)
            break;
        before = now;
    }
    int changes = 0;
    for (int i = 0; i < 4; ++i) {
        // Puts in texts of clearly different widths by turns, so the readout that replaces them
        // also changes the label's size, which is the case that could cause the view to be drawn.
        label->setText(i % 2 == 0 ? QStringLiteral("— fps · — ms") : QStringLiteral("1234.5 fps · 1234.56 ms"));
        const QString shown = label->text();
        windowProbe(window).updateFps();
        changes += label->text() != shown ? 1 : 0;
        // Gives a paint that the readout may have requested the time to happen, so that the
        // counter would show it.
        QTest::qWait(100);
    }
    EXPECT_EQ(changes, 4) << "the readouts did not change the label";
    EXPECT_EQ(viewport->frameCounter(), before) << "a readout drew a frame of the view";
}

TEST_F(MainWindowGlWidgetTest, FrameRateReadoutCountsThePaintsSinceTheLastReadout)
{
    showWindow();
    tsln::Viewport3D* viewport = windowProbe(window).view3d();
    EXPECT_TRUE(windowProbe(window).frameRateTimer()->isActive());
    EXPECT_EQ(windowProbe(window).frameRateTimer()->interval(), 500);
    // Readouts by hand only, at known moments.
    windowProbe(window).frameRateTimer()->stop();
    // Paints happen only while events are processed, so the counter read right next to a readout
    // is the one the readout sees.
    QElapsedTimer outer;
    // Started before the first readout, while `inner` starts after it. At the second readout
    // `inner` is read before and `outer` after, so the time the window measured lies between the
    // two.
    outer.start();
    windowProbe(window).updateFps();
    const std::uint32_t before = viewport->frameCounter();
    QElapsedTimer inner;
    inner.start();
    for (int i = 0; i < 5; ++i) {
        // `update()` only asks for a paint and requests can be merged, so the frames are taken
        // from the counter and not assumed to be five.
        viewport->update();
        QTest::qWait(30);
    }
    // The counter is unsigned, so the difference stays right even if it wraps round between the
    // two readings.
    const int frames = static_cast<int>(viewport->frameCounter() - before);
    const double lowerMs = static_cast<double>(inner.elapsed());
    windowProbe(window).updateFps();
    const double upperMs = static_cast<double>(outer.elapsed());
    // Guards the divisions by `frames` below.
    ASSERT_GT(frames, 0);

    const QStringList parts = windowProbe(window).frameRateLabel()->text().split(QLatin1Char(' '));
    // A text such as "31.2 fps · 32.05 ms" splits at its spaces into five parts, with the numbers
    // at 0 and 3.
    ASSERT_EQ(parts.size(), 5) << windowProbe(window).frameRateLabel()->text().toStdString();
    const double fps = parts[0].toDouble();
    const double frameMs = parts[3].toDouble();
    // With 5 frames and bounds of 160 and 162 ms, the rate must lie between 30.86 and 31.25 and
    // the frame time between 32.0 and 32.4. The margins of 0.05 and 0.005 are half of the last
    // digit shown, to allow for rounding.
    EXPECT_GE(fps, 1000.0 * frames / upperMs - 0.05);
    EXPECT_LE(fps, 1000.0 * frames / lowerMs + 0.05);
    EXPECT_GE(frameMs, lowerMs / frames - 0.005);
    EXPECT_LE(frameMs, upperMs / frames + 0.005);
}

// The viewport's selection and smoothing notices reach the status bar through the window's wiring:
// Select › All and Deselect typed with the view focused, and Shift+wheel over the view.
TEST_F(MainWindowGlWidgetTest, SelectionAndReadoutNoticesInTheStatusBar)
{
    showWindow();
    tsln::Project* project = windowProbe(window).currentProject();
    const std::shared_ptr<tsln::Mesh> cube = tsln::test::makeTwoMaterialCube();
    project->rebuildTextureSetsFromMesh(*cube, 16);
    tsln::Viewport3D* view = windowProbe(window).view3d();
    // Called after the texture sets are rebuilt, so that the window connects to the project as it
    // now stands.
    windowProbe(window).wireProject();
    view->setMesh(cube);
    // Drawing a frame sets up the view's OpenGL side, so the renderer exists from here on, as the
    // next line requires.
    view->grabFramebuffer();
    ASSERT_NE(view->session().renderer(), nullptr);
    QApplication::setActiveWindow(window.get());
    view->setFocus();
    QStatusBar* bar = window->statusBar();

    // The key goes to the native window and not straight to the view, so it passes through the
    // shortcut handling that a typed key would meet.
    QTest::keyClick(window->windowHandle(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(bar->currentMessage(), QStringLiteral("Selection active — painting is constrained (Select ▸ Deselect / Ctrl+D)"));
    // Long enough to outlast a brief notice, such as one of two seconds.
    QTest::qWait(2300);
    // A lasting state: no time-out.
    EXPECT_FALSE(bar->currentMessage().isEmpty());

    const QPoint centre = view->rect().center();
    // An angle of 120 is one notch of an ordinary mouse wheel.
    QWheelEvent wheel(centre, view->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ShiftModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
    EXPECT_TRUE(bar->currentMessage().startsWith(QStringLiteral("Smooth intensity: "))) << bar->currentMessage().toStdString();

    QTest::keyClick(window->windowHandle(), Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(bar->currentMessage(), QStringLiteral("Selection cleared."));
    // Unlike the notice for an active selection, this one has to vanish by itself; the wait ends
    // as soon as it does, or fails after five seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->currentMessage().isEmpty(); }, 5000));
}

// A press on a part of another texture set leaves the painting alone and says in the status bar, once,
// which set to pick; the drag that follows orbits as before.
TEST_F(MainWindowGlWidgetTest, APressOnAnotherSetsPartSaysSoOnceInTheStatusBar)
{
    showWindow();
    tsln::Project* project = windowProbe(window).currentProject();
    const std::shared_ptr<tsln::Mesh> cube = tsln::test::makeTwoMaterialCube();
    project->rebuildTextureSetsFromMesh(*cube, 16);
    // The cube's two materials give two sets, and the first is active. The press below needs a
    // part that belongs to the other one.
    ASSERT_EQ(project->textureSets.size(), 2u);
    ASSERT_EQ(project->activeTextureSetIndex, 0);
    tsln::Viewport3D* view = windowProbe(window).view3d();
    view->session().setProject(project);
    view->setMesh(cube);
    view->camera().target = QVector3D(0, 0, 0);
    view->camera().setYawPitch(0.0f, 0.0f); // the +Z face, of the second material
    // Draws once with the new mesh and camera, so the press meets the view in the state set up
    // above.
    view->grabFramebuffer();
    ASSERT_NE(view->session().renderer(), nullptr);
    QSignalSpy refusals(view, &tsln::Viewport3D::strokeRefused);

    const QPoint centre = view->rect().center();
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, centre);
    // Moves 4, 8, 12, 16 and 20 pixels to the right. The events are built by hand so that they
    // carry the held left button, which makes them a drag.
    for (int i = 1; i <= 5; ++i) {
        const QPointF at(centre + QPoint(4 * i, 0));
        QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &move);
    }
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, centre + QPoint(20, 0));
    // One refusal for the press and none for the five moves after it.
    EXPECT_EQ(refusals.size(), 1);
    EXPECT_EQ(window->statusBar()->currentMessage(),
              QStringLiteral("This part belongs to texture set '%1': pick it in Texture Sets to paint it")
                  .arg(QString::fromStdString(project->textureSets[1].name)));
    // The camera started at a yaw of exactly 0, so any other value shows that the drag turned it.
    EXPECT_NE(view->camera().yaw, 0.0f) << "the drag orbits";
    // Looks through both sets, since a stroke put on the active set by mistake would be as wrong
    // as one on the set under the pointer.
    for (const tsln::TextureSet& set : project->textureSets)
        set.layerStack.forEachLayerConst([](const tsln::Layer& layer, int) { EXPECT_TRUE(layer.strokes.empty()); },
                                         true);
    EXPECT_TRUE(project->undoStack.undoCommands.empty());
}

// The views and docks reach the document session while they are destroyed (the UV view leaves the
// renderer's listeners through the 3D view): the session goes after every one of them.
TEST_F(MainWindowGlWidgetTest, TheDocumentSessionOutlivesEveryViewAndDock)
{
    showWindow();
    // Held as a plain `QObject`, because only its `destroyed` signal is used.
    QObject* session = &windowProbe(window).view3d()->session();
    bool sessionGone = false;
    QStringList goneAfterIt;
    // The callbacks write to locals of this test, so the window has to be destroyed before the
    // test returns, as `window.reset()` does below.
    QObject::connect(session, &QObject::destroyed, [&sessionGone] { sessionGone = true; });
    QList<QWidget*> widgets{windowProbe(window).view3d(), windowProbe(window).docks()->centralWidget()};
    for (QDockWidget* dock : window->findChildren<QDockWidget*>())
        widgets.append(dock);
    for (QWidget* widget : widgets) {
        // The name is worked out now and captured by value: `destroyed` is sent from the `QObject`
        // destructor, when the widget's own class can no longer be asked.
        const QString name = widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                                            : widget->objectName();
        QObject::connect(widget, &QObject::destroyed, [&sessionGone, &goneAfterIt, name] {
            if (sessionGone)
                goneAfterIt.append(name);
        });
    }
    window.reset();
    // Without this the list below could be empty merely because the session was still alive.
    EXPECT_TRUE(sessionGone);
    EXPECT_TRUE(goneAfterIt.isEmpty()) << "destroyed after the session: " << goneAfterIt.join(u", ").toStdString();
}

// The project goes before the widgets that hold it; run under the sanitizer build, a widget that
// used it while being destroyed would be reported.
TEST_F(MainWindowGlWidgetTest, ClosingTheWindowWithAProjectWiredNeverReachesTheDestroyedProject)
{
    showWindow();
    tsln::Project* project = windowProbe(window).currentProject();
    project->textureSets.push_back(tsln::TextureSet::makeDefault("first", 8));
    windowProbe(window).view3d()->session().setProject(project);
    // The tabs read the new set through their document.
    emit project->notifier->channelStructureChanged(int(project->textureSets.size()) - 1);
    // Draws once with the project wired, so the widgets have really used it before the window
    // goes.
    windowProbe(window).view3d()->repaint();
    QCoreApplication::processEvents();
    window->close();
    // There is nothing to compare after this: the test passes if destroying the window, and the
    // events handled afterwards, run through without a fault.
    window.reset();
    QCoreApplication::processEvents();
}

// Needs no fixture, as the text comes from a static function and no window is built.
TEST(MainWindowFrameRateTest, FormatsFramesOverTheElapsedTime)
{
    struct Row
    {
        int frames;
        qint64 ms;
        const char* text;
    };
    // 30 frames in 500 ms are 60.0 per second at 500 / 30 = 16.67 ms each; 7 in 501 ms are 13.97,
    // shown as 14.0, at 71.57 ms. Zero frames must give 0.00 ms and not a division by zero.
    for (const Row& row : {Row{30, 500, "60.0 fps · 16.67 ms"}, Row{0, 500, "0.0 fps · 0.00 ms"},
                           Row{1, 3, "333.3 fps · 3.00 ms"}, Row{7, 501, "14.0 fps · 71.57 ms"}}) {
        EXPECT_EQ(MainWindow::frameRateText(row.frames, row.ms), QString::fromUtf8(row.text));
    }
}

TEST_F(MainWindowGlWidgetTest, TheUvViewDockShowsTheUvViewOfTheCentralViewport)
{
    showWindow();
    tsln::UvViewport2D* uv = windowProbe(window).uvView();
    ASSERT_NE(uv, nullptr);
    EXPECT_EQ(dock("UV View")->widget(), uv);
    tsln::UvViewDocument* document = uv->document();
    ASSERT_NE(document, nullptr);
    // Compares addresses: the UV view must use the very tool context of the 3D view, not a copy
    // with equal contents.
    EXPECT_EQ(document->viewTools(), &windowProbe(window).view3d()->toolContext());
    EXPECT_EQ(document->project(), windowProbe(window).currentProject());
    // A replaced project reaches the view with the next wiring.
    const tsln::Project* before = windowProbe(window).currentProject();
    windowProbe(window).files().onCloseProject();
    // The old pointer is only compared and never followed, as the project behind it may be gone.
    ASSERT_NE(windowProbe(window).currentProject(), before);
    // Asked of the same document as before, so the view keeps its document and only the project in
    // it is exchanged.
    EXPECT_EQ(document->project(), windowProbe(window).currentProject());
    EXPECT_EQ(document->viewTools(), &windowProbe(window).view3d()->toolContext());
}

} // namespace
