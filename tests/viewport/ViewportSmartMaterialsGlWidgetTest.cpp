// Smart materials through the 3D viewport: saves read back through the file reader, applies from
// good and bad paths, and the thumbnail's crop.
#include "viewport/Viewport3D.h"

#include "model/Project.h"
#include "support/MeshFixtures.h"
#include "session/DocumentSession.h"
#include "support/SessionProbe.h"
#include "viewport/stroke/PaintStrokeDriver.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tsln {
namespace {

constexpr int kMaterialRes = 16;

// A 1 x 1 RGBA image with its id in the first byte, so no two of the fixture's images have the
// same content.
ImageAsset imageAsset(std::uint32_t id)
{
    ImageAsset image;
    image.id = id;
    image.name = "img" + std::to_string(id);
    image.width = image.height = 1;
    image.bytes = {std::uint8_t(id), 1, 2, 3};
    return image;
}

class ViewportSmartMaterialsGlWidgetTest : public ::testing::Test
{
protected:
    // Builds one folder holding one paint layer whose references cover the cases a save has to
    // sort out, then brings up a view with a live GL context, which the saves and applies need.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_project.textureSets = {TextureSet::makeWithChannels(
            "Set", kMaterialRes, {ChannelKind::BaseColor, ChannelKind::Roughness, ChannelKind::Metallic, ChannelKind::Height})};
        // Image 9 is referenced by nothing, so a saved material must leave it out.
        m_project.importedImages = {imageAsset(5), imageAsset(7), imageAsset(9)};
        LayerStack& stack = m_project.textureSets[0].layerStack;
        m_folder = stack.addFolder("Folder", 0);
        m_paint = stack.addPaintLayer("Paint", 4);
        // The paint layer has to sit inside the folder, because saving the folder takes in what is
        // nested under it.
        ASSERT_TRUE(stack.reparentLayer(m_paint, m_folder, 0));
        Layer* paint = stack.findLayer(m_paint);
        // Image 5 from two channels, an image id the project no longer has, and an image stamp.
        for (int c : {1, 2}) {
            paint->channelStates[size_t(c)].source = ChannelLayerState::Texture;
            paint->channelStates[size_t(c)].texture.kind = TextureRef::Kind::Image;
            paint->channelStates[size_t(c)].texture.imageAssetId = 5;
        }
        paint->channelStates[3].source = ChannelLayerState::Texture;
        paint->channelStates[3].texture.kind = TextureRef::Kind::Image;
        paint->channelStates[3].texture.imageAssetId = 99;
        StrokeRecord record;
        record.channel = 0;
        record.stampRef = "image/7";
        // Far above the ids a short test run hands out, so the apply test can tell whether the
        // counter was moved past it.
        record.strokeId = 900000;
        paint->strokes.push_back(record);

        // Warnings are collected as title|text instead of being shown, so a test can count them
        // and compare their wording, and no dialog waits for a user.
        m_view.session().showWarning = [this](QWidget*, const QString& title, const QString& text) {
            m_warnings.push_back(title + "|" + text);
        };
        m_view.session().setProject(&m_project);
        m_view.setMesh(test::makeQuad());
        m_view.resize(64, 48);
        m_view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_view));
        // Grabbing a frame makes the widget create its context and draw, so the check below sees
        // the outcome of GL initialisation.
        m_view.grabFramebuffer();
        ASSERT_TRUE(m_view.isGlInitialised()) << "no OpenGL 4.5 core context for the viewport";
        QCoreApplication::sendPostedEvents();
    }

    // Paints a single texel at (2, 3), off both the centre and the diagonal, so a flipped or
    // transposed image would not read back the same.
    void paintChannel(std::uint32_t layer, int channel)
    {
        QImage image(kMaterialRes, kMaterialRes, QImage::Format_RGBA8888);
        image.fill(Qt::transparent);
        image.setPixelColor(2, 3, QColor(200, 10, 10, 255));
        // The upload is only queued here; a save right after it has to take the pending pixels in
        // before it reads the layer.
        m_view.session().queuePendingUpload(PendingTextureUpload(DocTextureKey::layerPaint(0, layer, channel), image));
    }

    QString path(const char* name) const { return m_dir.filePath(QString::fromUtf8(name)); }

    QTemporaryDir m_dir;
    // Declared before the view, which points to it, so that the view is destroyed first.
    Project m_project;
    Viewport3D m_view;
    std::uint32_t m_folder = 0;
    std::uint32_t m_paint = 0;
    std::vector<QString> m_warnings;
};

TEST_F(ViewportSmartMaterialsGlWidgetTest, SavedFolderReadsBackWithItsPaintImagesAndThumbnail)
{
    paintChannel(m_paint, 0);
    QString error;
    ASSERT_TRUE(m_view.session().saveSmartMaterial(m_folder, path("a.tsmat"), "Rust", error)) << error.toStdString();
    SmartMaterial::Loaded loaded;
    ASSERT_TRUE(SmartMaterial::read(path("a.tsmat"), loaded, error)) << error.toStdString();
    EXPECT_EQ(loaded.name, QString("Rust"));
    // Only channel 0 was painted, so there is one blob; the three channels that merely reference
    // images give none.
    ASSERT_EQ(loaded.paintBlobs.size(), 1u);
    EXPECT_EQ(loaded.paintBlobs[0].layerId, m_paint);
    EXPECT_EQ(loaded.paintBlobs[0].channelSlot, 0);
    EXPECT_EQ(loaded.paintBlobs[0].image.pixelColor(2, 3), QColor(200, 10, 10, 255));
    // The authored channels list the whole set, painted or not, in the set's order, so index 3 is
    // Height.
    ASSERT_EQ(loaded.authoredChannels.size(), 4u);
    EXPECT_EQ(loaded.authoredChannels[3], ChannelKind::Height);
    // Image 5 once, the stamp's image 7, not the unknown 99 nor the unused 9.
    ASSERT_EQ(loaded.images.size(), 2u);
    EXPECT_EQ(loaded.images[0].id, 5u);
    EXPECT_EQ(loaded.images[1].id, 7u);
    ASSERT_FALSE(loaded.thumbnail.isNull());
    EXPECT_LE(std::max(loaded.thumbnail.width(), loaded.thumbnail.height()), 192);
    EXPECT_EQ(loaded.root.id, m_folder);
    ASSERT_EQ(loaded.root.children.size(), 1u);
}

TEST_F(ViewportSmartMaterialsGlWidgetTest, FillOnlyFolderSavesNoBlobsAndFailuresSayWhy)
{
    LayerStack& stack = m_project.textureSets[0].layerStack;
    const std::uint32_t folder = stack.addFolder("Fills", 0);
    const std::uint32_t fill = stack.addFillLayer("Fill", {0.5f, 0.5f, 0.5f, 1.0f}, 4);
    ASSERT_TRUE(stack.reparentLayer(fill, folder, 0));
    // The layers were added straight to the stack, so the session must be told before it renders
    // the thumbnail.
    m_view.session().mark(render::FrameDirtyMarks::layers());
    QString error;
    ASSERT_TRUE(m_view.session().saveSmartMaterial(folder, path("fills.tsmat"), "Fills", error)) << error.toStdString();
    SmartMaterial::Loaded loaded;
    ASSERT_TRUE(SmartMaterial::read(path("fills.tsmat"), loaded, error));
    EXPECT_TRUE(loaded.paintBlobs.empty());
    EXPECT_FALSE(loaded.thumbnail.isNull());
    ASSERT_EQ(loaded.root.children.size(), 1u);
    EXPECT_EQ(loaded.root.children[0].kind, LayerKind::Fill);

    // No layer has this id, and the save stops with its own message before any file matters.
    EXPECT_FALSE(m_view.session().saveSmartMaterial(4242, path("x.tsmat"), "X", error));
    EXPECT_EQ(error, QString("Layer not found."));
    // The folder on disk is missing, so the reason comes from writing the file; its wording may
    // vary and is only checked for being there.
    EXPECT_FALSE(m_view.session().saveSmartMaterial(folder, path("no/such/folder/x.tsmat"), "X", error));
    EXPECT_FALSE(error.isEmpty());
    // The folder id is still good, so the refusal comes from the missing active set alone.
    m_project.activeTextureSetIndex = -1;
    EXPECT_FALSE(m_view.session().saveSmartMaterial(folder, path("x.tsmat"), "X", error));
    EXPECT_EQ(error, QString("No active texture set."));
    // Comes last because it detaches the project, which the earlier cases need.
    m_view.session().setProject(nullptr);
    EXPECT_FALSE(m_view.session().saveSmartMaterial(folder, path("x.tsmat"), "X", error));
    EXPECT_EQ(error, QString("No active project."));
}

TEST_F(ViewportSmartMaterialsGlWidgetTest, ApplyIsOneStepAndBadPathsAreRefusedWithTheirReason)
{
    paintChannel(m_paint, 0);
    QString error;
    ASSERT_TRUE(m_view.session().saveSmartMaterial(m_folder, path("a.tsmat"), "Rust", error));

    QFile junk(path("junk.tsmat"));
    // A regular file that opens and reads without trouble, so it can only be refused for its
    // contents.
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a smart material");
    junk.close();
    // Nobody writes to this FIFO, so a plain blocking open for reading would hang the test instead
    // of failing it.
    ASSERT_EQ(::mkfifo(path("pipe.tsmat").toLocal8Bit().constData(), 0600), 0);
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("dir.tsmat"));
    for (const char* name : {"junk.tsmat", "pipe.tsmat", "dir.tsmat", "missing.tsmat"}) {
        SCOPED_TRACE(name);
        // Cleared for each path, so a size of 1 below means exactly one warning for this file.
        m_warnings.clear();
        m_view.session().applySmartMaterialFile(path(name)); // the FIFO must not block here
        ASSERT_EQ(m_warnings.size(), 1u);
        EXPECT_TRUE(m_warnings[0].startsWith("Smart Material|Could not load:\n")) << m_warnings[0].toStdString();
        // Longer than the fixed prefix, so some reason follows it, whatever its wording.
        EXPECT_GT(m_warnings[0].size(), QString("Smart Material|Could not load:\n").size());
        EXPECT_TRUE(m_project.undoStack.undoCommands.empty());
    }

    const size_t before = m_project.textureSets[0].layerStack.layers.size();
    m_view.session().applySmartMaterialFile(path("a.tsmat"));
    // The one warning is left over from missing.tsmat, the last bad path; a good apply adds none.
    EXPECT_TRUE(m_warnings.size() == 1u);
    ASSERT_EQ(m_project.undoStack.undoCommands.size(), 1u);
    EXPECT_EQ(m_project.undoStack.undoText(), QByteArray("Apply Smart Material"));
    // The folder arrives as a single entry with its paint layer nested inside, so the count grows
    // by 1, not 2.
    EXPECT_EQ(m_project.textureSets[0].layerStack.layers.size(), before + 1);
    // New strokes never reuse an id the inserted records hold.
    EXPECT_GT(ui::PaintStrokeDriver::allocateStrokeId(), 900000u);
    m_project.undoStack.undo();
    EXPECT_EQ(m_project.textureSets[0].layerStack.layers.size(), before);
}

TEST(ViewportSmartMaterialThumbnail, CropsToTheOpaquePixelsWithAMarginAndFits192)
{
    struct Case
    {
        const char* what;
        QSize size;
        QPoint pixel; // (-1, -1): none
        int alpha;
        QSize expected;
    };
    // The box keeps 8 pixels around the opaque ones, cut off at the image edge. At x = 99 it spans
    // 91 to 99 and at y = 25 it spans 17 to 33, so 9 x 17 scales to 192 high and 9 / 17 * 192 =
    // 101.6, cut to 101, wide. Small boxes are enlarged too; the whole 100 x 50 image becomes 192
    // x 96.
    const Case cases[] = {
        {"lone pixel at the corner: 9 x 9 box", {100, 50}, {0, 0}, 255, {192, 192}},
        {"pixel inside: 17 x 17 box", {100, 50}, {50, 25}, 255, {192, 192}},
        {"pixel on the right edge: 9 x 17 box", {100, 50}, {99, 25}, 255, {101, 192}},
        {"alpha 8 counts as empty: whole image", {100, 50}, {0, 0}, 8, {192, 96}},
        {"nothing: whole image", {100, 50}, {-1, -1}, 0, {192, 96}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QImage capture(c.size, QImage::Format_RGBA8888);
        capture.fill(Qt::transparent);
        // The (-1, -1) row sets no pixel and so leaves the capture fully transparent.
        if (c.pixel.x() >= 0)
            capture.setPixelColor(c.pixel, QColor(255, 0, 0, c.alpha));
        const QImage thumb = test::SessionProbe::smartMaterialThumbnail(capture);
        EXPECT_EQ(thumb.size(), c.expected);
    }
    // A capture that yielded no image gives a null thumbnail, not an empty 192 pixel one.
    EXPECT_TRUE(test::SessionProbe::smartMaterialThumbnail(QImage()).isNull());
}

} // namespace
} // namespace tsln
