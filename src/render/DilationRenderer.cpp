#include "render/DilationRenderer.h"

#include "render/ComputePass.h"
#include "render/GlShaderUtil.h"

#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>

namespace tsln::render {

namespace {

using computepass::bindImage;

struct ResolveProgram {
    const char* path;
    const char* label;
    GLenum imageFormat;
};

// Indexed by JfaResolveFormat.
constexpr ResolveProgram kResolvePrograms[4] = {
    {":/shaders/dilate_jfa_resolve.comp", "jfa_resolve", GL_RGBA8},
    {":/shaders/dilate_jfa_resolve_rgba16f.comp", "jfa_resolve_rgba16f", GL_RGBA16F},
    {":/shaders/dilate_jfa_resolve_r16.comp", "jfa_resolve_r16", GL_R16},
    {":/shaders/dilate_jfa_resolve_r8.comp", "jfa_resolve_r8", GL_R8},
};

constexpr GLbitfield kImageBarrier = GL_SHADER_IMAGE_ACCESS_BARRIER_BIT;
constexpr GLbitfield kImageAndFetchBarrier = GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT;

// The clamp of one axis of a dilation rectangle: a negative start counts as 0 with the whole size
// available, any other start is clamped to the size and the length to what is left.
void clampSpan(int size, int start, int length, int& outStart, int& outLength)
{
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
    int p = 1;
    while (p <= v / 2)
        p *= 2;
    return p;
}

} // namespace

DilationRenderer::DilationRenderer(QOpenGLFunctions_4_5_Core* gl) : m_gl(gl) {}

void DilationRenderer::initialize()
{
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
    m_initialized = true;
}

void DilationRenderer::shutdown()
{
    if (m_gl) {
        computepass::deleteProgram(m_gl, m_initProgram);
        computepass::deleteProgram(m_gl, m_passProgram);
        for (GLuint& program : m_resolveProgram)
            computepass::deleteProgram(m_gl, program);
        computepass::deleteProgram(m_gl, m_rimProgram);
        computepass::deleteProgram(m_gl, m_seamProgram);
        for (GLuint* buffer : {&m_initBuffer, &m_passBuffer, &m_resolveBuffer, &m_rimBuffer, &m_seamBuffer})
            computepass::deleteBuffer(m_gl, *buffer);
        computepass::deleteTexture(m_gl, m_jfaTex[0]);
        computepass::deleteTexture(m_gl, m_jfaTex[1]);
    }
    m_jfaSize = 0;
    m_initialized = false;
}

GLuint DilationRenderer::jfaResolveProgram(JfaResolveFormat format) const
{
    const int index = int(format);
    return index >= 0 && index < 4 ? m_resolveProgram[index] : 0;
}

bool DilationRenderer::jfaProgramsReady() const
{
    return m_initProgram != 0 && m_passProgram != 0 &&
           std::all_of(std::begin(m_resolveProgram), std::end(m_resolveProgram), [](GLuint p) { return p != 0; });
}

void DilationRenderer::ensureJfaTextures(int size)
{
    if (!m_gl || size < 1 || size == m_jfaSize)
        return;
    computepass::deleteTexture(m_gl, m_jfaTex[0]);
    computepass::deleteTexture(m_gl, m_jfaTex[1]);
    m_jfaSize = 0;
    bool ok = true;
    for (GLuint& tex : m_jfaTex) {
        m_gl->glCreateTextures(GL_TEXTURE_2D, 1, &tex);
        m_gl->glTextureStorage2D(tex, 1, GL_RG16UI, size, size);
        m_gl->glTextureParameteri(tex, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        m_gl->glTextureParameteri(tex, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // Storage that could not be allocated leaves the texture mutable.
        GLint immutable = GL_FALSE;
        m_gl->glGetTextureParameteriv(tex, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
        ok = ok && tex != 0 && immutable == GL_TRUE;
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
    const int firstStep = largestPowerOfTwoAtMost(std::max(r.x1 - r.x0, r.y1 - r.y0));
    runJfa(texture, uvMask, size, r.x0, r.y0, r.x1, r.y1, firstStep, format);
}

void DilationRenderer::runJfa(GLuint texture, GLuint uvMask, int size, int x0, int y0, int x1, int y1,
                              int firstStep, JfaResolveFormat format)
{
    const GLuint resolveProgram = jfaResolveProgram(format);
    if (!m_gl || !jfaProgramsReady() || resolveProgram == 0 || texture == 0 || uvMask == 0)
        return;
    ensureJfaTextures(size);
    if (m_jfaSize != size)
        return;

    const int width = x1 - x0, height = y1 - y0;
    auto block = [&](int step) { return JfaBlock{{size, step, 0, 0}, {x0, y0, x1, y1}}; };

    JfaBlock info = block(0);
    computepass::writeBlock(m_gl, m_initBuffer, &info, sizeof(info));
    bindImage(m_gl, 0, m_jfaTex[0], GL_WRITE_ONLY, GL_RG16UI);
    bindImage(m_gl, 1, uvMask, GL_READ_ONLY, GL_R8);
    computepass::dispatch(m_gl, m_initProgram, width, height, kImageBarrier);

    // Ping-pong through the halving steps, then one more step of 1 into the texture the last pass
    // read; `read` ends up holding the final seeds.
    GLuint read = m_jfaTex[0], write = m_jfaTex[1];
    auto pass = [&](int step) {
        info = block(step);
        computepass::writeBlock(m_gl, m_passBuffer, &info, sizeof(info));
        bindImage(m_gl, 0, write, GL_WRITE_ONLY, GL_RG16UI);
        bindImage(m_gl, 1, read, GL_READ_ONLY, GL_RG16UI);
        computepass::dispatch(m_gl, m_passProgram, width, height, kImageBarrier);
        std::swap(read, write);
    };
    for (int step = firstStep; step >= 1; step >>= 1)
        pass(step);
    pass(1);

    info = block(0);
    computepass::writeBlock(m_gl, m_resolveBuffer, &info, sizeof(info));
    bindImage(m_gl, 0, texture, GL_READ_WRITE, kResolvePrograms[int(format)].imageFormat);
    bindImage(m_gl, 1, read, GL_READ_ONLY, GL_RG16UI);
    bindImage(m_gl, 2, uvMask, GL_READ_ONLY, GL_R8);
    computepass::dispatch(m_gl, resolveProgram, width, height, kImageAndFetchBarrier);
}

void DilationRenderer::dispatchRimComplete(GLuint composite, GLuint uvMask, GLuint uvMaskConservative, int size)
{
    if (uvMaskConservative == 0 || size <= 0)
        return;
    runRim(composite, uvMask, uvMaskConservative, size, 0, 0, size, size);
}

void DilationRenderer::dispatchGutterBandRect(GLuint composite, GLuint uvMask, int size, int x, int y, int width,
                                              int height)
{
    ClampedRect r;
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
    bindImage(m_gl, 0, texture, GL_READ_WRITE, GL_RGBA8);
    bindImage(m_gl, 1, sourceMap, GL_READ_ONLY, GL_RG16UI);
    computepass::dispatch(m_gl, m_seamProgram, size, size, kImageAndFetchBarrier);
}

} // namespace tsln::render
