// Merging one layer's paint into another against a CPU composite of the read-back textures, and
// duplicating a subtree's textures onto its copy.
#include "TextureAccessFixture.h"
#include "model/DocTextureKey.h"
#include "render/CompositeOracle.h"
#include "render/PaintOracle.h"
#include "support/RendererProbe.h"

#include <QOpenGLFunctions_4_5_Core>
#include <gtest/gtest.h>

#include <cmath>

namespace tsln::render {
namespace {

using RendererLayerMergeGlTest = TextureAccessFixture;

// Models a store into an 8-bit normalised channel: the value is clamped to 0..1 and then rounded
// to the nearest of the 256 levels. For example 0.5 gives 127.5, which std::round takes away from
// zero to 128, so the result is 128/255, about 0.502.
float q8(float v)
{
    return std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f) / 255.0f;
}

// The merged texel of a channel: the target as the scratch holds it (8-bit linear), the source over
// it, stored again in 8 bits; the caller encodes it for an sRGB target.
test::oracle::V4 mergedTexel(QColor target, QColor source, float mask, float opacity, int mode, bool srgb, bool scalar)
{
    // Turns a read-back texel into the linear RGBA that the blend works on. The scalar case is
    // tested first, because its green is coverage and must land in the alpha slot instead of being
    // blended as a colour.
    auto decode = [&](QColor c) -> test::oracle::V4 {
        if (scalar) // value and coverage, read through the (v, v, v, coverage) swizzle
            return {c.redF(), c.redF(), c.redF(), c.greenF()};
        // Only the colour goes through the sRGB curve; alpha is stored linearly and passes
        // unchanged.
        if (srgb)
            return {test::oracle::srgbToLinear(c.redF()), test::oracle::srgbToLinear(c.greenF()), test::oracle::srgbToLinear(c.blueF()),
                    c.alphaF()};
        return {c.redF(), c.greenF(), c.blueF(), c.alphaF()};
    };
    // Only the target is rounded before blending, since it passes through the 8-bit scratch while
    // the source keeps its full decoded precision. The loss is real for dark colours: a stored
    // sRGB 10 is about 0.0030 linear, or 0.77 of a step, and becomes 1/255.
    test::oracle::V4 backdrop = decode(target);
    for (float& v : backdrop)
        v = q8(v);
    const test::oracle::V4 paint = decode(source);
    // Coverage, layer opacity and mask multiply into one blend alpha. A fully covered texel at
    // opacity 0.6 under a mask byte of 128 blends at about 0.30.
    const float alpha = std::clamp(paint[3] * opacity * mask, 0.0f, 1.0f);
    test::oracle::V4 out = test::oracle::overOracle(mode, {paint[0], paint[1], paint[2]}, alpha, backdrop);
    for (float& v : out)
        v = q8(v);
    if (scalar)
        return {out[0], out[3], 0.0f, 1.0f}; // read back as value, coverage, 0, 255
    return out; // linear: an sRGB target encodes it when stored
}

// The island of the half quad is on the left: a row's gutter texels lie right of this column.
int lastCoveredColumn(const QImage& coverage, int y)
{
    // Stays -1 when no texel in the row reaches 128, so a caller must check it before using it as
    // a column. The scan runs to the end of the row and keeps the last hit: columns 0 to 7 covered
    // gives 7.
    int island = -1;
    for (int x = 0; x < coverage.width(); ++x)
        if (coverage.constScanLine(y)[x] >= 128)
            island = x;
    return island;
}

// Channel 0 is checked as sRGB colour and channel 1 as a scalar with coverage, so both decode
// paths of mergedTexel are used in each blend mode.
TEST_F(RendererLayerMergeGlTest, MergedPaintMatchesACpuCompositeInTheSourcesModeOpacityAndMask)
{
    constexpr int res = 16;
    for (BlendMode mode : {BlendMode::Normal, BlendMode::Multiply}) {
        SCOPED_TRACE(int(mode));
        // Each mode starts afresh, so the second pass doesn't merge onto the first one's result.
        start(res);
        Renderer& r = *m_renderer;
        LayerStack& stack = m_project->textureSets[0].layerStack;
        const uint32_t source = stack.addPaintLayer("Top", 2);
        Layer* top = stack.findLayer(source);
        top->mask = LayerMask{};
        top->blendMode = mode;
        top->opacity = 0.6f;
        // The stack was edited directly through the model, so the test itself must flag the change
        // for the renderer.
        test::RendererProbe(r).frameState().layersDirty = true;

        // Each layer and channel gets its own pattern number (11, 12, 90, 91), so that reading the
        // wrong layer or channel shows up as a mismatch.
        for (int channel : {0, 1}) {
            r.uploadTexture(DocTextureKey::layerPaint(0, m_layer, channel), patternRgba(res, 11 + channel));
            r.uploadTexture(DocTextureKey::layerPaint(0, source, channel), patternRgba(res, 90 + channel));
        }
        r.uploadTexture(DocTextureKey::layerMask(0, source), patternGrey(res, 5));
        const QImage mask = r.readLayerMaskEvaluated(0, source);
        // The inputs are read back before the merge, which overwrites the target. Using the
        // read-back images instead of the uploaded ones makes the oracle start from what the
        // textures really hold.
        QImage before[2], paint[2];
        for (int channel : {0, 1}) {
            before[channel] = r.readTexture(DocTextureKey::layerPaint(0, m_layer, channel));
            paint[channel] = r.readTexture(DocTextureKey::layerPaint(0, source, channel));
        }

        r.mergeLayerPaintInto(0, source, m_layer, false);

        for (int channel : {0, 1}) {
            SCOPED_TRACE(channel);
            const QImage merged = r.readTexture(DocTextureKey::layerPaint(0, m_layer, channel));
            ASSERT_EQ(merged.size(), QSize(res, res));
            EXPECT_EQ(r.readTexture(DocTextureKey::layerPaint(0, source, channel)),
                      paint[channel]); // the source is left alone
            // The scratch holds 8-bit linear values: for the sRGB channel one step there may be
            // several stored steps among dark colours, so a texel passes within one step in either.
            int worst = 0;
            for (int y = 0; y < res; ++y)
                for (int x = 0; x < res; ++x) {
                    // The 0.6 must stay equal to the opacity set on the source layer above.
                    const test::oracle::V4 want =
                        mergedTexel(before[channel].pixelColor(x, y), paint[channel].pixelColor(x, y),
                                    mask.constScanLine(y)[x] / 255.0f, 0.6f, int(mode), channel == 0, channel == 1);
                    const QColor got = merged.pixelColor(x, y);
                    const int g[4] = {got.red(), got.green(), got.blue(), got.alpha()};
                    for (int i = 0; i < 4; ++i) {
                        const bool encoded = channel == 0 && i < 3;
                        const float stored = encoded ? test::oracle::linearToSrgb(want[i]) : want[i];
                        int d = std::abs(g[i] - int(std::lround(stored * 255.0f)));
                        // Worked case: linear 0 is stored as 0, but linear 1/255 is stored as 13.
                        // A result of 13 where 0 is wanted differs by 13 stored steps, yet decodes
                        // to 1 linear step and passes.
                        if (encoded && d > 1)
                            d = std::abs(int(std::lround(test::oracle::srgbToLinear(g[i] / 255.0f) * 255.0f)) -
                                         int(std::lround(want[i] * 255.0f)));
                        worst = std::max(worst, d);
                    }
                }
            EXPECT_LE(worst, 1);
        }
    }
}

// The source covers the whole square, yet without dilation the gutter must keep the target's old
// texels: the merge itself may write only inside the island.
TEST_F(RendererLayerMergeGlTest, DilationFillsTheTargetsGutterFromTheNearestIslandTexel)
{
    constexpr int res = 16;
    for (bool dilate : {false, true}) {
        SCOPED_TRACE(dilate);
        start(res, test::makeQuad(0.0f, 0.0f, 0.5f, 1.0f)); // left half island, right half gutter
        Renderer& r = *m_renderer;
        const uint32_t source = m_project->textureSets[0].layerStack.addPaintLayer("Top", 2);
        test::RendererProbe(r).frameState().layersDirty = true;
        r.uploadTexture(DocTextureKey::layerPaint(0, m_layer, 1), patternRgba(res, 3));
        QImage flat(res, res, QImage::Format_RGBA8888);
        // Value 200 at full coverage replaces the target outright, so the island's result is known
        // without the oracle.
        flat.fill(QColor(200, 255, 0, 255));
        r.uploadTexture(DocTextureKey::layerPaint(0, source, 1), flat);
        const QImage before = r.readTexture(DocTextureKey::layerPaint(0, m_layer, 1));

        r.mergeLayerPaintInto(0, source, m_layer, dilate);
        const QImage merged = r.readTexture(DocTextureKey::layerPaint(0, m_layer, 1));
        const QImage coverage = r.uvCoverageMaskForSet(0, res);
        for (int y = 0; y < res; ++y) {
            const int island = lastCoveredColumn(coverage, y);
            ASSERT_GE(island, 0);
            for (int x = 0; x <= island; ++x)
                ASSERT_EQ(merged.pixelColor(x, y), QColor(200, 255, 0, 255)) << x << "," << y;
            for (int x = island + 1; x < res; ++x)
                ASSERT_EQ(merged.pixelColor(x, y), dilate ? merged.pixelColor(island, y) : before.pixelColor(x, y))
                    << x << "," << y;
        }
    }
}

TEST_F(RendererLayerMergeGlTest, DuplicationCopiesPaintMaskBaseAndEntryPaintOntoTheCopy)
{
    constexpr int res = 8;
    start(res);
    Renderer& r = *m_renderer;
    LayerStack& stack = m_project->textureSets[0].layerStack;
    Layer* layer = stack.findLayer(m_layer);
    MaskEntry entry;
    entry.id = 3;
    entry.kind = MaskEntryKind::Paint;
    layer->mask->stack.push_back(entry);
    // Keeps the id counter above the hand-placed entry 3, so a later entry can't take the same id.
    layer->mask->nextEntryId = 4;
    test::RendererProbe(r).frameState().layersDirty = true;

    const QImage paint = patternRgba(res, 21), base = patternGrey(res, 8), entryPaint = patternGrey(res, 40);
    r.uploadTexture(DocTextureKey::layerPaint(0, m_layer, 0), paint);
    r.uploadTexture(DocTextureKey::layerMask(0, m_layer), base);
    r.uploadTexture(DocTextureKey::maskEntryPaint(0, m_layer, 3), entryPaint);

    // The copy has a layer id of its own, and textures are keyed by that id, so its pixels must be
    // copied separately. Its mask entry keeps id 3, which the read-back below relies on.
    const uint32_t copy = stack.insertLayerCopy(int(stack.layers.size()), *stack.findLayer(m_layer));
    test::RendererProbe(r).frameState().layersDirty = true;
    r.duplicateLayerTextures(0, m_layer, copy);
    r.render(Renderer::FrameInputs()); // a frame must not wipe or rebuild the copied pixels

    EXPECT_EQ(r.readTexture(DocTextureKey::layerPaint(0, copy, 0)), paint);
    EXPECT_EQ(r.readTexture(DocTextureKey::layerMask(0, copy)), base);
    EXPECT_EQ(r.readTexture(DocTextureKey::maskEntryPaint(0, copy, 3)), entryPaint);
    // Compares the combined masks too, so base and entry must also evaluate alike on both layers.
    EXPECT_EQ(r.readLayerMaskEvaluated(0, copy), r.readLayerMaskEvaluated(0, m_layer));
}

TEST_F(RendererLayerMergeGlTest, DuplicatingAFolderWithFewerChildrenCopiesTheCommonPrefixOnly)
{
    constexpr int res = 8;
    start(res);
    Renderer& r = *m_renderer;
    LayerStack& stack = m_project->textureSets[0].layerStack;
    const uint32_t folder = stack.addFolder("Folder", 0);
    const uint32_t a = stack.addPaintLayer("A", 2);
    const uint32_t b = stack.addPaintLayer("B", 2);
    ASSERT_TRUE(stack.reparentLayer(a, folder, 0));
    ASSERT_TRUE(stack.reparentLayer(b, folder, 1));
    test::RendererProbe(r).frameState().layersDirty = true;
    r.uploadTexture(DocTextureKey::layerPaint(0, a, 0), patternRgba(res, 1));
    r.uploadTexture(DocTextureKey::layerPaint(0, b, 0), patternRgba(res, 2));

    const uint32_t copy = stack.insertLayerCopy(int(stack.layers.size()), *stack.findLayer(folder));
    Layer* copied = stack.findLayer(copy);
    ASSERT_EQ(copied->children.size(), 2u);
    // The id is taken by value before the removal below changes the child list.
    const uint32_t copyA = copied->children[0].id;
    // The folder now has two children and its copy one, so pairing them by position leaves B
    // without a partner.
    ASSERT_TRUE(stack.removeLayer(copied->children[1].id));
    test::RendererProbe(r).frameState().layersDirty = true;
    r.duplicateLayerTextures(0, folder, copy);

    EXPECT_EQ(r.readTexture(DocTextureKey::layerPaint(0, copyA, 0)), patternRgba(res, 1));
    EXPECT_EQ(r.readTexture(DocTextureKey::layerPaint(0, b, 0)), patternRgba(res, 2));
    // Unknown ids and sets do nothing.
    const uint64_t counter = test::RendererProbe(r).frameState().changeCounters[0];
    r.duplicateLayerTextures(0, 999, copy);
    r.duplicateLayerTextures(4, folder, copy);
    // An unchanged counter for set 0 shows that the two rejected calls didn't count as an edit.
    EXPECT_EQ(test::RendererProbe(r).frameState().changeCounters[0], counter);
}

TEST_F(RendererLayerMergeGlTest, SelectionDilationFillsTheGutterFromTheNearestIslandTexel)
{
    constexpr int res = 16;
    start(res, test::makeQuad(0.0f, 0.0f, 0.5f, 1.0f));
    Renderer& r = *m_renderer;
    LayerTextures& store = test::RendererProbe(r).layerTextures();
    store.ensureSelectionTex(0);
    std::vector<uint8_t> bytes(res * res, 0);
    // Each row has its own value, from 0 up to 15 * 15 = 225, which still fits a byte. A gutter
    // texel filled from another row would therefore differ. The right half starts at 0.
    for (int y = 0; y < res; ++y)
        for (int x = 0; x < res; ++x)
            bytes[y * res + x] = x < 8 ? uint8_t(y * 15) : 0;
    ASSERT_TRUE(store.writeSelection(0, bytes, res));
    r.dilateSelection(0);
    std::vector<uint8_t> out;
    int size = 0;
    // The bytes went straight into the store, so the set is marked as having a selection by hand
    // before reading it.
    store.setHasSelection(0, true);
    ASSERT_TRUE(store.readSelection(0, out, size, 0));
    ASSERT_EQ(size, res);
    const QImage coverage = r.uvCoverageMaskForSet(0, res);
    for (int y = 0; y < res; ++y) {
        const int island = lastCoveredColumn(coverage, y);
        for (int x = island + 1; x < res; ++x)
            ASSERT_EQ(out[y * res + x], out[y * res + island]) << x << "," << y;
        // Column 3 lies well inside the island, where dilation must leave the written value alone.
        EXPECT_EQ(out[y * res + 3], uint8_t(y * 15));
    }
}

} // namespace
} // namespace tsln::render
