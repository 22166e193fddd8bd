// Drags of layer rows while they run. The offscreen platform's drag returns at once without an event
// loop, so these run on xcb under Xvfb: QDrag::exec runs its own loop there, in which a timer reads
// the running drag and ends it.
#include "LayerRowFixture.h"

#include <QDrag>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace tsln;

namespace {

using RowFixture = tsln::test::LayerRowFixture;
using Part = RowFixture::Part;

// Runs `inLoop` from inside the event loop of a drag that `source` starts during `gesture`, then ends
// the drag. Tells whether a drag of `source` ran.
bool duringDragOf(QObject* source, const std::function<void()>& gesture,
                  const std::function<void(QDrag*)>& inLoop)
{
    bool ran = false;
    QPointer<QObject> watched(source);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QDrag* drag = watched ? watched->findChild<QDrag*>() : nullptr;
        if (!drag)
            return;
        ran = true;
        inLoop(drag);
        QDrag::cancel();
    });
    timer.start(0);
    gesture();
    timer.stop();
    return ran;
}

} // namespace

TEST(LayerRowDragGlWidgetTest, APressAndAMoveAnywhereOnTheRowDragsItsLayer)
{
    const int distance = QApplication::startDragDistance();
    ASSERT_GT(distance, 1);
    struct Case
    {
        const char* what;
        std::uint32_t layerId;
        Part target;
        QPoint move; // from the press
        bool drags;
        Qt::MouseButton button = Qt::LeftButton;
        bool editing = false;
    };
    const Case cases[] = {
        {"on a thumbnail, one pixel short of the drag distance", 17, Part::Thumb, {distance - 2, 1}, false},
        {"on a thumbnail, the drag distance", 17, Part::Thumb, {distance - 1, 1}, true},
        {"on a thumbnail, the drag distance upwards", 17, Part::Thumb, {0, -distance}, true},
        {"on the row frame", 17, Part::Frame, {distance, 0}, true},
        {"on the name", 17, Part::Name, {distance, 0}, true},
        {"on the kind caption", 17, Part::Caption, {0, distance}, true},
        {"with the right button", 17, Part::Thumb, {distance, 0}, false, Qt::RightButton},
        {"inside a name being edited", 17, Part::Name, {60, 0}, false, Qt::LeftButton, true},
        {"a row for no layer, on a thumbnail", 0, Part::Thumb, {distance, 0}, false},
        {"a row for no layer, on its frame", 0, Part::Frame, {distance, 0}, false},
        {"the largest id", 4294967295u, Part::Thumb, {distance, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RowFixture f(c.layerId);
        if (c.editing)
            f.name->beginEditing();
        QWidget* target = f.part(c.target);
        const QPoint press = RowFixture::pressPoint(c.target);
        QByteArray payload;
        QStringList formats;
        Qt::DropActions actions;
        bool noImage = false;
        const bool dragged = duringDragOf(
            f.row,
            [&] {
                QTest::mousePress(target, c.button, Qt::NoModifier, press);
                QTest::mouseMove(target, press + c.move);
            },
            [&](QDrag* drag) {
                payload = drag->mimeData()->data(kLayerIdMime);
                formats = drag->mimeData()->formats();
                actions = drag->supportedActions();
                noImage = drag->pixmap().isNull();
            });
        QTest::mouseRelease(target, c.button, Qt::NoModifier, press + c.move);
        EXPECT_EQ(dragged, c.drags);
        EXPECT_FALSE(f.row->pressed);
        if (c.drags) {
            EXPECT_EQ(payload, layerIdPayload(c.layerId));
            EXPECT_EQ(layerIdFromPayload(payload), c.layerId);
            EXPECT_EQ(formats, QStringList{kLayerIdMime});
            EXPECT_EQ(actions, Qt::MoveAction);
            EXPECT_TRUE(noImage);
        }
        if (c.editing) {
            EXPECT_FALSE(f.name->selectedText().isEmpty()) << "the drag selected text instead";
        }
    }
    EXPECT_EQ(layerIdPayload(17), QByteArray("17"));
}

// The layers panel rebuilds its rows while a drag runs (a folder opened by hovering): it hides each
// old row, detaches it and schedules its deletion, and deferred deletions can run inside the drag's
// loop. The dragged row, which owns the drag and whose handler is still inside exec, must live until
// the drag has ended; the other rows go at once.
TEST(LayerRowDragGlWidgetTest, ARowTakenOutDuringItsOwnDragLivesUntilTheDragEnds)
{
    RowFixture f(23);
    auto* sibling = new ClickableRow([](QMouseEvent*) {}, [](QPoint) {}, 24);
    f.window.layout()->addWidget(sibling);
    QPointer<ClickableRow> dragged(f.row);
    QPointer<ClickableRow> other(sibling);
    QPointer<ClickableThumb> thumb(f.thumb);
    bool draggedAliveInLoop = false;
    bool otherGoneInLoop = false;
    bool runningInLoop = false;

    const bool ran = duringDragOf(
        f.row,
        [&] {
            QTest::mousePress(f.thumb, Qt::LeftButton, Qt::NoModifier, QPoint(3, 5));
            QTest::mouseMove(f.thumb, QPoint(3 + QApplication::startDragDistance(), 5));
        },
        [&](QDrag*) {
            for (ClickableRow* row : {f.row, sibling}) { // as a rebuild takes its rows out
                row->hide();
                row->setParent(nullptr);
                row->deleteLater();
            }
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            draggedAliveInLoop = !dragged.isNull() && !thumb.isNull();
            otherGoneInLoop = other.isNull();
            runningInLoop = dragged && dragged->dragRunning();
        });
    ASSERT_TRUE(ran);
    EXPECT_TRUE(draggedAliveInLoop);
    EXPECT_TRUE(runningInLoop);
    EXPECT_TRUE(otherGoneInLoop) << "deferred deletions did run in the drag's loop";

    // exec has returned; the row goes once control is back in the outer loop.
    ASSERT_FALSE(dragged.isNull());
    EXPECT_FALSE(dragged->dragRunning());
    EXPECT_TRUE(dragged->isHidden());
    EXPECT_EQ(dragged->parentWidget(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dragged.isNull());
}

// A row that is not taken out stays, and its drag leaves nothing behind.
TEST(LayerRowDragGlWidgetTest, ADragThatEndsNormallyKeepsTheRow)
{
    RowFixture f(5);
    QPointer<ClickableRow> row(f.row);
    const bool ran = duringDragOf(
        f.row,
        [&] {
            QTest::mousePress(f.row, Qt::LeftButton, Qt::NoModifier, QPoint(20, 30));
            QTest::mouseMove(f.row, QPoint(20, 30 - QApplication::startDragDistance()));
        },
        [](QDrag*) {});
    QTest::mouseRelease(f.row, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    ASSERT_TRUE(ran);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(row.isNull());
    EXPECT_FALSE(row->dragRunning());
    EXPECT_EQ(row->findChild<QDrag*>(), nullptr);
}
