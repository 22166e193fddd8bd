// A channel drag from a grip, run for real. The offscreen platform's drag returns at once without an
// event loop, so this runs on xcb under Xvfb, where QDrag::exec runs its own loop.
#include "model/DragPayloads.h"
#include "panels/TextureSetSettingsFixture.h"
#include "panels/kit/LayerRowWidgets.h"

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace tsln {
namespace {

using test::dropStaleWidgets;
using test::SettingsFixture;

// A real drag from a grip: inside the drag's loop a timer delivers the drop on row 2 (as the
// window system would, with the panel as the drag's source), runs the throttled refresh, lets the
// deferred deletions run, and then cancels the drag. The grip is gone by then; the drag must not
// have gone with it.
TEST(TextureSetSettingsDragGlWidgetTest, ADropThatRebuildsTheRowsDuringTheDragEndsCleanly)
{
    SettingsFixture f;
    f.panel->resize(320, 600);
    f.panel->show();
    QPointer<QWidget> grip = f.inRow<QLabel>(0, "channelGrip");
    ASSERT_TRUE(grip);

    bool delivered = false;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!f.panel->channelDragRunning())
            return;
        timer.stop();
        QWidget* row = f.panel->findChild<QWidget*>(QStringLiteral("channelRow2"));
        ASSERT_TRUE(row);
        // The toolkit names the drag's source; here the panel, as a drag from its grip has.
        QDrag* running = f.panel->findChild<QDrag*>();
        ASSERT_TRUE(running) << "the drag does not belong to the panel";
        QMimeData* theirs = running->mimeData();
        QDropEvent real(QPointF(5, row->height() - 2), Qt::MoveAction, theirs, Qt::LeftButton, {}, QEvent::Drop);
        QDragEnterEvent enter(QPoint(5, row->height() - 2), Qt::MoveAction, theirs, Qt::LeftButton, {});
        QApplication::sendEvent(row, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QApplication::sendEvent(row, &real);
        EXPECT_TRUE(real.isAccepted());
        delivered = true;
        f.panel->refresh(); // the window's throttled refresh, after the command's notice
        dropStaleWidgets();
        QDrag::cancel();
    });
    timer.start();
    QTest::mousePress(grip, Qt::LeftButton, {}, QPoint(4, 4));
    QMouseEvent move(QEvent::MouseMove, QPointF(4, 40), grip->mapToGlobal(QPointF(4, 40)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grip, &move);
    ASSERT_TRUE(delivered);
    EXPECT_FALSE(f.panel->channelDragRunning());
    dropStaleWidgets();
    EXPECT_FALSE(grip) << "the rows were not rebuilt during the drag";
    const auto& channels = f.project->textureSets[0].channels;
    EXPECT_EQ(channels[0].kind, ChannelKind::Roughness);
    EXPECT_EQ(channels[2].kind, ChannelKind::BaseColor);
    EXPECT_EQ(f.project->undoStack.undoText(), "Reorder Channel");
    EXPECT_EQ(f.inRow<EditableLabel>(2, "channelName")->text(), QString::fromStdString(channels[2].name))
        << "the rows were not rebuilt after the drag";
}

} // namespace
} // namespace tsln
