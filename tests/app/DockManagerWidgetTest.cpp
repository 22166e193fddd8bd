/*
 * Checks how the dock manager saves, restores and refuses arrangements of a real main window. A
 * state is saved from one window and restored into another under the same version number, 3, and
 * the two are compared through a text of their arrangement and through Qt's own saved state. The
 * rule behind the refusal tests is all or nothing: a state or builtin layout that cannot be
 * applied returns false and leaves the window as it was.
 */
#include "AppTestSupport.h"

#include "app/DockManager.h"
#include "app/WorkspaceLayouts.h"

#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <memory>

namespace {

using tsln::DockManager;

// A builtin layout is refused when a dock it needs is missing, so these titles have to cover the
// default layout's docks. The refusal test also compares the number of docks with this list.
const QStringList kTitles = {"Texture Sets", "Texture Set Settings", "Layers", "Properties", "Shelf",
                             "Stroke Feel", "Light / Environment", "Dev Console", "UV View"};

// A main window with the nine docks of the application, holding plain labels, in the default layout.
struct DockedWindow
{
    DockedWindow()
    {
        window.resize(1000, 700);
        manager = new DockManager(&window);
        manager->setCentralWidget(new QLabel(QStringLiteral("centre")), QStringLiteral("Viewport"));
        // Every dock is first added on the right, only so that it exists; the layout applied next
        // puts each in its place.
        for (const QString& title : kTitles)
            manager->addDock(manager->createDock(title, new QLabel(title)), DockManager::Placement::Right);
        EXPECT_TRUE(tsln::applyBuiltinLayout(*manager, tsln::BuiltinLayout::Default));
        window.show();
    }

    std::string arrangement() const { return tsln::test::dockArrangement(window); }

    QMainWindow window;
    DockManager* manager = nullptr;
};

TEST(DockManagerWidgetTest, DamagedOrForeignStatesAreRefusedAndChangeNothing)
{
    DockedWindow source;
    // Makes the source differ from the default layout the target starts in. Otherwise the final
    // comparison would hold even if restoring did nothing.
    source.manager->closeDock(source.manager->findDock(QStringLiteral("Layers")));
    const QByteArray state = source.manager->saveState(3);
    // The fixed offsets used below go up to 55, so the state has to be longer than that for the
    // cuts and flips to hit real bytes.
    ASSERT_GT(state.size(), 64);

    QMainWindow plain;
    for (const char* title : {"Foo", "Bar"}) {
        auto* dock = new QDockWidget(QString::fromUtf8(title), &plain);
        // Qt identifies docks in a saved state by their object name, so the foreign state needs
        // names to be a proper one.
        dock->setObjectName(QString::fromUtf8(title));
        plain.addDockWidget(Qt::LeftDockWidgetArea, dock);
    }

    struct Row
    {
        QString name;
        QByteArray bytes;
    };
    // The plain window's state carries the matching version 3, so it has to be refused for its
    // form or docks. The state saved as version 2 is sound and differs in the number alone.
    std::vector<Row> rows = {{"empty", {}},
                             {"plain main window with other docks", plain.saveState(3)},
                             {"another version", source.manager->saveState(2)},
                             {"trailing byte", state + QByteArray(1, '\0')}};
    for (qsizetype cut : {qsizetype(1), qsizetype(4), qsizetype(9), qsizetype(14), qsizetype(40), state.size() / 2,
                          state.size() - 1})
        rows.push_back({QStringLiteral("truncated to %1").arg(cut), state.left(cut)});
    // The magic, the format, the version, a corner, the digest, the window state's length and body.
    for (qsizetype at : {qsizetype(0), qsizetype(5), qsizetype(8), qsizetype(11), qsizetype(20), qsizetype(50),
                         qsizetype(55), state.size() / 2, state.size() - 1}) {
        QByteArray flipped = state;
        // Exclusive or with 0x10 turns over exactly one bit, so the byte is sure to change: 0x00
        // becomes 0x10 and 0x10 becomes 0x00.
        flipped[at] = char(flipped[at] ^ 0x10);
        rows.push_back({QStringLiteral("byte %1 flipped").arg(at), flipped});
    }
    // A fixed seed gives the same noise on each run, so a failing row can be repeated.
    QRandomGenerator random(47);
    for (int size : {16, 300, 5000}) {
        QByteArray noise(size, '\0');
        for (char& c : noise)
            c = char(random.bounded(256));
        rows.push_back({QStringLiteral("%1 random bytes").arg(size), noise});
        // Random bytes behind a valid beginning.
        rows.push_back({QStringLiteral("header and %1 random bytes").arg(size), state.left(14) + noise});
    }

    DockedWindow target;
    const std::string before = target.arrangement();
    const QByteArray windowBefore = target.window.saveState();
    // All rows go to the same target and are compared with the state from before the first one, so
    // small changes cannot add up unnoticed.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        EXPECT_FALSE(target.manager->restoreState(row.bytes, 3));
        EXPECT_EQ(target.arrangement(), before);
        EXPECT_EQ(target.window.saveState(), windowBefore);
    }
    EXPECT_EQ(target.manager->docks().size(), kTitles.size());

    // The undamaged state still applies.
    ASSERT_TRUE(target.manager->restoreState(state, 3));
    EXPECT_EQ(target.arrangement(), source.arrangement());
}

TEST(DockManagerWidgetTest, AStateKeepsWhichAreaOwnsTheBottomCorners)
{
    DockedWindow source;
    source.manager->setBottomSpansWindow(false);
    const QByteArray narrow = source.manager->saveState(3);
    source.manager->setBottomSpansWindow(true);
    const QByteArray wide = source.manager->saveState(3);

    // One target takes both states in turn, so the second restore also has to undo the corners set
    // by the first.
    DockedWindow target;
    ASSERT_TRUE(target.manager->restoreState(narrow, 3));
    EXPECT_EQ(target.window.corner(Qt::BottomLeftCorner), Qt::LeftDockWidgetArea);
    EXPECT_EQ(target.window.corner(Qt::BottomRightCorner), Qt::RightDockWidgetArea);
    ASSERT_TRUE(target.manager->restoreState(wide, 3));
    EXPECT_EQ(target.window.corner(Qt::BottomLeftCorner), Qt::BottomDockWidgetArea);
    EXPECT_EQ(target.window.corner(Qt::BottomRightCorner), Qt::BottomDockWidgetArea);
    // The setting concerns the bottom corners; the top left one stays with the top area, Qt's
    // default.
    EXPECT_EQ(target.window.corner(Qt::TopLeftCorner), Qt::TopDockWidgetArea);
}

TEST(DockManagerWidgetTest, BuiltinLayoutIsRefusedWithoutChangeWhenADockIsMissing)
{
    QMainWindow window;
    DockManager manager(&window);
    manager.setCentralWidget(new QLabel(QStringLiteral("centre")), QStringLiteral("Viewport"));
    // Layers is the single dock here, so each of the four layouts lacks docks it needs. It must
    // stay on the left and visible, where it was put.
    QDockWidget* layers = manager.createDock(QStringLiteral("Layers"), new QLabel);
    manager.addDock(layers, DockManager::Placement::Left);
    window.show();
    for (tsln::BuiltinLayout layout : {tsln::BuiltinLayout::Default, tsln::BuiltinLayout::SideColumns,
                                       tsln::BuiltinLayout::RightStack, tsln::BuiltinLayout::BottomShelf})
        EXPECT_FALSE(tsln::applyBuiltinLayout(manager, layout));
    EXPECT_EQ(window.dockWidgetArea(layers), Qt::LeftDockWidgetArea);
    EXPECT_FALSE(layers->isHidden());
}

} // namespace
