/*
 * Checks on the CPU how a paint batch's inputs become a draw decision, a smoothing mode and packed
 * uniform data. The tests start from one small drawable batch or from a table, change a few fields
 * and compare the outcome field by field. A plan is made first and then handed, with the same
 * inputs, to the builder of the uniform block, so it is made afresh once the inputs change. No GL
 * context is set up: texture names such as 7 or 9 are plain numbers, and the expected results turn
 * on whether they are zero.
 */
#include "render/PaintDispatchPlan.h"

#include <gtest/gtest.h>

namespace tsln::render {
namespace {

PaintRenderer::PaintInputs drawable()
{
    // Static because the returned inputs hold only a pointer to the dab, which has to outlive this
    // function.
    static const DabInstance dab;
    PaintRenderer::PaintInputs in;
    in.targetTex = 7;
    in.size = 64;
    in.indexCount = 6;
    in.dabs = &dab;
    in.dabCount = 1;
    return in;
}

TEST(PaintDispatchPlanTest, IncompleteInputsDrawNothing)
{
    const struct {
        const char* name;
        void (*spoil)(PaintRenderer::PaintInputs&);
    } cases[] = {
        {"no target", [](PaintRenderer::PaintInputs& in) { in.targetTex = 0; }},
        {"size 0", [](PaintRenderer::PaintInputs& in) { in.size = 0; }},
        {"no indices", [](PaintRenderer::PaintInputs& in) { in.indexCount = 0; }},
        {"no dabs", [](PaintRenderer::PaintInputs& in) { in.dabs = nullptr; }},
        {"dab count 0", [](PaintRenderer::PaintInputs& in) { in.dabCount = 0; }},
    };
    // Shows that the untouched batch draws, so each refusal below comes from the one field its
    // case spoils.
    EXPECT_TRUE(planPaintDispatch(drawable(), false).draw);
    for (const auto& c : cases) {
        PaintRenderer::PaintInputs in = drawable();
        c.spoil(in);
        EXPECT_FALSE(planPaintDispatch(in, false).draw) << c.name;
    }
}

// Which path a batch takes and which smoothing mode it gets; erase, smooth and smudge without the
// per-stroke textures are dropped instead of painting the brush colour.
TEST(PaintDispatchPlanTest, PathAndSmoothModeFollowTheBatch)
{
    // Texture fields hold 0 for a missing texture. A batch that is not drawn still expects no
    // brush path and mode 0, so those fields have fixed values there too.
    struct Case {
        const char* name;
        bool doMasking;
        GLuint snapshot, accum;
        bool erase, smooth, smudge;
        uint8_t carry;
        bool useBlurred;
        GLuint blurred;
        bool draw, brush;
        int smoothMode;
    };
    // In these rows the brush path goes with masking, snapshot and accumulation together. With
    // snapshot 3 but accumulation 0 a plain masked batch still draws by the other path, while the
    // same batch with erase set is dropped. Smudge is decided ahead of smooth, carry 0 giving mode
    // 3 and carry 1 mode 4, and a blurred request without a blurred texture gets mode 1 instead of
    // 2.
    const Case cases[] = {
        {"airbrush plain", false, 0, 0, false, false, false, 0, false, 0, true, false, 0},
        {"masking without accumulation", true, 3, 0, false, false, false, 0, false, 0, true, false, 0},
        {"eraser without accumulation", true, 3, 0, true, false, false, 0, false, 0, false, false, 0},
        {"smooth without snapshot", true, 0, 4, false, true, false, 0, false, 0, false, false, 0},
        {"smudge without masking", false, 3, 4, false, false, true, 1, false, 0, false, false, 0},
        {"brush plain", true, 3, 4, false, false, false, 0, false, 0, true, true, 0},
        {"brush eraser", true, 3, 4, true, false, false, 0, false, 0, true, true, 0},
        {"box smooth", true, 3, 4, false, true, false, 0, false, 0, true, true, 1},
        {"blurred asked, none given", true, 3, 4, false, true, false, 0, true, 0, true, true, 1},
        {"reveal", true, 3, 4, false, true, false, 0, true, 9, true, true, 2},
        {"blend", true, 3, 4, false, false, true, 0, false, 0, true, true, 3},
        {"smudge", true, 3, 4, false, false, true, 1, false, 0, true, true, 4},
        {"smudge wins over smooth and erase", true, 3, 4, true, true, true, 1, true, 9, true, true, 4},
    };
    for (const Case& c : cases) {
        PaintRenderer::PaintInputs in = drawable();
        in.doMasking = c.doMasking;
        in.snapshotTex = c.snapshot;
        in.maskAccumTex = c.accum;
        in.erase = c.erase;
        in.smooth = c.smooth;
        in.smudge = c.smudge;
        in.smudgeCarry = c.carry;
        in.useBlurredSnapshot = c.useBlurred;
        in.blurredSnapshotTex = c.blurred;
        const PaintDispatchPlan plan = planPaintDispatch(in, false);
        EXPECT_EQ(plan.draw, c.draw) << c.name;
        EXPECT_EQ(plan.brushPath, c.brush) << c.name;
        EXPECT_EQ(plan.smoothMode, c.smoothMode) << c.name;
    }
}

TEST(PaintDispatchPlanTest, UniformBlockClampsAndPacksItsFields)
{
    PaintRenderer::PaintInputs in = drawable();
    // These values lie outside their ranges: 9 comes back as 7, 5 as 3, and a radius of 0 or a
    // viewport side of 0 or -3 as 1.
    in.falloffPreset = 9;
    in.stampKind = 5;
    in.smoothRadius = 0;
    in.viewportPxW = 0;
    in.viewportPxH = -3;
    in.smudgeMixMode = 6;
    in.backfaceCull = true;
    in.depthOcclusion = true;
    in.useSelection = true;
    in.selectionTex = 5;
    in.useIslandMask = true; // without a texture: off
    in.cameraPos = {1.0f, 2.0f, 3.0f};
    PaintDispatchPlan plan = planPaintDispatch(in, false);
    PaintUboData ubo = buildPaintUbo(in, plan, PaintTargetLayout::ValueCoverage, true);
    EXPECT_EQ(ubo.falloffPreset, 7);
    EXPECT_EQ(ubo.stampKind, 3);
    EXPECT_EQ(ubo.smoothRadius, 1);
    EXPECT_EQ(ubo.viewportPxW, 1);
    EXPECT_EQ(ubo.viewportPxH, 1);
    EXPECT_EQ(ubo.useIslandMask, 0);
    EXPECT_EQ(ubo.cameraPos[2], 3.0f);
    EXPECT_EQ(ubo.cameraPos[3], 0.0f);
    // Adds up to 1 + 2 + 4 + 16 + 32 + 512 = 567. The layout sits two bits up, 1 for ValueCoverage
    // here and 2 for ValueOnly below, and the bits from 8 up hold 2 although smudgeMixMode was 6.
    EXPECT_EQ(ubo.flagBits, 1 | 2 | (1 << 2) | 16 | 32 | (2 << 8));

    in.smoothRadius = 20;
    in.falloffPreset = -2;
    // Clears the texture but leaves useSelection set, as the request alone must not raise the
    // flag. With the last argument also turning false, both 16 and 32 drop out and 523 is left.
    in.selectionTex = 0;
    plan = planPaintDispatch(in, false);
    ubo = buildPaintUbo(in, plan, PaintTargetLayout::ValueOnly, false);
    EXPECT_EQ(ubo.smoothRadius, 8);
    EXPECT_EQ(ubo.falloffPreset, 0);
    EXPECT_EQ(ubo.flagBits, 1 | 2 | (2 << 2) | (2 << 8));
}

TEST(PaintDispatchPlanTest, StencilNeedsBothTheRequestAndAnImage)
{
    PaintRenderer::PaintInputs in = drawable();
    in.useStencil = true;
    EXPECT_FALSE(planPaintDispatch(in, false).stencil);
    EXPECT_TRUE(planPaintDispatch(in, true).stencil);
    in.useStencil = false;
    EXPECT_FALSE(planPaintDispatch(in, true).stencil);

    // The eight numbers all differ, so a swapped component shows. The first halves of both
    // arguments land in stA; stB takes the second halves, the second argument's ahead of the
    // first's.
    const StencilUboData ubo = buildStencilUbo({10.0f, 20.0f, 1.5f, 0.25f}, {100.0f, 50.0f, 800.0f, 600.0f}, true);
    const float a[4] = {10.0f, 20.0f, 100.0f, 50.0f};
    const float b[4] = {800.0f, 600.0f, 1.5f, 0.25f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ubo.stA[i], a[i]);
        EXPECT_EQ(ubo.stB[i], b[i]);
    }
    EXPECT_EQ(ubo.on[0], 1);
}

TEST(PaintDispatchPlanTest, TargetLayoutFollowsTheInternalFormat)
{
    // The layout depends on the number of stored components, not on their width or number type.
    // sRGB is a separate question, since GL_SRGB8_ALPHA8 shares ColorAlpha with the linear
    // formats.
    const struct {
        GLenum format;
        PaintTargetLayout layout;
        bool srgb;
    } cases[] = {
        {GL_RGBA8, PaintTargetLayout::ColorAlpha, false},      {GL_SRGB8_ALPHA8, PaintTargetLayout::ColorAlpha, true},
        {GL_RGBA16F, PaintTargetLayout::ColorAlpha, false},    {GL_RG8, PaintTargetLayout::ValueCoverage, false},
        {GL_RG16, PaintTargetLayout::ValueCoverage, false},    {GL_RG16F, PaintTargetLayout::ValueCoverage, false},
        {GL_RG32F, PaintTargetLayout::ValueCoverage, false},   {GL_R8, PaintTargetLayout::ValueOnly, false},
        {GL_R16F, PaintTargetLayout::ValueOnly, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paintTargetLayout(c.format), c.layout) << std::hex << c.format;
        EXPECT_EQ(isSrgbFormat(c.format), c.srgb) << std::hex << c.format;
    }
}

TEST(PaintDispatchPlanTest, OversizedStencilKeepsItsAspectRatio)
{
    // An image that already fits is not enlarged.
    EXPECT_EQ(fitWithin(300, 200, 1024), QSize(300, 200));
    EXPECT_EQ(fitWithin(4096, 1024, 2048), QSize(2048, 512));
    // The short side becomes 1000 * 16384 / 40000 = 409.6, which rounds to 410.
    EXPECT_EQ(fitWithin(1000, 40000, 16384), QSize(410, 16384));
    // Here the short side scales to about 0.16 and is held at 1, so the image does not vanish.
    EXPECT_EQ(fitWithin(100000, 1, 16384), QSize(16384, 1));
    EXPECT_EQ(fitWithin(0, 10, 16384), QSize());
}

} // namespace
} // namespace tsln::render
