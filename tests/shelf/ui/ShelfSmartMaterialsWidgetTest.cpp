// The Smart Materials tab over temporary library roots, offscreen: tiles per root, drags, renames,
// deletes only in the primary root, and placeholders for archives without a usable thumbnail.
#include "shelf/ui/SelectableTile.h"
#include "shelf/ui/ShelfPanel.h"
#include "shelf/ui/ShelfSmartMaterialsTab.h"

#include "io/PngCodec.h"
#include "io/TslArchive.h"
#include "shelf/LibrarySandbox.h"
#include "shelf/ShelfPayloads.h"
#include "support/AddressSpaceCap.h"
#include "support/FileTestUtil.h"
#include "TileMenus.h"
#include "support/FakeWindowContext.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QImageReader>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollArea>
#include <QSettings>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <memory>

namespace {

using namespace tsln;

// Runs a ShelfPanel's smart materials page against .tsmat archives written into two temporary
// folders, then compares tile keys, menu entries, dialog texts and the files left on disk. The
// fixture creates both folders, registers the second as an extra library path and replaces the
// panel's modal hooks with ones that record into shared lists. A test writes its archives first,
// selects and refreshes the page with show(), and reads the grid back through tiles() or keys().
// Tile pointers go stale at the next rebuild, so the tests fetch them again after a change.
QByteArray thumbnailPng()
{
    // One flat opaque colour, so that scaling leaves every inner pixel the same and a single
    // sampled pixel can tell it from the placeholder.
    QImage image(192, 150, QImage::Format_ARGB32);
    image.fill(qRgba(40, 160, 90, 255));
    return PngCodec::encode(image);
}

// Adds the entries in list order and returns false when writing fails. The error text is dropped,
// so callers wrap the call in ASSERT_TRUE.
bool writeMaterial(const QString& path, const QList<QPair<QString, QByteArray>>& entries)
{
    TslArchive archive;
    for (const auto& [name, payload] : entries)
        archive.addEntry(name, payload);
    QString error;
    return archive.writeToFile(path, error);
}

// Member order matters: the folder paths are computed from sandbox, and panel is built from
// context, so each must be declared after what it uses.
class ShelfSmartMaterials : public ::testing::Test
{
protected:
    ShelfSmartMaterials()
    {
        QDir().mkpath(primary);
        QDir().mkpath(extra);
        // The setting names the library folder, while tiles come from its "Smart Materials"
        // subfolder, which extra points at. The panel member already exists when this runs, so the
        // path reaches it through a later read of the settings.
        QSettings().setValue("library/extraPaths", QStringList{sandbox.path("extra")});
        ShelfPanel::Modals& m = panel.modals();
        m.askText = [this](QWidget*, const QString& title, const QString&, const QString& text) -> std::optional<QString> {
            asked << title + ": " + text;
            // An unset typed accepts the prefilled text instead of cancelling, so a test that
            // needs a cancelled dialog has to replace this hook.
            return typed ? typed : std::optional<QString>(text);
        };
        m.askYesNo = [this](QWidget*, const QString&, const QString& text) {
            asked << text;
            return yes;
        };
        // Warnings go into the same list as questions, so an empty asked proves that neither
        // appeared.
        m.warn = [this](QWidget*, const QString&, const QString& text) { asked << text; };
        m.openUrl = [this](const QUrl& url) { opened << url; };
        panel.resize(400, 600);
    }

    std::vector<SelectableTile*> tiles()
    {
        // Rows replaced by a rebuild wait for deferred deletion. Without this flush findChildren
        // would still return their grids and old tiles would be counted with the new ones.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::vector<SelectableTile*> out;
        auto* scroll = panel.smartMaterials().smartMaterialsPage()->findChild<QScrollArea*>();
        if (!scroll || !scroll->widget())
            return out;
        // The result follows the grids in child order, then the item index within each grid; items
        // that hold no SelectableTile are skipped.
        for (QGridLayout* grid : scroll->widget()->findChildren<QGridLayout*>())
            for (int i = 0; i < grid->count(); ++i)
                if (auto* tile = qobject_cast<SelectableTile*>(grid->itemAt(i)->widget()))
                    out.push_back(tile);
        return out;
    }
    QStringList keys()
    {
        QStringList out;
        for (SelectableTile* tile : tiles())
            out << tile->key();
        return out;
    }
    void show()
    {
        panel.tabs()->setCurrentWidget(panel.smartMaterials().smartMaterialsPage());
        // Selecting the tab emits no change signal when the page is already current, so the
        // explicit refresh makes sure that files written since are read.
        panel.smartMaterials().refreshSmartMaterialsTab();
    }

    test::LibrarySandbox sandbox;
    const QString primary = QDir(sandbox.library()).filePath("Smart Materials");
    const QString extra = QDir(sandbox.path("extra")).filePath("Smart Materials");
    test::FakeWindowContext context;
    ShelfPanel panel{context};
    QStringList asked;
    // The answer to the next text question; unset means the prefilled text is taken.
    std::optional<QString> typed;
    bool yes = false;
    QList<QUrl> opened;
};

TEST_F(ShelfSmartMaterials, TwoRootsGiveTwoTilesAndOnlyThePrimaryIsWritten)
{
    ASSERT_TRUE(writeMaterial(primary + "/Iron.Old.tsmat", {{"thumbnail.png", thumbnailPng()}}));
    ASSERT_TRUE(writeMaterial(extra + "/Iron.Old.tsmat", {{"thumbnail.png", thumbnailPng()}}));
    ASSERT_TRUE(writeMaterial(extra + "/Brass.tsmat", {{"material.json", "{}"}}));
    show();
    // The primary root comes first, then names in order within each root. Keys are full paths, so
    // the same file name in both roots gives two tiles.
    EXPECT_EQ(keys(), (QStringList{primary + "/Iron.Old.tsmat", extra + "/Brass.tsmat", extra + "/Iron.Old.tsmat"}));
    ASSERT_EQ(tiles().size(), 3u);
    EXPECT_EQ(tiles()[0]->toolTip(), tiles()[2]->toolTip());
    EXPECT_EQ(tiles()[0]->size(), QSize(72, 72));

    // Each drags its own path.
    std::vector<std::unique_ptr<QMimeData>> carried;
    // The runner takes the mime data into a unique_ptr, so the payloads can still be read after
    // the gesture has ended.
    panel.setDragRunner([&](QMimeData* data, const QPixmap&, const QPoint&) {
        carried.emplace_back(data);
        return Qt::CopyAction;
    });
    for (int i : {0, 2}) {
        SelectableTile* tile = tiles()[size_t(i)];
        // Two pixels past the drag threshold along x only: with a distance of 10 the pointer goes
        // from x 10 to x 22.
        const QPoint to(10 + QApplication::startDragDistance() + 2, 10);
        QTest::mousePress(tile, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        // A move event has no button of its own; the held left button goes into the buttons
        // argument, which tells a drag from a hover.
        QMouseEvent move(QEvent::MouseMove, QPointF(to), tile->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(tile, &move);
        QTest::mouseRelease(tile, Qt::LeftButton, Qt::NoModifier, to);
    }
    ASSERT_EQ(carried.size(), 2u);
    EXPECT_EQ(QString::fromUtf8(carried[0]->data(kSmartMaterialMime)), primary + "/Iron.Old.tsmat");
    EXPECT_EQ(QString::fromUtf8(carried[1]->data(kSmartMaterialMime)), extra + "/Iron.Old.tsmat");
    // Only the last suffix is dropped, so the inner dot of "Iron.Old" stays in the text.
    EXPECT_EQ(carried[0]->text(), "smart material: Iron.Old");

    // The additional root is read-only: Reveal only, and its rename and delete do nothing.
    EXPECT_EQ(panel.smartMaterials().smartMaterialMenuEntries(primary + "/Iron.Old.tsmat"),
              (QStringList{"Rename…", "Delete", "Reveal in folder"}));
    EXPECT_EQ(panel.smartMaterials().smartMaterialMenuEntries(extra + "/Iron.Old.tsmat"),
              QStringList{"Reveal in folder"});
    // Yes is set beforehand, so a delete that wrongly got as far as asking would also remove the
    // file and fail the check below.
    yes = true;
    panel.smartMaterials().renameSmartMaterial(extra + "/Iron.Old.tsmat");
    panel.smartMaterials().deleteSmartMaterial(extra + "/Iron.Old.tsmat");
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(extra + "/Iron.Old.tsmat"));
    panel.smartMaterials().revealSmartMaterial(extra + "/Iron.Old.tsmat");
    // Reveal opens the folder that holds the file, not the file itself.
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(extra)});

    // The primary's file takes the prefilled name, cleaned.
    panel.smartMaterials().renameSmartMaterial(primary + "/Iron.Old.tsmat");
    // typed is unset, so the hook hands back "Iron.Old" unchanged, and cleaning turns its dot into
    // an underscore: Iron_Old.tsmat.
    EXPECT_EQ(asked, QStringList{"Rename Smart Material: Iron.Old"});
    EXPECT_TRUE(QFileInfo::exists(primary + "/Iron_Old.tsmat"));
    EXPECT_TRUE(QFileInfo::exists(extra + "/Iron.Old.tsmat"));
    // There is no show() in between: the rename itself has to bring the tiles up to date.
    EXPECT_EQ(keys(), (QStringList{primary + "/Iron_Old.tsmat", extra + "/Brass.tsmat", extra + "/Iron.Old.tsmat"}));
}

TEST_F(ShelfSmartMaterials, ARebuildLeavesNoOldTileShowingOverThePage)
{
    ASSERT_TRUE(writeMaterial(primary + "/Iron.tsmat", {{"thumbnail.png", thumbnailPng()}}));
    show();
    // Again before the event loop has deleted the first rows: those must not stay drawn where they
    // were, over the hint and the new rows.
    panel.smartMaterials().refreshSmartMaterialsTab();
    int shown = 0;
    // Searches the page directly because tiles() would first delete the old rows and hide the very
    // case under test. The panel is never shown here, so isVisible() would be false throughout;
    // isVisibleTo() tells what would be drawn if it were.
    for (SelectableTile* tile : panel.smartMaterials().smartMaterialsPage()->findChildren<SelectableTile*>())
        shown += tile->isVisibleTo(&panel) ? 1 : 0;
    EXPECT_EQ(shown, 1);
}

TEST_F(ShelfSmartMaterials, TheTileMenuOffersAndRunsOnlyItsRootsEntries)
{
    ASSERT_TRUE(writeMaterial(primary + "/Copper.tsmat", {{"material.json", "copper"}}));
    ASSERT_TRUE(writeMaterial(extra + "/Steel.tsmat", {{"material.json", "steel"}}));
    panel.show();
    show();
    ASSERT_EQ(keys(), (QStringList{primary + "/Copper.tsmat", extra + "/Steel.tsmat"}));
    EXPECT_EQ(test::chooseFromTileMenu(tiles()[1], "Reveal in folder"), QStringList{"Reveal in folder"});
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(extra)});
    // Must be set before the menu opens, since the delete asks its question while
    // chooseFromTileMenu is still running.
    yes = true;
    EXPECT_EQ(test::chooseFromTileMenu(tiles()[0], "Delete"), (QStringList{"Rename…", "Delete", "Reveal in folder"}));
    EXPECT_FALSE(QFileInfo::exists(primary + "/Copper.tsmat"));
    EXPECT_EQ(keys(), QStringList{extra + "/Steel.tsmat"});
}

TEST_F(ShelfSmartMaterials, TheLibraryIsReadWhenTheTabIsFirstShownNotAtStartUp)
{
    ASSERT_TRUE(writeMaterial(primary + "/Copper.tsmat", {{"thumbnail.png", thumbnailPng()}}));
    test::FakeWindowContext lateContext;
    // The fixture's panel was built before the archive existed, so its empty page would prove
    // nothing. This one is built with the file already on disk.
    ShelfPanel late(lateContext);
    EXPECT_TRUE(late.smartMaterials().smartMaterialsPage()->findChildren<SelectableTile*>().isEmpty());
    // Only the tab switch may trigger the read, so the fixture's show(), which also refreshes, is
    // not used.
    late.tabs()->setCurrentWidget(late.smartMaterials().smartMaterialsPage());
    const QList<SelectableTile*> shown =
        late.smartMaterials().smartMaterialsPage()->findChildren<SelectableTile*>();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0]->key(), primary + "/Copper.tsmat");
}

TEST_F(ShelfSmartMaterials, RenameAndDeleteTable)
{
    ASSERT_TRUE(writeMaterial(primary + "/Copper.tsmat", {{"material.json", "copper"}}));
    ASSERT_TRUE(writeMaterial(primary + "/Steel.tsmat", {{"material.json", "steel"}}));
    show();
    // Rows run in order on the same files, and current is not updated between them. Only the last
    // row may rename Copper.tsmat; a successful row placed earlier would leave the later ones
    // without their file.
    const struct
    {
        std::optional<QString> typed;
        QStringList files;
        bool warned;
    } rows[] = {
        {QString("Copper"), {"Copper.tsmat", "Steel.tsmat"}, false},  // already clean: nothing
        {QString("   "), {"Copper.tsmat", "Steel.tsmat"}, false},     // spaces only: nothing
        {std::nullopt, {"Copper.tsmat", "Steel.tsmat"}, false},      // cancelled
        {QString("Steel"), {"Copper.tsmat", "Steel.tsmat"}, true},    // taken by another file
        {QString("  Red/Copper "), {"Red_Copper.tsmat", "Steel.tsmat"}, false},
    };
    QString current = primary + "/Copper.tsmat";
    for (const auto& row : rows) {
        asked.clear();
        typed = row.typed;
        if (!row.typed) {
            // The fixture's hook reads an unset typed as acceptance, so the cancelled row needs a
            // hook that returns no text. The usual behaviour is put back after the row.
            panel.modals().askText = [](QWidget*, const QString&, const QString&, const QString&) {
                return std::optional<QString>();
            };
        }
        panel.smartMaterials().renameSmartMaterial(current);
        EXPECT_EQ(QDir(primary).entryList(QDir::Files), row.files) << (row.typed ? row.typed->toStdString() : "cancel");
        EXPECT_EQ(asked.contains("A material named \"Steel\" already exists."), row.warned);
        if (!row.typed) {
            panel.modals().askText = [this](QWidget*, const QString&, const QString&, const QString& text) {
                asked << text;
                return typed ? typed : std::optional<QString>(text);
            };
        }
    }
    // File names alone do not show whose contents Steel.tsmat holds; its payload proves that the
    // refused rename did not overwrite it.
    EXPECT_EQ(test::fileBytes(primary + "/Steel.tsmat").contains("steel"), true);

    // Delete: No keeps the file, Yes takes it and its tile at once.
    current = primary + "/Red_Copper.tsmat";
    yes = false;
    panel.smartMaterials().deleteSmartMaterial(current);
    EXPECT_TRUE(QFileInfo::exists(current));
    EXPECT_EQ(asked.last(), "Delete \"Red_Copper\"? This removes the file from the library.");
    yes = true;
    panel.smartMaterials().deleteSmartMaterial(current);
    EXPECT_FALSE(QFileInfo::exists(current));
    EXPECT_EQ(keys(), QStringList{primary + "/Steel.tsmat"});
}

// Archives without a usable thumbnail show the placeholder; none of them costs a large read or
// decode, stalls the GUI thread or changes the image allocation limit.
TEST_F(ShelfSmartMaterials, BrokenThumbnailsShowThePlaceholder)
{
    QByteArray huge = PngCodec::encode(QImage(1, 1, QImage::Format_ARGB32));
    // In a PNG the width follows the 8 byte signature, the chunk length and the chunk type, at
    // offset 16, with the height at 20, both big-endian. At four bytes a pixel, 60000 x 60000
    // would need 14.4 GB.
    qToBigEndian(quint32(60000), huge.data() + 16);
    qToBigEndian(quint32(60000), huge.data() + 20);
    ASSERT_TRUE(writeMaterial(primary + "/a-good.tsmat", {{"thumbnail.png", thumbnailPng()}}));
    ASSERT_TRUE(writeMaterial(primary + "/b-none.tsmat", {{"material.json", "{}"}}));
    ASSERT_TRUE(writeMaterial(primary + "/c-huge.tsmat", {{"thumbnail.png", huge}}));
    ASSERT_TRUE(test::writeFileBytes(primary + "/d-damaged.tsmat", "TSLN\x01\x00\x00\x00\xff\xff\xff\x7f garbage"));
    {
        // The thumbnail behind 1.5 GiB of paint that is never on disk.
        QFile file(primary + "/e-sparse.tsmat");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const auto u32 = [](quint32 v) {
            char b[4];
            qToLittleEndian(v, b);
            return QByteArray(b, 4);
        };
        // 1536 x 1048576 = 1610612736 bytes, which still fits the 32-bit length field.
        const quint32 paint = 1536u << 20;
        // Each entry is a name length, the name, a payload length and the payload; 5 is the length
        // of "paint" and 13 below that of "thumbnail.png".
        file.write(QByteArray("TSLN") + u32(1) + u32(2) + u32(5) + "paint" + u32(paint));
        ASSERT_TRUE(file.resize(file.pos() + paint));
        // resize() leaves the write position where it was, so without this seek the second entry
        // would land inside the paint payload.
        ASSERT_TRUE(file.seek(file.size()));
        const QByteArray png = PngCodec::encode(QImage(4, 4, QImage::Format_ARGB32));
        // The length field gives the whole PNG but only half follows, so this entry runs past the
        // end of the file.
        file.write(u32(13) + "thumbnail.png" + u32(quint32(png.size())) + png.left(png.size() / 2));
    }
    const int limit = QImageReader::allocationLimit();
    qint64 longestGap = 0;
    QElapsedTimer beat;
    QTimer heartbeat;
    heartbeat.setInterval(10);
    // restart() returns the milliseconds since the previous beat. A GUI thread blocked for 3
    // seconds delays the next beat and records a gap of about 3000, above the 2000 allowed.
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { longestGap = std::max(longestGap, beat.restart()); });
    {
        // 512 MiB of headroom is less than the 1.5 GiB paint entry, so loading that whole entry
        // into memory cannot succeed. The block ends the cap before the tiles are grabbed.
        test::AddressSpaceCap cap(qint64(512) << 20);
        ASSERT_TRUE(cap.active());
        // Started before show(), so time spent building the page counts towards the first gap.
        beat.start();
        heartbeat.start();
        show();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return panel.smartMaterials().smartMaterialThumbnailsPending() == 0; }, 20000));
        heartbeat.stop();
    }
    EXPECT_LT(longestGap, 2000) << "the GUI thread stalled";
    EXPECT_EQ(QImageReader::allocationLimit(), limit);
    const std::vector<SelectableTile*> all = tiles();
    ASSERT_EQ(all.size(), 5u);
    for (size_t i = 0; i < all.size(); ++i) {
        // The placeholder colour in the picture area, or the thumbnail's green.
        const QImage shown = all[i]->grab().toImage();
        const QColor centre = shown.pixelColor(36, 28);
        // Tiles come in name order, so the a- to e- prefixes fix the indices: only index 0,
        // a-good, may differ from the placeholder colour. The pixel is halfway across the 72 pixel
        // tile and above its middle, within the picture.
        EXPECT_EQ(centre == QColor(72, 72, 82), i != 0) << all[i]->key().toStdString();
    }
}

} // namespace
