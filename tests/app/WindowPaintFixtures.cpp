/*
 * Drives a shown main window with synthesized mouse and drag events and compares the images
 * painting leaves. Events go through QApplication::sendEvent, so each one has been handled when
 * the call returns. openQuad comes first in a painting test: channelOf and useBaseColour index
 * textureSets[0] unchecked, and strokeAcrossQuad sizes its brush by projecting world points
 * through the view's camera.
 */
#include "WindowPaintFixtures.h"

#include "ProjectSessionFixtures.h"

#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "model/Project.h"
#include "session/DocumentSession.h"
#include "shelf/ui/ShelfPanel.h"
#include "panels/LayersPanelFixtures.h"
#include "viewport/ScreenRays.h"
#include "viewport/Viewport3D.h"

#include <QDropEvent>
#include <QMouseEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <cstring>

namespace tsln::test {

void sendMouse(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers)
{
    QMouseEvent event(type, at, w->mapToGlobal(at), button, buttons, modifiers);
    QApplication::sendEvent(w, &event);
}

void dragOutOf(QWidget* w)
{
    const QPoint start(w->width() / 2, w->height() / 2);
    // With a start-drag distance of 10 the move ends 14 pixels right of the middle. That may lie
    // outside a narrow widget, which still gets the event because it is sent to it directly.
    const QPoint beyond = start + QPoint(QApplication::startDragDistance() + 4, 0);
    sendMouse(w, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    sendMouse(w, QEvent::MouseMove, beyond, Qt::NoButton, Qt::LeftButton);
    sendMouse(w, QEvent::MouseButtonRelease, beyond, Qt::LeftButton, Qt::NoButton);
}

ShelfPanel& openShelfTab(MainWindow& window, const std::function<QWidget*(ShelfPanel&)>& page)
{
    openDock(window, "Shelf");
    ShelfPanel& shelf = *windowProbe(window).shelf();
    QTabBar* bar = shelf.tabs()->tabBar();
    const int index = shelf.tabs()->indexOf(page(shelf));
    EXPECT_GE(index, 0);
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(index).center());
    EXPECT_EQ(shelf.tabs()->currentIndex(), index);
    return shelf;
}

bool dropOnto(QWidget* target, QPoint at, QMimeData* data, Qt::DropAction action)
{
    QDragEnterEvent enter(at, action, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // A refused enter ends the drag here, as Qt sends no move or drop to a widget that ignored it.
    // The answer to the move is not looked at.
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(at, action, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(at), action, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

bool sameTexels(const QImage& a, const QImage& b)
{
    // Two null images count as different, so a failed readback can't pass as a match.
    if (a.isNull() || a.size() != b.size())
        return false;
    const QImage ca = a.convertToFormat(QImage::Format_RGBA8888);
    const QImage cb = b.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < ca.height(); ++y) {
        if (std::memcmp(ca.constScanLine(y), cb.constScanLine(y), size_t(ca.width()) * 4) != 0)
            return false;
    }
    return true;
}

bool PaintingWindowTest::openQuad(const std::vector<const char*>& materials)
{
    const QString mesh = path("quad.obj");
    if (!writeBytes(mesh, quadObj(materials)))
        return false;
    newProjectThroughDialog(*window, mesh);
    EXPECT_TRUE(drained());
    EXPECT_TRUE(view().mesh());
    EXPECT_NE(view().session().renderer(), nullptr) << "no OpenGL 4.5 core context for the viewport";
    // The EXPECTs above only record a failure, since ASSERT can't return a value; this keeps the
    // camera untouched without a mesh or renderer.
    if (!view().mesh() || !view().session().renderer())
        return false;
    view().camera().setYawPitch(0.0f, 0.0f);
    return settle();
}

int PaintingWindowTest::channelOf(ChannelKind kind) const
{
    // Qualified, because the plain name would find this member again instead of the free function.
    return test::channelOf(windowProbe(window).currentProject()->textureSets[0], kind);
}

int PaintingWindowTest::useBaseColour()
{
    TextureSet& set = windowProbe(window).currentProject()->textureSets[0];
    // Without a base colour channel the active index stays as it was and is returned.
    if (const int base = channelOf(ChannelKind::BaseColor); base >= 0)
        set.activeChannelIndex = base;
    return set.activeChannelIndex;
}

bool PaintingWindowTest::strokeAcrossQuad(const std::array<float, 4>& colour, float height)
{
    dropOldRows();
    if (!hardBrushHeadOn(colour))
        return false;
    const QPointF left = worldToScreen(&view(), QVector3D(0.2f, height, 0.0f));
    const QPointF right = worldToScreen(&view(), QVector3D(0.8f, height, 0.0f));
    // The points are 0.6 of the quad apart, so their distance over 0.6 is the quad's width on
    // screen. At 300 pixels apart the quad is 500 wide and the brush gets 30.
    windowProbe(window).currentProject()->brush.sizePixels = float((right - left).manhattanLength() / 0.6 * 0.06);
    mouseDragAcross(&view(), left, right);
    return true;
}

} // namespace tsln::test
