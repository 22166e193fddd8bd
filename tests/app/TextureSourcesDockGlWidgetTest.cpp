// Texture sources in the main window's Properties dock: a texture-sample mask entry bound to a mesh
// map by a drop on its header evaluates to the map's values as a CPU sampler computes them, also
// tiled, and undoes exactly; a content-fill effect bound to an imported image, with its blend mode
// and rotation changed by mouse, composites as the same parameters written into the model.
#include "AppTestSupport.h"
#include "PopupChooser.h"
#include "WindowPaintFixtures.h"
#include "support/ComboPopups.h"
#include "panels/FillLayerFixtures.h"

#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "model/DragPayloads.h"
#include "model/Project.h"
#include "panels/LayersPanel.h"
#include "panels/MaskEntryEditor.h"
#include "panels/PropertiesPanel.h"
#include "panels/kit/ChannelResourceHeader.h"
#include "panels/kit/ParamSlider.h"
#include "session/DocumentSession.h"
#include "viewport/Viewport3D.h"
#include "session/ViewportReadbacks.h"

#include <QAbstractItemView>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace tsln;

namespace texture_sources_dock_test {

// The control of the row labelled `text` (a label in column 0 of the row's grid).
template <typename W>
W* rowControl(const QWidget* root, const QString& text)
{
    for (QLabel* label : root->findChildren<QLabel*>()) {
        auto* grid = label->parentWidget() ? qobject_cast<QGridLayout*>(label->parentWidget()->layout()) : nullptr;
        if (label->text() == text && grid && grid->itemAtPosition(0, 1))
            return qobject_cast<W*>(grid->itemAtPosition(0, 1)->widget());
    }
    return nullptr;
}

// A map of 4 × 4 blocks of distinct greys, as a baked mesh map would hold one.
QImage blockMap(int side)
{
    QImage image(side, side, QImage::Format_RGBA8888);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int grey = 20 + 14 * ((x * 4 / side) + 4 * (y * 4 / side));
            image.setPixel(x, y, qRgba(grey, grey, grey, 255));
        }
    return image;
}

// The red component of `map` sampled at (u, v) as a bilinear, clamp-to-edge sampler reads it.
double bilinearRed(const QImage& map, double u, double v)
{
    const double px = u * map.width() - 0.5;
    const double py = v * map.height() - 0.5;
    const int x0 = int(std::floor(px));
    const int y0 = int(std::floor(py));
    const double fx = px - x0;
    const double fy = py - y0;
    const auto at = [&](int x, int y) {
        return double(qRed(map.pixel(std::clamp(x, 0, map.width() - 1), std::clamp(y, 0, map.height() - 1))));
    };
    return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
           (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

// The transform of a repeating UV source: about the centre, by the tiling, then wrapped.
double repeated(double t, float scale)
{
    const double p = (t - 0.5) * double(scale) + 0.5;
    return p - std::floor(p);
}

class TextureSourcesDockGlWidgetTest : public test::PaintingWindowTest
{
protected:
    TextureSourcesDockGlWidgetTest() : PaintingWindowTest(20000) {}

    LayersPanel& layers() { return *windowProbe(window).layersPanelWidget(); }
    PropertiesPanel& properties() { return *windowProbe(window).properties(); }
    Project& project() { return *windowProbe(window).currentProject(); }
    LayerStack& stack() { return project().textureSets[0].layerStack; }
    QImage composite(int channel) { return windowProbe(window).view3d()->session().readbacks.readChannelComposite(0, channel); }
    bool rowMenu(const char* layer, const QString& item)
    {
        ClickableRow* row = test::rowNamed(layers(), QString::fromUtf8(layer)).row;
        return row && test::rightPressChoosing(row, item, QPoint(2, row->height() / 2));
    }
    QWidget* entryBody() { return properties().maskEntryEditor()->body(); }
    std::size_t steps() { return project().undoStack.undoCommands.size(); }
};

TEST_F(TextureSourcesDockGlWidgetTest, AMaskSampledFromAMeshMapMatchesTheMapOnTheCpu)
{
    ASSERT_TRUE(openQuad());
    const int rough = channelOf(ChannelKind::Roughness);
    ASSERT_GE(rough, 0);
    // Roughness 0 from "Base", a fill of roughness 1 on top: the composite shows the top's mask.
    stack().layers[0].channelFills[std::size_t(rough)] = {0.0f, 0.0f, 0.0f, 1.0f};
    const std::uint32_t topId =
        stack().addFillLayer("Top", {1.0f, 1.0f, 1.0f, 1.0f}, int(project().textureSets[0].channels.size()));
    stack().setActiveLayer(topId, LayerStack::EditTarget::Content);
    view().session().mark(render::FrameDirtyMarks::layers());
    view().session().mark(render::FrameDirtyMarks::compositeOf(0, true, true));
    layers().refresh();
    test::dropOldRows();

    const TextureSet& set = project().textureSets[0];
    const int side = set.bakeResolution > 0 ? set.bakeResolution : set.resolution;
    view().session().assignMeshMapImage(0, int(BakedMap::AO), blockMap(side), 0, false);
    ASSERT_TRUE(settle());
    const QImage map = view().session().readTexture(DocTextureKey::meshMap(0, int(BakedMap::AO)));
    ASSERT_FALSE(map.isNull());

    ASSERT_TRUE(rowMenu("Top", QStringLiteral("Add White Mask")));
    ASSERT_TRUE(test::rightPressChoosing(test::rowNamed(layers(), "Top").mask, QStringLiteral("Add Generator/Fill")));
    ASSERT_EQ(properties().currentPage(), PropertiesPanel::kMaskEntryPage);
    EXPECT_EQ(properties().maskEntryEditor()->kindLabel()->text(), "Generator · Fill");
    ASSERT_TRUE(settle());
    const QImage unbound = composite(rough);
    ASSERT_FALSE(unbound.isNull());
    const std::size_t before = steps();

    auto* header = entryBody()->findChild<ChannelResourceHeader*>();
    ASSERT_TRUE(header);
    test::dropOn(header, test::textureRefBytes(TextureRef::Kind::Bake, BakedMap::AO, 0));
    ASSERT_EQ(steps(), before + 1);
    EXPECT_STREQ(project().undoStack.undoCommands.back()->name(), "Set Fill Source");
    const auto& sample = std::get<GenTextureSampleParams>(stack().findLayer(topId)->mask->stack.back().params);
    EXPECT_EQ(sample.texture.bake, BakedMap::AO);

    // Texels at a few places, in both tilings; with tiling 2 the mask repeats every half.
    const auto checkAgainstMap = [&](float tiling) {
        ASSERT_TRUE(settle());
        const QImage shown = composite(rough);
        ASSERT_FALSE(shown.isNull());
        const int w = shown.width();
        const int h = shown.height();
        for (const auto& [fx, fy] : {std::pair{0.1, 0.1}, {0.3, 0.7}, {0.55, 0.2}, {0.8, 0.9}, {0.95, 0.45}}) {
            const int x = int(fx * w);
            const int y = int(fy * h);
            const double u = repeated((x + 0.5) / w, tiling);
            const double v = repeated((y + 0.5) / h, tiling);
            SCOPED_TRACE(testing::Message() << "tiling " << tiling << " texel " << x << "," << y);
            EXPECT_NEAR(qRed(shown.pixel(x, y)), bilinearRed(map, u, v), 2.0);
            if (tiling == 2.0f && x + w / 2 < w) {
                EXPECT_NEAR(qRed(shown.pixel(x + w / 2, y)), qRed(shown.pixel(x, y)), 1);
            }
        }
    };
    checkAgainstMap(1.0f);

    // Linked tiling of 2 through the page.
    test::dropOldRows();
    QCheckBox* link = nullptr;
    for (QCheckBox* box : entryBody()->findChildren<QCheckBox*>())
        if (box->text() == "Link Tiling U/V")
            link = box;
    ASSERT_TRUE(link);
    link->click();
    auto* tilingU = rowControl<ParamSlider>(entryBody(), "Tiling U");
    ASSERT_TRUE(tilingU);
    tilingU->setValue(2.0);
    EXPECT_EQ(sample.sample.scale, (std::array<float, 2>{2.0f, 2.0f}));
    checkAgainstMap(2.0f);

    // Undo restores the mask.
    while (steps() > before)
        windowProbe(window).undoMenuAction()->trigger();
    test::dropOldRows();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(test::sameTexels(composite(rough), unbound));
}

TEST_F(TextureSourcesDockGlWidgetTest, AFillEffectEditedByMouseCompositesAsTheSameParametersWritten)
{
    ASSERT_TRUE(openQuad());
    const int base = useBaseColour();
    ASSERT_GE(base, 0);

    // An imported image whose columns and rows differ, so that a rotation shows.
    QImage picture(16, 16, QImage::Format_RGB32);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            picture.setPixel(x, y, qRgb(x * 16, 255 - y * 16, x < 8 ? 40 : 200));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    ImageAsset asset;
    asset.id = 501;
    asset.name = "Stripes";
    asset.bytes.assign(png.begin(), png.end());
    project().importedImages.push_back(asset);

    ASSERT_TRUE(rowMenu("Base", QStringLiteral("Add Effect/Fill")));
    ASSERT_EQ(properties().currentPage(), PropertiesPanel::kMaskEntryPage);
    const std::uint32_t baseId = stack().layers[0].id;
    ASSERT_TRUE(stack().findLayer(baseId)->effects);
    const auto fillParams = [&] {
        return std::get<ContentFillParams>(stack().findLayer(baseId)->effects->stack.back().params);
    };
    const ContentFillParams original = fillParams();
    const std::size_t before = steps();
    ASSERT_TRUE(settle());
    const QImage plain = composite(base);

    // The image onto Base Color's header.
    ChannelResourceHeader* header = nullptr;
    for (ChannelResourceHeader* h : entryBody()->findChildren<ChannelResourceHeader*>())
        if (h->findChild<QLabel*>("titleLabel")->text() == "Base Color")
            header = h;
    ASSERT_TRUE(header);
    test::dropOn(header, test::textureRefBytes(TextureRef::Kind::Image, BakedMap::Curvature, asset.id));
    ASSERT_EQ(steps(), before + 1);

    // The blend mode by a click on the combo and a click on its item in the popup.
    QComboBox* mode = rowControl<QComboBox>(entryBody(), "Mode");
    ASSERT_TRUE(mode);
    QTest::mouseClick(mode, Qt::LeftButton);
    QAbstractItemView* list = mode->view();
    ASSERT_TRUE(test::waitTillOpenComboListTakesClicks(mode));
    const QRect item = list->visualRect(mode->model()->index(1, 0)); // "Multiply"
    QTest::mouseMove(list->viewport(), item.center());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, item.center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }, 2000));
    ASSERT_EQ(steps(), before + 2);
    EXPECT_STREQ(project().undoStack.undoCommands.back()->name(), "Edit Fill Blend");

    // The rotation by a drag along its slider: one step.
    auto* rotation = rowControl<ParamSlider>(entryBody(), "Rotation");
    ASSERT_TRUE(rotation);
    test::mouseDragAcross(rotation, QPointF(rotation->width() * 0.5, 9), QPointF(rotation->width() * 0.7, 9));
    ASSERT_EQ(steps(), before + 3);
    EXPECT_STREQ(project().undoStack.undoCommands.back()->name(), "Texture Transform");

    const ContentFillParams edited = fillParams();
    EXPECT_EQ(edited.blendMode, BlendMode::Multiply);
    EXPECT_EQ(edited.channelStates[std::size_t(base)].source, ChannelLayerState::Texture);
    EXPECT_EQ(edited.channelStates[std::size_t(base)].texture.imageAssetId, asset.id);
    EXPECT_GT(edited.sample.rotation, 30.0f);
    ASSERT_TRUE(settle());
    const QImage throughDock = composite(base);
    EXPECT_FALSE(test::sameTexels(throughDock, plain));

    // Undo gives back the effect as it was added, and its composite.
    while (steps() > before)
        windowProbe(window).undoMenuAction()->trigger();
    test::dropOldRows();
    EXPECT_EQ(fillParams(), original);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(test::sameTexels(composite(base), plain));

    // The oracle: the edited parameters written into the model directly.
    stack().findLayer(baseId)->effects->stack.back().params = edited;
    view().session().mark(render::FrameDirtyMarks::layers());
    view().session().mark(render::FrameDirtyMarks::compositeOf(0, true, true));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(test::sameTexels(composite(base), throughDock));
}

} // namespace texture_sources_dock_test
