/*
 * Spreads texels covered by a UV mask into the gutter around them. A jump flood finds a seed for
 * each texel by seeding, halving steps and one extra step, and a resolve pass then writes the
 * target; it can run at once or one pass per call through JfaSeeds. For repeated use the flood's
 * result is stored once in a gutter map, from which the gathers copy, either by visiting the map
 * texture or by running through a list of texel pairs. The flood's texture pair is shared and kept
 * per size, and the map passes share one uniform buffer. The programs must have been built by
 * initialize first.
 */
#include "render/DilationRenderer.h"

#include "render/ComputePass.h"
#include "render/GlShaderUtil.h"
#include "render/GutterMapCpu.h"
#include "render/PixelStoreScope.h"

#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>
#include <bit>
#include <climits>
#include <new>

namespace tsln::render {

namespace {

// A size x size texture of one level with nearest filtering, or 0 (none made) when its storage could
// not be allocated: storage that could not be allocated leaves the texture mutable.
GLuint createNearestTexture(QOpenGLFunctions_4_5_Core* gl, GLenum format, int size)
{
    GLuint tex = 0;
    gl->glCreateTextures(GL_TEXTURE_2D, 1, &tex);
    gl->glTextureStorage2D(tex, 1, format, size, size);
    gl->glTextureParameteri(tex, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl->glTextureParameteri(tex, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Stays false when no name was made, so both kinds of failure reach the delete below, which
    // zeroes the name the callers test.
    GLint immutable = GL_FALSE;
    if (tex != 0)
        gl->glGetTextureParameteriv(tex, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
    if (immutable != GL_TRUE)
        computepass::deleteTexture(gl, tex);
    return tex;
}

using computepass::bindImage;

// A program that works on the dilated texture, with the image format it binds that texture in.
struct FormatProgram {
    const char* path;
    const char* label;
    // Has to match the target's texel size, since the passes bind the target with it.
    GLenum imageFormat;
};

// Indexed by JfaResolveFormat.
constexpr FormatProgram kResolvePrograms[4] = {
    {":/shaders/dilate_jfa_resolve.comp", "jfa_resolve", GL_RGBA8},
    {":/shaders/dilate_jfa_resolve_rgba16f.comp", "jfa_resolve_rgba16f", GL_RGBA16F},
    {":/shaders/dilate_jfa_resolve_r16.comp", "jfa_resolve_r16", GL_R16},
    {":/shaders/dilate_jfa_resolve_r8.comp", "jfa_resolve_r8", GL_R8},
};

// Indexed by the gather program slot: RGBA8, R8.
constexpr FormatProgram kGatherPrograms[2] = {
    {":/shaders/dilate_gather.comp", "dilate_gather", GL_RGBA8},
    {":/shaders/dilate_gather_r8.comp", "dilate_gather_r8", GL_R8},
};

// Indexed by the gather program slot as well: the list gathers copy texels as unsigned integers of the
// texel's size, which the image unit takes for a texture of that size.
constexpr FormatProgram kGatherListPrograms[2] = {
    {":/shaders/dilate_gather_list.comp", "dilate_gather_list", GL_R32UI},
    {":/shaders/dilate_gather_list_r8.comp", "dilate_gather_list_r8", GL_R8UI},
};

// Work groups to a row of a list gather's dispatch (each takes 64 pairs): rows stay far below the
// work-group count limit.
constexpr uint32_t kListRowGroups = 1024;

// Gives the index shared by the two gather tables. The remaining formats have no gather program
// and give -1, which the gathers treat as nothing to do.
int gatherSlot(DilationRenderer::JfaResolveFormat format)
{
    switch (format) {
    case DilationRenderer::JfaResolveFormat::Rgba8:
        return 0;
    case DilationRenderer::JfaResolveFormat::R8:
        return 1;
    default:
        return -1;
    }
}

// Texel coordinates in a gutter map word have 13 bits.
constexpr int kMaxGutterMapSize = 8192;

// Enough between passes that hand their result on as an image; the passes that write a finished
// target add the fetch bit, because that target may be sampled next.
constexpr GLbitfield kImageBarrier = GL_SHADER_IMAGE_ACCESS_BARRIER_BIT;
constexpr GLbitfield kImageAndFetchBarrier = GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT;

// The clamp of one axis of a dilation rectangle: a negative start counts as 0 with the whole size
// available, any other start is clamped to the size and the length to what is left.
void clampSpan(int size, int start, int length, int& outStart, int& outLength)
{
    // With size 1024, start 1000 and length 100 give 1000 and 24, and start 2000 gives 1024 and 0.
    // A start of -10 with length 50 gives 0 and 50: the part cut off in front is not taken from
    // the length.
    length = std::max(length, 0);
    outStart = start < 0 ? 0 : std::min(start, size);
    outLength = std::min(length, size - outStart);
}

// A dilation rectangle clamped to a size x size texture as [x0, x1) x [y0, y1); false when nothing is
// left of it (or the size is not positive).
struct ClampedRect
{
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
// The rectangle in out counts only when the result is true; it may have been written even when
// nothing is left.
bool clampRect(int size, int x, int y, int width, int height, ClampedRect& out)
{
    if (size <= 0)
        return false;
    int w = 0, h = 0;
    clampSpan(size, x, width, out.x0, w);
    clampSpan(size, y, height, out.y0, h);
    out.x1 = out.x0 + w;
    out.y1 = out.y0 + h;
    return w >= 1 && h >= 1;
}

int largestPowerOfTwoAtMost(int v)
{
    // Comparing with half of v, instead of doubling p past v, keeps the loop from overflowing. 300
    // gives 256, and 1 or less gives 1.
    int p = 1;
    while (p <= v / 2)
        p *= 2;
    return p;
}

} // namespace

DilationRenderer::DilationRenderer(QOpenGLFunctions_4_5_Core* gl) : m_gl(gl) {}

void DilationRenderer::initialize()
{
    // Guards against building twice, which would leak the first set of names. The flood textures
    // are not made here but by the first flood that needs them.
    if (m_initialized || !m_gl)
        return;
    m_initProgram = glutil::buildComputeProgram(m_gl, QStringLiteral(":/shaders/dilate_jfa_init.comp"), "jfa_init");
    m_passProgram = glutil::buildComputeProgram(m_gl, QStringLiteral(":/shaders/dilate_jfa_pass.comp"), "jfa_pass");
    for (int i = 0; i < 4; ++i)
        m_resolveProgram[i] = glutil::buildComputeProgram(m_gl, QString::fromLatin1(kResolvePrograms[i].path),
                                                          kResolvePrograms[i].label);
    m_rimProgram = glutil::buildComputeProgram(m_gl, QStringLiteral(":/shaders/rim_complete.comp"), "rim_complete");
    m_seamProgram =
        glutil::buildComputeProgram(m_gl, QStringLiteral(":/shaders/gutter_seam_fill.comp"), "gutter_seam_fill");
    m_initBuffer = computepass::createUniformBuffer(m_gl, sizeof(JfaBlock));
    m_passBuffer = computepass::createUniformBuffer(m_gl, sizeof(JfaBlock));
    m_resolveBuffer = computepass::createUniformBuffer(m_gl, sizeof(JfaBlock));
    m_rimBuffer = computepass::createUniformBuffer(m_gl, sizeof(RimBlock));
    m_seamBuffer = computepass::createUniformBuffer(m_gl, sizeof(PcBlock));
    m_mapBuildProgram =
        glutil::buildComputeProgram(m_gl, QStringLiteral(":/shaders/gutter_map_build.comp"), "gutter_map_build");
    m_mapReachProgram =
        glutil::buildComputeProgram(m_gl, QStringLiteral(":/shaders/gutter_map_reach.comp"), "gutter_map_reach");
    for (int i = 0; i < 2; ++i)
        m_gatherProgram[i] = glutil::buildComputeProgram(m_gl, QString::fromLatin1(kGatherPrograms[i].path),
                                                         kGatherPrograms[i].label);
    for (int i = 0; i < 2; ++i)
        m_gatherListProgram[i] = glutil::buildComputeProgram(
            m_gl, QString::fromLatin1(kGatherListPrograms[i].path), kGatherListPrograms[i].label);
    // One buffer serves the map build, the tile reach and the gathers; each rewrites the block
    // before it dispatches.
    m_mapBuffer = computepass::createUniformBuffer(m_gl, sizeof(JfaBlock));
    m_initialized = true;
}

// Releases what the renderer itself holds. A JfaSeeds or GutterMap belongs to its caller, who has
// to release it through this class while the context is current.
void DilationRenderer::shutdown()
{
    if (m_gl) {
        computepass::deleteProgram(m_gl, m_initProgram);
        computepass::deleteProgram(m_gl, m_passProgram);
        for (GLuint& program : m_resolveProgram)
            computepass::deleteProgram(m_gl, program);
        computepass::deleteProgram(m_gl, m_rimProgram);
        computepass::deleteProgram(m_gl, m_seamProgram);
        computepass::deleteProgram(m_gl, m_mapBuildProgram);
        computepass::deleteProgram(m_gl, m_mapReachProgram);
        for (GLuint& program : m_gatherProgram)
            computepass::deleteProgram(m_gl, program);
        for (GLuint& program : m_gatherListProgram)
            computepass::deleteProgram(m_gl, program);
        for (GLuint* buffer :
             {&m_initBuffer, &m_passBuffer, &m_resolveBuffer, &m_rimBuffer, &m_seamBuffer, &m_mapBuffer})
            computepass::deleteBuffer(m_gl, *buffer);
        computepass::deleteTexture(m_gl, m_jfaTex[0]);
        computepass::deleteTexture(m_gl, m_jfaTex[1]);
    }
    // Without this reset a later flood of the same size would take the deleted pair for a matching
    // one.
    m_jfaSize = 0;
    m_initialized = false;
}

GLuint DilationRenderer::jfaResolveProgram(JfaResolveFormat format) const
{
    const int index = int(format);
    // A value outside the table gives 0, which the callers treat like a program that is missing.
    return index >= 0 && index < 4 ? m_resolveProgram[index] : 0;
}

GLuint DilationRenderer::gatherProgram(JfaResolveFormat format) const
{
    const int slot = gatherSlot(format);
    return slot < 0 ? 0 : m_gatherProgram[slot];
}

GLuint DilationRenderer::gatherListProgram(JfaResolveFormat format) const
{
    const int slot = gatherSlot(format);
    return slot < 0 ? 0 : m_gatherListProgram[slot];
}

bool DilationRenderer::jfaProgramsReady() const
{
    // The four resolve programs must all exist, even for a caller that resolves a single format.
    return m_initProgram != 0 && m_passProgram != 0 &&
           std::all_of(std::begin(m_resolveProgram), std::end(m_resolveProgram), [](GLuint p) { return p != 0; });
}

void DilationRenderer::ensureJfaTextures(int size)
{
    // A pair of the right size is kept from flood to flood; its old content does not matter, since
    // a flood starts by seeding.
    if (!m_gl || size < 1 || size == m_jfaSize)
        return;
    // The old pair goes first, so that both sizes do not take up memory at once. The size stays 0
    // until both new textures exist, which lets the caller see a failure and the next call try
    // again.
    computepass::deleteTexture(m_gl, m_jfaTex[0]);
    computepass::deleteTexture(m_gl, m_jfaTex[1]);
    m_jfaSize = 0;
    bool ok = true;
    for (GLuint& tex : m_jfaTex) {
        tex = createNearestTexture(m_gl, GL_RG16UI, size);
        ok = ok && tex != 0;
    }
    if (!ok) {
        qWarning("DilationRenderer: could not allocate the %d x %d jump-flood textures", size, size);
        computepass::deleteTexture(m_gl, m_jfaTex[0]);
        computepass::deleteTexture(m_gl, m_jfaTex[1]);
        return;
    }
    m_jfaSize = size;
}

void DilationRenderer::dispatchJFA(GLuint texture, GLuint uvMask, int size, JfaResolveFormat format)
{
    if (size <= 0)
        return;
    // The first step is half the size: 1024 floods with 512, 256 and so on down to 1.
    runJfa(texture, uvMask, size, 0, 0, size, size, size >> 1, format);
}

void DilationRenderer::dispatchJFA(GLuint texture, GLuint uvMask, int size)
{
    dispatchJFA(texture, uvMask, size, JfaResolveFormat::Rgba8);
}

void DilationRenderer::dispatchJFARect(GLuint texture, GLuint uvMask, int size, int x, int y, int width, int height,
                                       JfaResolveFormat format)
{
    ClampedRect r;
    if (!clampRect(size, x, y, width, height, r))
        return;
    // The first step comes from the longer side, so a rectangle of 300 x 40 starts at 256.
    // Starting from the texture size would add passes whose steps leave the rectangle.
    const int firstStep = largestPowerOfTwoAtMost(std::max(r.x1 - r.x0, r.y1 - r.y0));
    runJfa(texture, uvMask, size, r.x0, r.y0, r.x1, r.y1, firstStep, format);
}

// Returns whichever texture of the shared pair holds the final seeds, or 0 when the pair could not
// be allocated. The texture stays the renderer's, and its content lasts until the next flood or
// release.
GLuint DilationRenderer::runJfaSeeds(GLuint uvMask, int size, int x0, int y0, int x1, int y1, int firstStep)
{
    ensureJfaTextures(size);
    if (m_jfaSize != size)
        return 0;

    // The step in cfg[1] is left 0 here and set by jfaFloodPass for each step.
    const JfaBlock rect{{size, 0, 0, 0}, {x0, y0, x1, y1}};
    jfaInitPass(m_jfaTex[0], uvMask, rect);
    // Ping-pong through the halving steps, then one more step of 1 into the texture the last pass
    // read; `read` ends up holding the final seeds.
    GLuint read = m_jfaTex[0], write = m_jfaTex[1];
    // With size 8 the seeding fills texture 0, step 4 writes texture 1, step 2 writes 0, step 1
    // writes 1, and the extra step writes 0. With size 1 the first step is 0, so the loop is
    // skipped and the extra step alone runs.
    for (int step = firstStep; step >= 1; step >>= 1) {
        jfaFloodPass(write, read, step, rect);
        std::swap(read, write);
    }
    jfaFloodPass(write, read, 1, rect);
    // No swap follows the extra step, so its result is still in `write`.
    return write;
}

void DilationRenderer::jfaInitPass(GLuint seeds, GLuint uvMask, const JfaBlock& rect)
{
    computepass::writeBlock(m_gl, m_initBuffer, &rect, sizeof(rect));
    bindImage(m_gl, 0, seeds, GL_WRITE_ONLY, GL_RG16UI);
    bindImage(m_gl, 1, uvMask, GL_READ_ONLY, GL_R8);
    // The groups cover the rectangle's extent alone; its origin reaches the program through the
    // block.
    computepass::dispatch(m_gl, m_initProgram, rect.rect[2] - rect.rect[0], rect.rect[3] - rect.rect[1],
                          kImageBarrier);
}

void DilationRenderer::jfaFloodPass(GLuint write, GLuint read, int step, JfaBlock rect)
{
    // The block was passed by value, so the step is set on a copy and the caller can reuse its own
    // for the next pass.
    rect.cfg[1] = step;
    computepass::writeBlock(m_gl, m_passBuffer, &rect, sizeof(rect));
    // The two textures must differ: invocations run in no fixed order, so flooding in place would
    // mix seeds of this step with those of the last.
    bindImage(m_gl, 0, write, GL_WRITE_ONLY, GL_RG16UI);
    bindImage(m_gl, 1, read, GL_READ_ONLY, GL_RG16UI);
    computepass::dispatch(m_gl, m_passProgram, rect.rect[2] - rect.rect[0], rect.rect[3] - rect.rect[1],
                          kImageBarrier);
}

void DilationRenderer::jfaResolvePass(GLuint texture, GLuint seeds, GLuint uvMask, const JfaBlock& rect,
                                      JfaResolveFormat format)
{
    computepass::writeBlock(m_gl, m_resolveBuffer, &rect, sizeof(rect));
    // The table is indexed unchecked. Both callers have already seen a non-zero jfaResolveProgram
    // for the format, which proves that the index is within 0..3.
    bindImage(m_gl, 0, texture, GL_READ_WRITE, kResolvePrograms[int(format)].imageFormat);
    bindImage(m_gl, 1, seeds, GL_READ_ONLY, GL_RG16UI);
    bindImage(m_gl, 2, uvMask, GL_READ_ONLY, GL_R8);
    computepass::dispatch(m_gl, jfaResolveProgram(format), rect.rect[2] - rect.rect[0], rect.rect[3] - rect.rect[1],
                          kImageAndFetchBarrier);
}

// Prepares a flood that is spread over several calls; it allocates but dispatches nothing.
// Whatever seeds held before is released first, even if the new start then fails.
bool DilationRenderer::beginJfaSeeds(JfaSeeds& seeds, GLuint uvMask, int size)
{
    releaseJfaSeeds(seeds);
    if (!m_gl || !jfaProgramsReady() || uvMask == 0 || size < 1)
        return false;
    // These textures belong to the seeds, apart from the shared pair, so other floods can run
    // between two steps without disturbing them.
    for (GLuint& tex : seeds.tex) {
        tex = createNearestTexture(m_gl, GL_RG16UI, size);
        if (tex == 0) {
            qWarning("DilationRenderer: could not allocate the %d x %d jump-flood seeds", size, size);
            releaseJfaSeeds(seeds);
            return false;
        }
    }
    // Just the name is kept, so the mask has to live, with its content unchanged, until the last
    // resolve.
    seeds.uvMask = uvMask;
    seeds.size = size;
    // One seeding, the halving steps and the extra step: for 1024, bit_width(512) is 10, which
    // makes 12 passes. For size 1 it is 0, which leaves 2.
    seeds.total = 2 + int(std::bit_width(unsigned(size >> 1)));
    return true;
}

bool DilationRenderer::advanceJfaSeeds(JfaSeeds& seeds)
{
    // Empty or finished seeds are left alone, so a caller may keep calling until the result is
    // true.
    if (seeds.size < 1 || seeds.done())
        return seeds.done();
    // The passes of runJfaSeeds over the whole texture, one per call: the seeding, the halving
    // steps from half the size, and one more step of 1.
    const JfaBlock rect{{seeds.size, 0, 0, 0}, {0, 0, seeds.size, seeds.size}};
    const int firstStep = seeds.size >> 1;
    if (seeds.passes == 0) {
        // The seeding writes texture 0, so `read` has to be 0 when the first flood step follows.
        jfaInitPass(seeds.tex[0], seeds.uvMask, rect);
    } else {
        // For size 1024, passes 1 gives step 512 and passes 10 gives step 1. At passes 11 the
        // shift gives 0, which the clamp below raises to the extra step of 1.
        const int halving = firstStep >> (seeds.passes - 1);
        jfaFloodPass(seeds.tex[1 - seeds.read], seeds.tex[seeds.read], std::max(halving, 1), rect);
        // `read` now names the texture just written, which is also where resolveJfaSeeds looks for
        // the result.
        seeds.read = 1 - seeds.read;
    }
    ++seeds.passes;
    return seeds.done();
}

void DilationRenderer::resolveJfaSeeds(const JfaSeeds& seeds, GLuint texture, JfaResolveFormat format)
{
    // An unfinished flood is not resolved. The seeds are not changed here, so one finished flood
    // can fill several textures, also of different formats.
    if (!seeds.done() || texture == 0 || jfaResolveProgram(format) == 0)
        return;
    const JfaBlock rect{{seeds.size, 0, 0, 0}, {0, 0, seeds.size, seeds.size}};
    jfaResolvePass(texture, seeds.tex[seeds.read], seeds.uvMask, rect, format);
}

void DilationRenderer::releaseJfaSeeds(JfaSeeds& seeds)
{
    if (m_gl) {
        computepass::deleteTexture(m_gl, seeds.tex[0]);
        computepass::deleteTexture(m_gl, seeds.tex[1]);
    }
    // Clears the pass count and size along with the names, so the struct can be started again.
    seeds = JfaSeeds{};
}

void DilationRenderer::runJfa(GLuint texture, GLuint uvMask, int size, int x0, int y0, int x1, int y1,
                              int firstStep, JfaResolveFormat format)
{
    const GLuint resolveProgram = jfaResolveProgram(format);
    // The resolve program is tested before the flood, so that no passes are spent on seeds that
    // could not be used.
    if (!m_gl || !jfaProgramsReady() || resolveProgram == 0 || texture == 0 || uvMask == 0)
        return;
    const GLuint seeds = runJfaSeeds(uvMask, size, x0, y0, x1, y1, firstStep);
    if (seeds == 0)
        return;
    jfaResolvePass(texture, seeds, uvMask, JfaBlock{{size, 0, 0, 0}, {x0, y0, x1, y1}}, format);
}

void DilationRenderer::dispatchRimComplete(GLuint composite, GLuint uvMask, GLuint uvMaskConservative, int size)
{
    // This check has to stay ahead of runRim, which takes a conservative mask of 0 as the request
    // for the band fill: a missing mask would otherwise run the other mode without notice.
    if (uvMaskConservative == 0 || size <= 0)
        return;
    runRim(composite, uvMask, uvMaskConservative, size, 0, 0, size, size);
}

void DilationRenderer::dispatchGutterBandRect(GLuint composite, GLuint uvMask, int size, int x, int y, int width,
                                              int height)
{
    ClampedRect r;
    // The 0 for the conservative mask selects the band fill.
    if (clampRect(size, x, y, width, height, r))
        runRim(composite, uvMask, 0, size, r.x0, r.y0, r.x1, r.y1);
}

// Rim completion with the conservative mask, or the band fill without one, over [x0, x1) x [y0, y1).
void DilationRenderer::runRim(GLuint composite, GLuint uvMask, GLuint uvMaskConservative, int size, int x0, int y0,
                              int x1, int y1)
{
    if (!m_gl || m_rimProgram == 0 || composite == 0 || uvMask == 0)
        return;
    const int band = uvMaskConservative == 0 ? 1 : 0;
    // The third value tells the program its mode: 1 for the band fill, 0 for rim completion.
    const RimBlock block{{size, kRimSearchRadius, band, 0}, {x0, y0, x1, y1}};
    computepass::writeBlock(m_gl, m_rimBuffer, &block, sizeof(block));
    bindImage(m_gl, 0, composite, GL_READ_WRITE, GL_RGBA8);
    bindImage(m_gl, 1, uvMask, GL_READ_ONLY, GL_R8);
    bindImage(m_gl, 2, band ? uvMask : uvMaskConservative, GL_READ_ONLY, GL_R8); // unread in band mode
    computepass::dispatch(m_gl, m_rimProgram, x1 - x0, y1 - y0, kImageAndFetchBarrier);
}

void DilationRenderer::dispatchGutterSeamFill(GLuint texture, GLuint sourceMap, int size)
{
    if (!m_gl || m_seamProgram == 0 || size <= 0 || texture == 0 || sourceMap == 0)
        return;
    const PcBlock pc{{size, 0, 0, 0}};
    computepass::writeBlock(m_gl, m_seamBuffer, &pc, sizeof(pc));
    // The target is read and written in place, and always as RGBA8.
    bindImage(m_gl, 0, texture, GL_READ_WRITE, GL_RGBA8);
    bindImage(m_gl, 1, sourceMap, GL_READ_ONLY, GL_RG16UI);
    computepass::dispatch(m_gl, m_seamProgram, size, size, kImageAndFetchBarrier);
}

// ---- gather dilation ----

void DilationRenderer::releaseJfaTextures()
{
    if (m_gl) {
        computepass::deleteTexture(m_gl, m_jfaTex[0]);
        computepass::deleteTexture(m_gl, m_jfaTex[1]);
    }
    m_jfaSize = 0;
}

bool DilationRenderer::buildGutterMap(GLuint uvMask, GLuint uvMaskConservative, int size, int tileSize,
                                      GutterMap& out)
{
    // The old map is released before any check, so out is empty when the build fails.
    releaseGutterMap(out);
    if (!m_gl || !jfaProgramsReady() || m_mapBuildProgram == 0 || m_mapReachProgram == 0 || uvMask == 0
        || size < 1 || size > kMaxGutterMapSize || tileSize < 1)
        return false;
    // The flood covers the whole texture, because the map has to hold a result for each texel,
    // whatever part is gathered later.
    const GLuint seeds = runJfaSeeds(uvMask, size, 0, 0, size, size, size >> 1);
    if (seeds == 0)
        return false;

    const GLuint map = createGutterMapTexture(size);
    if (map == 0) {
        releaseJfaTextures();
        return false;
    }

    const bool rim = uvMaskConservative != 0;
    // The map passes reuse the flood's block layout with other meanings: here cfg holds the size,
    // the search radius and the rim flag, and for the reach pass the size, the tile size and the
    // tiles per side.
    JfaBlock block{{size, kRimSearchRadius, rim ? 1 : 0, 0}, {0, 0, size, size}};
    computepass::writeBlock(m_gl, m_mapBuffer, &block, sizeof(block));
    bindImage(m_gl, 0, map, GL_WRITE_ONLY, GL_R32UI);
    bindImage(m_gl, 1, seeds, GL_READ_ONLY, GL_RG16UI);
    bindImage(m_gl, 2, uvMask, GL_READ_ONLY, GL_R8);
    bindImage(m_gl, 3, rim ? uvMaskConservative : uvMask, GL_READ_ONLY, GL_R8); // unread without rim
    computepass::dispatch(m_gl, m_mapBuildProgram, size, size, kImageBarrier);
    // The flood is done with; the pair is as large as two maps.
    releaseJfaTextures();

    // Tile reach: every tile starts empty (min at INT_MAX, max at -1) and grows by atomics.
    const int tiles = (size + tileSize - 1) / tileSize;
    // Four values per tile: lowest x and y, then highest x and y, the highest ones inclusive. A
    // size of 1000 with tiles of 256 makes 4 tiles a side, the last one 232 texels wide.
    std::vector<int32_t> reach(size_t(tiles) * size_t(tiles) * 4);
    for (size_t i = 0; i < reach.size(); i += 4) {
        reach[i] = reach[i + 1] = INT_MAX;
        reach[i + 2] = reach[i + 3] = -1;
    }
    GLuint buffer = 0;
    m_gl->glCreateBuffers(1, &buffer);
    m_gl->glNamedBufferStorage(buffer, GLsizeiptr(reach.size() * sizeof(int32_t)), reach.data(),
                               GL_DYNAMIC_STORAGE_BIT);
    block = JfaBlock{{size, tileSize, tiles, 0}, {0, 0, size, size}};
    computepass::writeBlock(m_gl, m_mapBuffer, &block, sizeof(block));
    // The map moves from write-only to read-only on the same unit; the barrier of the build pass
    // makes its words visible here.
    bindImage(m_gl, 0, map, GL_READ_ONLY, GL_R32UI);
    m_gl->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer);
    // The buffer-update bit is needed for the read-back below, which would otherwise be free to
    // miss the program's writes.
    computepass::dispatch(m_gl, m_mapReachProgram, size, size,
                          GL_BUFFER_UPDATE_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
    m_gl->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
    // Waits until the GPU has finished the pass, so a build stalls the calling thread.
    m_gl->glGetNamedBufferSubData(buffer, 0, GLsizeiptr(reach.size() * sizeof(int32_t)), reach.data());
    m_gl->glDeleteBuffers(1, &buffer);

    out.map = map;
    // Must come before attachGutterList, which takes the size and tile size from out.
    setTileReach(reach, size, tileSize, out);
    std::vector<uint32_t> words;
    try {
        // At the largest size of 8192 this takes 256 MiB, which is why running out of memory is
        // handled here.
        words.resize(size_t(size) * size_t(size));
    } catch (const std::bad_alloc&) {
        qWarning("DilationRenderer: no memory to read back the %d x %d gutter map; gathers visit every texel",
                 size, size);
        // Still a success: the map texture and the tile reach are complete, and the list is merely
        // the faster way through them.
        return true;
    }
    {
        const PixelStoreScope store(m_gl, PixelStoreScope::Direction::Pack, 4);
        m_gl->glGetTextureImage(map, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, GLsizei(words.size() * sizeof(uint32_t)),
                                words.data());
    }
    // Its failure does not change the result, since the map texture can serve the gathers alone.
    attachGutterList(words, out);
    return true;
}

bool DilationRenderer::uploadGutterMap(const std::vector<uint32_t>& words, int size, int tileSize, GutterMap& out,
                                       MapTexture texture)
{
    releaseGutterMap(out);
    // The words must fill the square exactly; both the reach and the list are computed from them
    // by position.
    if (!m_gl || size < 1 || size > kMaxGutterMapSize || tileSize < 1 || words.size() != size_t(size) * size_t(size))
        return false;
    std::vector<int32_t> reach = gutterReachOfWords(words, size, tileSize);
    if (reach.empty())
        return false;
    // Sets the size and tile size that attachGutterList and listServesEveryGather read, so it has
    // to run first.
    setTileReach(reach, size, tileSize, out);
    attachGutterList(words, out);
    // The map texture is left out and out.map stays 0, which sends rectangle gathers to the list.
    if (texture == MapTexture::IfUnlisted && listServesEveryGather(out))
        return true;
    const GLuint map = createGutterMapTexture(size);
    if (map == 0) {
        // Takes the list and the reach down too, so that a failed upload leaves nothing half
        // filled in out.
        releaseGutterMap(out);
        return false;
    }
    {
        const PixelStoreScope store(m_gl, PixelStoreScope::Direction::Unpack, 4);
        m_gl->glTextureSubImage2D(map, 0, 0, 0, size, size, GL_RED_INTEGER, GL_UNSIGNED_INT, words.data());
    }
    m_gl->glMemoryBarrier(kImageBarrier);
    out.map = map;
    return true;
}

// Builds the pair list on the CPU and uploads it. On failure out.list stays 0 and the caller goes
// on without it, so nothing is returned.
void DilationRenderer::attachGutterList(const std::vector<uint32_t>& words, GutterMap& out)
{
    auto unlisted = [&](const char* why) {
        qWarning("DilationRenderer: %s for the %d x %d gutter list; gathers visit every texel", why, out.size,
                 out.size);
    };
    try {
        const GutterListLayout layout(words, out.size, out.tileSize);
        // A layout that is not valid leaves the map unlisted without a warning.
        if (!layout.valid())
            return;
        // The pairs are written straight into the mapped buffer. Even an empty list gets a buffer
        // (of one pair), so that the gathers know there is nothing to visit.
        const GLsizeiptr bytes = GLsizeiptr(std::max<uint32_t>(layout.pairCount(), 1)) * 2 * sizeof(uint32_t);
        GLuint buffer = 0;
        m_gl->glCreateBuffers(1, &buffer);
        m_gl->glNamedBufferStorage(buffer, bytes, nullptr, GL_MAP_WRITE_BIT);
        // As with the textures, storage that could not be allocated shows by not being immutable;
        // such a buffer is not mapped.
        GLint immutable = GL_FALSE;
        if (buffer != 0)
            m_gl->glGetNamedBufferParameteriv(buffer, GL_BUFFER_IMMUTABLE_STORAGE, &immutable);
        void* mapped = immutable == GL_TRUE
                           ? m_gl->glMapNamedBufferRange(buffer, 0, bytes, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT)
                           : nullptr;
        if (!mapped) {
            unlisted("could not allocate the buffer");
            computepass::deleteBuffer(m_gl, buffer);
            return;
        }
        bool filled = true;
        // Caught here and not by the outer handler, because the buffer must first be unmapped and
        // deleted; leaving directly would leak it while still mapped.
        try {
            layout.fill(static_cast<uint32_t*>(mapped));
        } catch (const std::bad_alloc&) {
            filled = false;
        }
        // The unmap stands first in the condition so that it runs even when the fill failed. It
        // returns false when the content was lost while mapped, and the list is then unusable.
        if (m_gl->glUnmapNamedBuffer(buffer) != GL_TRUE || !filled) {
            unlisted(filled ? "the buffer's content was lost" : "no memory");
            computepass::deleteBuffer(m_gl, buffer);
            return;
        }
        // From here the buffer belongs to out and is deleted by releaseGutterMap. The two start
        // arrays count pairs, not bytes.
        out.list = buffer;
        out.listStart = layout.tileStart();
        out.dependentStart = layout.dependentStart();
    } catch (const std::bad_alloc&) {
        unlisted("no memory");
    }
}

GLuint DilationRenderer::createGutterMapTexture(int size)
{
    const GLuint map = createNearestTexture(m_gl, GL_R32UI, size);
    if (map == 0)
        qWarning("DilationRenderer: could not allocate the %d x %d gutter map", size, size);
    return map;
}

void DilationRenderer::setTileReach(const std::vector<int32_t>& reach, int size, int tileSize, GutterMap& out)
{
    const int tiles = (size + tileSize - 1) / tileSize;
    out.size = size;
    out.tileSize = tileSize;
    out.tilesPerSide = tiles;
    out.tileReach.resize(size_t(tiles) * size_t(tiles));
    for (int ty = 0; ty < tiles; ++ty)
        for (int tx = 0; tx < tiles; ++tx) {
            const size_t t = size_t(ty) * size_t(tiles) + size_t(tx);
            // Starts from the tile's own square, cut at the texture's edge, so the reach is never
            // smaller than the tile.
            TexelRect r{tx * tileSize, ty * tileSize, std::min(size, (tx + 1) * tileSize),
                        std::min(size, (ty + 1) * tileSize)};
            const int32_t* grown = &reach[t * 4];
            // A highest x of -1 means that nothing was recorded for the tile; its lowest values
            // are then still INT_MAX and must not be used.
            if (grown[2] >= 0) {
                r.x0 = std::min(r.x0, int(grown[0]));
                r.y0 = std::min(r.y0, int(grown[1]));
                // The recorded maximum is inclusive and the rectangle's end exclusive: a highest x
                // of 300 gives x1 = 301.
                r.x1 = std::max(r.x1, int(grown[2]) + 1);
                r.y1 = std::max(r.y1, int(grown[3]) + 1);
            }
            out.tileReach[t] = r;
        }
}

void DilationRenderer::releaseGutterMap(GutterMap& map)
{
    if (m_gl) {
        computepass::deleteTexture(m_gl, map.map);
        computepass::deleteBuffer(m_gl, map.list);
    }
    // Besides the names this clears the reach and start arrays, so a released map is not taken for
    // a usable one.
    map = GutterMap{};
}

bool DilationRenderer::listServesEveryGather(const GutterMap& map) const
{
    const size_t tiles = size_t(map.tilesPerSide) * size_t(map.tilesPerSide);
    // Both list programs are required because the map may be gathered in either format. The start
    // arrays have one entry more than there are tiles, the last being the end of the last tile.
    return m_gl && map.list != 0 && m_gatherListProgram[0] != 0 && m_gatherListProgram[1] != 0 &&
           map.listStart.size() == tiles + 1 && map.dependentStart.size() == tiles + 1;
}

bool DilationRenderer::dropTextureIfListed(GutterMap& map)
{
    if (map.map == 0 || !listServesEveryGather(map))
        return false;
    // Zeroes map.map, which is how dispatchGutterGatherRect knows to use the list. The words are
    // gone from the GPU after this, so the step cannot be undone without a new build or upload.
    computepass::deleteTexture(m_gl, map.map);
    return true;
}

void DilationRenderer::dispatchGutterGather(GLuint texture, const GutterMap& map, GatherSource source,
                                            JfaResolveFormat format)
{
    const int slot = gatherSlot(format);
    // Visits just the listed pairs when there are any means to, else each texel of the map. Once
    // the list is chosen, a failed check below ends the call and does not fall back.
    if (slot >= 0 && map.list != 0 && m_gatherListProgram[slot] != 0 && !map.listStart.empty()) {
        // The last start is the end of the last tile, so the range from 0 covers the whole list.
        if (m_gl && texture != 0 && map.valid())
            gatherListRange(texture, map, source, slot, 0, map.listStart.back());
        return;
    }
    dispatchGutterGatherRect(texture, map, source, format, TexelRect{0, 0, map.size, map.size});
}

void DilationRenderer::gatherListRange(GLuint texture, const GutterMap& map, GatherSource source, int slot,
                                       uint32_t first, uint32_t end, const TexelRect* clip)
{
    // Callers may pass empty ranges freely. The return also guarantees at least one group, without
    // which the division by row below would be by zero.
    if (end <= first)
        return;
    const uint32_t count = end - first;
    // One 8 x 8 group handles 64 pairs.
    const uint32_t groupPairs = computepass::kGroupSize * computepass::kGroupSize;
    const uint32_t groups = (count + groupPairs - 1) / groupPairs;
    // 100000 pairs need 1563 groups, which become 2 rows of 1024. That is more groups than needed,
    // and the count in the block says where the range ends.
    const uint32_t row = std::min(groups, kListRowGroups);
    const TexelRect all{0, 0, map.size, map.size};
    // Without a clip the whole texture is passed, so the block has a rectangle in both cases.
    const TexelRect& r = clip ? *clip : all;
    const JfaBlock block{{map.size, source == GatherSource::FloodAndRim ? 1 : 0, int(first), int(count)},
                         {r.x0, r.y0, r.x1, r.y1}};
    computepass::writeBlock(m_gl, m_mapBuffer, &block, sizeof(block));
    bindImage(m_gl, 0, texture, GL_READ_WRITE, kGatherListPrograms[slot].imageFormat);
    m_gl->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, map.list);
    // dispatch takes an extent in texels, so the group counts are multiplied by the group size,
    // which groupCount divides out again.
    computepass::dispatch(m_gl, m_gatherListProgram[slot], int(row * computepass::kGroupSize),
                          int((groups + row - 1) / row * computepass::kGroupSize), kImageAndFetchBarrier);
    // Leaves the storage binding empty, so that a later pass does not inherit the list.
    m_gl->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
}

void DilationRenderer::dispatchGutterGatherRect(GLuint texture, const GutterMap& map, GatherSource source,
                                                JfaResolveFormat format, const TexelRect& rect)
{
    const int slot = gatherSlot(format);
    if (!m_gl || slot < 0 || texture == 0 || !map.valid())
        return;
    ClampedRect r;
    if (!clampRect(map.size, rect.x0, rect.y0, rect.x1 - rect.x0, rect.y1 - rect.y0, r))
        return;
    if (map.map == 0) {
        // The texture went for the list (dropTextureIfListed): the pairs of the tiles the rectangle
        // meets, clipped to it.
        if (m_gatherListProgram[slot] == 0 || map.tileSize < 1)
            return;
        const TexelRect clip{r.x0, r.y0, r.x1, r.y1};
        // Tile indices are inclusive, hence the -1 on the exclusive end: with tiles of 256, x from
        // 200 to 600 meets tiles 0 to 2.
        const int tx0 = r.x0 / map.tileSize, tx1 = (r.x1 - 1) / map.tileSize;
        for (int ty = r.y0 / map.tileSize; ty <= (r.y1 - 1) / map.tileSize; ++ty) {
            const size_t rowStart = size_t(ty) * size_t(map.tilesPerSide);
            // Tiles of one row follow each other in the list, so a row's tiles form a single range
            // and take one dispatch. The clip then drops the pairs of those tiles that lie outside
            // the rectangle.
            if (rowStart + size_t(tx1) + 1 < map.listStart.size())
                gatherListRange(texture, map, source, slot, map.listStart[rowStart + size_t(tx0)],
                                map.listStart[rowStart + size_t(tx1) + 1], &clip);
        }
        return;
    }
    if (m_gatherProgram[slot] == 0)
        return;
    // With the map texture the program visits each texel of the rectangle, so the two last
    // configuration values, the pair range of the list gathers, stay 0.
    const JfaBlock block{{map.size, source == GatherSource::FloodAndRim ? 1 : 0, 0, 0}, {r.x0, r.y0, r.x1, r.y1}};
    computepass::writeBlock(m_gl, m_mapBuffer, &block, sizeof(block));
    bindImage(m_gl, 0, texture, GL_READ_WRITE, kGatherPrograms[slot].imageFormat);
    bindImage(m_gl, 1, map.map, GL_READ_ONLY, GL_R32UI);
    computepass::dispatch(m_gl, m_gatherProgram[slot], r.x1 - r.x0, r.y1 - r.y0, kImageAndFetchBarrier);
}

void DilationRenderer::dispatchGutterGatherTile(GLuint texture, const GutterMap& map, GatherSource source,
                                                JfaResolveFormat format, int tx, int ty)
{
    if (tx < 0 || ty < 0 || tx >= map.tilesPerSide || ty >= map.tilesPerSide)
        return;
    const int slot = gatherSlot(format);
    const size_t t = size_t(ty) * size_t(map.tilesPerSide) + size_t(tx);
    // The list range of tile t runs from its start to the start of tile t + 1, so the array must
    // reach one entry further.
    if (slot >= 0 && map.list != 0 && m_gatherListProgram[slot] != 0 && t + 1 < map.listStart.size()) {
        if (m_gl && texture != 0 && map.valid())
            gatherListRange(texture, map, source, slot, map.listStart[t], map.listStart[t + 1]);
        return;
    }
    // Without a usable list the tile is gathered as a rectangle, cut at the edge when the size is
    // not a multiple of the tile size.
    const int x0 = tx * map.tileSize, y0 = ty * map.tileSize;
    dispatchGutterGatherRect(texture, map, source, format,
                             {x0, y0, std::min(map.size, x0 + map.tileSize), std::min(map.size, y0 + map.tileSize)});
}

DilationRenderer::TexelRect DilationRenderer::tileDilationRect(const GutterMap& map, int tx, int ty)
{
    // Coordinates outside the grid give an empty rectangle, which dispatchGutterGatherTiles skips.
    if (tx < 0 || ty < 0 || tx >= map.tilesPerSide || ty >= map.tilesPerSide)
        return {};
    const size_t t = size_t(ty) * size_t(map.tilesPerSide) + size_t(tx);
    return t < map.tileReach.size() ? map.tileReach[t] : TexelRect{};
}

void DilationRenderer::dispatchGutterGatherTiles(GLuint texture, const GutterMap& map, GatherSource source,
                                                 JfaResolveFormat format,
                                                 const std::vector<std::pair<int, int>>& tiles)
{
    const int slot = gatherSlot(format);
    const size_t tileCount = size_t(map.tilesPerSide) * size_t(map.tilesPerSide);
    // The sizes are checked once here, so that the loop can index both arrays up to t + 1 for any
    // tile inside the grid.
    if (slot >= 0 && map.list != 0 && m_gatherListProgram[slot] != 0 && map.listStart.size() == tileCount + 1
        && map.dependentStart.size() == tileCount + 1) {
        if (!m_gl || texture == 0 || !map.valid())
            return;
        // The pairs inside each tile and those whose source lies in it, merged into as few runs as
        // they make: a pair listed twice is copied twice from the same texel.
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
        for (const auto& [tx, ty] : tiles) {
            if (tx < 0 || ty < 0 || tx >= map.tilesPerSide || ty >= map.tilesPerSide)
                continue;
            const size_t t = size_t(ty) * size_t(map.tilesPerSide) + size_t(tx);
            ranges.emplace_back(map.listStart[t], map.listStart[t + 1]);
            // Texels in other tiles may copy from this one, so they have to be gathered again as
            // well when it has changed.
            ranges.emplace_back(map.dependentStart[t], map.dependentStart[t + 1]);
        }
        // The merge below relies on ascending starts.
        std::sort(ranges.begin(), ranges.end());
        uint32_t first = 0, end = 0;
        for (const auto& [b, e] : ranges) {
            // Ranges that overlap or touch are joined: 0..10, 5..12 and 20..30 run as 0..12 and
            // 20..30. When the first range starts above 0, the call gets the empty range 0..0 and
            // does nothing.
            if (b > end) {
                gatherListRange(texture, map, source, slot, first, end);
                first = b;
            }
            end = std::max(end, e);
        }
        // The loop dispatches a run when the next one begins, so the last run is still open here.
        gatherListRange(texture, map, source, slot, first, end);
        return;
    }
    // Without the list each tile's whole reach is gathered by a dispatch of its own, so where
    // reaches overlap, texels are visited more than once.
    for (const auto& [tx, ty] : tiles) {
        const TexelRect r = tileDilationRect(map, tx, ty);
        if (!r.empty())
            dispatchGutterGatherRect(texture, map, source, format, r);
    }
}

} // namespace tsln::render
