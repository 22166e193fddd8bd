// The Alphas tab offscreen with a null viewport: the grid's places, the outline of the brush stamp,
// project and library alphas, library picks that import, the page's drop, and the grey picture.
#include "shelf/ui/ImagesDropArea.h"
#include "shelf/ui/ShelfAlphasTab.h"
#include "shelf/ui/ShelfPanel.h"

#include "model/Project.h"
#include "render/AlphaLibrary.h"
#include "shelf/LibrarySandbox.h"
#include "support/FakeWindowContext.h"
#include "support/FileTestUtil.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QDropEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMimeData>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QUrl>

#include <memory>

namespace {

using namespace tsln;
using tsln::test::LibrarySandbox;

// The two border colours a tile can show. They are compared exactly with painted pixels, so a
// change of the tile's colours has to be made here too.
const QColor kOutlinedColour(0xff, 0x99, 0x33);
const QColor kPlainColour(0x35, 0x35, 0x35);

QByteArray pngBytes(int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "png"));
    return bytes;
}

// The recorded size is a fixed 8 by 8 whatever the bytes hold; the picture a tile shows is made
// from the bytes. The alpha flag decides whether the Alphas tab lists the image.
ImageAsset alphaImage(std::uint32_t id, const QByteArray& bytes, bool alpha, const char* name)
{
    ImageAsset image;
    image.id = id;
    image.name = name;
    image.width = 8;
    image.height = 8;
    image.bytes.assign(bytes.begin(), bytes.end());
    image.alpha = alpha;
    return image;
}

// A shown panel over a private library whose "Alphas" folder exists, with the refusal report recorded.
class ShelfAlphas : public ::testing::Test
{
protected:
    // The folder is made before the panel is shown, because the tab reads the library at its first
    // show. Both dialogs are replaced by functions that note the question in asked and return at
    // once, so no test waits for a user; an import is accepted with the proposed kind into the
    // project.
    ShelfAlphas()
    {
        QDir().mkpath(alphas);
        panel.resize(420, 700);
        panel.show(); // the Alphas tab is built at its first show
        panel.modals().reportRefused = [this](QWidget*, const QString& text) { asked << text; };
        panel.modals().askImport = [this](QWidget*, int count, AssetKind proposed) -> std::optional<ImportChoice> {
            asked << QStringLiteral("import %1 as %2").arg(count).arg(int(proposed));
            return ImportChoice{proposed, ImportScope::Project};
        };
    }

    // The grid of `shelf`'s Alphas tab once every queued library tile is made.
    static QGridLayout* gridOf(const ShelfPanel& shelf)
    {
        // Library tiles are added in batches from the event loop, so the grid is complete only
        // when the queue is empty. The deferred deletes are then sent by hand, so that widgets
        // discarded by a rebuild are gone before the grid is looked up by name.
        EXPECT_TRUE(QTest::qWaitFor([&] { return shelf.alphas().alphaTilesQueued() == 0; }, 10000));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        auto* host = shelf.alphas().alphasPage()->findChild<QWidget*>(QStringLiteral("alphasGrid"));
        return host ? qobject_cast<QGridLayout*>(host->layout()) : nullptr;
    }
    QGridLayout* grid() const { return gridOf(panel); }
    // The tile at a grid index, or null for an empty cell.
    static QFrame* tileAt(const ShelfPanel& shelf, int index)
    {
        // The grid has four columns: index 5 is row 1, column 1. Empty cells count as indexes too,
        // which lets the tests check the gaps between groups.
        QLayoutItem* item = gridOf(shelf)->itemAtPosition(index / 4, index % 4);
        return item ? qobject_cast<QFrame*>(item->widget()) : nullptr;
    }
    QFrame* at(int index) const { return tileAt(panel, index); }
    static QString keyOf(const QFrame* tile) { return tile ? tile->property("stampRef").toString() : QString(); }
    // Every tile's key by grid index; empty cells give "".
    static QStringList keysOf(const ShelfPanel& shelf)
    {
        QStringList out;
        const int cells = (gridOf(shelf)->rowCount()) * 4;
        for (int i = 0; i < cells; ++i)
            out << keyOf(tileAt(shelf, i));
        // Blank cells at the end are trimmed, so the expected lists need not know how far the last
        // row or the layout extends. Blanks between tiles stay, as they are part of the
        // arrangement.
        while (!out.isEmpty() && out.last().isEmpty())
            out.removeLast();
        return out;
    }
    QStringList keys() const { return keysOf(panel); }
    // Gives the first tile with this key, or null if there is none. The pointer is good until the
    // tab is rebuilt; look the tile up again after a refresh or a change of project.
    QFrame* tileWithKey(const QString& key) const
    {
        for (int i = 0; i < grid()->rowCount() * 4; ++i) {
            if (keyOf(at(i)) == key)
                return at(i);
        }
        return nullptr;
    }
    // The outline's colour as painted, on the left edge halfway down.
    static QColor outlineOf(QFrame* tile)
    {
        // Grabbing paints the tile into a pixmap, so this reads what is really drawn and not a
        // property. Column 1 lies within the border, and halfway down is clear of the corners.
        return tile->grab().toImage().pixelColor(1, tile->height() / 2);
    }
    // The keys of the tiles painted with the current stamp's outline; every other tile must have the
    // plain one.
    static QStringList outlinedKeysOf(const ShelfPanel& shelf)
    {
        QStringList out;
        for (int i = 0; i < gridOf(shelf)->rowCount() * 4; ++i) {
            if (QFrame* tile = tileAt(shelf, i)) {
                const QColor colour = outlineOf(tile);
                if (colour == kOutlinedColour)
                    out << keyOf(tile);
                else
                    EXPECT_EQ(colour, kPlainColour) << keyOf(tile).toStdString();
            }
        }
        return out;
    }
    QStringList outlinedKeys() const { return outlinedKeysOf(panel); }
    // The point (20, 20) lies well inside a tile of 72 by 88. The button can be chosen to show
    // that others than the left do not pick.
    void press(QFrame* tile, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mousePress(tile, button, Qt::NoModifier, QPoint(20, 20));
    }
    bool picturesArrive()
    {
        return QTest::qWaitFor([&] { return panel.alphas().alphaThumbnailsPending() == 0; }, 10000);
    }

    // The order of these members matters: the sandbox sets up the library path that alphas and the
    // panel depend on, and the context must exist before the panel that refers to it. Destruction
    // runs in reverse, so the panel goes before both.
    LibrarySandbox sandbox;
    const QString alphas = QDir(sandbox.library()).filePath("Alphas");
    test::FakeWindowContext context;
    ShelfPanel panel{context};
    QStringList asked;
};

TEST(ShelfAlphasGrey, TheLumaOfEachPixelWithItsAlphaKept)
{
    const struct
    {
        QRgb in;
        QRgb out;
    } rows[] = {
        {qRgba(255, 0, 0, 128), qRgba(54, 54, 54, 128)},    // 54.213
        {qRgba(0, 255, 0, 255), qRgba(182, 182, 182, 255)}, // 182.376
        {qRgba(0, 0, 255, 255), qRgba(18, 18, 18, 255)},    // 18.411
        {qRgba(200, 100, 50, 255), qRgba(118, 118, 118, 255)}, // 42.52 + 71.52 + 3.61 = 117.65
    };
    // One pixel for each row of the table, so a single conversion covers all of them. The last row
    // tells rounding from truncation: 117.65 must give 118, not 117.
    QImage image(int(std::size(rows)), 1, QImage::Format_ARGB32);
    for (int i = 0; i < int(std::size(rows)); ++i)
        image.setPixel(i, 0, rows[i].in);
    // Converted back to ARGB32 so that the pixels compare directly with the table, whatever format
    // the pixmap handed out.
    const QImage grey = desaturatedAlphaThumb(QPixmap::fromImage(image)).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(grey.size(), image.size());
    for (int i = 0; i < int(std::size(rows)); ++i)
        EXPECT_EQ(grey.pixel(i, 0), rows[i].out) << i;
    EXPECT_TRUE(desaturatedAlphaThumb(QPixmap()).isNull());
}

TEST_F(ShelfAlphas, AFreshPanelShowsTheStampsInTheirPlacesWithCircleOutlined)
{
    EXPECT_EQ(panel.tabs()->tabText(0), "Alphas");
    EXPECT_EQ(panel.tabs()->widget(0), panel.alphas().alphasPage());
    EXPECT_TRUE(panel.alphas().alphasPage()->acceptDrops());
    const QList<QLabel*> hints = panel.alphas().alphasPage()->findChildren<QLabel*>("panelHint");
    ASSERT_EQ(hints.size(), 1);
    EXPECT_EQ(hints[0]->text(), "Built-in stamps + your alphas. Click to set the brush stamp. Drag an image here to "
                                "use it as an alpha (b&w works best).");

    const auto& bundled = render::AlphaLibrary::bundled();
    ASSERT_EQ(bundled.size(), 79u);
    // The three procedural stamps fill cells 0 to 2 and cell 3 stays empty, so the bundled alphas
    // begin on a row of their own at index 4 and the last of the 79 is at index 82.
    QStringList expected{"procedural/circle", "procedural/square", "procedural/hexagon", ""};
    for (const auto& alpha : bundled)
        expected << "alpha/" + QString::fromStdString(alpha.id);
    EXPECT_EQ(keys(), expected);
    EXPECT_EQ(at(0)->size(), QSize(72, 88));
    EXPECT_EQ(at(1)->toolTip(), "Square stamp (Chebyshev distance).");
    EXPECT_EQ(at(4)->toolTip(), "Alpha stamp — " + QString::fromStdString(bundled[0].label));
    EXPECT_EQ(outlinedKeys(), QStringList{"procedural/circle"});
    EXPECT_EQ(panel.alphas().alphaThumbnailsPending(), 0);

    // Every picture is there: the middle of each procedural preview and built-in alpha differs
    // from the tile's empty background somewhere.
    for (int i : {0, 1, 2, 4, 4 + 78}) {
        const QImage shown = at(i)->grab().toImage();
        // Looks for one pixel that is not background within x 8 to 63 and y 8 to 59, an area kept
        // off the border so that the outline cannot count as a picture.
        bool drawn = false;
        for (int y = 8; y < 60 && !drawn; ++y)
            for (int x = 8; x < 64 && !drawn; ++x)
                drawn = shown.pixelColor(x, y) != QColor(0x1e, 0x1e, 0x1e);
        EXPECT_TRUE(drawn) << keyOf(at(i)).toStdString();
    }

    // Without a project a press changes nothing.
    press(at(1));
    EXPECT_EQ(outlinedKeys(), QStringList{"procedural/circle"});
}

TEST_F(ShelfAlphas, ProjectAndLibraryAlphasOnRowsOfTheirOwn)
{
    auto project = Project::makeDefault();
    const QByteArray red = pngBytes(8, 8, qRgba(255, 0, 0, 255));
    const QByteArray blue = pngBytes(12, 6, qRgba(0, 0, 255, 255));
    project->importedImages.push_back(alphaImage(3, red, true, "rust"));
    project->importedImages.push_back(alphaImage(5, pngBytes(4, 4, qRgba(9, 9, 9, 255)), false, "ordinary"));
    project->importedImages.push_back(alphaImage(7, blue, true, "drip"));
    project->nextImageId = 8;
    // The library holds a copy of "rust", a small file and a damaged one.
    ASSERT_TRUE(test::writeFileBytes(alphas + "/copy_of_rust.png", red));
    ASSERT_TRUE(test::writeFileBytes(alphas + "/b_small.png", pngBytes(16, 8, qRgba(0, 255, 0, 255))));
    ASSERT_TRUE(test::writeFileBytes(alphas + "/a_broken.png", "not a png"));
    ASSERT_TRUE(test::writeFileBytes(alphas + "/notes.txt", "ignored"));
    project->brush.stampRef = "image/7";
    panel.setProject(project.get());

    // The first 83 cells, 4 + 79, are the built-in part and are taken as they stand, since another
    // test checks them. What follows is the project's and the library's part.
    QStringList expected = keys().mid(0, 4 + 79);
    ASSERT_EQ(expected.size(), 83);
    // Cell 83 is the last of its row and stays blank, so the project's alphas start a new row at
    // 84; cells 86 and 87 are blank, and the library starts at 88. Image 5 is missing because it
    // lacks the alpha flag, and copy_of_rust because its bytes equal those of image 3. The damaged
    // file still gets a tile.
    expected << "" << "image/3" << "image/7" << "" << ""
             << "libalpha/" + alphas + "/a_broken.png" << "libalpha/" + alphas + "/b_small.png";
    EXPECT_EQ(keys(), expected);
    EXPECT_EQ(tileWithKey("image/7")->toolTip(), "Image alpha — drip");
    EXPECT_EQ(tileWithKey("libalpha/" + alphas + "/b_small.png")->toolTip(), "Library alpha — b_small");
    EXPECT_EQ(outlinedKeys(), QStringList{"image/7"});

    // Pictures in grey: the project's red as 54, the library's green enlarged to 64 wide as 182.
    ASSERT_TRUE(picturesArrive());
    const QImage rust = tileWithKey("image/3")->grab().toImage();
    // The point (36, 35) is in the middle of the picture area, halfway across the 72 wide tile.
    EXPECT_EQ(rust.pixelColor(36, 35), QColor(54, 54, 54));
    const QImage small = tileWithKey("libalpha/" + alphas + "/b_small.png")->grab().toImage();
    EXPECT_EQ(small.pixelColor(36, 35), QColor(182, 182, 182));
    // Left at its own 16 pixels and centred, the picture would cover about x 28 to 43. Finding its
    // grey at x 6 shows that it was enlarged.
    EXPECT_EQ(small.pixelColor(6, 35), QColor(182, 182, 182)) << "enlarged to the box";

    // A stamp naming an image without the alpha flag, or no image, outlines nothing.
    for (const char* stamp : {"image/5", "image/99", "alpha/nope"}) {
        // The brush is changed directly on the project, so the panel is refreshed by hand before
        // the outlines are read.
        project->brush.stampRef = stamp;
        panel.refresh();
        EXPECT_EQ(outlinedKeys(), QStringList()) << stamp;
    }
}

TEST_F(ShelfAlphas, ALibraryPickImportsTheFileAsAnAlphaAndMakesItTheStamp)
{
    auto project = Project::makeDefault();
    // Changes are announced only while the project is ready, and the counts below rely on that.
    project->setReady(true);
    const QByteArray bytes = pngBytes(20, 20, qRgba(120, 60, 30, 200));
    const QString file = alphas + "/grunge.png";
    const QString broken = alphas + "/hollow.png";
    ASSERT_TRUE(test::writeFileBytes(file, bytes));
    ASSERT_TRUE(test::writeFileBytes(broken, "not a png"));
    panel.setProject(project.get());
    // The spy is attached after the project is set, so the counts cover the presses alone.
    QSignalSpy changed(project->notifier.get(), &DocumentNotifier::documentChanged);

    // A damaged file: the refusal report, the brush and the tile as they were.
    QFrame* hollow = tileWithKey("libalpha/" + broken);
    ASSERT_NE(hollow, nullptr);
    press(hollow);
    EXPECT_EQ(project->brush.stampRef, "procedural/circle");
    EXPECT_TRUE(project->importedImages.empty());
    EXPECT_EQ(keyOf(hollow), "libalpha/" + broken);
    EXPECT_EQ(changed.count(), 0);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith("These files were not imported:")) << asked[0].toStdString();
    EXPECT_TRUE(asked[0].contains("hollow.png"));
    EXPECT_EQ(outlinedKeys(), QStringList{"procedural/circle"});

    // A good file: imported, flagged, the same tile rekeyed and outlined, the stamp set, announced.
    QFrame* tile = tileWithKey("libalpha/" + file);
    ASSERT_NE(tile, nullptr);
    // The pointer stays in use after the press: a pick changes the key of the existing tile and
    // does not rebuild the grid, so the picked tile keeps its place until the next rebuild.
    press(tile);
    ASSERT_EQ(project->importedImages.size(), 1u);
    const ImageAsset& image = project->importedImages[0];
    EXPECT_TRUE(image.alpha);
    EXPECT_EQ(image.name, "grunge");
    // The asset holds the file's own bytes, not a newly encoded picture. The comparison of project
    // and library alphas by content depends on this.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(image.bytes.data()), int(image.bytes.size())), bytes);
    const QString key = "image/" + QString::number(image.id);
    EXPECT_EQ(keyOf(tile), key);
    EXPECT_EQ(project->brush.stampRef, key.toStdString());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(outlinedKeys(), QStringList{key});

    // A plain stamp press, then the rebuild: the image among the project alphas, not the library.
    press(at(2));
    EXPECT_EQ(project->brush.stampRef, "procedural/hexagon");
    EXPECT_EQ(changed.count(), 2);
    press(tileWithKey(key), Qt::RightButton);
    EXPECT_EQ(project->brush.stampRef, "procedural/hexagon") << "only the left button picks";
    panel.alphas().refreshAlphasTab();
    const QStringList after = keys();
    // After the rebuild, cell 83 is blank, the imported image is at 84, and the library starts at
    // 88 with the damaged file. The good file is still in the folder but is left out, as the
    // project now holds the same bytes.
    EXPECT_EQ(after.mid(83), (QStringList{"", key, "", "", "", "libalpha/" + broken}));
    EXPECT_EQ(outlinedKeys(), QStringList{"procedural/hexagon"});

    // Not announced while the notifier drains a load.
    project->setReady(false);
    press(at(0));
    // The stamp is still set while the project is not ready; just the announcement is held back,
    // so the count stays at 2.
    EXPECT_EQ(project->brush.stampRef, "procedural/circle");
    EXPECT_EQ(changed.count(), 2);
}

// A library alpha becomes one of the project's images when picked: while the window's gate is
// closed the pick does nothing, while a built-in stamp, a brush setting, is still picked.
TEST_F(ShelfAlphas, ALibraryPickAsksTheGate)
{
    auto project = Project::makeDefault();
    const QString file = alphas + "/grunge.png";
    ASSERT_TRUE(test::writeFileBytes(file, pngBytes(20, 20, qRgba(120, 60, 30, 200))));
    panel.setProject(project.get());
    test::FakeWindowContext& gate = context;
    // Closes the gate as during a stroke. An import alters the project's images and has to ask it,
    // while choosing a built-in stamp does not.
    gate.blocks = EditGate::kBlockStroke;

    press(tileWithKey("libalpha/" + file));
    EXPECT_TRUE(project->importedImages.empty());
    EXPECT_EQ(project->brush.stampRef, "procedural/circle");
    press(at(1));
    EXPECT_EQ(project->brush.stampRef, "procedural/square");

    gate.blocks = EditGate::kEditFree;
    // The blocked press left the tile with its library key, so it can be found by the same key and
    // picked now.
    press(tileWithKey("libalpha/" + file));
    ASSERT_EQ(project->importedImages.size(), 1u);
    EXPECT_EQ(project->brush.stampRef, "image/" + std::to_string(project->importedImages[0].id));
}

TEST_F(ShelfAlphas, TheLibraryIsReadAtTheFirstShowAndItsTilesArriveInOrderOverSeveralTurns)
{
    // More files than a few batches make, named so that the listing's order is the writing order.
    static_assert(ShelfAlphasTab::kLibraryAlphaBatch * 3 < 200);
    const QByteArray grey = pngBytes(4, 4, qRgba(90, 90, 90, 255));
    QStringList library;
    for (int i = 0; i < 200; ++i) {
        // The number is padded to three digits, as in s007.png, because by name an unpadded s10
        // would come before s2.
        const QString file = alphas + QStringLiteral("/s%1.png").arg(i, 3, 10, QLatin1Char('0'));
        ASSERT_TRUE(test::writeFileBytes(file, grey));
        library << "libalpha/" + file;
    }
    auto project = Project::makeDefault();
    project->setReady(true);
    test::FakeWindowContext lateContext;
    ShelfPanel late(lateContext);
    late.resize(420, 700);
    late.setProject(project.get());
    // A refresh before the first show must not build the tab or read the folder, even with a
    // project set.
    late.alphas().refreshAlphasTab();
    QCoreApplication::processEvents();
    EXPECT_TRUE(late.alphas().alphasPage()->findChildren<QFrame*>("stampTile").isEmpty())
        << "nothing before the first show";
    EXPECT_EQ(late.alphas().alphaTilesQueued(), 0);

    late.show(); // the Alphas tab is the current one
    // Tiles are counted directly here, because gridOf would wait for the queue to empty and so
    // hide the state right after the show.
    const int made = int(late.alphas().alphasPage()->findChildren<QFrame*>("stampTile").size());
    EXPECT_EQ(made, 3 + 79) << "the stamps at once, no library tile in the show's turn";
    EXPECT_EQ(late.alphas().alphaTilesQueued(), library.size());
    EXPECT_EQ(late.alphas().alphaThumbnailsPending(), library.size())
        << "tiles still to come wait for their picture";

    // A file added while batches are pending: the rebuild's batches replace the last ones'.
    QCoreApplication::processEvents();
    // Makes sure the rebuild below really interrupts unfinished batches; with an empty queue the
    // test would prove nothing about cancelling them.
    ASSERT_GT(late.alphas().alphaTilesQueued(), 0);
    const QString added = alphas + "/s000a.png";
    ASSERT_TRUE(test::writeFileBytes(added, grey));
    // The name s000a.png sorts between s000.png and s001.png, so the new file belongs at position
    // 1 and not at the end.
    library.insert(1, "libalpha/" + added);
    late.alphas().refreshAlphasTab();

    // The fixture's own panel supplies the built-in part, which is the same in both panels. A
    // blank at index 83 and the 201 library tiles from 84 on complete the list.
    QStringList expected = keys().mid(0, 4 + 79);
    expected << "" << library;
    EXPECT_EQ(keysOf(late), expected);
    // Counts tile widgets anywhere on the page, so a leftover from the cancelled batches would
    // show even if it had no cell in the grid. The total is 3 + 79 + 201 = 283.
    EXPECT_EQ(late.alphas().alphasPage()->findChildren<QFrame*>("stampTile").size(), 3 + 79 + library.size())
        << "no tile of the cancelled batches";

    // A press on the last tile imports its file and makes it the outlined stamp.
    QFrame* last = tileAt(late, int(expected.size()) - 1);
    ASSERT_EQ(keyOf(last), library.last());
    press(last);
    ASSERT_EQ(project->importedImages.size(), 1u);
    const QString key = "image/" + QString::number(project->importedImages[0].id);
    EXPECT_EQ(keyOf(last), key);
    EXPECT_EQ(project->brush.stampRef, key.toStdString());
    EXPECT_EQ(outlinedKeysOf(late), QStringList{key});
    EXPECT_TRUE(QTest::qWaitFor([&] { return late.alphas().alphaThumbnailsPending() == 0; }, 10000));
}

TEST_F(ShelfAlphas, AReplacedProjectGivesEveryNewTileItsBorder)
{
    auto first = Project::makeDefault();
    first->importedImages.push_back(alphaImage(1, pngBytes(4, 4, qRgba(1, 2, 3, 255)), true, "a"));
    first->brush.stampRef = "alpha/smoke_10";
    panel.setProject(first.get());
    EXPECT_EQ(outlinedKeys(), QStringList{"alpha/smoke_10"});

    // The second project has the same image id, bytes and stamp as the first. A panel that
    // compared old and new values would see no change, yet the tiles are new and need their
    // borders painted.
    auto second = Project::makeDefault();
    second->importedImages.push_back(alphaImage(1, pngBytes(4, 4, qRgba(1, 2, 3, 255)), true, "a"));
    second->brush.stampRef = "alpha/smoke_10";
    panel.setProject(second.get());
    // The old project is destroyed once the panel has moved on, so the checks that follow run
    // without it.
    first.reset();
    EXPECT_EQ(outlinedKeys(), QStringList{"alpha/smoke_10"});
    EXPECT_NE(tileWithKey("image/1"), nullptr);

    // Without a project the outline falls back to the circle and the project's alphas leave the
    // grid.
    panel.setProject(nullptr);
    EXPECT_EQ(outlinedKeys(), QStringList{"procedural/circle"});
    EXPECT_EQ(tileWithKey("image/1"), nullptr);
}

TEST_F(ShelfAlphas, DroppedFilesAreImportedAsAlphas)
{
    auto project = Project::makeDefault();
    panel.setProject(project.get());
    const QString a = sandbox.path("a.png");
    const QString b = sandbox.path("b.png");
    ASSERT_TRUE(test::writeFileBytes(a, pngBytes(6, 6, qRgba(255, 255, 255, 255))));
    ASSERT_TRUE(test::writeFileBytes(b, pngBytes(7, 7, qRgba(0, 0, 0, 255))));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
    // The drag offers both copy and move. The drop must settle on copy, which leaves the user's
    // files where they are.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel.alphas().alphasPage(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel.alphas().alphasPage(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
    // Events are processed before the question is checked, so the import may run after the drop
    // handler has returned.
    QCoreApplication::processEvents();
    // One question covers both files: the count is 2, and the 1 is the number of the proposed
    // asset kind.
    EXPECT_EQ(asked, QStringList{"import 2 as 1"});
    ASSERT_EQ(project->importedImages.size(), 2u);
    EXPECT_TRUE(project->importedImages[0].alpha && project->importedImages[1].alpha);
    const QString last = "image/" + QString::number(project->importedImages[1].id);
    // With several files dropped, the last one imported becomes the stamp.
    EXPECT_EQ(project->brush.stampRef, last.toStdString());
    QCoreApplication::processEvents();
    // The sources lie outside the library folder and were imported into the project, so the
    // project's row ends the list and no library tiles follow.
    EXPECT_EQ(keys().mid(83), (QStringList{"", "image/" + QString::number(project->importedImages[0].id), last}));
    EXPECT_EQ(outlinedKeys(), QStringList{last});
}

} // namespace
