/*
 * Drives a ShelfPanel built on a fake window context and a sandboxed library, and checks its tabs,
 * tile gestures, rebuild timing and teardown. Mouse input is sent straight to a tile, and an
 * injected drag runner stands in for the real drag, so a drag starts and ends inside the move
 * event that triggers it. Rebuilds are observed by counting calls of the callback given to
 * addTab(). Since delayed or held rebuilds run from the event loop, those tests must spin it
 * before reading the count. Sandbox and context are declared before the panel so that they outlive
 * it.
 */
#include "shelf/ui/SelectableTile.h"
#include "shelf/ui/ShelfFillLayersTab.h"
#include "shelf/ui/ShelfPanel.h"

#include "model/Project.h"
#include "shelf/LibrarySandbox.h"
#include "shelf/ShelfPayloads.h"
#include "support/FakeWindowContext.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <atomic>

namespace {

using namespace tsln;
using tsln::test::LibrarySandbox;

// Titles come in display order, so comparing the list checks the placement of the tabs as well as
// their names.
QStringList tabTitles(const ShelfPanel& panel)
{
    QStringList titles;
    for (int i = 0; i < panel.tabs()->count(); ++i)
        titles.append(panel.tabs()->tabText(i));
    return titles;
}

// Searches all descendants of the panel, so the tile is found whichever tab is current. Returns
// null if no tile has the key; callers other than the first test use the result unchecked.
SelectableTile* fillTile(const ShelfPanel& panel)
{
    for (SelectableTile* tile : panel.findChildren<SelectableTile*>()) {
        if (tile->key() == QLatin1String("prelit"))
            return tile;
    }
    return nullptr;
}

// A tile kind that keeps its armed state on a press with another button.
class KeepArmedTile : public SelectableTile
{
public:
    using SelectableTile::SelectableTile;

protected:
    // With this rule off, a right press between the left press and the move still leaves a drag or
    // click possible.
    bool disarmsOnOtherPress() const override { return false; }
    // The caller takes over the returned object; in these tests the drag runner deletes it.
    QMimeData* dragData() const override
    {
        auto* data = new QMimeData;
        data->setText(QStringLiteral("keep"));
        return data;
    }
    void paintContent(QPainter& painter, const QRect& r) override { painter.fillRect(r, Qt::black); }
};

// The button argument is the one that caused the event, and held is the state after it: a move has
// no button but a held left one, and a left release has nothing held. sendEvent() delivers
// synchronously and without hit testing, so the stack event is enough and the widget need not be
// visible.
void send(QWidget* w, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held, QPoint at)
{
    QMouseEvent event(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

TEST(ShelfPanel, FrameTabsAndTheFillLayersPage)
{
    LibrarySandbox sandbox;
    test::FakeWindowContext context;
    ShelfPanel panel(context);
    EXPECT_EQ(panel.objectName(), "shelfDock");
    EXPECT_EQ(panel.windowTitle(), "Shelf");
    EXPECT_EQ(panel.tabs()->objectName(), "shelfTabs");
    EXPECT_TRUE(panel.tabs()->documentMode());
    EXPECT_TRUE(panel.tabs()->styleSheet().contains("QTabWidget#shelfTabs > QTabBar::tab:selected"));
    EXPECT_EQ(tabTitles(panel), (QStringList{"Alphas", "Fill Layers", "Smart Materials", "Images", "Bakes"}));

    // Index 1 is the Fill Layers page, as the title list just checked shows.
    QWidget* page = panel.tabs()->widget(1);
    EXPECT_EQ(page->objectName(), "panelBg");
    const QList<QLabel*> hints = page->findChildren<QLabel*>("panelHint");
    ASSERT_EQ(hints.size(), 1);
    EXPECT_EQ(hints[0]->text(), "Prebuilt fill layers. Drag one onto the Layers panel to add it.");
    SelectableTile* tile = fillTile(panel);
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->size(), QSize(72, 72));
    EXPECT_EQ(tile->toolTip(), "Pre-lit Diffuse — drag onto the Layers panel to add it");
    EXPECT_FALSE(tile->isSelected());

    // Later tabs take their places by slot, whatever order they register in.
    panel.addTab({ShelfPanel::TabSlot::Alphas, "More alphas", new QWidget, {}, false, {}});
    // Within one slot the tabs keep their order of registration, so the new tab lands after
    // "Alphas" and before the next slot.
    EXPECT_EQ(tabTitles(panel),
              (QStringList{"Alphas", "More alphas", "Fill Layers", "Smart Materials", "Images", "Bakes"}));

    // The tab does not follow the project.
    panel.setProject(nullptr);
    panel.refresh();
    // Getting the same pointer back shows that the tile was kept and not replaced by an equal one.
    EXPECT_EQ(fillTile(panel), tile);
}

// Press, move and release with each button, below and beyond the start-drag distance, for both
// disarm rules. The payload comes from the drag runner.
// The shelf reaches the document through its context alone: it registers with it when made, is
// handed every project by the context's walk, and its tabs ask the context's gate; once it goes,
// the walk skips it.
TEST(ShelfPanel, TheShelfWorksThroughItsContext)
{
    LibrarySandbox sandbox;
    test::FakeWindowContext context;
    // Held by pointer so that the panel can be destroyed while the context lives on.
    auto panel = std::make_unique<ShelfPanel>(context);
    ASSERT_EQ(context.observers.size(), 1u);
    // The cast yields the address of the ProjectObserver base, which can differ from the address
    // of the whole panel.
    EXPECT_EQ(context.observers[0].first, static_cast<ProjectObserver*>(panel.get()));
    EXPECT_EQ(&panel->context(), &context);

    auto project = Project::makeDefault();
    context.setProject(project.get());
    EXPECT_EQ(panel->project(), project.get());
    EXPECT_TRUE(panel->mayEdit());
    // The panel gets no notice of this change, so mayEdit() has to ask the gate at each call and
    // cannot keep an earlier answer.
    context.blocks = EditGate::kBlockStroke;
    EXPECT_FALSE(panel->mayEdit());
    context.blocks = EditGate::kEditFree;
    context.setProject(nullptr);
    EXPECT_EQ(panel->project(), nullptr);

    panel.reset();
    // Nothing is asserted here: if the destroyed panel were still registered, this walk would call
    // into freed memory.
    context.setProject(project.get());
}

TEST(ShelfPanel, TileEventTable)
{
    LibrarySandbox sandbox;
    const int far = QApplication::startDragDistance();
    // One pixel short of the threshold. With a distance of 10, a move of 9 must still count as a
    // click and a move of 10 must start the drag.
    const int near = std::max(0, far - 1);
    enum Kind { Fill, KeepArmed };
    struct Ev
    {
        QEvent::Type type;
        Qt::MouseButton button;
        Qt::MouseButtons held;
        int dx;
    };
    const Ev leftPress{QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, 0};
    // Left is reported as held even in the case that has no left press, so that case shows that a
    // tile is armed by the press it receives and not by the held buttons.
    const Ev rightPress{QEvent::MouseButtonPress, Qt::RightButton, Qt::LeftButton | Qt::RightButton, 0};
    const Ev moveNear{QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, near};
    const Ev moveFar{QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, far};
    // The release is back at the starting point, so after a far move a missing click can't be put
    // down to the distance; the drag itself must have disarmed the tile.
    const Ev leftRelease{QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, 0};
    const Ev rightRelease{QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, 0};
    struct Case
    {
        const char* name;
        Kind kind;
        std::vector<Ev> events;
        bool click;
        bool drag;
    };
    const Case cases[] = {
        {"click below the distance", Fill, {leftPress, moveNear, leftRelease}, true, false},
        {"drag at the distance, no click after", Fill, {leftPress, moveFar, leftRelease}, false, true},
        {"right press disarms a fill tile", Fill, {leftPress, rightPress, moveFar, leftRelease}, false, false},
        {"right press leaves an image-like tile armed", KeepArmed, {leftPress, rightPress, moveFar}, false, true},
        {"right press then left release clicks an image-like tile", KeepArmed, {leftPress, rightPress, leftRelease},
         true, false},
        {"right button alone does nothing", Fill, {rightPress, moveFar, rightRelease}, false, false},
        {"a release with another button disarms", Fill, {leftPress, rightRelease, moveFar, leftRelease}, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new panel for each case keeps a selection made by one click from leaking into the next
        // case.
        test::FakeWindowContext context;
        ShelfPanel panel(context);
        panel.resize(400, 200);
        SelectableTile* tile = fillTile(panel);
        if (c.kind == KeepArmed) {
            // Parented to the first page, so it is deleted along with the panel.
            tile = new KeepArmedTile(panel, "keep", panel.tabs()->widget(0));
            tile->resize(72, 72);
        }
        int clicks = 0;
        // Fill cases leave onClick alone and are judged by the selection that the click produces.
        if (c.kind == KeepArmed)
            tile->onClick = [&] { ++clicks; };
        QByteArray payload;
        QString text;
        int drags = 0;
        // The runner owns the mime data, so it copies out what the checks need before deleting it.
        // It also checks that rebuilds are held while the drag runs, and that the hot spot is the
        // centre of the picture.
        panel.setDragRunner([&](QMimeData* data, const QPixmap& picture, const QPoint& hotSpot) {
            ++drags;
            EXPECT_TRUE(panel.rebuildsHeld());
            EXPECT_EQ(hotSpot, QPoint(picture.width() / 2, picture.height() / 2));
            payload = data->data(QLatin1String(kFillLayerMime));
            text = data->text();
            delete data;
            return Qt::CopyAction;
        });
        const QPoint start(20, 20);
        // Offsets are horizontal and measured from the start, not from the previous event: with a
        // distance of 10, the far move lands at (30, 20).
        for (const Ev& e : c.events)
            send(tile, e.type, e.button, e.held, start + QPoint(e.dx, 0));
        EXPECT_EQ(drags, c.drag ? 1 : 0);
        if (c.kind == Fill) {
            EXPECT_EQ(tile->isSelected(), c.click);
            EXPECT_EQ(panel.fillLayers().selectedFillLayerKey(), c.click ? QString("prelit") : QString());
            if (c.drag) {
                EXPECT_EQ(payload, QByteArray("prelit"));
                EXPECT_EQ(text, "fill layer: Pre-lit Diffuse");
            }
        } else {
            EXPECT_EQ(clicks, c.click ? 1 : 0);
        }
        // Holds for every sequence, including the one that ends on the drag with no release after
        // it.
        EXPECT_FALSE(tile->isArmed());
    }
}

TEST(ShelfPanel, LibraryBurstsGiveOneRebuildOfTheCurrentTabOnly)
{
    LibrarySandbox sandbox;
    const QString textures = sandbox.library() + "/Textures";
    ASSERT_TRUE(QDir().mkpath(textures));
    // Created before watching begins, so the later write changes this folder alone and not the
    // library root above it.
    ASSERT_TRUE(QDir().mkpath(sandbox.library() + "/.thumbcache"));
    test::FakeWindowContext context;
    ShelfPanel panel(context);
    int rebuilds = 0;
    auto* images = new QWidget;
    panel.addTab({ShelfPanel::TabSlot::Images, "Images", images, [&] { ++rebuilds; }, false, {"Textures"}});
    panel.setProject(nullptr); // watches the folders of the tabs
    panel.tabs()->setCurrentWidget(images);
    EXPECT_EQ(rebuilds, 1) << "showing the tab rebuilds it";

    // The event loop does not run inside the loop, so notices of all 100 files are handled during
    // the wait that follows. Each call takes its own prefix so that it creates new files instead
    // of rewriting old ones.
    auto burst = [&](const char* prefix) {
        for (int i = 0; i < 100; ++i) {
            QFile f(textures + "/" + prefix + QString::number(i) + ".png");
            f.open(QIODevice::WriteOnly);
            f.write("x");
        }
    };
    burst("a");
    // Waits several delays, long enough for a wrongly scheduled second rebuild to show up in the
    // count as well.
    QTest::qWait(ShelfPanel::kLibraryChangeDelayMs * 4);
    EXPECT_EQ(rebuilds, 2) << "a burst is one rebuild";

    // ".thumbcache" is not watched.
    QFile(sandbox.library() + "/.thumbcache/t.png").open(QIODevice::WriteOnly);
    QTest::qWait(ShelfPanel::kLibraryChangeDelayMs * 3);
    EXPECT_EQ(rebuilds, 2);

    panel.tabs()->setCurrentIndex(0);
    burst("b");
    QTest::qWait(ShelfPanel::kLibraryChangeDelayMs * 3);
    EXPECT_EQ(rebuilds, 2) << "nothing while another tab is current";
    panel.tabs()->setCurrentWidget(images);
    // Showing the tab rebuilds it at once, with no pass of the event loop, and the changes missed
    // while it was hidden add no further rebuild.
    EXPECT_EQ(rebuilds, 3);
}

TEST(ShelfPanel, RebuildsWaitForTheOpenMenusDialogsAndDrags)
{
    LibrarySandbox sandbox;
    test::FakeWindowContext context;
    ShelfPanel panel(context);
    int rebuilds = 0;
    auto* page = new QWidget;
    panel.addTab({ShelfPanel::TabSlot::Images, "Images", page, [&] { ++rebuilds; }, true, {}});
    {
        ShelfPanel::RebuildHold menu(panel);
        {
            // Holds nest: when this inner one ends, the outer one must still block, which the
            // processEvents() after this scope puts to the test.
            ShelfPanel::RebuildHold dialog(panel); // a question box opened from the menu
            panel.requestRebuild(page);
            panel.setProject(nullptr);
        }
        QCoreApplication::processEvents();
        panel.requestRebuild(page);
        EXPECT_EQ(rebuilds, 0);
    }
    EXPECT_EQ(rebuilds, 0) << "not with the handler that closed the menu on the stack";
    QCoreApplication::processEvents();
    EXPECT_EQ(rebuilds, 1) << "every held request runs, once";
    // A second pass would expose a rebuild queued once per request instead of once per page.
    QCoreApplication::processEvents();
    EXPECT_EQ(rebuilds, 1);

    // A drag holds them the same way.
    panel.setDragRunner([&](QMimeData* data, const QPixmap&, const QPoint&) {
        delete data;
        panel.requestRebuild(page);
        EXPECT_EQ(rebuilds, 1);
        return Qt::IgnoreAction;
    });
    SelectableTile* tile = fillTile(panel);
    send(tile, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {10, 10});
    // Reaches the start distance exactly, so the runner is called within this send. The hold ends
    // with the drag even though the drop was ignored, and the request made during it runs in the
    // next event pass.
    send(tile, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, {10 + QApplication::startDragDistance(), 10});
    QCoreApplication::processEvents();
    EXPECT_EQ(rebuilds, 2);
}

TEST(ShelfPanel, DestroyedWithThumbnailJobsQueued)
{
    LibrarySandbox sandbox;
    // Atomic because producers may run on worker threads. Both results live outside the block
    // since the lambdas refer to them and a job may still be finishing while the panel goes away.
    std::atomic<int> produced{0};
    bool delivered = false;
    {
        test::FakeWindowContext context;
        auto panel = std::make_unique<ShelfPanel>(context);
        auto* tile = fillTile(*panel);
        for (int i = 0; i < 50; ++i) {
            // A different source for each request, so that no two can be answered by the same job.
            const QString source = sandbox.path("src") + QString::number(i);
            QFile f(source);
            f.open(QIODevice::WriteOnly);
            f.write("x");
            f.close();
            panel->thumbnails().request(source, 64, [&] {
                ++produced;
                // Makes the queue slow: 50 jobs of 20 ms are a full second of work, while the
                // panel is destroyed right after the last request.
                QThread::msleep(20);
                QImage image(8, 8, QImage::Format_ARGB32);
                image.fill(Qt::red);
                return image;
            }, tile, [&](const QPixmap&) { delivered = true; });
        }
    }
    // Gives a delivery posted before the teardown its chance to arrive, since no events were
    // processed while the panel lived.
    QCoreApplication::processEvents();
    EXPECT_FALSE(delivered);
    // Fewer than 50 means that destroying the panel dropped waiting jobs instead of working
    // through them.
    EXPECT_LT(produced.load(), 50);
}

} // namespace
