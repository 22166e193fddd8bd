// The shelf's Images tab in the window: an image imported by the button and the real dialogs marks
// the project unsaved, becomes the stencil image when its tile is dropped on the 3D view, and travels
// with the saved file; a scratch image nothing uses does not.
#include "AppTestSupport.h"
#include "ProjectSessionFixtures.h"
#include "WindowPaintFixtures.h"

#include "app/DockManager.h"
#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "model/DragPayloads.h"
#include "model/Project.h"
#include "session/DocumentSession.h"
#include "shelf/ui/ImportAssetDialog.h"
#include "shelf/ui/SelectableTile.h"
#include "shelf/ui/ShelfImagesTab.h"
#include "shelf/ui/ShelfPanel.h"
#include "support/SessionProbe.h"
#include "viewport/StencilController.h"
#include "viewport/Viewport3D.h"
#include "viewport/ViewportToolContext.h"

#include <QBuffer>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace tsln;

namespace {

// Follows one imported image from the file on disk through the project's image list, its shelf
// tile and a drag payload to the stencil, then through save, close and reopen. The PNG bytes
// written at the start are the reference at both ends: decoded for the stencil, compared raw after
// reopening. The steps build on each other: the project is saved before the import so that the
// unsaved mark can be seen to appear, and tiles are looked up again after each change to the
// images.
class ShelfImagesGlWidgetTest : public test::PaintingWindowTest
{
protected:
    ShelfImagesGlWidgetTest() : PaintingWindowTest(20000) {}

    // "Import image…" clicked, the file typed into the file dialog and the import dialog answered.
    void importByButton(ShelfPanel& shelf, const QString& file, const char* scope)
    {
        // The button is found by its visible text, ellipsis included.
        QPushButton* button = test::findButton(shelf.images().imagesPage(), QStringLiteral("Import image…"));
        ASSERT_NE(button, nullptr);
        // Both answers are registered before the click, because the dialogs it opens wait for
        // input. They are listed in the order in which they appear: first the file, then the
        // scope.
        test::ModalAnswers answers(window.get());
        answers.expect<QFileDialog>([&](QFileDialog* files) { test::typeIntoFileDialog(files, file); });
        answers.expect<ImportAssetDialog>([&](ImportAssetDialog* dialog) {
            // The radio button is chosen by the start of its label, so `scope` has to match the
            // label's first word in case and spelling. With no match the dialog is accepted with
            // its preset choice, and the caller's checks have to notice.
            for (QRadioButton* radio : dialog->findChildren<QRadioButton*>()) {
                if (radio->text().startsWith(QLatin1String(scope)))
                    QTest::mouseClick(radio, Qt::LeftButton, Qt::NoModifier, QPoint(6, radio->height() / 2));
            }
            QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        });
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return answers.allAnswered(); }, 10000));
        // A message box about a failed import, for example, would be listed here rather than pass
        // unseen.
        EXPECT_TRUE(answers.unexpected().isEmpty()) << answers.unexpected().join(',').toStdString();
    }

    // The tile of the current page (the replaced pages' tiles are deleted first).
    SelectableTile* tileWithKey(ShelfPanel& shelf, const QString& key)
    {
        // A null receiver covers all objects with a pending deleteLater(). Without this, a tile of
        // a replaced page could still be found under the same key.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (SelectableTile* tile : shelf.images().imagesPage()->findChildren<SelectableTile*>()) {
            if (tile->key() == key)
                return tile;
        }
        return nullptr;
    }
};

// One pixel differs from the fill, so a mirrored picture would not compare equal: in the 24 x 16
// image, (1, 1) would move to (22, 1) when flipped sideways. Both sides must be at least 2 for
// that pixel to exist.
QByteArray pngOf(int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    image.setPixel(1, 1, qRgba(10, 20, 30, 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return bytes;
}

TEST_F(ShelfImagesGlWidgetTest, AnImportedImageIsTheStencilAndTravelsWithTheFile)
{
    test::SettingsSandbox::setValue(QStringLiteral("library/path"), path("library"));
    ASSERT_TRUE(openQuad());
    const QString file = path("images.tsl");
    // Gives the project its file and a saved state, so that the import alone accounts for the
    // unsaved mark checked below.
    throughFileDialog([&] { windowProbe(window).files().onSaveProjectAs(); }, file);
    ASSERT_FALSE(windowProbe(window).files().isDirty());

    // Window › Shelf, then the Images tab by a click on its title.
    ASSERT_TRUE(test::openDock(*window, "Shelf"));
    ShelfPanel& shelf = *windowProbe(window).shelf();
    QTabBar* bar = shelf.tabs()->tabBar();
    // Looked up by page rather than by number, so reordering the tabs does not matter; indexOf()
    // gives -1 if the page is not there.
    const int images = shelf.tabs()->indexOf(shelf.images().imagesPage());
    ASSERT_GE(images, 0);
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(images).center());
    ASSERT_EQ(shelf.tabs()->currentIndex(), images);

    const QByteArray bytes = pngOf(24, 16, qRgba(200, 120, 40, 255));
    const QString brick = path("brick.png");
    ASSERT_TRUE(test::writeBytes(brick, bytes));
    importByButton(shelf, brick, "Project");
    Project* project = windowProbe(window).currentProject();
    ASSERT_EQ(project->importedImages.size(), 1u);
    // The tile's key is this id in decimal, which ties the model's image to its widget.
    const std::uint32_t id = project->importedImages[0].id;
    EXPECT_TRUE(windowProbe(window).files().isDirty());
    EXPECT_TRUE(window->windowTitle().startsWith(QStringLiteral("* "))) << window->windowTitle().toStdString();
    // Lets pending updates of the tab run before the tile is looked for.
    QCoreApplication::processEvents();
    SelectableTile* tile = tileWithKey(shelf, QString::number(id));
    ASSERT_NE(tile, nullptr);

    // A scratch image that nothing uses.
    const QString scratch = path("scratch.png");
    ASSERT_TRUE(test::writeBytes(scratch, pngOf(8, 8, qRgba(0, 0, 255, 255))));
    importByButton(shelf, scratch, "Session");
    ASSERT_EQ(project->importedImages.size(), 2u);
    EXPECT_TRUE(project->importedImages[1].sessionOnly);

    // The tile's payload dropped on the 3D view with the stencil on.
    std::unique_ptr<QMimeData> carried;
    // Stands in for the real drag, which would wait for the mouse. The runner takes ownership of
    // the payload, so `carried` must outlive the drop events that point to it.
    shelf.setDragRunner([&](QMimeData* data, const QPixmap&, const QPoint&) {
        carried.reset(data);
        return Qt::CopyAction;
    });
    QCoreApplication::processEvents();
    // The second import may have replaced the page, so the pointer from before it is not used
    // again.
    tile = tileWithKey(shelf, QString::number(id));
    ASSERT_NE(tile, nullptr);
    const QPoint start(20, 20);
    // A drag starts only beyond Qt's start distance. With a distance of 10, the pointer moves from
    // x = 20 to x = 34.
    const QPoint beyond = start + QPoint(QApplication::startDragDistance() + 4, 0);
    test::sendMouse(tile, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    test::sendMouse(tile, QEvent::MouseMove, beyond, Qt::NoButton, Qt::LeftButton);
    test::sendMouse(tile, QEvent::MouseButtonRelease, beyond, Qt::LeftButton, Qt::NoButton);
    ASSERT_TRUE(carried) << "no drag started from the tile";
    // trigger() toggles, so the next check makes sure that the stencil ended up on rather than
    // off.
    windowProbe(window).stencilToggle()->trigger();
    ASSERT_TRUE(windowProbe(window).view3d()->stencilEnabled());
    Viewport3D* view = windowProbe(window).view3d();
    const QPoint at(view->width() / 2, view->height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, carried.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &enter);
    // Events sent by hand are not held back by a refused enter, so acceptance is checked here
    // before the drop is sent.
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, carried.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &drop);
    EXPECT_TRUE(drop.isAccepted());
    // Both pictures are converted to one format, since QImage also compares unequal when only the
    // pixel formats differ.
    const QImage expected = QImage::fromData(bytes).convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(view->toolContext().stencil().image().convertToFormat(QImage::Format_ARGB32), expected);

    // Save, Close, Open: the image with its name and bytes; the unused scratch image is gone.
    ASSERT_TRUE(windowProbe(window).files().onSaveProject());
    EXPECT_FALSE(windowProbe(window).files().isDirty());
    // No answer is prepared for a message box here: the project was just saved, so there should be
    // no question about discarding changes.
    windowProbe(window).files().onCloseProject();
    ASSERT_TRUE(drained());
    throughFileDialog([&] { windowProbe(window).files().onOpenProject(); }, file);
    ASSERT_TRUE(drained());
    // Closing and opening replaced the project, so the pointer is fetched again before use.
    project = windowProbe(window).currentProject();
    ASSERT_EQ(project->importedImages.size(), 1u);
    EXPECT_EQ(project->importedImages[0].name, "brick");
    // Equal bytes, not just equal pixels: the file carries the imported PNG as it was, without
    // encoding it again.
    EXPECT_EQ(project->importedImages[0].bytes, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    QCoreApplication::processEvents();
    // The id is read from the reopened project, so the test does not depend on ids surviving the
    // round trip.
    EXPECT_NE(tileWithKey(shelf, QString::number(project->importedImages[0].id)), nullptr);

    // A removal marks the project unsaved and every set's composites, so that the view shows what
    // the file will hold.
    ASSERT_TRUE(settle());
    ASSERT_FALSE(windowProbe(window).files().isDirty());
    shelf.images().removeImage(project->importedImages[0].id);
    EXPECT_TRUE(project->importedImages.empty());
    EXPECT_TRUE(windowProbe(window).files().isDirty());
    // Read directly after the removal, with no settle() in between, while the marks are still
    // waiting to be handled.
    EXPECT_TRUE(test::SessionProbe(view->session()).changeMarks().composite);
    EXPECT_TRUE(test::SessionProbe(view->session()).changeMarks().structural);
}

} // namespace
