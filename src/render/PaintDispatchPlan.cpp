/*
 * Turns the inputs of one paint batch into plain values, with no GL call and no state kept between
 * calls. planPaintDispatch settles what the draw does, switching a feature on only when it is both
 * requested and has the texture it needs. buildPaintUbo then writes those decisions, rather than
 * the raw requests, into the uniform block, and packs the target's layout and sRGB answer into the
 * flag bits.
 */
#include "render/PaintDispatchPlan.h"

#include <algorithm>
#include <cmath>

#ifndef GL_SRGB8_ALPHA8
#define GL_SRGB8_ALPHA8 0x8C43
#endif

namespace tsln::render {

PaintTargetLayout paintTargetLayout(GLenum internalFormat)
{
    switch (internalFormat) {
    case GL_RG8:
    case GL_RG16:
    case GL_RG16F:
    case GL_RG32F:
        return PaintTargetLayout::ValueCoverage;
    case GL_R8:
    case GL_R16:
    case GL_R16F:
    case GL_R32F:
        return PaintTargetLayout::ValueOnly;
    // Any format not listed above lands here, so a new one- or two-channel target format needs its
    // own case.
    default:
        return PaintTargetLayout::ColorAlpha;
    }
}

bool isSrgbFormat(GLenum internalFormat)
{
    return internalFormat == GL_SRGB8_ALPHA8 || internalFormat == GL_SRGB8;
}

PaintDispatchPlan planPaintDispatch(const PaintRenderer::PaintInputs& in, bool stencilAvailable)
{
    PaintDispatchPlan plan;
    // The plan starts with draw false, so this return and the next one drop the batch.
    if (in.size <= 0 || in.targetTex == 0 || in.indexCount <= 0 || in.dabs == nullptr || in.dabCount < 1)
        return plan;
    plan.brushPath = in.doMasking && in.snapshotTex != 0 && in.maskAccumTex != 0;
    // Only a plain deposit can go down the airbrush path; an eraser, smoothing or smudging batch
    // there would paint the brush colour.
    if (!plan.brushPath && (in.erase || in.smooth || in.smudge))
        return plan;
    plan.draw = true;
    plan.islandMask = in.useIslandMask && in.islandMaskTex != 0;
    plan.selectionGate = in.useSelection && in.selectionTex != 0;
    plan.stencil = in.useStencil && stencilAvailable;
    // Smudge wins when smooth is set too, giving 3, or 4 with a non-zero smudgeCarry. Smoothing
    // falls back from 2 to 1 when the blurred snapshot has no texture. Off the brush path the mode
    // stays 0.
    if (plan.brushPath) {
        if (in.smudge)
            plan.smoothMode = 3 + (in.smudgeCarry != 0 ? 1 : 0);
        else if (in.smooth)
            plan.smoothMode = in.useBlurredSnapshot && in.blurredSnapshotTex != 0 ? 2 : 1;
    }
    return plan;
}

PaintUboData buildPaintUbo(const PaintRenderer::PaintInputs& in, const PaintDispatchPlan& plan,
                           PaintTargetLayout layout, bool srgbTarget)
{
    PaintUboData ubo;
    std::copy(in.viewProj.begin(), in.viewProj.end(), ubo.viewProj);
    std::copy(in.color.begin(), in.color.end(), ubo.color);
    std::copy(in.cameraPos.begin(), in.cameraPos.end(), ubo.cameraPos);
    ubo.cameraPos[3] = 0.0f;
    ubo.hardness = in.hardness;
    int32_t flags = 0;
    if (in.backfaceCull)
        flags |= paintflags::kBackfaceCull;
    if (in.depthOcclusion)
        flags |= paintflags::kDepthOcclusion;
    // The layout must stay below 4: ValueOnly gives 2 << 2 = 8, while a value of 4 would set the
    // selection gate's bit.
    flags |= int32_t(layout) << paintflags::kLayoutShift;
    if (plan.selectionGate)
        flags |= paintflags::kSelectionGate;
    if (srgbTarget)
        flags |= paintflags::kSrgbTarget;
    // The mask keeps the mode to its two bits, so 5 would be stored as 1.
    flags |= (in.smudgeMixMode & 3) << paintflags::kMixModeShift;
    ubo.flagBits = flags;
    ubo.doMasking = plan.brushPath ? 1 : 0;
    ubo.falloffPreset = std::clamp(in.falloffPreset, 0, 7);
    ubo.useIslandMask = plan.islandMask ? 1 : 0;
    ubo.useUvDistance = in.useUvDistance ? 1 : 0;
    ubo.stampKind = std::clamp(in.stampKind, 0, 3);
    ubo.viewportPxW = std::max(in.viewportPxW, 1);
    ubo.viewportPxH = std::max(in.viewportPxH, 1);
    ubo.erase = in.erase ? 1 : 0;
    ubo.smoothMode = plan.smoothMode;
    ubo.smoothRadius = std::clamp(in.smoothRadius, 1, 8);
    return ubo;
}

StencilUboData buildStencilUbo(const std::array<float, 4>& placementA, const std::array<float, 4>& placementB,
                               bool on)
{
    // The two placements are interleaved: stA takes centre and base size, stB takes viewport size,
    // then scale and rotation.
    StencilUboData ubo;
    ubo.stA[0] = placementA[0];
    ubo.stA[1] = placementA[1];
    ubo.stA[2] = placementB[0];
    ubo.stA[3] = placementB[1];
    ubo.stB[0] = placementB[2];
    ubo.stB[1] = placementB[3];
    ubo.stB[2] = placementA[2];
    ubo.stB[3] = placementA[3];
    ubo.on[0] = on ? 1 : 0;
    return ubo;
}

QSize fitWithin(int width, int height, int maxSide)
{
    // The result here is a default QSize, which is invalid (-1 x -1).
    if (width <= 0 || height <= 0 || maxSide <= 0)
        return {};
    if (width <= maxSide && height <= maxSide)
        return {width, height};
    const double scale = double(maxSide) / double(std::max(width, height));
    // The lower clamp matters for thin images: 10000 x 1 with maxSide 4096 scales the height to
    // 0.41, which rounds to 0 and is raised to 1.
    return {std::clamp(int(std::lround(width * scale)), 1, maxSide),
            std::clamp(int(std::lround(height * scale)), 1, maxSide)};
}

} // namespace tsln::render
