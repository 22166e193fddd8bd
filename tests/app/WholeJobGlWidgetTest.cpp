// The whole job in the window, by the mouse and keys a new user would use, each step checked against
// what the viewport reads back: a new project from a two-material mesh whose sets the Texture Sets
// dock lists, mesh maps baked and shown in the Texture Set Settings dock's slots, a fill layer
// shown through a curvature-wear mask, strokes in the 3D and UV views with undo and redo, a smart
// material dragged from the shelf, a save and reopen, an export with a built-in preset, and a send
// to a live-link add-on on the loopback port.
#include "AppTestSupport.h"
#include "LinkWindowFixtures.h"
#include "BakeWindowFixtures.h"
#include "ExportWindowFixtures.h"
#include "PopupChooser.h"
#include "ProjectSessionFixtures.h"
#include "WindowPaintFixtures.h"
#include "panels/FillLayerFixtures.h"
#include "panels/PanelTestHelpers.h"

#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "bake/ui/BakeDialog.h"
#include "export/ui/ExportDialog.h"
#include "link/LiveLinkManager.h"
#include "link/ui/TessalinkWindow.h"
#include "model/BakedMap.h"
#include "model/DragPayloads.h"
#include "model/Project.h"
#include "panels/BrushSettingsWidget.h"
#include "panels/LayersPanel.h"
#include "panels/MaskEntryEditor.h"
#include "panels/PropertiesPanel.h"
#include "panels/TextureSetSettingsPanel.h"
#include "panels/TextureSetsPanel.h"
#include "panels/ToolOptionsBar.h"
#include "panels/kit/ParamSlider.h"
#include "session/DocumentSession.h"
#include "shelf/AssetLibrary.h"
#include "shelf/ui/SelectableTile.h"
#include "shelf/ui/ShelfPanel.h"
#include "shelf/ui/ShelfSmartMaterialsTab.h"
#include "support/FakeAddon.h"
#include "support/MeshFixtures.h"
#include "viewport/ScreenRays.h"
#include "viewport/UvViewport2D.h"
#include "viewport/UvViewport2DCanvas.h"
#include "viewport/Viewport3D.h"
#include "session/ViewportReadbacks.h"
#include "viewport/stroke/UvPlacement.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHostAddress>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QSpinBox>
#include <QTcpSocket>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>

using namespace tsln;

namespace {

const std::uint32_t kWholeJobBakeMaps = (1u << int(BakedMap::AO)) | (1u << int(BakedMap::Curvature));

// The curvature-wear generator at a curvature texel of value v (0.5 flat), as the mask program
// evaluates it.
float curvatureWear(const GenCurvatureWearParams& p, float v)
{
    // Splits the distance from flat by sign, so at most one of the two is above zero: v = 0.75
    // gives convex 0.25 and concave 0.
    const float convex = std::max(v - 0.5f, 0.0f), concave = std::max(0.5f - v, 0.0f);
    const float dev = p.curvMode == 0 ? convex : p.curvMode == 1 ? concave : std::max(convex, concave);
    // Keeps the division below away from zero; with a range this small any deviation beyond 0.0001
    // already counts as full signal.
    const float range = std::abs(p.curvRange) < 1e-4f ? 1e-4f : p.curvRange;
    const float sig = std::clamp(dev / range, 0.0f, 1.0f);
    // Half the width of the ramp around balance: contrast 0 gives 0.5, contrast 1 the floor of
    // 0.00001, which is nearly a hard step.
    const float half = std::max(1e-5f, 0.5f * (1.0f - p.contrast));
    // Runs from 0 at balance - half to 1 at balance + half. With balance 0.5 and half 0.5 a signal
    // of 0 gives 0; with balance 0 the same signal gives 0.5, whatever half is.
    const float scan = std::clamp((sig - (p.balance - half)) / (2.0f * half), 0.0f, 1.0f);
    const float smooth = scan * scan * (3.0f - 2.0f * scan);
    // Softness mixes the straight ramp with its smoothstep: a scan of 0.75 stays 0.75 at softness
    // 0 and becomes about 0.84 at softness 1, while 0, 0.5 and 1 stay put.
    return scan + (smooth - scan) * std::clamp(p.softness, 0.0f, 1.0f);
}

// A picked (sRGB) colour as the base colour composite holds it: in linear light, 8 bits.
QColor linearOf(QColor c)
{
    // The sRGB decoding curve, with its straight piece near black. A green of 230 is 0.902 and
    // comes out at 0.791, about 202 of 255.
    const auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return QColor::fromRgbF(float(lin(c.redF())), float(lin(c.greenF())), float(lin(c.blueF())));
}

// Within one step of 8 bits in each of red, green and blue.
bool nearColour(QRgb a, QColor b)
{
    // Alpha plays no part. The one step of slack covers the rounding of two separate conversions
    // to 8 bits.
    return std::abs(qRed(a) - b.red()) <= 1 && std::abs(qGreen(a) - b.green()) <= 1 && std::abs(qBlue(a) - b.blue()) <= 1;
}

// A paint texel laid down in `colour`: its colour as picked, with some coverage.
bool isPaintOf(QRgb texel, QColor colour)
{
    // Compares exactly and without linearOf, since layer paint keeps the picked values and it is
    // the composite that is linear. The alpha test shuts out texels the stroke did not cover, and
    // leaves room for less than full coverage.
    return qAlpha(texel) > 100 && qRed(texel) == colour.red() && qGreen(texel) == colour.green() &&
           qBlue(texel) == colour.blue();
}

// The fields carry what one step finds into the later ones: step 1 sets painted and baseColour,
// step 3 fillId and step 4 paintId, so the steps work only in their order.
class WholeJobGlWidgetTest : public test::MainWindowFixture
{
protected:
    WholeJobGlWidgetTest() : MainWindowFixture(60000) {}

    // Looked up anew on each call, so the helpers hold no reference across the close and reopen in
    // step 6. painted must be set first: -1 would turn into a huge index.
    TextureSet& set() const { return project().textureSets[std::size_t(painted)]; }
    LayerStack& stack() const { return set().layerStack; }
    LayersPanel& layers() const { return *windowProbe(window).layersPanelWidget(); }
    // The depth of the undo stack. Steps compare it before and after an action to show that the
    // action made exactly one undo entry.
    std::size_t steps() const { return project().undoStack.undoCommands.size(); }

    // Runs one step of the job; its failures carry its name. False once any step failed fatally.
    bool step(const char* name, const std::function<void()>& body)
    {
        SCOPED_TRACE(std::string("step ") + name);
        body();
        // An ASSERT inside the body leaves only the lambda, so the result tells the test to stop.
        // HasFatalFailure covers the whole test so far, not just this step.
        return !HasFatalFailure();
    }

    QImage composite(int channel)
    {
        EXPECT_TRUE(settle());
        // A fixed pixel format lets callers compare composites texel by texel. A null readback
        // stays null through the conversion, so isNull still works on the result.
        return view().session().readbacks.readChannelComposite(painted, channel).convertToFormat(QImage::Format_RGBA8888);
    }
    QImage paint(std::uint32_t layerId)
    {
        EXPECT_TRUE(settle());
        return view().session().readbacks.readLayerPaint(painted, layerId, baseColour);
    }
    void clickToolButton(QWidget* root, const char* tip)
    {
        for (QToolButton* b : root->findChildren<QToolButton*>()) {
            if (b->toolTip() == QString::fromUtf8(tip) && b->isVisible()) {
                QTest::mouseClick(b, Qt::LeftButton);
                test::dropOldRows();
                return;
            }
        }
        // Being fatal, this ends only the helper; the calling step goes on to its next line and
        // step() reports the failure at the end.
        FAIL() << "no button " << tip;
    }
    bool rowMenu(const char* layer, const QString& item)
    {
        test::dropOldRows();
        ClickableRow* row = test::rowNamed(layers(), QString::fromUtf8(layer)).row;
        EXPECT_TRUE(row) << layer;
        // EXPECT_TRUE above does not stop, so the null row is ruled out again here. The press
        // lands at the row's left edge, at half its height.
        return row && test::rightPressChoosing(row, item, QPoint(2, row->height() / 2));
    }
    void edit(const char* entry)
    {
        QAction* action = std::string(entry) == "Undo" ? windowProbe(window).undoMenuAction() : windowProbe(window).redoMenuAction();
        ASSERT_TRUE(action->isEnabled()) << entry;
        // The menu text carries the name of the step, as in Undo Apply Smart Material, so it is
        // read from the action at the moment of use.
        test::chooseFromMenu(*window, "&Edit", action->text().toUtf8().constData());
        test::dropOldRows();
        ASSERT_TRUE(settle());
    }
    // Answers the colour dialog that a click on `swatch` opens with `colour`.
    void pickColour(QWidget* swatch, QColor colour)
    {
        ASSERT_TRUE(swatch);
        test::ModalAnswers answers(window.get());
        // Set up before the click, because the click may not return until the dialog it opens is
        // closed.
        answers.expect<QColorDialog>([colour](QColorDialog* dialog) {
            dialog->setCurrentColor(colour);
            dialog->accept();
        });
        QTest::mouseClick(swatch, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return answers.allAnswered(); }, 5000));
        QCoreApplication::processEvents();
        test::dropOldRows();
    }
    // Moves a combo box to the item of this text by arrow keys.
    static void keyToItem(QComboBox* combo, const QString& text)
    {
        ASSERT_TRUE(combo);
        ASSERT_GE(combo->findText(text), 0) << text.toStdString();
        combo->setFocus();
        // Home puts the combo on its first item, so the Down keys can reach the wanted one from
        // whatever was chosen before.
        QTest::keyClick(combo, Qt::Key_Home);
        // The count bounds the loop, so a combo that does not react to the keys ends in the check
        // below and not in an endless loop.
        for (int i = 0; i < combo->count() && combo->currentText() != text; ++i)
            QTest::keyClick(combo, Qt::Key_Down);
        ASSERT_EQ(combo->currentText(), text);
    }
    static void typeInto(QLineEdit* field, const QString& text)
    {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
    }
    // Every texture the project shows: each set's layer paint, channel composites and baked maps.
    std::map<std::string, QImage> everyTexture()
    {
        EXPECT_TRUE(settle());
        // Keys look like Mat_B/composite 0, Mat_B/Layer 7 paint 0 and Mat_B/baked 1, so two
        // snapshots can be matched entry by entry. The layer id is part of the key because two
        // layers may share a name.
        std::map<std::string, QImage> textures;
        for (int s = 0; s < int(project().textureSets.size()); ++s) {
            TextureSet& ts = project().textureSets[std::size_t(s)];
            const std::string prefix = ts.name + "/";
            for (int c = 0; c < int(ts.channels.size()); ++c) {
                textures[prefix + "composite " + std::to_string(c)] = view().session().readbacks.readChannelComposite(s, c);
                ts.layerStack.forEachLayer(
                    [&](Layer& layer, int) {
                        if (layer.kind == LayerKind::Paint)
                            textures[prefix + layer.name + " " + std::to_string(layer.id) + " paint " +
                                     std::to_string(c)] = view().session().readbacks.readLayerPaint(s, layer.id, c);
                    },
                    false);
            }
            // Maps that were not baked are stored too and may be null images; the comparisons in
            // steps 5 and 6 expect null to stay null.
            for (int m = 0; m < kBakedMapCount; ++m)
                textures[prefix + "baked " + std::to_string(m)] = view().session().readbacks.readBakeOutput(s, m);
        }
        return textures;
    }

    int painted = -1;    // the set of "Mat_B", the cube's +Z and -Z faces
    int baseColour = -1; // its base colour channel
    // Ids and not pointers, since layers move: in step 5 the fill goes into a folder and findLayer
    // still finds it there.
    std::uint32_t fillId = 0;
    std::uint32_t paintId = 0;
};

TEST_F(WholeJobGlWidgetTest, NewBakeMaskPaintShelfSaveExportAndSend)
{
    // The library lives in the test's own folder; step 5 looks for the saved material under the
    // same path.
    test::SettingsSandbox::setValue(QStringLiteral("library/path"), path("library"));

    ASSERT_TRUE(step("1: File › New Project… from a two-material mesh with a template", [&] {
        const QString mesh = path("cube.obj");
        ASSERT_TRUE(test::writeBytes(mesh, test::meshObj(*test::makeGriddedTwoMaterialCube(8))));
        const QString chosen = test::newProjectThroughDialog(*window, mesh, {}, [&] {
            test::chooseFromMenu(*window, "&File", "New Project…");
        });
        EXPECT_FALSE(chosen.isEmpty()) << "a template was used";
        ASSERT_TRUE(drained());
        ASSERT_NE(view().session().renderer(), nullptr) << "no OpenGL 4.5 core context for the viewport";
        ASSERT_TRUE(view().mesh());
        EXPECT_EQ(view().mesh()->sourcePath, mesh.toStdString());
        const int other = test::setNamed(project(), "Mat_A");
        painted = test::setNamed(project(), "Mat_B");
        ASSERT_GE(other, 0);
        ASSERT_GE(painted, 0);
        for (const TextureSet& ts : project().textureSets) {
            // The fixed texel position of step 3 rests on this size: 128, 64 is the middle across
            // and a quarter down.
            EXPECT_EQ(ts.resolution, 256) << ts.name;
            EXPECT_GE(test::channelOf(ts, ChannelKind::BaseColor), 0) << ts.name;
        }
        // Both sets are in the view's store: each composites its own base colour.
        baseColour = test::channelOf(set(), ChannelKind::BaseColor);
        ASSERT_TRUE(settle());
        // baseColour comes from Mat_B and is used for Mat_A as well, which holds as long as both
        // sets have their channels in the same order.
        for (int s : {other, painted})
            EXPECT_FALSE(view().session().readbacks.readChannelComposite(s, baseColour).isNull()) << s;
        // The Texture Sets dock lists both, and a click on a row makes its set the active one.
        test::openDock(*window, "Texture Sets");
        test::dropOldRows();
        QCoreApplication::processEvents();
        QFrame* paintedRow = nullptr;
        QStringList listed;
        for (QFrame* row : windowProbe(window).textureSetsPanel()->rowsWidget()->findChildren<QFrame*>(Qt::FindDirectChildrenOnly)) {
            auto* name = row->findChild<QLabel*>(QStringLiteral("setName"));
            if (row->isHidden() || !name)
                continue;
            listed.append(name->text());
            if (name->text() == "Mat_B")
                paintedRow = row;
        }
        EXPECT_TRUE(listed.contains("Mat_A") && listed.contains("Mat_B")) << listed.join(", ").toStdString();
        ASSERT_TRUE(paintedRow);
        QTest::mouseClick(paintedRow, Qt::LeftButton, {}, QPoint(paintedRow->width() - 4, paintedRow->height() / 2));
        ASSERT_EQ(project().activeTextureSetIndex, painted);
        ASSERT_EQ(set().activeChannelIndex, baseColour) << "a new set paints its base colour";
        // Step 4 measures and paints across the +Z face on screen and depends on this view of it.
        view().camera().setYawPitch(0.0f, 0.0f);
        ASSERT_TRUE(settle());
    }));

    ASSERT_TRUE(step("2: Bake › Bake Mesh Maps… curvature and ambient occlusion", [&] {
        test::chooseFromMenu(*window, "&Bake", "Bake Mesh Maps…");
        BakeDialog* dialog = windowProbe(window).bakeWindow();
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        test::bakeOnlyMaps(*dialog, kWholeJobBakeMaps);
        // Baking just one of the two sets lets the status check below show that the other was left
        // alone.
        test::bakeOnlySets(*dialog, project(), {QStringLiteral("Mat_B")});
        // Few rays keep the software renderer quick.
        auto* rays = dialog->findChild<QSpinBox*>(QStringLiteral("aoRays"));
        ASSERT_TRUE(rays);
        rays->setFocus();
        rays->selectAll();
        QTest::keyClicks(rays, QStringLiteral("16"));
        QTest::keyClick(rays, Qt::Key_Tab);
        EXPECT_EQ(rays->value(), 16);
        const std::size_t before = steps();
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("bakeButton")), Qt::LeftButton);
        ASSERT_TRUE(test::bakeRunOver(*window, 300000));
        EXPECT_EQ(test::bakeStatus(*dialog), QStringLiteral("Baked: Ambient Occlusion, Curvature"));
        EXPECT_EQ(steps(), before + 1);
        for (int s = 0; s < int(project().textureSets.size()); ++s) {
            for (BakedMap m : {BakedMap::AO, BakedMap::Curvature}) {
                const bool baked = project().textureSets[std::size_t(s)].status[std::size_t(m)] == BakedMapStatus::Baked;
                EXPECT_EQ(baked, s == painted) << s << " map " << int(m);
            }
        }
        QTest::mouseClick(test::findButton(dialog, QStringLiteral("Close")), Qt::LeftButton);
        EXPECT_FALSE(dialog->isVisible());
        ASSERT_TRUE(settle());

        // The Texture Set Settings dock's slots show the two maps, and only those.
        test::openDock(*window, "Texture Set Settings");
        test::dropOldRows();
        QCoreApplication::processEvents();
        TextureSetSettingsPanel& settings = *windowProbe(window).textureSetSettingsPanel();
        for (int m = 0; m < kBakedMapCount; ++m) {
            const bool baked = kWholeJobBakeMaps & (1u << m);
            EXPECT_EQ(settings.thumbnail(BakedMap(m)).isNull(), !baked) << "map " << m;
            auto* slot = settings.findChild<QWidget*>(QStringLiteral("meshMapSlot%1").arg(m));
            ASSERT_TRUE(slot) << m;
            auto* preview = slot->findChild<QLabel*>(QStringLiteral("slotPreview"));
            // A slot with no preview label counts as empty, which is right for a map outside the
            // mask and a failure for one inside it.
            EXPECT_EQ(preview && !preview->pixmap().isNull(), baked) << "map " << m;
        }
    }));

    ASSERT_TRUE(step("3: a fill layer under a black mask with a curvature-wear generator", [&] {
        test::openDock(*window, "Layers");
        // The picture without the fill. It must come back under the black mask, and the oracle
        // below mixes the fill over it.
        const QImage before = composite(baseColour);
        ASSERT_FALSE(before.isNull());
        clickToolButton(&layers(), "Add Fill layer");
        ASSERT_EQ(windowProbe(window).properties()->currentPage(), PropertiesPanel::kFillPage);
        fillId = stack().activeLayerId;
        ASSERT_EQ(stack().findLayer(fillId)->kind, LayerKind::Fill);
        const QString fillName = QString::fromStdString(stack().findLayer(fillId)->name);
        const QColor green(20, 230, 40);
        pickColour(test::channelBlocks(*windowProbe(window).properties()->fillLayerEditor())[std::size_t(baseColour)].swatch, green);
        const QImage unmasked = composite(baseColour);
        // Inside the +Z face's cell: the fill shows everywhere, unmasked.
        const QRgb fill = unmasked.pixel(128, 64);
        // The value comes from the rendered composite; once it matches the picked green here, the
        // oracle mixes with it, and so with the colour the renderer really holds.
        EXPECT_TRUE(nearColour(fill, linearOf(green))) << std::hex << fill;

        ASSERT_TRUE(rowMenu(fillName.toUtf8().constData(), QStringLiteral("Add Black Mask")));
        ASSERT_TRUE(stack().findLayer(fillId)->mask);
        EXPECT_TRUE(test::sameTexels(composite(baseColour), before)) << "a black mask hides the fill";

        test::dropOldRows();
        ASSERT_TRUE(test::rightPressChoosing(test::rowNamed(layers(), fillName).mask,
                                             QStringLiteral("Add Generator/Curvature Wear")));
        ASSERT_EQ(stack().findLayer(fillId)->mask->stack.size(), 1u);
        // New, the entry wears flat faces half through (balance 0 centres the scan on flat): its
        // Balance, clicked to the middle of its slider in the Properties dock, keeps them clean.
        ASSERT_EQ(windowProbe(window).properties()->currentPage(), PropertiesPanel::kMaskEntryPage);
        auto* balance = test::labelledControl<ParamSlider>(windowProbe(window).properties()->maskEntryEditor()->body(),
                                                           QStringLiteral("Balance"));
        ASSERT_TRUE(balance);
        const std::size_t beforeBalance = steps();
        QTest::mouseClick(balance, Qt::LeftButton, {}, QPoint(balance->width() / 2, balance->height() / 2));
        EXPECT_EQ(steps(), beforeBalance + 1);
        const MaskEntry& entry = stack().findLayer(fillId)->mask->stack.back();
        ASSERT_EQ(entry.generatorType, GeneratorType::CurvatureWear);
        // Copied out, since entry refers into the mask's stack. The oracle works with the balance
        // really set, so the slack of 0.02 for where the click landed does not loosen it.
        const auto params = std::get<GenCurvatureWearParams>(entry.params);
        EXPECT_NEAR(params.balance, 0.5f, 0.02f);

        // The oracle: each texel the fill mixed over the composite before by the generator's value
        // at the curvature map read back, within what the map's 8 bits leave open.
        const QImage worn = composite(baseColour);
        const QImage curvature = view()
                                     .session().readbacks.readBakeOutput(painted, int(BakedMap::Curvature))
                                     .convertToFormat(QImage::Format_RGBA8888);
        ASSERT_EQ(curvature.size(), worn.size());
        int full = 0, clean = 0, wrong = 0;
        QPoint firstWrong(-1, -1);
        for (int y = 0; y < worn.height(); ++y) {
            for (int x = 0; x < worn.width(); ++x) {
                const float v = qRed(curvature.pixel(x, y)) / 255.0f;
                const float wear = curvatureWear(params, v);
                // How far the wear moves when the curvature is out by one and a half of its 8-bit
                // steps either way; on a steep ramp this grows and the tolerance with it.
                const float spread = curvatureWear(params, v + 1.5f / 255.0f) - curvatureWear(params, v - 1.5f / 255.0f);
                const QRgb was = before.pixel(x, y), now = worn.pixel(x, y);
                // An example: 100 before, fill 200 and wear 0.25 should give 125; with a spread of
                // 0.02 the slack is 2 + 100 * 0.02 = 4, so 121 to 129 pass.
                const auto off = [&](int b, int f, int n) {
                    return std::abs(n - (b + (f - b) * wear)) > 2.0f + std::abs(f - b) * spread;
                };
                full += wear == 1.0f ? 1 : 0;
                // No wear, surely: the composite exactly as before.
                const bool unworn = curvatureWear(params, v + 1.5f / 255.0f) == 0.0f;
                // A texel is unworn only when even the upper end of the map's rounding error gives
                // no wear; such a texel has to match in all four channels, with no slack.
                clean += unworn ? 1 : 0;
                if ((unworn && now != was) || off(qRed(was), qRed(fill), qRed(now)) ||
                    off(qGreen(was), qGreen(fill), qGreen(now)) || off(qBlue(was), qBlue(fill), qBlue(now))) {
                    if (wrong++ == 0)
                        firstWrong = {x, y};
                }
            }
        }
        // These two counts keep the oracle from passing on a mask that is the same everywhere. At
        // 256 by 256 the second asks for more than 8192 texels, where a third of the texture would
        // be 21845.
        EXPECT_GT(full, 100) << "fully worn along the face edges";
        // The two faces of the set cover a third of the texture; their inner texels lie flat.
        EXPECT_GT(clean, worn.width() * worn.height() / 8) << "clean flat face interiors";
        // The text is built only on failure, so the pixels at firstWrong are never read while it
        // still holds -1, -1.
        EXPECT_EQ(wrong, 0) << "first at " << firstWrong.x() << "," << firstWrong.y() << ": "
                            << std::hex << worn.pixel(firstWrong) << " over " << before.pixel(firstWrong)
                            << " at curvature " << qRed(curvature.pixel(firstWrong));
    }));

    ASSERT_TRUE(step("4: a paint layer, strokes in the 3D and UV views, Edit › Undo and Redo", [&] {
        clickToolButton(&layers(), "Add Paint layer");
        paintId = stack().activeLayerId;
        ASSERT_EQ(stack().findLayer(paintId)->kind, LayerKind::Paint);
        ASSERT_EQ(windowProbe(window).properties()->currentPage(), PropertiesPanel::kBrushPage);
        BrushSettingsWidget* editor = windowProbe(window).brushEditor();
        ASSERT_TRUE(editor && editor->isVisible());
        Brush& brush = project().brush;

        // The colour from the brush editor's swatch, a hard tip from the tool options bar, and
        // about a tenth of the face's width from the Size slider.
        const QColor red(230, 20, 30);
        pickColour(test::labelledControl<QFrame>(editor, QStringLiteral("Base Color")), red);
        EXPECT_EQ(brush.color, (std::array<float, 4>{230 / 255.0f, 20 / 255.0f, 30 / 255.0f, 1.0f}));
        QComboBox* falloff = nullptr;
        for (QComboBox* combo : windowProbe(window).toolOptionsBar()->findChildren<QComboBox*>()) {
            // The tool options bar may show other combo boxes; the one with Constant as its sixth
            // item is taken as the falloff. If none fits, keyToItem fails on the null pointer.
            if (combo->isVisible() && combo->findText(QStringLiteral("Constant")) == 5)
                falloff = combo;
        }
        keyToItem(falloff, QStringLiteral("Constant"));
        EXPECT_EQ(brush.falloffPreset, BrushFalloff::Constant);
        // Two points at height 0.1 on the +Z face, 1.2 units apart; the stroke runs between them
        // and their distance on screen gives the scale.
        const QPointF left = worldToScreen(&view(), QVector3D(-0.6f, 0.1f, 1.0f));
        const QPointF right = worldToScreen(&view(), QVector3D(0.6f, 0.1f, 1.0f));
        auto* size = test::labelledControl<ParamSlider>(editor, QStringLiteral("Size"));
        ASSERT_TRUE(size);
        // Pixels for one unit, times 0.2 units, a tenth of the face's 2. If the points are 360
        // pixels apart, that is 300 a unit and a brush of 60.
        const double wanted = (right - left).manhattanLength() / 1.2 * 0.2;
        // The result is dereferenced at once, so the table must hold a field labelled Size; fields
        // with no label are stepped over.
        const ParamRange range = std::find_if(kBrushFields.begin(), kBrushFields.end(), [](const auto& f) {
                                     return f.label && std::string(f.label) == "Size";
                                 })->range;
        // The place along the slider for the wanted size, taking the slider as linear from minimum
        // to maximum. The check after the click allows half the size either way.
        const double at = (wanted - range.minimum) / (range.maximum - range.minimum);
        QTest::mouseClick(size, Qt::LeftButton, {}, QPoint(int(at * size->width()), size->height() / 2));
        EXPECT_NEAR(brush.sizePixels, wanted, wanted * 0.5);
        ASSERT_GT(brush.sizePixels, 3.0f);

        const QImage blankPaint = paint(paintId);
        const QImage composite0 = composite(baseColour);
        const std::size_t before = steps();
        test::mouseDragAcross(&view(), left, right);
        ASSERT_TRUE(settle());
        ASSERT_EQ(steps(), before + 1);
        const QImage paint3d = paint(paintId);
        const QImage composite3d = composite(baseColour);
        ASSERT_FALSE(paint3d.isNull());
        // The face's middle at height 0.1: u 1/3 + 0.5 of the cell, v down 1 - (0.52 + 0.55 * 0.46).
        const int res = paint3d.width();
        // Height 0.1 lies 0.55 of the way up a face from -1 to 1, so v is 0.773 from the bottom
        // and 0.227 from the top; at 256 texels that is row 58. The subtraction turns v over,
        // since image rows run downward.
        const QPoint on3d(res / 2, int((1.0f - (0.52f + 0.55f * 0.46f)) * res));
        EXPECT_TRUE(isPaintOf(paint3d.pixel(on3d), red)) << std::hex << paint3d.pixel(on3d);
        EXPECT_NE(composite3d.pixel(on3d), composite0.pixel(on3d));

        test::openDock(*window, "UV View");
        UvViewport2DCanvas* canvas = windowProbe(window).uvView()->canvas();
        ASSERT_TRUE(QTest::qWaitFor([&] { return canvas->isVisible() && canvas->width() > 32; }, 5000));
        // Grabbing renders the canvas once before its placement is used to aim the drag.
        canvas->grabFramebuffer();
        QCoreApplication::sendPostedEvents();
        // Across the same face lower down: v down 0.40.
        test::mouseDragAcross(canvas, uvToWidget(canvas->placement(), QPointF(0.40, 0.40)),
                              uvToWidget(canvas->placement(), QPointF(0.60, 0.40)));
        ASSERT_FALSE(canvas->strokeActive());
        ASSERT_TRUE(settle());
        ASSERT_EQ(steps(), before + 2);
        const QImage paintUv = paint(paintId);
        const QImage compositeUv = composite(baseColour);
        // Row 102 of 256, well away from row 58 where the 3D stroke ran, so paint found here
        // should come from the second stroke alone; the check on paint3d confirms that.
        const QPoint onUv(res / 2, int(0.40 * res));
        EXPECT_TRUE(isPaintOf(paintUv.pixel(onUv), red)) << std::hex << paintUv.pixel(onUv);
        EXPECT_FALSE(isPaintOf(paint3d.pixel(onUv), red));
        EXPECT_NE(compositeUv.pixel(onUv), composite3d.pixel(onUv));
        EXPECT_FALSE(test::sameTexels(paintUv, paint3d));

        edit("Undo");
        EXPECT_TRUE(test::sameTexels(paint(paintId), paint3d));
        EXPECT_TRUE(test::sameTexels(composite(baseColour), composite3d));
        edit("Undo");
        EXPECT_TRUE(test::sameTexels(composite(baseColour), composite0));
        const QImage undone = paint(paintId);
        EXPECT_TRUE(blankPaint.isNull() ? undone.isNull() || test::sameTexels(undone, QImage(undone.size(), undone.format()))
                                        : test::sameTexels(undone, blankPaint));
        edit("Redo");
        EXPECT_TRUE(test::sameTexels(paint(paintId), paint3d));
        EXPECT_TRUE(test::sameTexels(composite(baseColour), composite3d));
        edit("Redo");
        EXPECT_TRUE(test::sameTexels(paint(paintId), paintUv));
        EXPECT_TRUE(test::sameTexels(composite(baseColour), compositeUv));
        EXPECT_FALSE(windowProbe(window).redoMenuAction()->isEnabled());
    }));

    ASSERT_TRUE(step("5: a smart material dragged from the shelf onto the view", [&] {
        // The worn fill layer put into a new folder (the toolbar, then a drop on the folder's row)
        // and the folder saved into the library from its row menu.
        clickToolButton(&layers(), "New Folder (Ctrl+G)");
        const std::uint32_t folderId = stack().activeLayerId;
        ASSERT_TRUE(stack().findLayer(folderId) && stack().findLayer(folderId)->isFolder());
        // Here fillName holds the name of the new folder, not of the fill layer; the drop and the
        // row menu below both use it to find the folder's row.
        const QString fillName = QString::fromStdString(stack().findLayer(folderId)->name);
        {
            ClickableRow* target = test::rowNamed(layers(), fillName).row;
            ASSERT_TRUE(target);
            QMimeData mime;
            // Carries the fill's id in the layer mime type, and the drop stands for moving that
            // layer into the folder.
            mime.setData(QLatin1String(kLayerIdMime), layerIdPayload(fillId));
            test::dropOnto(target, target->rect().center(), &mime, Qt::MoveAction);
            test::dropOldRows();
        }
        // The layer found by its id must be the very object that is the folder's first child. With
        // an empty folder the right side is null, so a fill left outside fails.
        ASSERT_EQ(stack().findLayer(fillId), stack().findLayer(folderId)->children.empty() ? nullptr
                                                : &stack().findLayer(folderId)->children.front());
        {
            // Two dialogs follow from one menu choice, the name and then a message box, so both
            // answers are lined up before it.
            test::ModalAnswers answers(window.get());
            answers.expect<QInputDialog>([](QInputDialog* d) {
                d->setTextValue(QStringLiteral("Worn Edges"));
                d->accept();
            });
            answers.expect<QMessageBox>([](QMessageBox* box) { box->accept(); });
            ASSERT_TRUE(rowMenu(fillName.toUtf8().constData(), QStringLiteral("Save as Smart Material\u2026")));
            EXPECT_TRUE(answers.allAnswered());
            EXPECT_TRUE(answers.unexpected().isEmpty()) << answers.unexpected().join(", ").toStdString();
        }
        // Made absolute because the tile's key is compared with it as a plain string.
        const QString material =
            QFileInfo(QDir(path("library")).filePath(QStringLiteral("Smart Materials/Worn Edges.tsmat"))).absoluteFilePath();
        ASSERT_TRUE(QFileInfo(material).isFile());

        ShelfPanel& shelf = test::openShelfTab(
            *window, [](ShelfPanel& s) { return s.smartMaterials().smartMaterialsPage(); });
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return shelf.smartMaterials().smartMaterialThumbnailsPending() == 0; }, 10000));
        test::dropOldRows();
        SelectableTile* tile = nullptr;
        for (SelectableTile* t :
             shelf.smartMaterials().smartMaterialsPage()->findChildren<SelectableTile*>()) {
            if (t->key() == material)
                tile = t;
        }
        ASSERT_TRUE(tile) << "no tile for " << material.toStdString();
        std::unique_ptr<QMimeData> carried;
        // Stands in for the real drag, which would hold the test in its own event loop. carried
        // takes over the mime data, since the drop on the view happens only after the runner has
        // returned.
        shelf.setDragRunner([&](QMimeData* data, const QPixmap&, const QPoint&) {
            carried.reset(data);
            return Qt::CopyAction;
        });

        const std::string layersBefore = test::treeText(stack().layers);
        const auto texturesBefore = everyTexture();
        const std::size_t before = steps();
        test::dragOutOf(tile);
        ASSERT_TRUE(carried) << "no drag started from the tile";
        EXPECT_TRUE(test::dropOnto(&view(), QPoint(view().width() / 2, view().height() / 2), carried.get()));
        carried.reset();
        ASSERT_TRUE(settle());
        ASSERT_EQ(steps(), before + 1);
        EXPECT_EQ(windowProbe(window).undoMenuAction()->text(), QStringLiteral("Undo Apply Smart Material"));
        const std::string layersApplied = test::treeText(stack().layers);
        EXPECT_NE(layersApplied, layersBefore);
        const auto texturesApplied = everyTexture();
        // The worn fill now also lies over the strokes of the paint layer below it.
        const std::string baseKey = "Mat_B/composite " + std::to_string(baseColour);
        EXPECT_FALSE(test::sameTexels(texturesApplied.at(baseKey), texturesBefore.at(baseKey)));

        edit("Undo");
        EXPECT_EQ(test::treeText(stack().layers), layersBefore);
        const auto texturesUndone = everyTexture();
        // at() throws on a missing key, so a texture lost by Undo fails the test as surely as one
        // that differs.
        for (const auto& [name, image] : texturesBefore)
            EXPECT_TRUE(image.isNull() ? texturesUndone.at(name).isNull() : test::sameTexels(texturesUndone.at(name), image))
                << name;
        edit("Redo");
        EXPECT_EQ(test::treeText(stack().layers), layersApplied);
        EXPECT_EQ(steps(), before + 1);
    }));

    ASSERT_TRUE(step("6: File › Save As…, Close Project, Open…", [&] {
        // Taken after step 5, so the file has to carry the bake, the mask, both strokes and the
        // applied material.
        const auto before = everyTexture();
        const std::string layersBefore = test::treeText(stack().layers);
        const QString file = path("whole job.tsl");
        throughFileDialog([&] { test::chooseFromMenu(*window, "&File", "Save As…"); }, file);
        ASSERT_TRUE(QFileInfo(file).isFile());
        EXPECT_FALSE(windowProbe(window).files().isDirty());
        test::chooseFromMenu(*window, "&File", "Close Project");
        ASSERT_TRUE(drained());
        // With the mesh gone, what is read after Open… comes from the file and not from what was
        // still loaded.
        EXPECT_FALSE(view().mesh());
        throughFileDialog([&] { test::chooseFromMenu(*window, "&File", "Open…"); }, file);
        ASSERT_TRUE(drained());
        ASSERT_TRUE(view().mesh());
        // Opening builds the project anew, so the set is looked up again by name before stack() is
        // used.
        painted = test::setNamed(project(), "Mat_B");
        ASSERT_GE(painted, 0);
        EXPECT_EQ(test::treeText(stack().layers), layersBefore);
        const auto after = everyTexture();
        // Equal counts together with finding each old key mean the two snapshots have the same
        // keys. Since keys hold layer ids, the ids must survive the file as well.
        ASSERT_EQ(after.size(), before.size());
        for (const auto& [name, image] : before) {
            const QImage& again = after.at(name);
            EXPECT_TRUE(image.isNull() ? again.isNull() : test::sameTexels(again, image)) << name;
        }
    }));

    ASSERT_TRUE(step("7: File › Export Textures… with a built-in preset", [&] {
        test::chooseFromMenu(*window, "&File", "Export Textures…");
        ExportDialog* dialog = windowProbe(window).exportWindow();
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(QTest::qWaitFor([dialog] { return dialog->isVisible(); }, 2000));
        QApplication::setActiveWindow(dialog);
        const QString out = path("textures");
        ASSERT_TRUE(QDir().mkpath(out));
        typeInto(dialog->widgets().folder, out);
        keyToItem(dialog->widgets().presetCombo, QStringLiteral("glTF 2.0 MetallicRoughness"));
        // Read back from the dialog's own choice, so the comparisons further down use the preset
        // that the export uses.
        const ExportPreset preset = dialog->presetList().presets[std::size_t(dialog->activePresetIndex())];
        ASSERT_EQ(preset.name, "glTF 2.0 MetallicRoughness");

        // The files the window lists, set by set, each set's row clicked.
        QListWidget* sets = dialog->widgets().setList;
        QStringList listed;
        for (int s = 0; s < int(project().textureSets.size()); ++s) {
            QListWidgetItem* item = nullptr;
            for (int row = 0; row < sets->count(); ++row) {
                if (sets->item(row)->text() == QString::fromStdString(project().textureSets[std::size_t(s)].name))
                    item = sets->item(row);
            }
            ASSERT_TRUE(item) << s;
            ASSERT_EQ(item->checkState(), Qt::Checked);
            // The list's items are hit through its viewport, and visualItemRect gives the item's
            // place in those coordinates.
            QTest::mouseClick(sets->viewport(), Qt::LeftButton, {}, sets->visualItemRect(item).center());
            QCoreApplication::processEvents();
            test::dropOldRows();
            for (QFrame* row : dialog->findChildren<QFrame*>(QStringLiteral("outputRow"))) {
                auto* name = row->findChild<QLabel*>(QStringLiteral("filenameLabel"));
                auto* ext = row->findChild<QLabel*>(QStringLiteral("filenameExt"));
                // A greyed name stands for an output that is switched off; it is left out here, as
                // the loop over preset.outputs below leaves it out.
                if (row->isVisible() && name && ext && name->isEnabled())
                    listed.append(name->text() + ext->text());
            }
        }
        ASSERT_FALSE(listed.isEmpty());

        test::ModalAnswers answers(dialog);
        QString report;
        answers.expect<QMessageBox>([&](QMessageBox* box) {
            report = box->windowTitle() + ": " + box->text();
            box->button(QMessageBox::Ok)->click();
        });
        QTest::mouseClick(dialog->widgets().exportButton, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return answers.allAnswered(); }, 60000));
        EXPECT_TRUE(report.startsWith(QStringLiteral("Export: "))) << report.toStdString();

        QStringList written;
        for (QDirIterator it(out, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            written.append(QDir(out).relativeFilePath(it.next()));
        listed.sort();
        written.sort();
        // Sorted lists that are equal mean no file missing and none extra; a name listed for two
        // sets would show up too, since it can exist only once on disk.
        EXPECT_EQ(written, listed);

        // Each file against the composites packed as the preset's outputs say.
        const Exporter::Options options = dialog->exportOptions();
        int compared = 0;
        for (int s = 0; s < int(project().textureSets.size()); ++s) {
            for (const ExportOutput& output : preset.outputs) {
                if (!output.enabled)
                    continue;
                // Plans each file with the dialog's own options, so path, packing and size are
                // those of the export just run.
                const Exporter::PlannedFile planned = Exporter().planFile(project().textureSets[std::size_t(s)],
                                                                          output, out, windowProbe(window).files().meshName(), options);
                SCOPED_TRACE(planned.path.toStdString());
                EXPECT_TRUE(listed.contains(QDir(out).relativeFilePath(planned.path)));
                const QImage file(planned.path);
                ASSERT_FALSE(file.isNull());
                const QImage expected = test::packedFromViewport(view(), project(), planned.output, s, planned.N);
                EXPECT_EQ(file.convertToFormat(QImage::Format_RGBA8888), expected.convertToFormat(QImage::Format_RGBA8888));
                ++compared;
            }
        }
        // Ties the loop to the window: as many files compared as were listed, so none went
        // unchecked.
        EXPECT_EQ(compared, int(listed.size()));
    }));

    ASSERT_TRUE(step("8: Link › Tessalink… Send to an add-on on the loopback port", [&] {
        test::chooseFromMenu(*window, "&Link", "Tessalink…");
        link::TessalinkWindow* linkWindow = window->tessalinkWindow();
        ASSERT_TRUE(linkWindow);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(linkWindow));
        QStringList boxes;
        // Collects the messages instead of opening boxes, which would wait for an answer nobody
        // gives.
        linkWindow->showMessage = [&](QMessageBox::Icon, const QString&, const QString& text) { boxes.append(text); };

        // The add-on registers itself with the program's server, as a real one does.
        test::FakeAddon addon;
        ASSERT_TRUE(window->liveLink()->isRunning());
        {
            // The port in the body tells the program where to reach the add-on afterwards; the
            // socket serves only for registering and closes with this block.
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, window->liveLink()->port());
            ASSERT_TRUE(socket.waitForConnected(5000));
            const QByteArray body = "{\"port\":" + QByteArray::number(addon.port()) +
                                    ",\"name\":\"Add-on\",\"target\":\"blender\",\"engine\":\"CYCLES\"}";
            // Content-Length has to count the body's bytes, and the blank line ends the header.
            // The write is buffered; the wait below runs the event loop that sends it.
            socket.write("POST /register HTTP/1.0\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
                         body);
            ASSERT_TRUE(test::spinUntil([&] { return window->liveLink()->clients().size() == 1; }));
        }
        const QString folder = path("link");
        typeInto(linkWindow->widgets().pathEdit, folder);
        test::sendEverySet(*linkWindow);
        // A fatal failure inside sendEverySet does not stop this lambda, so it is asked for here
        // before waiting on requests.
        ASSERT_FALSE(HasFatalFailure());
        // The add-on gets two requests in order, the mesh and then the material, so both must be
        // in before they are read by index.
        ASSERT_TRUE(test::spinUntil([&] { return addon.requests.size() >= 2; }, 30000));

        EXPECT_EQ(addon.requests[0].path, "/mesh");
        EXPECT_EQ(QJsonDocument::fromJson(addon.requests[0].body).object()["path"].toString(),
                  QString::fromStdString(project().meshPath));
        ASSERT_EQ(addon.requests[1].path, "/material");
        const QJsonObject material = QJsonDocument::fromJson(addon.requests[1].body).object();
        int files = 0;
        bool paintedBase = false;
        for (const QJsonValue& entry : material["sets"].toArray()) {
            const int s = test::setNamed(project(), entry["name"].toString().toUtf8().constData());
            // Does not stop on an unknown name, so s is tested again before it serves as an index.
            EXPECT_GE(s, 0) << entry["name"].toString().toStdString();
            for (const QJsonValue& map : entry["maps"].toArray()) {
                const QString file = map["path"].toString();
                SCOPED_TRACE(file.toStdString());
                const QImage image(file);
                ASSERT_FALSE(image.isNull());
                ++files;
                if (map["channel"].toString() == "basecolor" && s >= 0) {
                    // What its export holds, as the "sRGB" tag says.
                    const TextureSet& ts = project().textureSets[std::size_t(s)];
                    const QImage expected = test::packedFromViewport(
                        view(), project(), test::perChannelOutputOf(ChannelKind::BaseColor), s, ts.resolution);
                    EXPECT_EQ(image.convertToFormat(QImage::Format_RGB888),
                              expected.convertToFormat(QImage::Format_RGB888));
                    paintedBase = paintedBase || s == painted;
                }
            }
        }
        // With no sets or maps in the message the loops would check nothing, so the count and the
        // flag make sure they ran.
        EXPECT_GT(files, 0);
        EXPECT_TRUE(paintedBase) << "the painted set's base colour was sent";
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_TRUE(boxes[0].startsWith("Sent ")) << boxes[0].toStdString();
    }));
}

} // namespace
