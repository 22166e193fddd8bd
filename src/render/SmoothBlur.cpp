/*
 * Makes a blurred RGBA8 copy of a paint source, in steps that can be spread over several calls.
 * advanceSmoothBlur is a state machine: the seed step brings the source into the target, then
 * either a UV-space blur finishes in the same call, or the seed is copied to the scratch and
 * gathered block by block back into the target, after which the gutters are filled. The position
 * between calls lives in the caller's progress object, so target and scratch must stay untouched
 * until the function returns true. produceSmoothBlur takes the same path without a deadline.
 */
#include "render/SmoothBlur.h"

#include "render/DilationRenderer.h"
#include "render/GatherSlices.h"
#include "render/MaskRenderer.h"
#include "render/PaintSupport.h"
#include "render/SmoothGatherRenderer.h"

#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>

namespace tsln::render {

namespace {

constexpr GLbitfield kUpdateBarrier = GL_TEXTURE_UPDATE_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT;
// For results that a later dispatch reads, whether through an image unit or through a sampler.
constexpr GLbitfield kFetchBarrier = GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT;
constexpr int kGatherTile = 512;
constexpr int kSlicedSourceFrom = 512;

// Copies level 0 texel by texel without converting, so both textures need compatible formats and
// at least n by n texels.
void copyWhole(QOpenGLFunctions_4_5_Core* gl, GLuint from, GLuint to, int n)
{
    gl->glCopyImageSubData(from, GL_TEXTURE_2D, 0, 0, 0, 0, to, GL_TEXTURE_2D, 0, 0, 0, 0, n, n, 1);
}

// A view of a scalar source that reads as (value, value, value, coverage): two-channel textures
// keep their coverage in green, single-channel ones have none. 0 when the source is not immutable.
GLuint greyView(QOpenGLFunctions_4_5_Core* gl, GLuint source, GLenum format)
{
    GLint immutable = 0;
    // glTextureView accepts only textures with immutable storage, hence the early return and the
    // caller's fallback to the source itself.
    gl->glGetTextureParameteriv(source, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
    if (!immutable)
        return 0;
    GLuint view = 0;
    // glGenTextures rather than glCreateTextures: the view needs a name that has no texture object
    // behind it yet.
    gl->glGenTextures(1, &view);
    if (view == 0)
        return 0;
    gl->glTextureView(view, GL_TEXTURE_2D, source, format, 0, 1, 0, 1);
    const bool twoChannel = format == GL_RG8 || format == GL_RG16 || format == GL_RG16F || format == GL_RG32F;
    // An RG8 texel (0.5, 0.25) reads as (0.5, 0.5, 0.5, 0.25), an R8 texel 0.5 as (0.5, 0.5, 0.5,
    // 1). The swizzle belongs to the view; the source's own sampling state does not change.
    const GLint swizzle[4] = {GL_RED, GL_RED, GL_RED, twoChannel ? GL_GREEN : GL_ONE};
    gl->glTextureParameteriv(view, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    gl->glTextureParameteri(view, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl->glTextureParameteri(view, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return view;
}

void separableBlur(QOpenGLFunctions_4_5_Core* gl, MaskRenderer* masks, DilationRenderer* dilation,
                   GLuint uvMask, GLuint target, GLuint scratch, int t, int radius, GLuint seamSource)
{
    gl->glMemoryBarrier(kFetchBarrier);
    MaskRenderer::FilterInputs in;
    in.textureSize = t;
    in.opacity = 1.0f;
    // A seam source wins over the mask: the gutters are refilled from it and no island clamp is
    // set. Otherwise the mask goes along with the clamp flag, and with neither the blur runs
    // without coverage.
    if (seamSource != 0) {
        dilation->dispatchGutterSeamFill(target, seamSource, t);
    } else if (uvMask != 0) {
        in.uvCoverage = uvMask;
        in.flags = MaskRenderer::MASK_FILTER_FLAG_ISLAND_CLAMP;
    }
    // The filter gets a third of the radius and the radius itself: radius 12 gives 4 and 12.
    in.params[0] = float(radius) / 3.0f;
    in.params[1] = float(radius);
    // Rows into the scratch, then columns back into the target.
    struct Axis
    {
        float x, y;
        GLuint from, to;
        GLbitfield barrier;
    };
    // The order leaves the result in the target and only the row pass in the scratch. The last
    // barrier is the wider one because the finished target may be sampled next.
    for (const Axis& axis : {Axis{1.0f, 0.0f, target, scratch, GL_SHADER_IMAGE_ACCESS_BARRIER_BIT},
                             Axis{0.0f, 1.0f, scratch, target, kFetchBarrier}}) {
        in.params[2] = axis.x;
        in.params[3] = axis.y;
        in.srcMask = axis.from;
        in.outputTex = axis.to;
        masks->dispatchColorFilterBlur(in);
        gl->glMemoryBarrier(axis.barrier);
    }
}

// All or nothing: one missing input turns the surface gather off and the UV-space blur is used.
bool surfaceGather(const SmoothBlurInputs& in)
{
    return in.gather && in.gather->isInitialized() && in.grid && in.grid->cellSize > 0.0f &&
           in.worldPosTex != 0 && in.worldNormalTex != 0 && in.uvMask != 0 && in.localTexelWidthTex != 0;
}

// A map of another size would address the wrong texels, so it counts as absent and the flood takes
// over.
bool tiledGutters(const SmoothBlurInputs& in)
{
    const DilationRenderer::GutterMap* map = in.gutterMap;
    return map && map->valid() && map->size == in.resolution && map->tilesPerSide > 0;
}

// Tiles [from, to) of the gutter map: each gutter texel inside them takes its nearest island texel,
// as the flood would give it. All of them in one dispatch over the texture.
void gatherGutterTiles(const SmoothBlurInputs& in, int from, int to)
{
    const DilationRenderer::GutterMap& map = *in.gutterMap;
    constexpr auto kFlood = DilationRenderer::GatherSource::Flood;
    constexpr auto kRgba8 = DilationRenderer::JfaResolveFormat::Rgba8;
    if (from == 0 && to == map.tilesPerSide * map.tilesPerSide) {
        in.dilation->dispatchGutterGather(in.target, map, kFlood, kRgba8);
        return;
    }
    // Tiles are numbered row by row: with 4 per side, tile 6 is column 2, row 1.
    for (int i = from; i < to; ++i) {
        in.dilation->dispatchGutterGatherTile(in.target, map, kFlood, kRgba8, i % map.tilesPerSide,
                                              i / map.tilesPerSide);
        // Submits each tile on its own instead of letting them gather into one long batch.
        in.gl->glFlush();
    }
}

// Every gutter texel of the target takes its nearest island texel, in one go.
void fillGutters(const SmoothBlurInputs& in)
{
    if (in.uvMask == 0)
        return;
    if (tiledGutters(in))
        gatherGutterTiles(in, 0, in.gutterMap->tilesPerSide * in.gutterMap->tilesPerSide);
    else
        in.dilation->dispatchJFA(in.target, in.uvMask, in.resolution,
                                 DilationRenderer::JfaResolveFormat::Rgba8);
}

void seed(const SmoothBlurInputs& in)
{
    QOpenGLFunctions_4_5_Core* gl = in.gl;
    if (in.scalarSource) {
        const GLuint view = greyView(gl, in.source, textureInternalFormat(gl, in.source));
        in.masks->seedRgba8FromScalar(view != 0 ? view : in.source, in.target, in.resolution);
        // Deleting the view straight after the dispatch is allowed: GL keeps the storage until the
        // commands using it are done, and the source still owns it too.
        if (view != 0)
            gl->glDeleteTextures(1, &view);
    } else {
        copyWhole(gl, in.source, in.target, in.resolution);
    }
    gl->glMemoryBarrier(kUpdateBarrier);
}

} // namespace

bool smoothSourceInSlices(int resolution, int inputsOnWorkerFrom)
{
    // The smaller limit decides: with inputsOnWorkerFrom at 256 slicing starts at 256, with 2048
    // it starts at 512.
    return resolution >= std::min(kSlicedSourceFrom, inputsOnWorkerFrom);
}

bool advanceSmoothBlur(const SmoothBlurInputs& in, SmoothBlurProgress& progress, int64_t deadlineNs,
                       int fixedBlocks)
{
    QOpenGLFunctions_4_5_Core* gl = in.gl;
    const int t = in.resolution;
    // Inputs that cannot give a result end as Done and return true, so a caller that repeats until
    // true does not wait forever.
    if (!gl || !in.masks || !in.dilation || in.source == 0 || in.target == 0 || in.scratch == 0 || t < 1)
        progress.step = SmoothBlurProgress::Step::Done;
    const int r = std::clamp(in.radius, 1, 64);
    // Worked out again on each call, since the inputs may have changed while the work was waiting.
    const bool surface = surfaceGather(in);
    switch (progress.step) {
    case SmoothBlurProgress::Step::Seed:
        seed(in);
        if (!surface) {
            // Every other case: fill the gutters from the islands first, so the blur never reaches
            // into emptiness.
            fillGutters(in);
            separableBlur(gl, in.masks, in.dilation, in.uvMask, in.target, in.scratch, t, r, in.seamSource);
            progress.step = SmoothBlurProgress::Step::Done;
            return true;
        }
        // The gather reads the seed from the scratch and writes the target, block by block.
        copyWhole(gl, in.target, in.scratch, t);
        // The gather reads the scratch through a shader, so the copy into it must be ordered
        // before the first block.
        gl->glMemoryBarrier(kUpdateBarrier);
        progress.step = SmoothBlurProgress::Step::Gather;
        progress.nextBlock = 0;
        [[fallthrough]];
    case SmoothBlurProgress::Step::Gather: {
        if (!surface) { // the gather's inputs went away between calls: start again without them
            progress = SmoothBlurProgress{};
            // Goes one level deep at most: without the surface inputs the seed step blurs in UV
            // space and returns.
            return advanceSmoothBlur(in, progress, deadlineNs, fixedBlocks);
        }
        const auto dispatch = [&](int x, int y, int w, int h) {
            in.gather->dispatch(in.scratch, in.target, in.worldPosTex, in.worldNormalTex, in.uvMask,
                                in.localTexelWidthTex, *in.grid, float(r), SmoothGatherRenderer::kSigmaRatio,
                                t, x, y, w, h);
        };
        // On false the step stays Gather and nextBlock keeps the place, so the next call goes on
        // from there without seeding again; a new seed would overwrite blocks already written.
        if (!runGatherSlices(gl, t, kGatherTile, progress.nextBlock, deadlineNs, fixedBlocks, progress.sizer,
                             dispatch))
            return false;
        progress.step = SmoothBlurProgress::Step::Gutters;
        progress.nextTile = 0;
        // A whole flood is a slice of its own.
        if (!tiledGutters(in) && deadlineNs >= 0 && (fixedBlocks > 0 || gatherClockNs() >= deadlineNs))
            return false;
        [[fallthrough]];
    }
    case SmoothBlurProgress::Step::Gutters:
        // The gutters copy island texels that the gather wrote, perhaps in an earlier call, so
        // those writes must be visible first.
        gl->glMemoryBarrier(kFetchBarrier);
        if (in.uvMask != 0 && tiledGutters(in)) {
            const int tiles = in.gutterMap->tilesPerSide * in.gutterMap->tilesPerSide;
            // nextTile carries the place from call to call, as nextBlock does for the gather.
            if (!runSlices(gl, tiles, progress.nextTile, deadlineNs, fixedBlocks, progress.tileSizer,
                           [&](int from, int to) { gatherGutterTiles(in, from, to); }))
                return false;
        } else {
            fillGutters(in);
        }
        gl->glMemoryBarrier(kFetchBarrier);
        progress.step = SmoothBlurProgress::Step::Done;
        [[fallthrough]];
    case SmoothBlurProgress::Step::Done:
        break;
    }
    return true;
}

void produceSmoothBlur(const SmoothBlurInputs& in)
{
    SmoothBlurProgress progress;
    // With fresh progress and no deadline one call reaches the end, so the result needs no check.
    advanceSmoothBlur(in, progress, -1);
}

} // namespace tsln::render
