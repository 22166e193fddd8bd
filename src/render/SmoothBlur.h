#pragma once

#include "render/DilationRenderer.h"
#include "render/GBufferBuilder.h"
#include "render/SmoothBlurProgress.h"

#include <QtGui/qopengl.h>

#include <cstdint>

class QOpenGLFunctions_4_5_Core;

namespace tsln::render {

class MaskRenderer;
class SmoothGatherRenderer;

// What a stroke's pre-blurred smoothing source is made from and into. `target` (RGBA8) is seeded
// from `source` (a scalar source as grey with its coverage in alpha), then smoothed over the
// surface when the gather inputs exist, else blurred in UV space; gutters are filled so that dabs
// near a seam sample island colour. `scratch` is an RGBA8 texture of the same size that holds the
// seed while the gather runs: nothing else may write it until the source is done.
struct SmoothBlurInputs
{
    QOpenGLFunctions_4_5_Core* gl = nullptr;
    MaskRenderer* masks = nullptr;
    DilationRenderer* dilation = nullptr;
    GLuint source = 0;
    bool scalarSource = false;
    GLuint uvMask = 0;
    GLuint target = 0;
    GLuint scratch = 0;
    int resolution = 0;
    int radius = 1; // texels, clamped to 1..64
    GLuint seamSource = 0;
    // The surface gather's inputs; without any of them the blur runs in UV space.
    SmoothGatherRenderer* gather = nullptr;
    GLuint worldPosTex = 0;
    GLuint worldNormalTex = 0;
    GLuint localTexelWidthTex = 0;
    const GBufferBuilder::SurfaceGridGpu* grid = nullptr;
    // The set's gutter map (built from `uvMask`), when there is one of this size: the gutters of a
    // surface gather are then filled from it tile by tile, as the whole-texture flood would fill them.
    const DilationRenderer::GutterMap* gutterMap = nullptr;
};

// Whether a stroke's source on a `resolution`-square canvas is made in slices in frames that may
// wait: from 512 texels a side, where making it whole takes from a few tenths of a second up, and on
// any canvas whose smoothing inputs are built on the worker (from `inputsOnWorkerFrom`).
bool smoothSourceInSlices(int resolution, int inputsOnWorkerFrom);

// Goes on making the source from where `progress` stands; true when `target` is done (or nothing
// can be made of these inputs). With deadlineNs < 0 it runs to the end. Otherwise the surface
// gather runs in slices until the deadline (gatherClockNs; `fixedBlocks` > 0: that many blocks a
// call, for tests), then the gutters: by tiles of the gutter map likewise (`fixedBlocks` tiles),
// or in one flood in a call of their own without one. The pixels are the same however the work is
// cut. A UV-space blur always runs in one call.
bool advanceSmoothBlur(const SmoothBlurInputs& in, SmoothBlurProgress& progress, int64_t deadlineNs,
                       int fixedBlocks = 0);

// The whole source in one go.
void produceSmoothBlur(const SmoothBlurInputs& in);

} // namespace tsln::render
