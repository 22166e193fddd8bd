// The shelf's Alphas and Smart Materials tabs in the window, by clicks and drags: a pressed stamp
// tile is what the next stroke in the 3D view paints with, and a smart material saved into the
// library shows its thumbnail and is applied by dragging its tile onto the 3D view, one undo step
// per drop.
#include "AppTestSupport.h"
#include "ProjectSessionFixtures.h"
#include "WindowPaintFixtures.h"

#include "panels/LayersPanelFixtures.h"

#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "io/ArchiveThumbnail.h"
#include "model/Project.h"
#include "session/DocumentSession.h"
#include "shelf/AssetLibrary.h"
#include "shelf/ShelfPayloads.h"
#include "shelf/ui/SelectableTile.h"
#include "shelf/ui/ShelfAlphasTab.h"
#include "shelf/ui/ShelfPanel.h"
#include "shelf/ui/ShelfSmartMaterialsTab.h"
#include "viewport/ScreenRays.h"
#include "viewport/Viewport3D.h"
#include "session/ViewportReadbacks.h"

#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QMimeData>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace tsln;

namespace {

class ShelfStampsGlWidgetTest : public test::PaintingWindowTest
{
protected:
    ShelfStampsGlWidgetTest() : PaintingWindowTest(20000) {}

    Project& project() { return *windowProbe(window).currentProject(); }
    LayerStack& stack() { return project().textureSets[0].layerStack; }

    ShelfPanel& openShelfTab(const std::function<QWidget*(ShelfPanel&)>& page)
    {
        return test::openShelfTab(*window, page);
    }

    QFrame* stampTile(ShelfPanel& shelf, const QString& key)
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (QFrame* tile : shelf.alphas().alphasPage()->findChildren<QFrame*>(QStringLiteral("stampTile"))) {
            if (tile->property("stampRef").toString() == key)
                return tile;
        }
        ADD_FAILURE() << "no stamp tile " << key.toStdString();
        return nullptr;
    }

    // A click on the stamp tile, then a stroke across the quad at height 0.5 as a real drag in the 3D
    // view, as one undo step; the stroke's record.
    StrokeRecord strokeWith(ShelfPanel& shelf, const QString& key)
    {
        QFrame* tile = stampTile(shelf, key);
        if (!tile)
            return {};
        QTest::mouseClick(tile, Qt::LeftButton, Qt::NoModifier, tile->rect().center());
        EXPECT_EQ(project().brush.stampRef, key.toStdString());
        const QPointF left = worldToScreen(&view(), QVector3D(0.25f, 0.5f, 0.0f));
        const QPointF right = worldToScreen(&view(), QVector3D(0.75f, 0.5f, 0.0f));
        project().brush.sizePixels = float((right - left).manhattanLength() * 0.4);
        const std::size_t steps = project().undoStack.undoCommands.size();
        test::mouseDragAcross(&view(), left, right);
        EXPECT_TRUE(settle());
        EXPECT_EQ(project().undoStack.undoCommands.size(), steps + 1) << "the stroke was painted";
        const Layer* layer = stack().findLayer(stack().activeLayerId);
        return layer && !layer->strokes.empty() ? layer->strokes.back() : StrokeRecord{};
    }

    QImage composite()
    {
        EXPECT_TRUE(settle());
        return view().session().readbacks.readChannelComposite(0, channel);
    }
    // Texels brighter than the base fill in every component: the white paint's footprint.
    static int paintedTexels(const QImage& image)
    {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb c = image.pixel(x, y);
                count += qRed(c) > 250 && qGreen(c) > 250 && qBlue(c) > 250 ? 1 : 0;
            }
        return count;
    }
    void undo()
    {
        test::chooseFromMenu(*window, "&Edit", windowProbe(window).undoMenuAction()->text().toUtf8().constData());
        ASSERT_TRUE(settle());
    }

    int channel = 0;
};

TEST_F(ShelfStampsGlWidgetTest, APressedStampIsWhatTheNextStrokePaintsWith)
{
    test::SettingsSandbox::setValue(QStringLiteral("library/path"), path("library"));
    ASSERT_TRUE(openQuad());
    channel = useBaseColour();
    ASSERT_TRUE(hardBrushHeadOn({1.0f, 1.0f, 1.0f, 1.0f}));
    const QImage before = composite();
    ASSERT_FALSE(before.isNull());
    ASSERT_EQ(paintedTexels(before), 0);
    ShelfPanel& shelf = openShelfTab([](ShelfPanel& s) { return s.alphas().alphasPage(); });

    const StrokeRecord square = strokeWith(shelf, QStringLiteral("procedural/square"));
    EXPECT_EQ(square.stampKind, 1);
    const QImage squarePaint = composite();
    undo();
    EXPECT_TRUE(test::sameTexels(composite(), before));

    // The oracle: "Circle" over the same path paints a smaller footprint inside the square's.
    const StrokeRecord circle = strokeWith(shelf, QStringLiteral("procedural/circle"));
    EXPECT_EQ(circle.stampKind, 0);
    const QImage circlePaint = composite();
    EXPECT_GT(paintedTexels(circlePaint), 0);
    EXPECT_GT(paintedTexels(squarePaint), paintedTexels(circlePaint));
    EXPECT_FALSE(test::sameTexels(squarePaint, circlePaint));
    undo();

    // A built-in alpha is recorded by its reference.
    const StrokeRecord alpha = strokeWith(shelf, QStringLiteral("alpha/star_01"));
    EXPECT_EQ(alpha.stampKind, 3);
    EXPECT_EQ(alpha.stampRef, "alpha/star_01");
    EXPECT_FALSE(test::sameTexels(composite(), before));
}

TEST_F(ShelfStampsGlWidgetTest, ASmartMaterialTileDroppedOnTheViewIsOneUndoStepPerDrop)
{
    test::SettingsSandbox::setValue(QStringLiteral("library/path"), path("library"));
    ASSERT_TRUE(openQuad());
    channel = useBaseColour();
    ASSERT_TRUE(hardBrushHeadOn({1.0f, 1.0f, 1.0f, 1.0f}));
    ShelfPanel& alphas = openShelfTab([](ShelfPanel& s) { return s.alphas().alphasPage(); });
    strokeWith(alphas, QStringLiteral("procedural/circle"));

    // The painted layer saved into the library through the viewport.
    const QString folder = AssetLibrary::categoryDir(QString::fromLatin1(AssetLibrary::kSmartMaterials));
    ASSERT_FALSE(folder.isEmpty());
    const QString material = QDir(folder).filePath(QStringLiteral("Chalk.tsmat"));
    QString error;
    ASSERT_TRUE(view().session().saveSmartMaterial(stack().activeLayerId, material, QStringLiteral("Chalk"), error))
        << error.toStdString();
    ASSERT_FALSE(readArchiveThumbnail(material).isNull());
    // The stroke undone, so that the material's paint shows when applied.
    undo();
    ASSERT_EQ(paintedTexels(composite()), 0);

    // Its tile, with the file's thumbnail rather than the placeholder.
    ShelfPanel& shelf = openShelfTab([](ShelfPanel& s) { return s.smartMaterials().smartMaterialsPage(); });
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return shelf.smartMaterials().smartMaterialThumbnailsPending() == 0; }, 10000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SelectableTile* tile = nullptr;
    for (SelectableTile* t : shelf.smartMaterials().smartMaterialsPage()->findChildren<SelectableTile*>()) {
        if (t->key() == QFileInfo(material).absoluteFilePath())
            tile = t;
    }
    ASSERT_NE(tile, nullptr);
    const QImage shown = tile->grab().toImage();
    bool thumbnail = false;
    for (int y = 8; y < tile->height() - 24 && !thumbnail; ++y)
        for (int x = 8; x < tile->width() - 8 && !thumbnail; ++x)
            thumbnail = shown.pixelColor(x, y) != QColor(72, 72, 82);
    EXPECT_TRUE(thumbnail) << "the placeholder is shown";

    const std::string layersBefore = test::treeText(stack().layers);
    const QImage compositeBefore = composite();
    const std::size_t steps = project().undoStack.undoCommands.size();
    std::unique_ptr<QMimeData> carried;
    shelf.setDragRunner([&](QMimeData* data, const QPixmap&, const QPoint&) {
        carried.reset(data);
        return Qt::CopyAction;
    });
    for (int drop = 1; drop <= 2; ++drop) {
        test::dragOutOf(tile);
        ASSERT_TRUE(carried) << "no drag started from the tile";
        EXPECT_EQ(QString::fromUtf8(carried->data(QLatin1String(kSmartMaterialMime))), QFileInfo(material).absoluteFilePath());
        EXPECT_TRUE(test::dropOnto(&view(), QPoint(view().width() / 2, view().height() / 2), carried.get()));
        carried.reset();
        ASSERT_TRUE(settle());
        EXPECT_EQ(project().undoStack.undoCommands.size(), steps + size_t(drop));
        EXPECT_EQ(windowProbe(window).undoMenuAction()->text(), QStringLiteral("Undo Apply Smart Material"));
    }
    EXPECT_NE(test::treeText(stack().layers), layersBefore);
    EXPECT_GT(paintedTexels(composite()), 0) << "the material's paint";

    // Edit › Undo twice: the stack and the composite as before the drops.
    undo();
    undo();
    EXPECT_EQ(test::treeText(stack().layers), layersBefore);
    EXPECT_EQ(project().undoStack.undoCommands.size(), steps);
    EXPECT_TRUE(test::sameTexels(composite(), compositeBefore));
}

} // namespace
