// The shelf dock in the window: opened from the Window menu by clicks, following New and Close,
// and a Close followed by a tab switch and a refresh reaching nothing freed.
#include "AppTestSupport.h"
#include "ProjectSessionFixtures.h"

#include "app/DockManager.h"
#include "app/MainWindow.h"
#include "shelf/ui/SelectableTile.h"
#include "shelf/ui/ShelfPanel.h"

#include <QDockWidget>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace tsln;

namespace {

class ShelfDockGlWidgetTest : public test::MainWindowFixture
{
protected:
    ShelfDockGlWidgetTest() : MainWindowFixture(10000) {}

    void clickAction(QWidget* host, const QRect& geometry)
    {
        QTest::mouseClick(host, Qt::LeftButton, Qt::NoModifier, geometry.center());
        QCoreApplication::processEvents();
    }
};

TEST_F(ShelfDockGlWidgetTest, WindowShelfOpensTheShelfWhichFollowsNewAndClose)
{
    test::SettingsSandbox::setValue(QStringLiteral("library/path"), path("library"));
    ShelfPanel* shelf = window->shelf();
    ASSERT_NE(shelf, nullptr);
    shelf->libraryChanged();
    EXPECT_EQ(shelf->project(), window->currentProject());
    EXPECT_EQ(shelf->viewport(), window->view3d());

    // Window › Shelf by clicks.
    QDockWidget* dock = window->docks()->findDock(QStringLiteral("Shelf"));
    ASSERT_NE(dock, nullptr);
    if (!dock->isHidden())
        window->docks()->toggleAction(dock)->trigger(); // the fixture's workspace may show it
    ASSERT_TRUE(dock->isHidden());
    EXPECT_EQ(dock->widget(), shelf);
    QMenu* menu = window->windowMenuWidget();
    clickAction(window->menuBar(), window->menuBar()->actionGeometry(menu->menuAction()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 2000));
    QAction* entry = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == QLatin1String("Shelf"))
            entry = a;
    ASSERT_NE(entry, nullptr);
    clickAction(menu, menu->actionGeometry(entry));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dock->isHidden(); }, 2000));
    EXPECT_TRUE(shelf->isVisible());
    for (QLabel* label : dock->findChildren<QLabel*>())
        EXPECT_NE(label->text(), QStringLiteral("Not available in this build yet."));
    EXPECT_EQ(shelf->tabs()->tabText(0), QStringLiteral("Fill Layers"));

    // New hands the shelf the new project; Close the default one.
    const QString mesh = path("crate.obj");
    ASSERT_TRUE(test::writeBytes(mesh, test::quadObj({"wood"})));
    test::newProjectThroughDialog(*window, mesh);
    ASSERT_TRUE(drained());
    EXPECT_EQ(shelf->project(), window->currentProject());
    {
        test::ModalAnswers answers(window.get());
        answers.expect<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Discard)->click(); });
        window->onCloseProject();
    }
    ASSERT_TRUE(drained());
    EXPECT_EQ(shelf->project(), window->currentProject());

    // After Close, a tab switch, a refresh and a tile click reach nothing freed.
    shelf->tabs()->setCurrentIndex(0);
    shelf->refresh();
    window->refreshAllPanels();
    SelectableTile* tile = shelf->findChild<SelectableTile*>();
    ASSERT_NE(tile, nullptr);
    QTest::mouseClick(tile, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_TRUE(tile->isSelected());
}

} // namespace
