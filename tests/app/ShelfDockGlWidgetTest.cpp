// The shelf dock in the window: opened from the Window menu by clicks, following New and Close,
// a Close followed by a tab switch and a refresh reaching nothing freed, and a fill-layer tile
// dragged onto the Layers dock.
#include "AppTestSupport.h"
#include "ProjectSessionFixtures.h"
#include "WindowPaintFixtures.h"

#include "app/DockManager.h"
#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "model/DragPayloads.h"
#include "model/Project.h"
#include "panels/LayersPanel.h"
#include "panels/kit/WindowContext.h"
#include "session/DocumentSession.h"
#include "shelf/ui/SelectableTile.h"
#include "shelf/ui/ShelfPanel.h"
#include "viewport/Viewport3D.h"

#include <QDockWidget>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace tsln;

namespace {

class ShelfDockGlWidgetTest : public test::PaintingWindowTest
{
protected:
    ShelfDockGlWidgetTest() : PaintingWindowTest(10000) {}

    void clickAction(QWidget* host, const QRect& geometry)
    {
        QTest::mouseClick(host, Qt::LeftButton, Qt::NoModifier, geometry.center());
        QCoreApplication::processEvents();
    }

    QImage composite(int channel) { return windowProbe(window).view3d()->session().readbacks.readChannelComposite(0, channel); }
};

TEST_F(ShelfDockGlWidgetTest, WindowShelfOpensTheShelfWhichFollowsNewAndClose)
{
    test::SettingsSandbox::setValue(QStringLiteral("library/path"), path("library"));
    ShelfPanel* shelf = windowProbe(window).shelf();
    ASSERT_NE(shelf, nullptr);
    shelf->libraryChanged();
    EXPECT_EQ(shelf->project(), windowProbe(window).currentProject());
    EXPECT_EQ(shelf->context().session(), &windowProbe(window).view3d()->session());

    // Window › Shelf by clicks.
    QDockWidget* dock = windowProbe(window).docks()->findDock(QStringLiteral("Shelf"));
    ASSERT_NE(dock, nullptr);
    if (!dock->isHidden())
        windowProbe(window).docks()->toggleAction(dock)->trigger(); // the fixture's workspace may show it
    ASSERT_TRUE(dock->isHidden());
    EXPECT_EQ(dock->widget(), shelf);
    QMenu* menu = windowProbe(window).windowMenuWidget();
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
    EXPECT_EQ(shelf->tabs()->tabText(0), QStringLiteral("Alphas"));
    EXPECT_EQ(shelf->tabs()->tabText(1), QStringLiteral("Fill Layers"));

    // New hands the shelf the new project; Close the default one.
    const QString mesh = path("crate.obj");
    ASSERT_TRUE(test::writeBytes(mesh, test::quadObj({"wood"})));
    test::newProjectThroughDialog(*window, mesh);
    ASSERT_TRUE(drained());
    EXPECT_EQ(shelf->project(), windowProbe(window).currentProject());
    {
        test::ModalAnswers answers(window.get());
        answers.expect<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Discard)->click(); });
        windowProbe(window).files().onCloseProject();
    }
    ASSERT_TRUE(drained());
    EXPECT_EQ(shelf->project(), windowProbe(window).currentProject());

    // After Close, a tab switch, a refresh and a tile click reach nothing freed.
    shelf->tabs()->setCurrentIndex(1); // Fill Layers
    shelf->refresh();
    windowProbe(window).refreshAllPanels();
    SelectableTile* tile = shelf->tabs()->currentWidget()->findChild<SelectableTile*>();
    ASSERT_NE(tile, nullptr);
    QTest::mouseClick(tile, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_TRUE(tile->isSelected());
}

// The tile's drag is started by mouse events on the tile; the drag runner hands its data to the
// Layers dock as the drop events a drag over it would bring.
TEST_F(ShelfDockGlWidgetTest, ThePreLitTileDraggedOntoTheLayersDockAddsOneFillLayerStep)
{
    test::SettingsSandbox::setValue(QStringLiteral("library/path"), path("library"));
    ASSERT_TRUE(openQuad());
    ASSERT_TRUE(test::openDock(*window, "Shelf"));
    ASSERT_TRUE(test::openDock(*window, "Layers"));
    Project* project = windowProbe(window).currentProject();
    TextureSet& set = project->textureSets[0];
    const int channel = channelOf(ChannelKind::BaseColor);
    ASSERT_GE(channel, 0);
    ASSERT_TRUE(settle());
    const QImage before = composite(channel);
    ASSERT_FALSE(before.isNull());
    const size_t steps = project->undoStack.undoCommands.size();
    const size_t layers = set.layerStack.layers.size();

    ShelfPanel* shelf = windowProbe(window).shelf();
    shelf->tabs()->setCurrentIndex(1); // Fill Layers
    std::unique_ptr<QMimeData> carried;
    shelf->setDragRunner([&](QMimeData* data, const QPixmap&, const QPoint&) {
        carried.reset(data);
        return Qt::CopyAction;
    });
    SelectableTile* tile = shelf->tabs()->currentWidget()->findChild<SelectableTile*>();
    ASSERT_NE(tile, nullptr);
    test::dragOutOf(tile);
    ASSERT_TRUE(carried) << "no drag started from the tile";
    ASSERT_TRUE(carried->hasFormat(QLatin1String(kFillLayerMime)));

    // Over the middle of the Layers dock, delivered to the widget found there (a row or the panel).
    LayersPanel* layersPanel = windowProbe(window).layersPanelWidget();
    ASSERT_NE(layersPanel, nullptr);
    const QPoint over(layersPanel->width() / 2, layersPanel->height() / 2);
    QWidget* target = layersPanel->childAt(over);
    if (!target)
        target = layersPanel;
    const QPoint at = target->mapFrom(layersPanel, over);
    QDragEnterEvent enter(at, Qt::CopyAction, carried.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDragMoveEvent move(at, Qt::CopyAction, carried.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, carried.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    EXPECT_TRUE(drop.isAccepted());

    ASSERT_EQ(project->undoStack.undoCommands.size(), steps + 1);
    EXPECT_EQ(std::string(project->undoStack.undoCommands.back()->name()), "Add Fill Layer");
    ASSERT_EQ(set.layerStack.layers.size(), layers + 1);
    const Layer* added = set.layerStack.findLayer(set.layerStack.activeLayerId);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->kind, LayerKind::Fill);
    EXPECT_TRUE(added->prelit.has_value());
    ASSERT_TRUE(settle());
    EXPECT_NE(composite(channel), before) << "the pre-lit fill layer left the composite unchanged";

    // Edit › Undo takes the layer away and gives back the composite.
    windowProbe(window).undoMenuAction()->trigger();
    ASSERT_TRUE(settle());
    EXPECT_EQ(set.layerStack.layers.size(), layers);
    EXPECT_EQ(composite(channel), before);
}

} // namespace
