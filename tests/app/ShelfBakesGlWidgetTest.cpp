// The shelf's Bakes tab in the window: maps baked on a quad show as tiles whose thumbnails are the
// read-backs; an image dropped on a tile, Edit › Undo, Flip Y, Assign image, Clear and "Bake this
// map" each change the slot as one undo step (Flip Y of a baked map as none, but unsaved), and a
// bake ending under an open slot menu leaves the menu's tile alone.
#include "AppTestSupport.h"
#include "WindowPaintFixtures.h"

#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "io/PngCodec.h"
#include "model/BakedMap.h"
#include "model/DragPayloads.h"
#include "model/Project.h"
#include "shelf/ui/SelectableTile.h"
#include "shelf/ui/ShelfBakesTab.h"
#include "shelf/ui/ShelfPanel.h"
#include "shelf/ui/TileMenus.h"
#include "support/ImageFixtures.h"
#include "session/DocumentSession.h"
#include "viewport/Viewport3D.h"

#include <QDropEvent>
#include <QGridLayout>
#include <QMimeData>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace tsln;

namespace {

constexpr int kShelfBakeSize = 32;
constexpr int kShelfAO = int(BakedMap::AO);
constexpr int kShelfNormal = int(BakedMap::Normal);

// An opaque picture at the bake size whose channels all vary.
QImage bakesTestPicture()
{
    QImage image(kShelfBakeSize, kShelfBakeSize, QImage::Format_RGBA8888);
    for (int y = 0; y < kShelfBakeSize; ++y)
        for (int x = 0; x < kShelfBakeSize; ++x)
            image.setPixelColor(x, y, QColor(8 * x, 255 - 8 * y, (x * y) % 256, 255));
    return image;
}

class ShelfBakesGlWidgetTest : public test::PaintingWindowTest
{
protected:
    ShelfBakesGlWidgetTest() : PaintingWindowTest(20000) {}

    size_t steps() const { return project().undoStack.undoCommands.size(); }

    // Waits until the viewport's bake work, its undo step and the tab's rebuild are over.
    bool bakeOver()
    {
        const bool over = QTest::qWaitFor(
            [&] { return view().session().bakeRunOver() && !view().session().bakeUndoRecorder().hasPending(); }, 60000);
        QTest::qWait(50);
        return over && settle();
    }
    // The whole map read back and area-averaged to the tiles' 64 x 64 on the CPU: the oracle.
    QImage expectedThumbnail(int map) const { return test::areaDownscale(view().session().readbacks.readBakeOutput(0, map), 64); }
    // How far the tile's thumbnail is from the oracle; one 8-bit step at most, as the view averages
    // the stored values rather than their bytes.
    int offTheMap(int map) const { return test::largestChannelDifference(thumbnail(map), expectedThumbnail(map)); }
    QImage thumbnail(int map) const
    {
        return windowProbe(window).shelf()->bakes().bakeThumbnail(0, map).toImage().convertToFormat(
            QImage::Format_ARGB32);
    }
    QImage map8(int map) const { return view().session().readbacks.readBakeOutput(0, map).convertToFormat(QImage::Format_RGBA8888); }
    SelectableTile* tile(int map) const
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (SelectableTile* t : windowProbe(window).shelf()->bakes().bakesPage()->findChildren<SelectableTile*>()) {
            if (t->key() == QString::number(map))
                return t;
        }
        return nullptr;
    }
    // The tile's context menu, walked along `path`.
    QList<QStringList> tileMenu(int map, const QStringList& path, const std::function<void()>& whileOpen = {})
    {
        SelectableTile* anchor = tile(map);
        EXPECT_NE(anchor, nullptr);
        if (!anchor)
            return {};
        return test::walkPopupMenus(
            [&] {
                const QPoint at(20, 20);
                QContextMenuEvent event(QContextMenuEvent::Mouse, at, anchor->mapToGlobal(at));
                QApplication::sendEvent(anchor, &event);
            },
            path, whileOpen);
    }
    void click(QWidget* w)
    {
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    }
};

TEST_F(ShelfBakesGlWidgetTest, MeshMapsOnTheShelf)
{
    ASSERT_TRUE(openQuad());
    view().session().setBakeResolution(0, kShelfBakeSize);
    QSignalSpy finished(&view().session(), &DocumentSession::bakeFinished);
    view().session().requestBake(0, (1u << kShelfAO) | (1u << kShelfNormal));
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() > 0; }, 60000));
    ASSERT_TRUE(bakeOver());
    ASSERT_EQ(steps(), 1u);

    // Window › Shelf, then the Bakes tab by a click on its title.
    ASSERT_TRUE(test::openDock(*window, "Shelf"));
    ShelfPanel& shelf = *windowProbe(window).shelf();
    QTabBar* bar = shelf.tabs()->tabBar();
    const int bakes = shelf.tabs()->indexOf(shelf.bakes().bakesPage());
    ASSERT_EQ(bakes, shelf.tabs()->count() - 1);
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(bakes).center());
    ASSERT_EQ(shelf.tabs()->currentIndex(), bakes);

    // AO before Normal, each with the read-back as its thumbnail.
    ASSERT_NE(tile(kShelfAO), nullptr);
    ASSERT_NE(tile(kShelfNormal), nullptr);
    auto* grid = qobject_cast<QGridLayout*>(tile(kShelfAO)->parentWidget()->layout());
    EXPECT_EQ(grid->indexOf(tile(kShelfAO)), 0);
    EXPECT_EQ(grid->indexOf(tile(kShelfNormal)), 1);
    for (int map : {kShelfAO, kShelfNormal}) {
        SCOPED_TRACE(map);
        EXPECT_LE(offTheMap(map), 1);
    }

    // An image dropped on the AO tile: one step, the map is the image; Undo gives the bake back.
    const QImage picture = bakesTestPicture();
    ImageAsset asset;
    asset.id = project().nextImageId++;
    asset.name = "bricks & mortar";
    const QByteArray png = PngCodec::encode(picture);
    asset.bytes.assign(png.begin(), png.end());
    project().importedImages.push_back(asset);
    const QImage bakedAO = map8(kShelfAO);
    const QImage bakedThumb = thumbnail(kShelfAO);
    QMimeData data;
    data.setData(QLatin1String(kImageAssetMime), QByteArray::number(asset.id));
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tile(kShelfAO), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tile(kShelfAO), &drop);
    ASSERT_TRUE(settle());
    ASSERT_EQ(steps(), 2u);
    EXPECT_EQ(project().undoStack.undoText(), "Bake Mesh Maps");
    EXPECT_EQ(project().textureSets[0].meshMapImageId[size_t(kShelfAO)], asset.id);
    // AO keeps one channel, the red.
    QImage redOnly = picture;
    for (int y = 0; y < redOnly.height(); ++y)
        for (int x = 0; x < redOnly.width(); ++x) {
            const int r = redOnly.pixelColor(x, y).red();
            redOnly.setPixelColor(x, y, QColor(r, r, r, 255));
        }
    EXPECT_TRUE(test::sameTexels(map8(kShelfAO), redOnly));
    EXPECT_LE(offTheMap(kShelfAO), 1);

    test::chooseFromMenu(*window, "&Edit", "Undo Bake Mesh Maps");
    ASSERT_TRUE(bakeOver());
    EXPECT_EQ(map8(kShelfAO), bakedAO) << "the baked texels come back";
    EXPECT_EQ(project().textureSets[0].meshMapSource[size_t(kShelfAO)], 0);
    EXPECT_EQ(thumbnail(kShelfAO), bakedThumb) << "the thumbnail is read again";

    // Flip Y of the baked Normal: no step and no pixel changed, but the project is unsaved.
    throughFileDialog([&] { windowProbe(window).files().onSaveProjectAs(); }, path("bakes.tsl"));
    ASSERT_FALSE(windowProbe(window).files().isDirty());
    const QImage bakedNormal = map8(kShelfNormal);
    const QList<QStringList> shown = tileMenu(kShelfNormal, {"Flip Y (OpenGL ↔ DirectX)"});
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown[0], (QStringList{"Assign image", "Flip Y (OpenGL ↔ DirectX) [ ]", "Bake this map", "Clear"}));
    ASSERT_TRUE(settle());
    EXPECT_EQ(steps(), 1u);
    EXPECT_TRUE(project().textureSets[0].meshMapFlipY[size_t(kShelfNormal)]);
    EXPECT_TRUE(window->windowTitle().startsWith(QStringLiteral("* "))) << window->windowTitle().toStdString();
    EXPECT_EQ(map8(kShelfNormal), bakedNormal);

    // Assign image keeps that flip: green inverted.
    tileMenu(kShelfNormal, {"Assign image", "bricks && mortar"});
    ASSERT_TRUE(settle());
    EXPECT_EQ(steps(), 2u);
    QImage flipped = picture;
    for (int y = 0; y < flipped.height(); ++y)
        for (int x = 0; x < flipped.width(); ++x) {
            const QColor c = flipped.pixelColor(x, y);
            flipped.setPixelColor(x, y, QColor(c.red(), 255 - c.green(), c.blue(), c.alpha()));
        }
    EXPECT_TRUE(test::sameTexels(map8(kShelfNormal), flipped));

    // Clear removes the selected tile; Undo brings it back selected.
    click(tile(kShelfNormal));
    EXPECT_TRUE(tile(kShelfNormal)->isSelected());
    tileMenu(kShelfNormal, {"Clear"});
    ASSERT_TRUE(settle());
    EXPECT_EQ(tile(kShelfNormal), nullptr);
    EXPECT_EQ(steps(), 3u);
    test::chooseFromMenu(*window, "&Edit", "Undo Bake Mesh Maps");
    ASSERT_TRUE(bakeOver());
    ASSERT_NE(tile(kShelfNormal), nullptr);
    EXPECT_TRUE(tile(kShelfNormal)->isSelected());
    EXPECT_TRUE(test::sameTexels(map8(kShelfNormal), flipped));

    // "Bake this map": one step once the bake ends, and a fresh thumbnail.
    const size_t before = steps();
    const int ended = int(finished.count());
    tileMenu(kShelfNormal, {"Bake this map"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() > ended; }, 60000));
    ASSERT_TRUE(bakeOver());
    EXPECT_EQ(steps(), before + 1);
    EXPECT_EQ(map8(kShelfNormal), bakedNormal);
    EXPECT_LE(offTheMap(kShelfNormal), 1);
}

// A bake requested and finished while a slot menu is open: the tile under the menu stays until the
// menu closed; the page then follows the bake.
TEST_F(ShelfBakesGlWidgetTest, ABakeEndingUnderAnOpenSlotMenu)
{
    ASSERT_TRUE(openQuad());
    view().session().setBakeResolution(0, kShelfBakeSize);
    view().session().requestBake(0, 1u << kShelfNormal);
    ASSERT_TRUE(bakeOver());
    ASSERT_TRUE(test::openDock(*window, "Shelf"));
    ShelfPanel& shelf = *windowProbe(window).shelf();
    shelf.tabs()->setCurrentWidget(shelf.bakes().bakesPage());
    QCoreApplication::processEvents();
    QPointer<SelectableTile> anchor = tile(kShelfNormal);
    ASSERT_TRUE(anchor);

    QSignalSpy finished(&view().session(), &DocumentSession::bakeFinished);
    bool aliveAfterBake = false;
    tileMenu(kShelfNormal, {}, [&] {
        view().session().requestBake(0, 1u << kShelfAO);
        QTest::qWaitFor([&] { return finished.count() > 0 && view().session().bakeRunOver(); }, 60000);
        QTest::qWait(50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        aliveAfterBake = !anchor.isNull();
    });
    ASSERT_GT(finished.count(), 0);
    EXPECT_TRUE(aliveAfterBake);
    ASSERT_TRUE(bakeOver());
    EXPECT_TRUE(anchor.isNull()) << "the page follows the bake once the menu closed";
    EXPECT_NE(tile(kShelfAO), nullptr);
    EXPECT_NE(tile(kShelfNormal), nullptr);
}

} // namespace
