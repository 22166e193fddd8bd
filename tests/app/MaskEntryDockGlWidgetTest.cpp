// The mask entry editor in the main window's Properties dock, by mouse events: a Levels effect added
// from the layer menu shows its levels editor over the layer's histogram, a drag of the output
// white handle is one undo step that darkens the composite as the same value written into the model
// does, and Edit › Undo restores it exactly; a mask's Levels entry shows the evaluated mask's
// histogram; colour-grade slider drags composite as the grade formula on the CPU; a Blur radius
// wheel step, or a drag cut off by a page rebuild, leaves no stale cached blur behind.
#include "AppTestSupport.h"
#include "MaskEntryWindowFixtures.h"

#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "model/Project.h"
#include "panels/LayersPanel.h"
#include "panels/LevelsWidget.h"
#include "panels/MaskEntryEditor.h"
#include "panels/PropertiesPanel.h"
#include "panels/kit/ParamSlider.h"
#include "session/DocumentSession.h"
#include "viewport/Viewport3D.h"
#include "session/ViewportReadbacks.h"
#include "support/RendererProbe.h"
#include "support/ColourGradeOracle.h"
#include "support/ImageFixtures.h"
#include "support/MeshFixtures.h"
#include "support/MouseDrags.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

using namespace tsln;

namespace {

// The texture row the stroke crosses (height 0.75 on the quad).
constexpr float kEntryDockStrokeRow = 0.25f;

class MaskEntryDockGlWidgetTest : public test::MaskEntryWindowTest
{
protected:
    MaskEntryDockGlWidgetTest() : MaskEntryWindowTest(20000) {}

    QImage composite(int channel) { return windowProbe(window).view3d()->session().readbacks.readChannelComposite(0, channel); }
    bool filterDragOn() { return test::RendererProbe(*view().session().renderer()).frameState().filterParamDragActive; }
    // On the quad, a mask on "Layer 1" of grey noise (so that every filter shows) under the filter
    // entry `item` of the mask's add menu, its parameters set by `tune`, evaluated and shown in the
    // dock; the entry, or null (after a test failure).
    MaskEntry* noisyMaskFilter(const QString& item, FilterType type, std::uint32_t seed,
                               const std::function<void(MaskEntry&)>& tune)
    {
        if (!openQuad())
            return nullptr;
        MaskEntry* entry = addMaskEntry(item);
        EXPECT_TRUE(entry && entry->filterType == type);
        if (!entry || entry->filterType != type)
            return nullptr;
        tune(*entry);
        view().session().queuePendingUpload(
            PendingTextureUpload(DocTextureKey::layerMask(0, layerId()),
                                 test::noiseImage(resolution(), QImage::Format_Grayscale8, seed)));
        view().session().mark(render::FrameDirtyMarks::layers());
        view().session().mark(render::FrameDirtyMarks::compositeOf(0, true, true));
        EXPECT_TRUE(settle());
        properties().refresh();
        test::dropOldRows();
        EXPECT_EQ(properties().currentPage(), PropertiesPanel::kMaskEntryPage);
        return entry;
    }
    // The mask the entries give when the mask's last entry is evaluated afresh: a copy of it under a
    // new id has no cached result to reuse. The entry is put back afterwards, without its cache (read
    // the mask under test first).
    QImage freshlyEvaluatedMask()
    {
        LayerMask& mask = *stack().findLayer(layerId())->mask;
        const MaskEntry shown = mask.stack.back();
        MaskEntry fresh = shown;
        fresh.id = mask.nextEntryId++;
        const auto evaluateWith = [&](const MaskEntry& entry) {
            stack().findLayer(layerId())->mask->stack.back() = entry;
            view().session().mark(render::FrameDirtyMarks::layers());
            view().session().mark(render::FrameDirtyMarks::compositeOf(0, true, true));
            return settle();
        };
        const bool evaluated = evaluateWith(fresh);
        const QImage result = evaluated ? evaluatedMask() : QImage();
        EXPECT_TRUE(evaluateWith(shown));
        return result;
    }
};

TEST_F(MaskEntryDockGlWidgetTest, ALevelsEffectIsEditedInTheDockAndUndoneExactly)
{
    ASSERT_TRUE(openQuad());
    const int base = channelOf(ChannelKind::BaseColor);
    ASSERT_GE(base, 0);
    project().textureSets[0].activeChannelIndex = base;
    LayerStack& stack = project().textureSets[0].layerStack;
    const std::uint32_t paintId = stack.layers[1].id;

    // A white stroke on "Layer 1".
    ASSERT_TRUE(strokeAcrossQuad({1.0f, 1.0f, 1.0f, 1.0f}, 0.75f));
    ASSERT_TRUE(settle());

    // A Levels effect from the layer menu: the dock shows its editor, over a histogram of the
    // layer's base colour that holds the stroke.
    ClickableRow* row = test::rowNamed(layers(), QStringLiteral("Layer 1")).row;
    ASSERT_TRUE(row);
    ASSERT_TRUE(test::rightPressChoosing(row, QStringLiteral("Add Effect/Levels"), QPoint(2, row->height() / 2)));
    ASSERT_TRUE(stack.findLayer(paintId)->effects);
    ASSERT_EQ(properties().currentPage(), PropertiesPanel::kMaskEntryPage);
    MaskEntryEditor* editor = properties().maskEntryEditor();
    ASSERT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->kindLabel()->text(), "Filter · Levels");
    LevelsWidget* levels = editor->levelsWidget();
    ASSERT_TRUE(levels);
    ASSERT_TRUE(settle());
    // The page read its histogram when it was built; a refresh now reads the settled layer.
    properties().refresh();
    test::dropOldRows();
    levels = editor->levelsWidget();
    ASSERT_TRUE(levels);
    const ChannelHistogram& histogram = levels->histogram();
    EXPECT_GT(histogram.luminance[255], 0u) << "the white stroke";
    EXPECT_EQ(levels->componentMode(), 0);

    ASSERT_TRUE(settle());
    const QImage before = composite(base);
    ASSERT_FALSE(before.isNull());
    const QPoint onStroke(before.width() / 2, int(kEntryDockStrokeRow * before.height()));
    ASSERT_GT(qRed(before.pixel(onStroke)), 250);
    const std::size_t steps = project().undoStack.undoCommands.size();

    // The output white handle (output bar bottom at histogram height + 69, the handle under it)
    // dragged to the middle of the bar.
    const int outY = std::max(levels->height() - 116, 20) + 74;
    const int barWidth = levels->width() - 16;
    test::mouseDragAcross(levels, QPointF(8 + barWidth, outY), QPointF(8 + barWidth / 2, outY));
    ASSERT_EQ(project().undoStack.undoCommands.size(), steps + 1);
    EXPECT_STREQ(project().undoStack.undoCommands.back()->name(), "Edit Out White");
    MaskEntry& entry = stack.findLayer(paintId)->effects->stack.back();
    const float outWhite = std::get<FilterLevelsParams>(entry.params).outHigh;
    EXPECT_NEAR(outWhite, 0.5f, 0.01f);
    ASSERT_TRUE(settle());
    const QImage darker = composite(base);
    EXPECT_LT(qRed(darker.pixel(onStroke)), 200);

    test::chooseFromMenu(*window, "&Edit", "Undo Edit Out White");
    ASSERT_TRUE(settle());
    EXPECT_EQ(composite(base), before);

    // The oracle: the same value written into the model directly composites as the drag did.
    std::get<FilterLevelsParams>(stack.findLayer(paintId)->effects->stack.back().params).outHigh = outWhite;
    view().session().mark(render::FrameDirtyMarks::layers());
    view().session().mark(render::FrameDirtyMarks::compositeOf(0, true, true));
    ASSERT_TRUE(settle());
    EXPECT_EQ(composite(base), darker);
}

// The levels editor of a mask entry shows the histogram of the layer's mask as its entries evaluate
// it, in the luminance mode: every array of the page's histogram counts the grey levels of the mask
// read back and counted on the CPU.
TEST_F(MaskEntryDockGlWidgetTest, AMaskLevelsEntryShowsTheEvaluatedMasksHistogram)
{
    // A black point that moves the mask's levels, so the evaluated mask differs from its paint.
    ASSERT_TRUE(noisyMaskFilter(QStringLiteral("Add Filter/Levels"), FilterType::Levels, 5, [](MaskEntry& e) {
        std::get<FilterLevelsParams>(e.params).inLow = 0.25f;
    }));
    LevelsWidget* levels = editor()->levelsWidget();
    ASSERT_TRUE(levels);
    EXPECT_EQ(levels->componentMode(), 5);

    const QImage mask = evaluatedMask();
    ASSERT_EQ(mask.size(), QSize(resolution(), resolution()));
    ChannelHistogram expected;
    for (int y = 0; y < mask.height(); ++y) {
        for (int x = 0; x < mask.width(); ++x) {
            const std::size_t grey = mask.constScanLine(y)[x];
            ++expected.red[grey];
            ++expected.green[grey];
            ++expected.blue[grey];
            ++expected.luminance[grey];
        }
    }
    EXPECT_GT(expected.luminance[0], 0u) << "the black point clips the darkest quarter";
    EXPECT_EQ(levels->histogram(), expected);
}

// An sRGB-encoded value in 0..255 as a linear 8-bit value (not rounded).
float decodedByte(float encoded)
{
    const float c = std::clamp(encoded / 255.0f, 0.0f, 1.0f);
    return 255.0f * (c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f));
}

// Each colour-grade slider dragged in the dock on a 32-texel layer of opaque noise: one undo step,
// and the composite read back is the grade formula of the four stored values applied on the CPU to
// the paint, texel for texel within one 8-bit step.
TEST_F(MaskEntryDockGlWidgetTest, ColourGradeDragsCompositeAsTheGradeFormula)
{
    constexpr int kGradeSize = 32;
    windowProbe(window).files().resetProjectState();
    project().textureSets.push_back(TextureSet::makeWithChannels("Set", kGradeSize, {ChannelKind::BaseColor}));
    project().activeTextureSetIndex = 0;
    windowProbe(window).setViewportMesh(test::makeQuad());
    windowProbe(window).wireProject();
    ASSERT_TRUE(settle());
    stack().findLayer(layerId())->baked = true; // the uploaded paint is the layer's; no replay redraws it
    QImage paint = test::noiseImage(kGradeSize, QImage::Format_RGBA8888, 9);
    for (int y = 0; y < kGradeSize; ++y)
        for (int x = 0; x < kGradeSize; ++x)
            paint.scanLine(y)[4 * x + 3] = 255;
    view().session().queuePendingUpload(PendingTextureUpload(DocTextureKey::layerPaint(0, layerId(), 0), paint));
    ASSERT_TRUE(settle());

    ClickableRow* row = test::rowNamed(layers(), QStringLiteral("Layer 1")).row;
    ASSERT_TRUE(row);
    ASSERT_TRUE(test::rightPressChoosing(row, QStringLiteral("Add Effect/HSL"), QPoint(2, row->height() / 2)));
    test::dropOldRows();
    ASSERT_EQ(properties().currentPage(), PropertiesPanel::kMaskEntryPage);
    EXPECT_EQ(editor()->kindLabel()->text(), "Filter · HSL");

    struct GradeDrag
    {
        const char* undoName;
        double toFraction; // of the slider's width
    };
    // In the page's order: Hue, Sat, Lightness, Contrast.
    const GradeDrag drags[] = {
        {"Edit Hue", 0.85}, {"Edit Saturation", 0.2}, {"Edit Lightness", 0.65}, {"Edit Contrast", 0.3}};
    const QList<ParamSlider*> sliders = editor()->body()->findChildren<ParamSlider*>();
    ASSERT_EQ(sliders.size(), qsizetype(std::size(drags)));
    for (std::size_t i = 0; i < std::size(drags); ++i) {
        SCOPED_TRACE(drags[i].undoName);
        ParamSlider* slider = sliders[qsizetype(i)];
        const std::size_t steps = project().undoStack.undoCommands.size();
        const double y = slider->height() / 2.0;
        test::mouseDragAcross(slider, QPointF(slider->width() * 0.5, y),
                              QPointF(slider->width() * drags[i].toFraction, y));
        ASSERT_EQ(project().undoStack.undoCommands.size(), steps + 1);
        EXPECT_STREQ(project().undoStack.undoCommands.back()->name(), drags[i].undoName);
        EXPECT_FALSE(filterDragOn()) << "the release ends the quick path";
        ASSERT_TRUE(settle());

        const FilterHSLParams grade =
            std::get<FilterHSLParams>(stack().findLayer(layerId())->effects->stack.back().params);
        const QImage shown = composite(0).convertToFormat(QImage::Format_RGBA8888);
        ASSERT_EQ(shown.size(), QSize(kGradeSize, kGradeSize));
        // The effect grades the encoded sRGB bytes and the composite holds linear colour: each
        // composite byte lies within the decoded range of the graded byte ± one step.
        int off = 0;
        int changed = 0;
        std::string first;
        for (int y = 0; y < kGradeSize; ++y) {
            for (int x = 0; x < kGradeSize; ++x) {
                const uchar* in = paint.constScanLine(y) + 4 * x;
                const uchar* out = shown.constScanLine(y) + 4 * x;
                const std::array<float, 3> graded = test::colourGraded(
                    {in[0] / 255.0f, in[1] / 255.0f, in[2] / 255.0f}, grade.hue, grade.saturation, grade.lightness,
                    grade.contrast);
                for (int c = 0; c < 3; ++c) {
                    const float encoded = graded[std::size_t(c)] * 255.0f;
                    changed += std::lround(encoded) != in[c] ? 1 : 0;
                    const float low = std::floor(decodedByte(encoded - 1.0f)) - 0.5f;
                    const float high = std::ceil(decodedByte(encoded + 1.0f)) + 0.5f;
                    if ((out[c] < low || out[c] > high) && off++ == 0)
                        first = "texel " + std::to_string(x) + "," + std::to_string(y) + " channel " +
                                std::to_string(c) + ": " + std::to_string(out[c]) + " outside " +
                                std::to_string(low) + ".." + std::to_string(high) + " (paint " +
                                std::to_string(in[0]) + " " + std::to_string(in[1]) + " " + std::to_string(in[2]) +
                                ")";
                }
            }
        }
        EXPECT_EQ(off, 0) << first;
        EXPECT_GT(changed, kGradeSize * kGradeSize) << "the grade moves most of the paint";
    }
}

// The radius of a Blur mask entry stepped with the wheel: the quick filter path stays off (a wheel
// step has no release to end it) and the next mask is the one a fresh evaluation of the new radius
// gives. A mouse drag of the radius turns the quick path on; a page rebuild in the middle of it turns
// it off and leaves the mask a fresh evaluation gives.
TEST_F(MaskEntryDockGlWidgetTest, BlurRadiusWheelStepsAndCutDragsLeaveNoStaleMask)
{
    ASSERT_TRUE(noisyMaskFilter(QStringLiteral("Add Filter/Blur"), FilterType::Blur, 11, [](MaskEntry& e) {
        std::get<FilterBlurParams>(e.params).radiusPx = 8.0f;
    }));
    const auto radiusSlider = [&] { return editor()->body()->findChildren<ParamSlider*>().value(0); };
    ASSERT_TRUE(radiusSlider());
    const QImage before = evaluatedMask();
    const std::size_t steps = project().undoStack.undoCommands.size();

    test::wheelNotches(radiusSlider(), 1);
    ASSERT_EQ(project().undoStack.undoCommands.size(), steps + 1);
    EXPECT_STREQ(project().undoStack.undoCommands.back()->name(), "Edit Blur Radius");
    EXPECT_FALSE(filterDragOn()) << "a wheel step turned the quick path on";
    ASSERT_TRUE(settle());
    const QImage stepped = evaluatedMask();
    EXPECT_FALSE(test::sameTexels(stepped, before)) << "the new radius was not evaluated";
    EXPECT_TRUE(test::sameTexels(stepped, freshlyEvaluatedMask()));

    // A drag whose release never comes: the page is rebuilt under it.
    ParamSlider* slider = radiusSlider();
    const double y = slider->height() / 2.0;
    test::sendMouse(slider, QEvent::MouseButtonPress, QPointF(slider->width() * 0.3, y), Qt::LeftButton,
                    Qt::LeftButton);
    test::sendMouse(slider, QEvent::MouseMove, QPointF(slider->width() * 0.35, y), Qt::NoButton, Qt::LeftButton);
    EXPECT_TRUE(filterDragOn()) << "a mouse drag takes the quick path";
    editor()->rebuildBody();
    EXPECT_FALSE(filterDragOn()) << "the rebuild cut the drag off and left the quick path on";
    test::dropOldRows();
    ASSERT_TRUE(settle());
    // Read before the fresh evaluation, which drops the entry's cache when it swaps the copy in.
    const QImage cut = evaluatedMask();
    EXPECT_FALSE(test::sameTexels(cut, stepped)) << "the dragged radius was not evaluated";
    EXPECT_TRUE(test::sameTexels(cut, freshlyEvaluatedMask()));
}

} // namespace
