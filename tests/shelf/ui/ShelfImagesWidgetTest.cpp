// The Images tab and the import around it, offscreen with a null viewport: the import dialog, the
// drop area, the page, the selection, removal, save to the library and the held rebuild.
#include "shelf/ui/ImagesDropArea.h"
#include "shelf/ui/ImportAssetDialog.h"
#include "shelf/ui/SelectableTile.h"
#include "shelf/ui/ShelfImagesTab.h"
#include "shelf/ui/ShelfPanel.h"

#include "model/DragPayloads.h"
#include "model/Project.h"
#include "shelf/LibrarySandbox.h"
#include "shelf/ShelfPayloads.h"
#include "support/FakeWindowContext.h"
#include "support/FileTestUtil.h"
#include "support/ModalAnswers.h"
#include "TileMenus.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDialogButtonBox>
#include <QDir>
#include <QDropEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QUrl>

#include <memory>

namespace {

using namespace tsln;
using tsln::test::fileBytes;
using tsln::test::LibrarySandbox;
using tsln::test::writeFileBytes;

// Different sizes or colours are how tests get files with different content. That matters because
// images are matched by their bytes: equal ones share a tile or are not imported twice.
QByteArray encoded(const char* format, int w = 10, int h = 6, QRgb colour = qRgb(30, 160, 90))
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Fails the test if Qt cannot write the format, instead of handing on empty bytes.
    EXPECT_TRUE(image.save(&buffer, format));
    return bytes;
}

// Size fields are fixed at 10 x 6 whatever picture the bytes hold. Without a name, id 2 becomes
// "img2", which the dialog and tooltip checks expect.
ImageAsset imageOf(std::uint32_t id, const QByteArray& bytes, bool alpha = false, const char* name = nullptr)
{
    ImageAsset image;
    image.id = id;
    image.name = name ? name : "img" + std::to_string(id);
    image.width = 10;
    image.height = 6;
    image.bytes.assign(bytes.begin(), bytes.end());
    image.alpha = alpha;
    return image;
}

// Ids run from 1 with the plain images first and the alphas after them: projectWith(7, 2) makes 1
// to 7 plain, 8 and 9 alpha, and the next id 10. Each picture is one pixel wider than the last, so
// no two have equal bytes.
std::unique_ptr<Project> projectWith(int images, int alphas = 0)
{
    auto project = Project::makeDefault();
    for (int i = 0; i < images + alphas; ++i)
        project->importedImages.push_back(imageOf(std::uint32_t(i + 1), encoded("png", 4 + i, 4), i >= images));
    project->nextImageId = std::uint32_t(images + alphas + 1);
    return project;
}

// The panel with every modal step answered by the test; what was asked is recorded.
class ImagesPanel
{
public:
    // Each answer is read from a member when the question comes up, so a test can change it
    // between calls. The functions capture this object, which therefore must stay where it is.
    ImagesPanel()
    {
        panel.resize(420, 600);
        ShelfPanel::Modals& m = panel.modals();
        m.chooseFiles = [this](QWidget*, const QString&, const QString&) {
            asked << "files";
            return chosenFiles;
        };
        m.askImport = [this](QWidget*, int count, AssetKind proposed) -> std::optional<ImportChoice> {
            // One list takes the questions of every kind, so its size and order show both what was
            // asked and what was not.
            asked << QStringLiteral("import %1").arg(count);
            proposedKinds.push_back(proposed);
            return importChoice;
        };
        m.askText = [this](QWidget*, const QString& title, const QString&, const QString& text) -> std::optional<QString> {
            asked << title + ": " + text;
            // Runs while the caller still waits for the text, as if the event happened with the
            // dialog open. The answer is read afterwards, so this function may change it too.
            if (duringText)
                duringText();
            return typed;
        };
        m.askYesNo = [this](QWidget*, const QString&, const QString& text) {
            asked << text;
            return yes;
        };
        m.warn = [this](QWidget*, const QString& title, const QString& text) { asked << title + ": " + text; };
        m.askReplace = [this](QWidget*, const QString&, const QString& text) {
            asked << text;
            return replace;
        };
        m.reportRefused = [this](QWidget*, const QString& text) { asked << text; };
    }

    // The rebuilt part of the page (the hint and the button stay).
    QWidget* content() const
    {
        // Frees replaced pages first, or the search by name could return an old one. No other
        // events are delivered, so a test that reads the page right after an action also shows
        // that the rebuild did not wait for the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return panel.images().imagesPage()->findChild<QWidget*>(QStringLiteral("imagesContent"));
    }
    // Tiles of the current page in display order (project first, then library).
    std::vector<SelectableTile*> tiles() const
    {
        std::vector<SelectableTile*> out;
        QWidget* page = content();
        if (!page)
            return out;
        // Goes through the grids and their items rather than all tile children, so the result
        // follows the layout. The pointers are valid until the next rebuild.
        for (QGridLayout* grid : page->findChildren<QGridLayout*>()) {
            for (int i = 0; i < grid->count(); ++i) {
                if (auto* tile = qobject_cast<SelectableTile*>(grid->itemAt(i)->widget()))
                    out.push_back(tile);
            }
        }
        return out;
    }
    // A project tile's key is its image id in decimal, a library tile's the full path of its file,
    // so the two kinds cannot be confused in one list.
    QStringList keys() const
    {
        QStringList out;
        for (SelectableTile* tile : tiles())
            out << tile->key();
        return out;
    }
    QStringList labels() const
    {
        QStringList out;
        for (QLabel* label : content()->findChildren<QLabel*>())
            out << label->text();
        return out;
    }

    // Declared before the panel, which is built on it and must be destroyed first. It is made
    // without a session, unlike the one in the bakes tests.
    test::FakeWindowContext context;
    ShelfPanel panel{context};
    QStringList asked;
    QStringList chosenFiles;
    std::optional<ImportChoice> importChoice = ImportChoice{AssetKind::Texture, ImportScope::Project};
    std::vector<AssetKind> proposedKinds;
    // Empty stands for a cancelled dialog, and that is the default; a test that wants a name has
    // to set it.
    std::optional<QString> typed;
    std::function<void()> duringText;
    bool yes = false;
    bool replace = false;
};

// Matches the start of the text, so the word must not begin another button's text in the dialog.
// When nothing fits, the failure is recorded and null returned.
QRadioButton* radio(QDialog* dialog, const char* startsWith)
{
    for (QRadioButton* r : dialog->findChildren<QRadioButton*>())
        if (r->text().startsWith(QLatin1String(startsWith)))
            return r;
    ADD_FAILURE() << "no radio button " << startsWith;
    return nullptr;
}

// A panel over a private library whose "Textures" folder exists.
class ShelfImagesPanel : public ::testing::Test
{
protected:
    // The body runs after all members exist, so the path is ready to use here.
    ShelfImagesPanel() { QDir().mkpath(textures); }

    // The sandbox must come first, since the panel below it and the path at the end both depend on
    // its library.
    LibrarySandbox sandbox;
    ImagesPanel ui;
    ShelfPanel& panel = ui.panel;
    const QString textures = QDir(sandbox.library()).filePath("Textures");
};

TEST(ShelfImages, TheImportDialogTable)
{
    // The count texts and the proposed use.
    const struct
    {
        int count;
        AssetKind proposed;
        const char* label;
        const char* checkedUse;
    } rows[] = {{0, AssetKind::Texture, "Import file", "Texture"},
                {1, AssetKind::Alpha, "Import file", "Alpha"},
                {2, AssetKind::Texture, "Import 2 files", "Texture"},
                {12, AssetKind::Alpha, "Import 12 files", "Alpha"}};
    // Counts 0 and 1 share the singular text, while 2 is the first to name a number.
    for (const auto& row : rows) {
        ImportAssetDialog dialog(row.count, row.proposed, nullptr);
        EXPECT_EQ(dialog.windowTitle(), "Import Asset");
        EXPECT_TRUE(dialog.findChild<QLabel*>()->text() == QLatin1String(row.label)) << row.count;
        EXPECT_TRUE(radio(&dialog, row.checkedUse)->isChecked());
        // Holds as long as no dialog was accepted with another scope earlier in this process,
        // which is why the test ends by accepting Project.
        EXPECT_TRUE(radio(&dialog, "Project")->isChecked()) << "the first dialog proposes Project";
    }

    // The scope is remembered only from an accepted run; the use never.
    const auto answer = [](const char* use, const char* scope, bool accept) {
        test::ModalAnswers answers;
        answers.expect<ImportAssetDialog>([=](ImportAssetDialog* d) {
            radio(d, use)->setChecked(true);
            radio(d, scope)->setChecked(true);
            d->findChild<QDialogButtonBox*>()->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        });
        const std::optional<ImportChoice> choice = ImportAssetDialog::ask(nullptr, 1, AssetKind::Texture);
        EXPECT_TRUE(answers.allAnswered());
        return choice;
    };
    const std::optional<ImportChoice> session = answer("Alpha", "Session", true);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->kind, AssetKind::Alpha);
    EXPECT_EQ(session->scope, ImportScope::Session);
    // Library is picked but cancelled, so the next dialog must still propose Session.
    EXPECT_FALSE(answer("Texture", "Library", false));
    ImportAssetDialog next(1, AssetKind::Texture, nullptr);
    EXPECT_TRUE(radio(&next, "Session")->isChecked());
    // The last accepted use was Alpha, yet the caller's proposal decides.
    EXPECT_TRUE(radio(&next, "Texture")->isChecked());
    const std::optional<ImportChoice> library = answer("Texture", "Library", true);
    ASSERT_TRUE(library);
    EXPECT_EQ(library->scope, ImportScope::Library);
    ImportAssetDialog last(1, AssetKind::Alpha, nullptr);
    EXPECT_TRUE(radio(&last, "Library")->isChecked());
    EXPECT_TRUE(answer("Texture", "Project", true)); // leave Project for the other tests
}

TEST(ShelfImages, TheDropAreaTakesLocalImageFilesAsACopyAfterTheDropReturns)
{
    // Files are judged by their URL and suffix alone; the test creates none of them. Suffixes
    // match in any case, "/tmp/png" has none and is left out, and the files kept stay in their
    // given order.
    const struct
    {
        QList<QUrl> urls;
        QStringList files;
    } rows[] = {
        {{QUrl("https://example.com/a.png")}, {}},
        {{QUrl::fromLocalFile("/tmp/a.JPG")}, {"/tmp/a.JPG"}},
        {{QUrl::fromLocalFile("/tmp/b.png"), QUrl::fromLocalFile("/tmp/notes.txt"), QUrl::fromLocalFile("/tmp/c.WebP")},
         {"/tmp/b.png", "/tmp/c.WebP"}},
        {{QUrl::fromLocalFile("/tmp/png")}, {}},
        {{QUrl::fromLocalFile("/tmp/x.tiff"), QUrl::fromLocalFile("/tmp/y.tga"), QUrl::fromLocalFile("/tmp/z.bmp")},
         {"/tmp/x.tiff", "/tmp/y.tga", "/tmp/z.bmp"}},
    };
    for (const auto& row : rows) {
        QMimeData mime;
        mime.setUrls(row.urls);
        EXPECT_EQ(ImagesDropArea::imageFiles(&mime), row.files);
    }
    EXPECT_TRUE(ImagesDropArea::imageFiles(nullptr).isEmpty());

    QStringList received;
    // Stays true until the drop event has been handled, so the callback can record whether it ran
    // inside it.
    bool duringDrop = true;
    bool calledDuringDrop = false;
    ImagesDropArea area([&](const QStringList& files) {
        calledDuringDrop = duringDrop;
        received = files;
    });
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile("/tmp/moved.png")});
    // A file manager proposing a move (Shift-drag) gets a copy.
    QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::ShiftModifier);
    // The source proposes the move. The handler must change the action itself and not just accept,
    // because after a move the source may delete its files.
    enter.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(&area, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPointF(1, 1), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::ShiftModifier);
    drop.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(&area, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
    EXPECT_TRUE(received.isEmpty()) << "the batch ran inside the drop";
    duringDrop = false;
    // The batch is queued by the drop and arrives with this turn of the event loop.
    QCoreApplication::processEvents();
    EXPECT_EQ(received, QStringList{"/tmp/moved.png"});
    EXPECT_FALSE(calledDuringDrop);

    // A drag that offers only a move is refused.
    QDropEvent moveOnly(QPointF(1, 1), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Starts out refused, so the event can end up accepted only if the handler accepts it.
    moveOnly.setAccepted(false);
    QApplication::sendEvent(&area, &moveOnly);
    EXPECT_FALSE(moveOnly.isAccepted());
}

TEST_F(ShelfImagesPanel, ThePageLaysOutProjectImagesThenTheLibrary)
{
    EXPECT_TRUE(ui.labels().contains("No project loaded."));
    EXPECT_TRUE(ui.tiles().empty());

    // Indices 7 and 8 are the alphas, ids 8 and 9.
    auto project = projectWith(7, 2);
    ASSERT_TRUE(QDir().mkpath(textures + "/sub"));
    ASSERT_TRUE(writeFileBytes(textures + "/b.png", encoded("png", 30, 30)));
    // An upper-case suffix counts as an image as well. The hidden file, the one in a subfolder and
    // the text file must not get tiles.
    ASSERT_TRUE(writeFileBytes(textures + "/A.PNG", encoded("png", 31, 30)));
    ASSERT_TRUE(writeFileBytes(textures + "/.hidden.png", encoded("png", 32, 30)));
    ASSERT_TRUE(writeFileBytes(textures + "/sub/deep.png", encoded("png", 33, 30)));
    // Holds the very bytes of the second alpha. That image has no tile in this tab, yet it still
    // keeps the file out of the library part.
    ASSERT_TRUE(writeFileBytes(textures + "/same.png", QByteArray(reinterpret_cast<const char*>(project->importedImages[8].bytes.data()),
                                                                  qsizetype(project->importedImages[8].bytes.size()))));
    ASSERT_TRUE(writeFileBytes(textures + "/notes.txt", "x"));
    // The files are written before this call, so the first page already includes them.
    panel.setProject(project.get());
    panel.tabs()->setCurrentWidget(panel.images().imagesPage());
    // Positions are needed below, and the layout assigns them once the panel is shown and its
    // events are handled.
    panel.show();
    QCoreApplication::processEvents();

    // Seven images in rows of 3, 3 and 1; alphas are not here; a file equal to any project image
    // (an alpha too) has no library tile.
    const std::vector<SelectableTile*> tiles = ui.tiles();
    EXPECT_EQ(ui.keys(), (QStringList{"1", "2", "3", "4", "5", "6", "7", textures + "/A.PNG", textures + "/b.png"}));
    ASSERT_EQ(tiles.size(), 9u);
    // Tile 3 starts the second row, so its distance from tile 0 is the row height. Tile 6 must
    // then be two of these further down, at the left edge.
    const int rowHeight = tiles[3]->y() - tiles[0]->y();
    EXPECT_GT(rowHeight, 0);
    EXPECT_EQ(tiles[2]->y(), tiles[0]->y());
    EXPECT_EQ(tiles[6]->y(), tiles[0]->y() + 2 * rowHeight);
    EXPECT_EQ(tiles[6]->x(), tiles[0]->x());
    EXPECT_EQ(tiles[0]->size(), QSize(80, 92));
    EXPECT_TRUE(ui.labels().contains("Library"));
    EXPECT_EQ(tiles[0]->toolTip(), "img1\nDrag onto a Bakes slot to assign · double-click to rename");
    // A library tile is named after its file without the suffix, so "A.PNG" becomes "A".
    EXPECT_EQ(tiles[7]->toolTip(), "A\nClick to select · drag onto a channel / mask to use");

    // Every picture arrives from the workers.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.images().imageThumbnailsPending() == 0; }, 10000));

    // All images alphas: the hint, then the library.
    for (ImageAsset& image : project->importedImages)
        image.alpha = true;
    // Direct edits of the project are not seen by the page, so the same project is set again to
    // rebuild it.
    panel.setProject(project.get());
    EXPECT_TRUE(ui.labels().contains("No imported images in this project."));
    EXPECT_EQ(ui.keys(), (QStringList{textures + "/A.PNG", textures + "/b.png"}));
    panel.setProject(nullptr);
    EXPECT_EQ(ui.labels(), QStringList{"No project loaded."});
}

TEST_F(ShelfImagesPanel, OneSelectionForProjectAndLibraryTilesKeptAcrossRebuildsAndProjects)
{
    ASSERT_TRUE(writeFileBytes(textures + "/lib.png", encoded("png", 40, 40)));
    auto first = projectWith(2);
    panel.setProject(first.get());
    const auto selected = [&] {
        // Reads the marks of the tiles themselves, so a stored key without a marked tile, or two
        // marks at once, would show.
        QStringList keys;
        for (SelectableTile* tile : ui.tiles())
            if (tile->isSelected())
                keys << tile->key();
        return keys;
    };
    // Tiles are fetched anew for each click. Here 0 and 1 are the project's images and 2 is the
    // library file.
    QTest::mouseClick(ui.tiles()[1], Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(selected(), QStringList{"2"});
    QTest::mouseClick(ui.tiles()[2], Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(selected(), QStringList{textures + "/lib.png"});
    EXPECT_EQ(panel.images().selectedImageKey(), textures + "/lib.png");
    ui.tiles()[0]->onClick();
    EXPECT_EQ(selected(), QStringList{"1"});

    // A rebuild and another project whose image has the same id.
    ASSERT_TRUE(writeFileBytes(textures + "/new.png", encoded("png", 41, 40)));
    panel.images().refreshImagesTab();
    // Two project images and two library files.
    EXPECT_EQ(ui.keys().size(), 4);
    EXPECT_EQ(selected(), QStringList{"1"});
    auto second = projectWith(1);
    // The new project's image 1 has the picture of the old image 2. The mark still goes to "1", so
    // the selection follows the key and not the content.
    second->importedImages[0].bytes = first->importedImages[1].bytes;
    panel.setProject(second.get());
    EXPECT_EQ(selected(), QStringList{"1"});
    // No tile has this key. It is kept anyway and simply marks nothing, so a selection is not
    // dropped because its image is absent.
    panel.images().selectImage("9");
    panel.setProject(first.get());
    EXPECT_TRUE(selected().isEmpty());
    EXPECT_EQ(panel.images().selectedImageKey(), "9");
}

TEST_F(ShelfImagesPanel, ATabSwitchRebuildsOnlyWhatChanged)
{
    ASSERT_TRUE(writeFileBytes(textures + "/a.png", encoded("png", 40, 40)));
    auto project = projectWith(2);
    panel.setProject(project.get());
    const int images = panel.tabs()->indexOf(panel.images().imagesPage());
    ASSERT_GE(images, 0);
    const int rebuilds = panel.images().imagesRebuilds();
    // Goes to another tab, whichever index the Images tab has: 1 if it is first, otherwise 0.
    panel.tabs()->setCurrentIndex(images == 0 ? 1 : 0);
    panel.tabs()->setCurrentIndex(images);
    EXPECT_EQ(panel.images().imagesRebuilds(), rebuilds) << "nothing changed";
    ui.tiles()[1]->onClick();
    EXPECT_EQ(panel.images().selectedImageKey(), "2");
    panel.tabs()->setCurrentIndex(images == 0 ? 1 : 0);
    panel.tabs()->setCurrentIndex(images);
    EXPECT_EQ(panel.images().imagesRebuilds(), rebuilds) << "a click marked the tiles already";
    // Same name, different content. No events are processed in this test, so the rebuild must come
    // from the check at the tab switch and not from the file watcher.
    ASSERT_TRUE(writeFileBytes(textures + "/a.png", encoded("png", 44, 40)));
    panel.tabs()->setCurrentIndex(images == 0 ? 1 : 0);
    panel.tabs()->setCurrentIndex(images);
    EXPECT_EQ(panel.images().imagesRebuilds(), rebuilds + 1) << "a library file changed";
    // Changed behind the panel's back, so the switch has to compare the project's names as well as
    // the files.
    project->importedImages[0].name = "renamed";
    panel.tabs()->setCurrentIndex(images == 0 ? 1 : 0);
    panel.tabs()->setCurrentIndex(images);
    EXPECT_EQ(panel.images().imagesRebuilds(), rebuilds + 2) << "a name changed";
}

TEST_F(ShelfImagesPanel, ImportsThroughThePanelAnnounceRebuildAndReportRefusals)
{
    QTemporaryDir dir;
    auto project = projectWith(0);
    panel.setProject(project.get());
    QSignalSpy changed(project->notifier.get(), &DocumentNotifier::documentChanged);
    const QString good = dir.filePath("good.png");
    const QString bad = dir.filePath("bad.png");
    ASSERT_TRUE(writeFileBytes(good, encoded("png")));
    // Has an image suffix but no image content, so it passes a check by name and is refused when
    // it is read.
    ASSERT_TRUE(writeFileBytes(bad, "text"));

    // The button: a cancelled chooser asks nothing more.
    ui.panel.images().onImportImage();
    EXPECT_EQ(ui.asked, QStringList{"files"});
    ui.chosenFiles = {good, bad};
    const int rebuilds = panel.images().imagesRebuilds();
    panel.images().onImportImage();
    // The first, cancelled chooser left one entry; the second run adds the chooser, the import
    // question and the refusals.
    ASSERT_EQ(ui.asked.size(), 4);
    EXPECT_EQ(ui.asked[2], "import 2");
    EXPECT_EQ(ui.asked[3], "These files were not imported:\nbad.png: not an image that can be read");
    EXPECT_EQ(ui.proposedKinds.back(), AssetKind::Texture);
    ASSERT_EQ(project->importedImages.size(), 1u);
    // One announcement for the whole batch, in spite of the refused file.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(panel.images().imagesRebuilds(), rebuilds + 1);
    EXPECT_EQ(ui.keys(), QStringList{"1"});

    // A cancelled choice changes nothing.
    ui.importChoice.reset();
    panel.images().importImageFiles({good});
    EXPECT_EQ(changed.count(), 1);

    // The project replaced while the dialog waits: nothing lands in the new one.
    auto other = projectWith(0);
    ui.importChoice = ImportChoice{AssetKind::Texture, ImportScope::Project};
    // Swaps the project before it answers, as an Open during the dialog would. The import must
    // notice that the project it began with is no longer the panel's.
    panel.modals().askImport = [&](QWidget*, int, AssetKind) -> std::optional<ImportChoice> {
        panel.setProject(other.get());
        return ui.importChoice;
    };
    panel.images().importImageFiles({dir.filePath("second.png")});
    EXPECT_TRUE(other->importedImages.empty());
}

// While the window's gate is closed (a save, an open, a stroke) the tab's edits of the project
// wait: the gate is asked after each dialog, since it may close while one is open. An import into
// the library alone is no document edit and goes through.
TEST_F(ShelfImagesPanel, ProjectEditsAskTheGate)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("gated.png");
    ASSERT_TRUE(writeFileBytes(file, encoded("png")));
    auto project = projectWith(2);
    panel.setProject(project.get());
    test::FakeWindowContext& gate = ui.context;
    QSignalSpy changed(project->notifier.get(), &DocumentNotifier::documentChanged);
    // Every dialog is set to agree, so whatever fails to happen below was stopped by the gate.
    ui.typed = QString("renamed");
    ui.yes = true;
    // Covers the four edits: rename, remove, and an import with project and with session scope. A
    // session import also goes into the project's list, so it has to ask the gate as well.
    const auto tryEveryEdit = [&] {
        panel.images().renameImage(1);
        panel.images().removeImage(2);
        ui.importChoice = ImportChoice{AssetKind::Texture, ImportScope::Project};
        panel.images().importImageFiles({file});
        ui.importChoice = ImportChoice{AssetKind::Texture, ImportScope::Session};
        panel.images().importImageFiles({file});
    };

    // Each reason for blocking is tried alone, so that one the tab ignores cannot hide behind
    // another.
    for (unsigned blocks : {unsigned(EditGate::kBlockProjectBusy), unsigned(EditGate::kBlockStroke),
                            unsigned(EditGate::kBlockFullReplay)}) {
        SCOPED_TRACE(blocks);
        gate.blocks = blocks;
        tryEveryEdit();
        EXPECT_EQ(project->importedImages.size(), 2u);
        EXPECT_EQ(project->importedImages[0].name, "img1");
        EXPECT_EQ(changed.count(), 0);
    }
    // The library is not the document.
    ui.importChoice = ImportChoice{AssetKind::Texture, ImportScope::Library};
    panel.images().importImageFiles({file});
    EXPECT_TRUE(QFileInfo::exists(QDir(textures).filePath("gated.png")));
    EXPECT_EQ(project->importedImages.size(), 2u);

    // A gate that closes while the rename dialog is open.
    gate.blocks = EditGate::kEditFree;
    // Open when the rename starts and closed before the text comes back: asking just at the start
    // would let this edit through.
    ui.duringText = [&] { gate.blocks = EditGate::kBlockStroke; };
    panel.images().renameImage(1);
    EXPECT_EQ(project->importedImages[0].name, "img1");
    // Removed again, or the rename in the final run would close the gate once more.
    ui.duringText = nullptr;

    gate.blocks = EditGate::kEditFree;
    tryEveryEdit();
    EXPECT_EQ(project->importedImages[0].name, "renamed");
    // Two images, less the removed one, plus one import. The second import has equal bytes and
    // adds nothing.
    ASSERT_EQ(project->importedImages.size(), 2u) << "one removed, one imported (the second import finds it)";
    EXPECT_GT(changed.count(), 0);
}

TEST_F(ShelfImagesPanel, RemovalCountsSourcesAndAsksOnlyWhenThereAreSome)
{
    auto project = projectWith(3);
    project->nextImageId = 4;
    project->textureSets.resize(1);
    // References into the vectors are kept for the rest of the test, so the sets and layers must
    // not be resized after this point.
    TextureSet& set = project->textureSets[0];
    set.layerStack.layers.resize(1);
    Layer& layer = set.layerStack.layers[0];
    layer.channelStates.resize(2);
    // Builds the four uses of image 2: two channels here, then one mask entry and one stroke
    // stamp.
    for (int c : {0, 1}) {
        layer.channelStates[size_t(c)].texture.kind = TextureRef::Kind::Image;
        layer.channelStates[size_t(c)].texture.imageAssetId = 2;
    }
    layer.mask.emplace();
    MaskEntry sample;
    GenTextureSampleParams params;
    params.texture.kind = TextureRef::Kind::Image;
    params.texture.imageAssetId = 2;
    sample.params = params;
    layer.mask->stack.push_back(sample);
    StrokeRecord stamped;
    stamped.stampRef = "image/2";
    layer.strokes.push_back(stamped);
    set.meshMapSource[0] = 1;
    // Image 3 is used by a mesh-map slot and by the brush alone, the two places the count leaves
    // out.
    set.meshMapImageId[0] = 3;
    project->brush.stampRef = "image/3";
    panel.setProject(project.get());
    QSignalSpy changed(project->notifier.get(), &DocumentNotifier::documentChanged);

    // Mesh-map slots and the brush stamp are not sources: removed at once, left naming the id.
    panel.images().removeImage(3);
    EXPECT_TRUE(ui.asked.isEmpty());
    EXPECT_EQ(project->importedImages.size(), 2u);
    EXPECT_EQ(set.meshMapImageId[0], 3u);
    EXPECT_EQ(project->brush.stampRef, "image/3");
    EXPECT_EQ(changed.count(), 1);

    // The answer is still No, so the question appears and nothing is removed.
    panel.images().removeImage(2);
    ASSERT_EQ(ui.asked.size(), 1);
    EXPECT_EQ(ui.asked[0], "This image is used by 4 source(s). Remove it anyway? Those channels will show nothing.");
    EXPECT_EQ(project->importedImages.size(), 2u) << "No removed it";
    ui.yes = true;
    panel.images().removeImage(2);
    ASSERT_EQ(project->importedImages.size(), 1u);
    // Removal leaves the references as they are: the channel goes on naming id 2, which no longer
    // exists.
    EXPECT_EQ(layer.channelStates[0].texture.imageAssetId, 2u);
    EXPECT_EQ(ui.keys(), QStringList{"1"});
    // One for each image removed; the refused attempt announced nothing.
    EXPECT_EQ(changed.count(), 2);
    QTemporaryDir dir;
    ASSERT_TRUE(writeFileBytes(dir.filePath("n.png"), encoded("png", 50, 5)));
    // The new image gets id 4 although 2 and 3 are free again. A reused id would make the
    // references left behind show an unrelated picture.
    EXPECT_EQ(panel.images().importImageFile(dir.filePath("n.png")), 4u);
}

TEST_F(ShelfImagesPanel, RenameTrimsAndStaysWithItsImage)
{
    auto project = projectWith(2);
    panel.setProject(project.get());
    // Blank after trimming counts as no name, and the old one stays.
    ui.typed = QString("   ");
    panel.images().renameImage(2);
    EXPECT_EQ(project->importedImages[1].name, "img2");
    ui.typed = QString("  Köln wall  ");
    panel.images().renameImage(2);
    EXPECT_EQ(project->importedImages[1].name, "Köln wall");
    // The dialog starts with the current name, here still "img2" because the blank text was turned
    // down.
    EXPECT_EQ(ui.asked.last(), "Rename Image: img2");

    // A double-click on a project tile renames; on a library tile it does not.
    ui.typed = QString("clicked");
    QTest::mouseDClick(ui.tiles()[0], Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(project->importedImages[0].name, "clicked");
}

TEST_F(ShelfImagesPanel, AProjectTileMenuActsOnItsImage)
{
    auto project = projectWith(2);
    panel.setProject(project.get());
    panel.show();
    ASSERT_EQ(ui.keys(), (QStringList{"1", "2"}));
    // The helper returns the menu's entries and also chooses one. No text is set, so the rename
    // counts as cancelled and only its question is recorded.
    EXPECT_EQ(test::chooseFromTileMenu(ui.tiles()[1], "Rename…"), (QStringList{"Rename…", "Save to Library…", "Remove"}));
    EXPECT_EQ(ui.asked, QStringList{"Rename Image: img2"});
    // Nothing uses this image, so it goes without a question.
    test::chooseFromTileMenu(ui.tiles()[0], "Remove");
    ASSERT_EQ(project->importedImages.size(), 1u);
    EXPECT_EQ(project->importedImages[0].id, 2u);
    EXPECT_EQ(ui.keys(), QStringList{"2"});
}

// The frame's rule: a rebuild asked for while the rename dialog is open waits for it to close, and
// the tile whose double-click opened it is never freed under it.
TEST_F(ShelfImagesPanel, ALibraryChangeWhileTheRenameDialogIsOpenWaitsForIt)
{
    auto project = projectWith(1);
    panel.setProject(project.get());
    panel.tabs()->setCurrentWidget(panel.images().imagesPage());
    const int rebuilds = panel.images().imagesRebuilds();
    ui.typed = QString("after");
    ui.duringText = [&] {
        // An ASSERT here leaves just this function; the test itself goes on after the dialog.
        ASSERT_TRUE(writeFileBytes(textures + "/arrived.png", encoded("png", 20, 20)));
        // The watcher's delay runs out while the dialog is open.
        QTest::qWait(ShelfPanel::kLibraryChangeDelayMs + 300);
        EXPECT_EQ(panel.images().imagesRebuilds(), rebuilds);
    };
    QTest::mouseDClick(ui.tiles()[0], Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(project->importedImages[0].name, "after");
    // Two turns, so that work posted by the first is carried out as well.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // Compared with "greater" because the rename and the new file may each cause a rebuild.
    EXPECT_GT(panel.images().imagesRebuilds(), rebuilds);
    EXPECT_TRUE(ui.keys().contains(textures + "/arrived.png"));
}

TEST_F(ShelfImagesPanel, TheDragCarriesTheIdAndTheTextureReference)
{
    ASSERT_TRUE(writeFileBytes(textures + "/lib.png", encoded("png", 40, 40)));
    ASSERT_TRUE(writeFileBytes(textures + "/broken.png", "no image"));
    auto project = projectWith(1);
    panel.setProject(project.get());
    // The runner receives ownership of each drag's data; keeping them all makes the size a count
    // of the drags started.
    std::vector<std::unique_ptr<QMimeData>> carried;
    panel.setDragRunner([&](QMimeData* data, const QPixmap&, const QPoint&) {
        carried.emplace_back(data);
        return Qt::CopyAction;
    });
    // Press, move past the start distance, release. The move is built by hand so that it states
    // the left button as held.
    const auto drag = [&](SelectableTile* tile) {
        const QPoint from(10, 10);
        const QPoint to = from + QPoint(QApplication::startDragDistance() + 2, 0);
        QTest::mousePress(tile, Qt::LeftButton, Qt::NoModifier, from);
        QMouseEvent move(QEvent::MouseMove, QPointF(to), tile->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(tile, &move);
        QTest::mouseRelease(tile, Qt::LeftButton, Qt::NoModifier, to);
    };
    ASSERT_EQ(ui.keys(), (QStringList{"1", textures + "/broken.png", textures + "/lib.png"}));
    drag(ui.tiles()[0]);
    ASSERT_EQ(carried.size(), 1u);
    EXPECT_EQ(carried[0]->data(kImageAssetMime), QByteArray("1"));
    // This reference and the library tile's below differ in the fourth byte, 1 and 2, just as the
    // two image ids do.
    EXPECT_EQ(carried[0]->data(kTextureRefMime), QByteArray("\x01\x04\x00\x01\x00\x00\x00\x00", 8));
    EXPECT_EQ(carried[0]->text(), "image asset");

    // A library tile imports at the drag's start; a broken file starts no drag.
    drag(ui.tiles()[1]);
    // The count is unchanged: the import failed, so there was nothing to carry.
    EXPECT_EQ(carried.size(), 1u);
    drag(ui.tiles()[2]);
    ASSERT_EQ(carried.size(), 2u);
    // The import ran before the data was built, so the drag already names the new image's id.
    EXPECT_EQ(carried[1]->data(kImageAssetMime), QByteArray("2"));
    EXPECT_EQ(carried[1]->data(kTextureRefMime), QByteArray("\x01\x04\x00\x02\x00\x00\x00\x00", 8));
    EXPECT_EQ(carried[1]->text(), "library texture");
    ASSERT_EQ(project->importedImages.size(), 2u);
    // Imported by a drag, the image belongs to the project and not just to the session.
    EXPECT_FALSE(project->importedImages[1].sessionOnly);
    QCoreApplication::processEvents();
    panel.images().refreshImagesTab();
    // The file lib.png now equals project image 2, so its library tile gives way to the project's.
    EXPECT_EQ(ui.keys(), (QStringList{"1", "2", textures + "/broken.png"}));
}

TEST_F(ShelfImagesPanel, SaveToLibraryAsksBeforeReplacingAndNeverTruncates)
{
    auto project = projectWith(0);
    const QByteArray jpeg = encoded("jpg", 20, 20);
    project->importedImages.push_back(imageOf(1, jpeg, false, "wall"));
    project->nextImageId = 2;
    panel.setProject(project.get());

    ui.typed = QString("   ");
    panel.images().saveImageToLibrary(1);
    // A name of blanks alone writes no file at all.
    EXPECT_TRUE(QDir(textures).entryList(QDir::Files).isEmpty());
    // The blanks at the ends are trimmed, and "/" and "." become "_", so the name can neither
    // reach into a subfolder nor bring its own suffix. The suffix follows the image's format,
    // giving "wall_old_final.jpeg".
    ui.typed = QString(" wall/old.final ");
    panel.images().saveImageToLibrary(1);
    EXPECT_EQ(fileBytes(textures + "/wall_old_final.jpeg"), jpeg);
    ui.typed = QString("Straße");
    panel.images().saveImageToLibrary(1);
    // Letters outside ASCII are kept in the file name.
    EXPECT_EQ(fileBytes(textures + "/Straße.jpeg"), jpeg);

    // The same bytes ask nothing; different bytes ask, and Cancel keeps the old file.
    ui.asked.clear();
    ui.typed = QString("wall_old_final");
    panel.images().saveImageToLibrary(1);
    // Just the name was asked for, with the image's own name as the proposed text.
    EXPECT_EQ(ui.asked, QStringList{"Save to Library: wall"});
    ASSERT_TRUE(writeFileBytes(textures + "/wall_old_final.jpeg", "someone else's texture"));
    panel.images().saveImageToLibrary(1);
    // The name from the save before, the name again, and then the question about replacing.
    ASSERT_EQ(ui.asked.size(), 3);
    EXPECT_EQ(ui.asked[2], "The library already holds a different texture named \"wall_old_final.jpeg\". Replace it?");
    EXPECT_EQ(fileBytes(textures + "/wall_old_final.jpeg"), QByteArray("someone else's texture"));

    // Replace with a failing write: the old file stays whole and a warning follows.
    ui.replace = true;
    {
        // The picture takes more than 64 bytes, so writing it fails partway. The limit ends with
        // this block, and the same save then succeeds below.
        test::FileSizeLimit full(64);
        ASSERT_TRUE(full.active());
        panel.images().saveImageToLibrary(1);
    }
    // The old content survives a failed write, so the new bytes cannot have been written straight
    // over it.
    EXPECT_EQ(fileBytes(textures + "/wall_old_final.jpeg"), QByteArray("someone else's texture"));
    EXPECT_EQ(ui.asked.last(), "Textures Library: Could not write the texture file.");
    panel.images().saveImageToLibrary(1);
    EXPECT_EQ(fileBytes(textures + "/wall_old_final.jpeg"), jpeg);

    // A library root below a regular file: the folder warning, and no name asked.
    QTemporaryDir dir;
    // A regular file stands where a folder would be needed, so the library folder cannot be
    // created below it.
    ASSERT_TRUE(writeFileBytes(dir.filePath("plain"), "x"));
    QSettings().setValue("library/path", dir.filePath("plain/library"));
    ui.asked.clear();
    panel.images().saveImageToLibrary(1);
    // The warning is the single entry: the folder is tried before the name dialog, so nobody types
    // a name in vain.
    EXPECT_EQ(ui.asked, QStringList{"Textures Library: Couldn't write to the library folder. Set a writable library "
                                    "path in Preferences ▸ Library."});
}

} // namespace
