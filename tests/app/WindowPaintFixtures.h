#pragma once

#include "model/Channel.h"

#include "AppTestSupport.h"

#include <QEvent>
#include <QImage>
#include <QMimeData>
#include <QPointF>

#include <functional>
#include <vector>

namespace tsln {
class ShelfPanel;
}

namespace tsln::test {

// Window › Shelf, then a click on the title of the tab showing the page `page` gives of the shelf.
ShelfPanel& openShelfTab(MainWindow& window, const std::function<QWidget*(ShelfPanel&)>& page);

// A mouse event sent straight to `w`, as the window system would deliver it.
void sendMouse(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// A left press in the middle of `w`, a move past the start-drag distance and the release, sent as
// the window system would deliver them: a shelf tile's drag.
void dragOutOf(QWidget* w);

// A drag carrying `data` entering `target` at `at`, moving there and dropped, as a drag from another
// widget delivers it; whether the drop was accepted (false also when the enter was refused).
bool dropOnto(QWidget* target, QPoint at, QMimeData* data, Qt::DropAction action = Qt::CopyAction);

// The same pixels, compared as 8-bit RGBA.
bool sameTexels(const QImage& a, const QImage& b);

// A shown main window whose viewport is driven frame by frame: a new project from a unit quad seen
// head-on (world x and y are the texture's u and 1 - v) and frames run until nothing waits.
class PaintingWindowTest : public MainWindowFixture
{
protected:
    explicit PaintingWindowTest(int drainTimeoutMs) : MainWindowFixture(drainTimeoutMs) {}

    // New project from the quad through the window's dialog, the camera head-on; false (after a
    // test failure) when the viewport has no renderer. With `materials`, each triangle in turn takes
    // the next one (quadObj), so two names make two texture sets of one triangle each.
    bool openQuad(const std::vector<const char*>& materials = {});
    // The index of the first set's channel of that kind; -1 when it has none.
    int channelOf(ChannelKind kind) const;
    // The first set's base colour channel, made its active channel; its index.
    int useBaseColour();
    // A hard brush stroke of `colour` on the active layer across the quad from x 0.2 to 0.8 at world
    // height `height`, 6 % of the quad wide; false (after a test failure) without a brush head-on.
    bool strokeAcrossQuad(const std::array<float, 4>& colour, float height);
};

} // namespace tsln::test
