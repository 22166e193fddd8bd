#pragma once

#include "render/PaintRenderer.h"

#include <QSize>
#include <QtGui/qopengl.h>

namespace tsln::render {

// How a paint target stores colour and coverage, told to the paint shader in flagBits bits 2-3.
enum class PaintTargetLayout : int32_t {
    ColorAlpha = 0,    // colour with coverage in alpha (RGBA formats)
    ValueCoverage = 1, // value and coverage (two-channel scalar paint textures)
    ValueOnly = 2,     // one value, no coverage (masks, mask entries, the selection)
};

// flagBits of the paint block.
namespace paintflags {
constexpr int32_t kBackfaceCull = 1 << 0;
constexpr int32_t kDepthOcclusion = 1 << 1;
constexpr int32_t kLayoutShift = 2; // two bits, PaintTargetLayout
constexpr int32_t kSelectionGate = 1 << 4;
// The target decodes sRGB on sampling, so the shader sees linear values.
constexpr int32_t kSrgbTarget = 1 << 5;
constexpr int32_t kMixModeShift = 8; // two bits
} // namespace paintflags

PaintTargetLayout paintTargetLayout(GLenum internalFormat);
bool isSrgbFormat(GLenum internalFormat);

// What one dispatch does, decided from its inputs alone.
struct PaintDispatchPlan {
    bool draw = false;        // false: the batch is dropped without touching GL state
    bool brushPath = false;   // snapshot and accumulation given: one saturating draw per dab
    bool islandMask = false;
    bool selectionGate = false;
    bool stencil = false;
    int32_t smoothMode = 0;   // 0 plain or eraser, 1 box smooth, 2 reveal, 3 blend, 4 smudge
};

// `stencilAvailable`: a stencil image is held. Erase, smooth and smudge batches need the brush
// path; without it they are dropped, since the airbrush path can only deposit colour.
PaintDispatchPlan planPaintDispatch(const PaintRenderer::PaintInputs& in, bool stencilAvailable);

PaintUboData buildPaintUbo(const PaintRenderer::PaintInputs& in, const PaintDispatchPlan& plan,
                           PaintTargetLayout layout, bool srgbTarget);

// Placement A is (centre x, centre y, scale, rotation), B (base w, base h, viewport w, viewport h).
StencilUboData buildStencilUbo(const std::array<float, 4>& placementA, const std::array<float, 4>& placementB,
                               bool on);

// Side of the largest texture GL can hold that keeps the aspect ratio of width x height: the size
// itself when it fits, else scaled so that the longer side is `maxSide` (each side at least 1).
QSize fitWithin(int width, int height, int maxSide);

} // namespace tsln::render
