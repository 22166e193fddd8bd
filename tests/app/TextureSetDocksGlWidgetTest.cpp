// The Texture Sets and Texture Set Settings docks in the main window, by mouse and key events, over
// a quad whose two triangles are two materials (two texture sets): a row click makes a set active,
// the eye hides a set's triangle as one undo step that marks the project unsaved, Height added
// from the add menu brings the depth row, unlinking the Normal map asks first, a painted channel's
// removal is undone with its pixels, an image assigned from a slot's menu is the map, and a bake's
// previews appear by themselves.
#include "AppTestSupport.h"
#include "PopupChooser.h"
#include "ProjectSessionFixtures.h"
#include "WindowPaintFixtures.h"

#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "app/ProjectTextureCollector.h"
#include "model/Project.h"
#include "panels/TextureSetSettingsPanel.h"
#include "panels/TextureSetsPanel.h"
#include "panels/kit/LayerRowWidgets.h"
#include "support/FileTestUtil.h"
#include "support/ImageFixtures.h"
#include "session/DocumentSession.h"
#include "viewport/ScreenRays.h"
#include "viewport/Viewport3D.h"
#include "session/ViewportReadbacks.h"

#include <QBuffer>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QMessageBox>
#include <QPointer>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace tsln;

namespace {

class TextureSetDocksGlWidgetTest : public test::PaintingWindowTest
{
protected:
    TextureSetDocksGlWidgetTest() : PaintingWindowTest(20000) {}

    // New from the two-material quad, seen head-on; finds the set of each triangle.
    bool openTwoSetQuad()
    {
        if (!openQuad({"Lower", "Upper"}))
            return false;
        lower = test::setNamed(*windowProbe(window).currentProject(), "Lower");
        upper = test::setNamed(*windowProbe(window).currentProject(), "Upper");
        return lower >= 0 && upper >= 0;
    }
    Project& project() { return *windowProbe(window).currentProject(); }
    // Adds `pixels` to the project's imported images as a PNG file, as an import keeps it.
    void importImage(std::uint32_t id, const char* name, const QImage& pixels)
    {
        ImageAsset image;
        image.id = id;
        image.name = name;
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        pixels.save(&buffer, "PNG");
        image.bytes.assign(bytes.begin(), bytes.end());
        project().importedImages.push_back(std::move(image));
    }
    int lower = -1; // the set of each triangle
    int upper = -1;
    QList<QFrame*> setRows()
    {
        settleDocks();
        // In the order shown: a row built again for a changed set is the column's newest child.
        QList<QFrame*> rows;
        const QLayout* layout = windowProbe(window).textureSetsPanel()->rowsWidget()->layout();
        for (int i = 0; i < layout->count(); ++i) {
            if (auto* f = qobject_cast<QFrame*>(layout->itemAt(i)->widget()); f && !f->isHidden())
                rows.append(f);
        }
        return rows;
    }
    QImage viewPicture()
    {
        EXPECT_TRUE(settle());
        return view().grabFramebuffer().convertToFormat(QImage::Format_RGBA8888);
    }
    static int differingPixels(const QImage& a, const QImage& b)
    {
        int n = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                n += a.pixel(x, y) != b.pixel(x, y);
        return n;
    }
    void settleDocks()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    // The two-set quad opened, its upper set made active by a click on its row, then a white
    // stroke across its triangle's base colour.
    struct Stroke
    {
        std::uint32_t layerId = 0; // the painted layer
        int base = -1;             // the base colour's channel
        QImage painted;            // the layer's pixels there
    };
    void openAndPaintUpperBaseColour(Stroke& stroke)
    {
        ASSERT_TRUE(openTwoSetQuad());
        std::uint32_t& layerId = stroke.layerId;
        int& base = stroke.base;
        QImage& painted = stroke.painted;
        test::openDock(*window, "Texture Sets");
        QList<QFrame*> rows = setRows();
        ASSERT_EQ(rows.size(), int(project().textureSets.size()));
        QTest::mouseClick(rows[upper], Qt::LeftButton, {}, QPoint(rows[upper]->width() - 4, rows[upper]->height() / 2));
        ASSERT_EQ(project().activeTextureSetIndex, upper);
        TextureSet& set = project().textureSets[std::size_t(upper)];
        base = test::channelOf(set, ChannelKind::BaseColor);
        ASSERT_GE(base, 0);
        set.activeChannelIndex = base;
        ASSERT_TRUE(hardBrushHeadOn({1.0f, 1.0f, 1.0f, 1.0f}));
        const QPointF from = worldToScreen(&view(), QVector3D(0.1f, 0.8f, 0.0f));
        const QPointF to = worldToScreen(&view(), QVector3D(0.6f, 0.8f, 0.0f));
        project().brush.sizePixels = float((to - from).manhattanLength() / 0.5 * 0.08);
        test::mouseDragAcross(&view(), from, to);
        ASSERT_TRUE(settle());
        layerId = set.layerStack.layers.back().id;
        painted = view().session().readbacks.readLayerPaint(upper, layerId, base);
        ASSERT_FALSE(painted.isNull());
    }
    // The channel's remove button in the Texture Set Settings dock, its question answered Yes.
    void removePaintedChannel(int channel)
    {
        test::openDock(*window, "Texture Set Settings");
        settleDocks();
        TextureSetSettingsPanel& settings = *windowProbe(window).textureSetSettingsPanel();
        QWidget* row = settings.findChild<QWidget*>(QStringLiteral("channelRow%1").arg(channel));
        ASSERT_TRUE(row);
        test::ModalAnswers answers(window.get());
        answers.expect<QMessageBox>([](QMessageBox* box) {
            EXPECT_EQ(box->windowTitle(), "Remove channel?");
            box->button(QMessageBox::Yes)->click();
        });
        QTest::mouseClick(row->findChild<QToolButton*>(QStringLiteral("removeChannel")), Qt::LeftButton);
        EXPECT_TRUE(answers.allAnswered());
    }
};

TEST_F(TextureSetDocksGlWidgetTest, ActiveSetVisibilityChannelsAndMeshMapsFromTheDocks)
{
    ASSERT_TRUE(openTwoSetQuad());
    ASSERT_TRUE(windowProbe(window).textureSetsPanel() && windowProbe(window).textureSetSettingsPanel());
    test::openDock(*window, "Texture Sets");
    settleDocks();
    project().textureSets[std::size_t(upper)].channels[0].name = "Upper base";

    // A click on the second row.
    QList<QFrame*> rows = setRows();
    ASSERT_EQ(rows.size(), int(project().textureSets.size()));
    QTest::mouseClick(rows[upper], Qt::LeftButton, {}, QPoint(rows[upper]->width() - 4, rows[upper]->height() / 2));
    EXPECT_EQ(project().activeTextureSetIndex, upper);
    rows = setRows();
    ASSERT_EQ(rows.size(), int(project().textureSets.size()));
    EXPECT_EQ(rows[upper]->objectName(), "rowSel");
    settleDocks();
    auto* name = windowProbe(window).textureSetSettingsPanel()->findChild<EditableLabel*>(QStringLiteral("channelName"));
    ASSERT_TRUE(name);
    EXPECT_EQ(name->text(), "Upper base") << "the settings do not show the active set";

    // The eye of the first set hides its triangle as one step that marks the project unsaved.
    windowProbe(window).files().setDirty(false);
    const QImage shown = viewPicture();
    const std::size_t steps = project().undoStack.undoCommands.size();
    QPushButton* eye = rows[lower]->findChild<QPushButton*>();
    ASSERT_TRUE(eye);
    QTest::mouseClick(eye, Qt::LeftButton);
    EXPECT_FALSE(project().textureSets[std::size_t(lower)].visible);
    EXPECT_EQ(project().undoStack.undoCommands.size(), steps + 1);
    EXPECT_EQ(project().undoStack.undoText(), "Toggle Texture Set Visibility");
    EXPECT_TRUE(windowProbe(window).files().isDirty()) << "hiding a set left the project saved";
    rows = setRows();
    EXPECT_EQ(rows[lower]->findChild<QPushButton*>()->text(), QStringLiteral("◯")) << "the rows were not refreshed";
    const QImage hidden = viewPicture();
    EXPECT_GT(differingPixels(shown, hidden), 100) << "the hidden set's triangle is still drawn";
    test::chooseFromMenu(*window, "&Edit", "Undo Toggle Texture Set Visibility");
    EXPECT_TRUE(project().textureSets[std::size_t(lower)].visible);
    EXPECT_EQ(differingPixels(shown, viewPicture()), 0);
    rows = setRows();
    EXPECT_EQ(rows[lower]->findChild<QPushButton*>()->text(), QStringLiteral("◉"));

    // Height from the add menu brings the depth row; a new depth is one step.
    test::openDock(*window, "Texture Set Settings");
    settleDocks();
    TextureSetSettingsPanel& settings = *windowProbe(window).textureSetSettingsPanel();
    // Height goes by its remove button (never painted: no question), then comes back from the menu.
    const int height = test::channelOf(project().textureSets[std::size_t(upper)], ChannelKind::Height);
    ASSERT_GE(height, 0);
    QWidget* heightRow = settings.findChild<QWidget*>(QStringLiteral("channelRow%1").arg(height));
    ASSERT_TRUE(heightRow);
    QTest::mouseClick(heightRow->findChild<QToolButton*>(QStringLiteral("removeChannel")), Qt::LeftButton);
    EXPECT_EQ(project().undoStack.undoText(), "Remove Channel");
    settleDocks();
    EXPECT_FALSE(settings.findChild<QDoubleSpinBox*>(QStringLiteral("heightDepth")));
    auto* add = settings.findChild<QPushButton*>(QStringLiteral("addChannel"));
    ASSERT_TRUE(add);
    {
        test::PopupChooser chooser(QStringLiteral("Height"));
        QTest::mouseClick(add, Qt::LeftButton);
        EXPECT_TRUE(chooser.chosen);
    }
    EXPECT_EQ(project().undoStack.undoText(), "Add Channel");
    settleDocks();
    auto* depth = settings.findChild<QDoubleSpinBox*>(QStringLiteral("heightDepth"));
    ASSERT_TRUE(depth) << "no depth row after adding Height";
    const std::size_t beforeDepth = project().undoStack.undoCommands.size();
    depth->setFocus();
    depth->selectAll();
    QTest::keyClicks(depth, "3.5");
    QTest::keyClick(depth, Qt::Key_Return);
    EXPECT_EQ(project().textureSets[std::size_t(upper)].heightDepth, 3.5f);
    EXPECT_EQ(project().undoStack.undoCommands.size(), beforeDepth + 1);

    // Normal, given an image so that it is baked: unlinking asks even with nothing reading it.
    QImage flatNormal(8, 8, QImage::Format_RGBA8888);
    flatNormal.fill(QColor(128, 128, 255));
    importImage(9, "normal.png", flatNormal);
    settings.assignImage(upper, BakedMap::Normal, 9);
    EXPECT_TRUE(settle());
    settleDocks();
    ASSERT_EQ(project().textureSets[std::size_t(upper)].status[std::size_t(BakedMap::Normal)], BakedMapStatus::Baked);
    EXPECT_FALSE(settings.thumbnail(BakedMap::Normal).isNull()) << "no preview of the assigned image";
    QWidget* slot = settings.findChild<QWidget*>(QStringLiteral("meshMapSlot0"));
    ASSERT_TRUE(slot);
    auto* link = slot->findChild<QToolButton*>(QStringLiteral("slotLink"));
    ASSERT_TRUE(link);
    test::ModalAnswers answers(window.get());
    answers.expect<QMessageBox>([](QMessageBox* box) {
        EXPECT_EQ(box->windowTitle(), "Unlink mesh map?");
        EXPECT_TRUE(box->text().contains("It also drives the shaded normal"));
        box->button(QMessageBox::Yes)->click();
    });
    QTest::mouseClick(link, Qt::LeftButton);
    EXPECT_TRUE(answers.allAnswered());
    EXPECT_TRUE(answers.unexpected().isEmpty()) << answers.unexpected().join(", ").toStdString();
    EXPECT_FALSE(project().textureSets[std::size_t(upper)].linked[std::size_t(BakedMap::Normal)]);
    EXPECT_EQ(project().undoStack.undoText(), "Unlink Mesh Map");
}

TEST_F(TextureSetDocksGlWidgetTest, PaintedChannelRemovalAssignedMapsAndBakedPreviews)
{
    // A white stroke on the upper triangle's base colour.
    Stroke stroke;
    openAndPaintUpperBaseColour(stroke);
    if (HasFatalFailure())
        return;
    const auto& [layerId, base, painted] = stroke;
    TextureSet& set = project().textureSets[std::size_t(upper)];

    // Removing it asks; Yes removes it, and Undo brings its pixels back byte for byte.
    removePaintedChannel(base);
    if (HasFatalFailure())
        return;
    TextureSetSettingsPanel& settings = *windowProbe(window).textureSetSettingsPanel();
    EXPECT_EQ(test::channelOf(set, ChannelKind::BaseColor), -1);
    ASSERT_TRUE(settle());
    test::chooseFromMenu(*window, "&Edit", "Undo Remove Channel");
    ASSERT_TRUE(settle());
    ASSERT_EQ(test::channelOf(set, ChannelKind::BaseColor), base);
    EXPECT_TRUE(test::sameTexels(view().session().readbacks.readLayerPaint(upper, layerId, base), painted))
        << "the removed channel's paint did not come back";

    // An imported image assigned to the AO slot from its menu.
    const int side = set.bakeResolution > 0 ? set.bakeResolution : set.resolution;
    QImage pixels(side, side, QImage::Format_RGBA8888);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            pixels.setPixelColor(x, y, QColor(x * 255 / side, y * 255 / side, 90));
    importImage(5, "ao.png", pixels);
    settings.refresh();
    QTest::qWait(120); // the window's throttled refresh, which rebuilds the rows once more
    settleDocks();
    QPointer<QWidget> slot = settings.findChild<QWidget*>(QStringLiteral("meshMapSlot%1").arg(int(BakedMap::AO)));
    ASSERT_TRUE(slot);
    {
        for (QWidget* up = slot->parentWidget(); up; up = up->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(up))
                area->ensureWidgetVisible(slot);
        }
        QCoreApplication::processEvents();
        ASSERT_TRUE(slot);
        ASSERT_FALSE(slot->visibleRegion().isEmpty()) << "the slot is out of sight";
        test::PopupChooser chooser(QStringLiteral("Assign image/ao.png"));
        // Through the window, as the window system delivers it: the press also asks for the menu.
        QWidget* top = slot->window();
        const QPoint at = slot->mapTo(top, QPoint(slot->width() / 2, slot->height() / 2));
        QTest::mouseClick(top->windowHandle(), Qt::RightButton, {}, at);
        (void)QTest::qWaitFor([&] { return chooser.chosen; }, 5000);
        EXPECT_TRUE(chooser.chosen);
    }
    ASSERT_TRUE(settle());
    settleDocks();
    ASSERT_EQ(set.status[std::size_t(BakedMap::AO)], BakedMapStatus::Baked);
    // The AO map keeps one component: the image's red, read back as grey.
    QImage expected = pixels;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int red = pixels.pixelColor(x, y).red();
            expected.setPixelColor(x, y, QColor(red, red, red));
        }
    EXPECT_TRUE(test::sameTexels(view().session().readbacks.readBakeOutput(upper, int(BakedMap::AO)), expected));
    EXPECT_FALSE(settings.thumbnail(BakedMap::AO).isNull());
    // The preview is the map area-averaged to 48 x 48 (within a step: the view averages the stored values).
    const QImage aoPreview = settings.thumbnail(BakedMap::AO).toImage();
    EXPECT_LE(test::largestChannelDifference(aoPreview, test::areaDownscale(expected, 48)), 1);
    slot = settings.findChild<QWidget*>(QStringLiteral("meshMapSlot%1").arg(int(BakedMap::AO)));
    EXPECT_FALSE(slot->findChild<QLabel*>(QStringLiteral("slotPreview"))->pixmap().isNull());
    test::chooseFromMenu(*window, "&Edit", "Undo Bake Mesh Maps");
    ASSERT_TRUE(settle());
    settleDocks();
    EXPECT_EQ(set.status[std::size_t(BakedMap::AO)], BakedMapStatus::NotBaked);
    EXPECT_TRUE(settings.thumbnail(BakedMap::AO).isNull());

    // A bake asked of the viewport: its maps' previews appear with nothing else done.
    const std::uint32_t position = 1u << int(BakedMap::Position);
    view().session().requestBake(upper, position);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            frame();
            return view().session().bakeRunOver() && !view().session().bakeUndoRecorder().hasPending() &&
                   set.status[std::size_t(BakedMap::Position)] == BakedMapStatus::Baked;
        },
        60000));
    settleDocks();
    EXPECT_FALSE(settings.thumbnail(BakedMap::Position).isNull()) << "no preview after the bake";
    const QImage positions = view().session().readbacks.readBakeOutput(upper, int(BakedMap::Position));
    EXPECT_LE(test::largestChannelDifference(settings.thumbnail(BakedMap::Position).toImage(),
                                             test::areaDownscale(positions, 48)),
              1);
    slot = settings.findChild<QWidget*>(QStringLiteral("meshMapSlot%1").arg(int(BakedMap::Position)));
    EXPECT_FALSE(slot->findChild<QLabel*>(QStringLiteral("slotPreview"))->pixmap().isNull());
}

// A painted channel removed, the project saved and opened again (nothing of the channel's paint is
// kept then but its layer's records), the channel added back from the settings' menu: the view
// shows the stroke again, and every layer channel a save stores reads back from memory as it
// reads from the file opened once more.
TEST_F(TextureSetDocksGlWidgetTest, AChannelAddedBackAfterAReopenShowsItsStrokesInMemory)
{
    Stroke stroke;
    openAndPaintUpperBaseColour(stroke);
    if (HasFatalFailure())
        return;
    const auto& [layerId, base, painted] = stroke;
    removePaintedChannel(base);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(settle());
    const QString file = path("removed.tsl");
    throughFileDialog([&] { windowProbe(window).files().onSaveProjectAs(); }, file);
    throughFileDialog([&] { windowProbe(window).files().onOpenProject(); }, file);
    ASSERT_TRUE(drained());
    ASSERT_TRUE(settle());
    ASSERT_EQ(test::channelOf(project().textureSets[std::size_t(upper)], ChannelKind::BaseColor), -1);

    test::openDock(*window, "Texture Set Settings");
    settleDocks();
    auto* add = windowProbe(window).textureSetSettingsPanel()->findChild<QPushButton*>(QStringLiteral("addChannel"));
    ASSERT_TRUE(add);
    {
        test::PopupChooser chooser(QStringLiteral("Base Color"));
        QTest::mouseClick(add, Qt::LeftButton);
        ASSERT_TRUE(chooser.chosen);
    }
    ASSERT_EQ(project().undoStack.undoText(), "Add Channel");
    ASSERT_TRUE(settle());
    const int added = test::channelOf(project().textureSets[std::size_t(upper)], ChannelKind::BaseColor);
    ASSERT_GE(added, 0);
    EXPECT_TRUE(test::sameTexels(view().session().readbacks.readLayerPaint(upper, layerId, added), painted))
        << "the added channel does not show the layer's stroke";

    // Every layer channel of the save, read from memory and from the file opened once more.
    const auto readAll = [&] {
        std::vector<TextureRead> reads = planTextureReads(project());
        std::vector<std::pair<QString, QImage>> images;
        for (TextureRead& read : reads) {
            if (read.record.kind != ProjectTexture::Kind::LayerChannelPaint)
                continue;
            readTexture(read, &view().session(), view().session().pendingUploads());
            images.emplace_back(read.label, read.record.image);
        }
        return images;
    };
    const std::vector<std::pair<QString, QImage>> inMemory = readAll();
    const QString again = path("added.tsl");
    throughFileDialog([&] { windowProbe(window).files().onSaveProjectAs(); }, again);
    throughFileDialog([&] { windowProbe(window).files().onOpenProject(); }, again);
    ASSERT_TRUE(drained());
    ASSERT_TRUE(settle());
    const std::vector<std::pair<QString, QImage>> reopened = readAll();
    ASSERT_EQ(inMemory.size(), reopened.size());
    for (std::size_t i = 0; i < inMemory.size(); ++i) {
        EXPECT_EQ(inMemory[i].first, reopened[i].first);
        EXPECT_EQ(inMemory[i].second.isNull(), reopened[i].second.isNull())
            << inMemory[i].first.toStdString() << ": read in memory " << !inMemory[i].second.isNull();
        if (!inMemory[i].second.isNull() && !reopened[i].second.isNull())
            EXPECT_TRUE(test::sameTexels(inMemory[i].second, reopened[i].second)) << inMemory[i].first.toStdString();
    }
}

} // namespace
