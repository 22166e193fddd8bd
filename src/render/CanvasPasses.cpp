/*
 * Draws full-canvas passes into cached textures and reads some of them back as images: a set's
 * composed normal, the gradient preview and an off-screen view of the mesh. initialize() must run
 * first, since the normal and gradient passes return 0 without their programs. Both gather their
 * inputs from the project and the layer store, put a 1 x 1 texture in place of each missing one,
 * and draw into a texture that the next call overwrites. The image functions run a pass, check its
 * result and copy the texels out; the view capture builds its own framebuffer and frees it on each
 * way out.
 */
#include "render/CanvasPasses.h"

#include "mesh/Mesh.h"
#include "model/Channel.h"
#include "model/Project.h"
#include "model/TextureSet.h"
#include "render/ComputePass.h"
#include "render/FullCanvasPass.h"
#include "render/GBufferBuilder.h"
#include "render/GlShaderUtil.h"
#include "render/GradientRamp.h"
#include "render/LayerTextures.h"
#include "render/PassStateScope.h"
#include "render/PixelStoreScope.h"
#include "render/TextureTransfer.h"

#include <QOpenGLFunctions_4_5_Core>
#include <QtCore/qfloat16.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace tsln::render {
namespace {

// Indexed by GradientUniform, so the two lists must keep the same order; a name out of place would
// send its value to another uniform.
const char* const kGradientUniformNames[] = {"uP0",     "uP1",        "uInvSize",    "uType",     "uHasSelection",
                                             "uMode",   "uWorldA",    "uWorldB",     "uBlendMode", "uOpacity",
                                             "uSymEnabled", "uSymAxis", "uSymPlane", "uDestDecoded"};

// Maps 0..1 to 0..65535, rounding to nearest: 0.5 gives 32767.5 + 0.5 = 32768. The negated
// comparison also sends NaN to 0, which a plain v <= 0 test would let through to the cast.
uint16_t unitToU16(float v)
{
    if (!(v > 0.0f))
        return 0;
    if (v > 1.0f)
        return 65535;
    return uint16_t(v * 65535.0f + 0.5f);
}

} // namespace

void CanvasPasses::initialize()
{
    if (!m_gl)
        return;
    // Frees what an earlier call made, so that initializing again does not leak it.
    shutdown();
    m_normalProgram = glutil::buildGraphicsProgram(m_gl, QStringLiteral(":/shaders/bake_fullscreen.vert"),
                                                   QStringLiteral(":/shaders/normal_compose.frag"), "normal_compose");
    if (m_normalProgram != 0) {
        m_normalInvSize = m_gl->glGetUniformLocation(m_normalProgram, "uInvSize");
        m_normalHeightDepth = m_gl->glGetUniformLocation(m_normalProgram, "uHeightDepth");
    }
    m_gl->glCreateSamplers(1, &m_normalSampler);
    if (m_normalSampler != 0) {
        m_gl->glSamplerParameteri(m_normalSampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        m_gl->glSamplerParameteri(m_normalSampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        m_gl->glSamplerParameteri(m_normalSampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        m_gl->glSamplerParameteri(m_normalSampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        m_gl->glSamplerParameterf(m_normalSampler, GL_TEXTURE_MAX_ANISOTROPY, 1.0f);
    }
    // These take the place of a missing normal or height texture; 128 / 255 is about 0.5, the
    // middle of the range.
    const unsigned char flat[4] = {128, 128, 255, 255};
    const unsigned char grey[4] = {128, 128, 128, 255};
    m_flatNormalTex = makeTexel(flat);
    m_greyTex = makeTexel(grey);

    m_gradientProgram = glutil::buildGraphicsProgram(m_gl, QStringLiteral(":/shaders/bake_fullscreen.vert"),
                                                     QStringLiteral(":/shaders/gradient.frag"), "gradient");
    // A location stays -1 when the program failed or has no such active uniform, and the draw
    // skips the uniforms at -1.
    for (int i = 0; i < kGradientUniformCount; ++i)
        m_gradientLoc[i] = m_gradientProgram != 0 ? m_gl->glGetUniformLocation(m_gradientProgram, kGradientUniformNames[i])
                                                  : -1;

    // White takes the place of a missing selection or world position texture, zero that of a
    // missing destination layer.
    const unsigned char white[4] = {255, 255, 255, 255};
    const unsigned char zero[4] = {0, 0, 0, 0};
    m_whiteTex = makeTexel(white);
    m_zeroTex = makeTexel(zero);

    // The texture has to exist before the ramp is set, as setGradientRamp returns early without
    // it.
    m_rampTex = fullcanvas::createTexture(m_gl, GL_RGBA8, kGradientRampTexels, 1, GL_LINEAR);
    setGradientRamp({});
}

void CanvasPasses::shutdown()
{
    if (!m_gl)
        return;
    computepass::deleteProgram(m_gl, m_normalProgram);
    if (m_normalSampler != 0)
        m_gl->glDeleteSamplers(1, &m_normalSampler);
    m_normalSampler = 0;
    computepass::deleteTexture(m_gl, m_finalNormalTex);
    // The size goes back to 0 with its texture, so that a later pass does not take the deleted
    // texture for one of the right size.
    m_finalNormalSize = 0;
    computepass::deleteTexture(m_gl, m_flatNormalTex);
    computepass::deleteTexture(m_gl, m_greyTex);
    computepass::deleteProgram(m_gl, m_gradientProgram);
    computepass::deleteTexture(m_gl, m_rampTex);
    computepass::deleteTexture(m_gl, m_previewTex);
    m_previewSize = 0;
    computepass::deleteTexture(m_gl, m_whiteTex);
    computepass::deleteTexture(m_gl, m_zeroTex);
    m_normalInvSize = -1;
    m_normalHeightDepth = -1;
    std::fill(std::begin(m_gradientLoc), std::end(m_gradientLoc), -1);
}

// One level of 1 x 1 is a complete mipmap chain, so the texel also works with the mipmapped normal
// sampler. The pixel store scope keeps unpack state set elsewhere from changing how the four bytes
// are read.
GLuint CanvasPasses::makeTexel(const unsigned char rgba[4])
{
    GLuint tex = 0;
    m_gl->glCreateTextures(GL_TEXTURE_2D, 1, &tex);
    if (tex == 0)
        return 0;
    m_gl->glTextureStorage2D(tex, 1, GL_RGBA8, 1, 1);
    PixelStoreScope store(m_gl, PixelStoreScope::Direction::Unpack, 1);
    m_gl->glTextureSubImage2D(tex, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return tex;
}

// The returned texture stays owned here and is drawn over by the next call, whichever set that is
// for, so a caller must use or copy it before then.
GLuint CanvasPasses::composeFinalNormal(const PassSources& sources, int set, int res)
{
    if (!m_gl || m_normalProgram == 0 || !sources.project || !sources.store)
        return 0;
    const Project& project = *sources.project;
    if (set < 0 || size_t(set) >= project.textureSets.size())
        return 0;
    const TextureSet& ts = project.textureSets[size_t(set)];
    if (res < 1)
        res = ts.resolution >= 1 ? ts.resolution : kDefaultResolution;

    const LayerTextures& store = *sources.store;
    GLuint baked = 0;
    // The baked normal counts only while the set links that map; otherwise the flat texel below is
    // used.
    if (ts.linked[size_t(BakedMap::Normal)])
        baked = store.bakeTex(set, BakedMap::Normal);
    const int normalChannel = channelIndexOfKind(ts.channels, ChannelKind::Normal);
    const int heightChannel = channelIndexOfKind(ts.channels, ChannelKind::Height);
    // A set without the channel gives a negative index, which leads to the same replacement as a
    // channel without a composite.
    GLuint painted = normalChannel >= 0 ? store.compositeTex(set, normalChannel) : 0;
    GLuint height = heightChannel >= 0 ? store.compositeTex(set, heightChannel) : 0;
    baked = baked != 0 ? baked : m_flatNormalTex;
    painted = painted != 0 ? painted : m_flatNormalTex;
    height = height != 0 ? height : m_greyTex;

    const GLuint target =
        fullcanvas::ensureSquareTexture(m_gl, m_finalNormalTex, m_finalNormalSize, res, GL_RGBA16F, GL_LINEAR);
    if (target == 0)
        return 0;
    const float heightDepth = ts.heightDepth;
    const bool drawn = fullcanvas::draw(m_gl, target, res, res, 3, [&] {
        m_gl->glUseProgram(m_normalProgram);
        if (m_normalInvSize >= 0)
            m_gl->glUniform2f(m_normalInvSize, 1.0f / float(res), 1.0f / float(res));
        if (m_normalHeightDepth >= 0)
            m_gl->glUniform1f(m_normalHeightDepth, heightDepth);
        m_gl->glBindTextureUnit(0, baked);
        m_gl->glBindTextureUnit(1, painted);
        m_gl->glBindTextureUnit(2, height);
        // A bound sampler object overrides the filter and wrap settings of the textures, so the
        // three inputs are read alike whatever their own state.
        for (GLuint unit = 0; unit < 3; ++unit)
            m_gl->glBindSampler(unit, m_normalSampler);
    });
    // The target may hold an earlier result when the draw fails, so 0 is returned rather than
    // stale texels.
    return drawn ? target : 0;
}

QImage CanvasPasses::readFinalNormal(const PassSources& sources, int set, int res)
{
    if (!m_gl || !sources.store)
        return {};
    // Settled here, before the composition, because the readback and the image need the actual
    // size too.
    if (res <= 0)
        res = sources.store->canvasResolution(set);
    if (res <= 0)
        return {};
    const GLuint tex = composeFinalNormal(sources, set, res);
    if (tex == 0)
        return {};
    TextureTransfer transfer(m_gl);
    transfer.initialize();
    const QByteArray raw = transfer.readTextureRgba16fRaw(tex, res);
    const qsizetype texels = qsizetype(res) * qsizetype(res);
    // Four half floats take 8 bytes a texel, so a 1024 x 1024 readback must be 8388608 bytes. Any
    // other size counts as a failed read, and the loop below relies on the exact length.
    if (raw.size() != texels * 8)
        return {};
    QImage image(res, res, QImage::Format_RGBA64);
    if (image.isNull())
        return {};
    // Image row y is texture row y, without the flip that captureView makes. Each of the res x 4
    // components is converted alone, alpha included.
    for (int y = 0; y < res; ++y) {
        qfloat16 halves[4];
        auto* out = reinterpret_cast<uint16_t*>(image.scanLine(y));
        const char* in = raw.constData() + qsizetype(y) * res * 8;
        for (int x = 0; x < res * 4; ++x) {
            // Copied rather than read through a cast pointer, as the byte array promises no
            // qfloat16 objects or alignment.
            std::memcpy(&halves[0], in + qsizetype(x) * 2, 2);
            out[x] = unitToU16(float(halves[0]));
        }
    }
    return image;
}

// Writes over the ramp's texels in place, so the texture id that others hold stays valid.
void CanvasPasses::setGradientRamp(const std::vector<GradientStop>& stops)
{
    if (!m_gl || m_rampTex == 0)
        return;
    const auto ramp = buildGradientRamp(stops);
    PixelStoreScope store(m_gl, PixelStoreScope::Direction::Unpack, 1);
    m_gl->glTextureSubImage2D(m_rampTex, 0, 0, 0, kGradientRampTexels, 1, GL_RGBA, GL_UNSIGNED_BYTE, ramp.data());
}

// Resolves selection, world positions, symmetry and destination to plain textures and numbers
// first, then draws once. The project and the layer's paint are only read; the result goes to the
// preview texture.
GLuint CanvasPasses::applyGradientPreview(const PassSources& sources, int set, const GradientPreviewParams& params)
{
    if (!m_gl || m_gradientProgram == 0 || !sources.project || !sources.store)
        return 0;
    const Project& project = *sources.project;
    if (set < 0 || size_t(set) >= project.textureSets.size())
        return 0;
    const TextureSet& ts = project.textureSets[size_t(set)];
    LayerTextures& store = *sources.store;
    const int size = ts.resolution >= 1 ? ts.resolution : kDefaultResolution;

    const bool hasSelection = store.hasSelection(set) && store.selectionTex(set) != 0;
    const GLuint selection = hasSelection ? store.selectionTex(set) : m_whiteTex;

    GLuint worldPos = m_whiteTex;
    const bool worldMode = params.mode == 1 && sources.mesh;
    // The G-buffer is asked for only in mode 1 with a mesh; an invalid view leaves the white texel
    // bound.
    if (worldMode && sources.gbuffer) {
        const GBufferBuilder::View view = sources.gbuffer->gbufferFor(set, sources.mesh, size);
        if (view.valid && view.worldPosTex != 0)
            worldPos = view.worldPosTex;
    }

    int symEnabled = 0;
    int symAxis = 0;
    float symPlane = 0.0f;
    if (params.mode == 1 && project.symmetry.enabled && project.symmetry.type == 0) {
        symEnabled = 1;
        // Clamped because it indexes the mesh bounds and the offsets, which are read for axes 0 to
        // 2.
        symAxis = std::clamp(project.symmetry.axis, 0, 2);
        // The plane is the middle of the mesh's bounds plus the user offset: bounds of -1 and 3
        // with an offset of 0.5 give 1 + 0.5 = 1.5. Without a mesh the offset alone counts.
        if (sources.mesh)
            symPlane = 0.5f * (sources.mesh->boundsMin[symAxis] + sources.mesh->boundsMax[symAxis]);
        symPlane += project.symmetry.axisOffset[size_t(symAxis)];
    }

    GLuint dest = 0;
    // An active layer id of 0 means no active layer, and its paint is then not looked up.
    if (ts.layerStack.activeLayerId != 0)
        dest = store.paintTex(set, ts.layerStack.activeLayerId, ts.activeChannelIndex);
    if (dest == 0)
        dest = m_zeroTex;
    GLint destFormat = 0;
    // Sampling an sRGB texture returns values already decoded to linear, so the shader is told
    // which kind it reads. The query runs after the fallback, so it describes the texture really
    // bound.
    m_gl->glGetTextureLevelParameteriv(dest, 0, GL_TEXTURE_INTERNAL_FORMAT, &destFormat);
    const int destDecoded = destFormat == GL_SRGB8_ALPHA8 ? 1 : 0;

    const GLuint target =
        fullcanvas::ensureSquareTexture(m_gl, m_previewTex, m_previewSize, size, GL_RGBA8, GL_LINEAR);
    if (target == 0)
        return 0;
    const GLint* loc = m_gradientLoc;
    const bool drawn = fullcanvas::draw(m_gl, target, size, size, 4, [&] {
        m_gl->glUseProgram(m_gradientProgram);
        auto set1i = [&](int which, int v) {
            if (loc[which] >= 0)
                m_gl->glUniform1i(loc[which], v);
        };
        auto set1f = [&](int which, float v) {
            if (loc[which] >= 0)
                m_gl->glUniform1f(loc[which], v);
        };
        if (loc[kP0] >= 0)
            m_gl->glUniform2f(loc[kP0], params.a[0], params.a[1]);
        if (loc[kP1] >= 0)
            m_gl->glUniform2f(loc[kP1], params.b[0], params.b[1]);
        // The same two points feed both sets of uniforms: the first two components as uP0 and uP1,
        // all three as uWorldA and uWorldB.
        if (loc[kWorldA] >= 0)
            m_gl->glUniform3fv(loc[kWorldA], 1, params.a);
        if (loc[kWorldB] >= 0)
            m_gl->glUniform3fv(loc[kWorldB], 1, params.b);
        if (loc[kInvSize] >= 0)
            m_gl->glUniform2f(loc[kInvSize], 1.0f / float(size), 1.0f / float(size));
        set1i(kType, params.type);
        set1i(kMode, params.mode);
        set1i(kBlendMode, params.blendMode);
        set1f(kOpacity, params.opacity);
        set1i(kHasSelection, hasSelection ? 1 : 0);
        set1i(kSymEnabled, symEnabled);
        set1i(kSymAxis, symAxis);
        set1f(kSymPlane, symPlane);
        set1i(kDestDecoded, destDecoded);
        m_gl->glBindTextureUnit(0, m_rampTex);
        m_gl->glBindTextureUnit(1, selection);
        m_gl->glBindTextureUnit(2, worldPos);
        m_gl->glBindTextureUnit(3, dest);
    });
    return drawn ? target : 0;
}

// The store is checked here because its resolution is read even when the pass fails. A null m_gl
// makes the pass return 0, so the transfer is never built on it.
QImage CanvasPasses::renderGradientImage(const PassSources& sources, int set, const GradientPreviewParams& params)
{
    if (!sources.store)
        return {};
    const GLuint tex = applyGradientPreview(sources, set, params);
    const int res = sources.store->canvasResolution(set);
    if (tex == 0 || res <= 0)
        return {};
    TextureTransfer transfer(m_gl);
    transfer.initialize();
    // The transfer refuses a resolution other than the texture's own.
    return transfer.readTextureRGBA8(tex, res);
}

// Renders into a temporary colour texture and depth buffer of the asked size, then reads the
// texture back and flips it.
QImage CanvasPasses::captureView(MeshRenderer* meshRenderer, const MeshRenderer::FrameInputs& inputs, int width,
                                 int height)
{
    if (!m_gl || !meshRenderer || width <= 0 || height <= 0)
        return {};
    GLint maxRenderbuffer = 0;
    GLint maxViewport[2] = {0, 0};
    m_gl->glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxRenderbuffer);
    m_gl->glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxViewport);
    if (width > maxRenderbuffer || height > maxRenderbuffer || width > maxViewport[0] || height > maxViewport[1])
        return {};
    QImage image(width, height, QImage::Format_RGBA8888);
    // The readback takes its buffer size as a 32-bit GLsizei: at 4 bytes a texel 23170 x 23170
    // still fits, 23171 x 23171 does not.
    if (image.isNull() || image.sizeInBytes() > std::numeric_limits<GLsizei>::max())
        return {};

    GLuint color = fullcanvas::createTexture(m_gl, GL_RGBA8, width, height, GL_LINEAR);
    if (color == 0)
        return {};
    GLuint depth = 0;
    GLuint fbo = 0;
    m_gl->glCreateRenderbuffers(1, &depth);
    m_gl->glCreateFramebuffers(1, &fbo);
    // Called on each exit once the colour texture exists; the handles still at 0 are skipped.
    auto release = [&] {
        if (fbo != 0)
            m_gl->glDeleteFramebuffers(1, &fbo);
        if (depth != 0)
            m_gl->glDeleteRenderbuffers(1, &depth);
        m_gl->glDeleteTextures(1, &color);
    };
    if (depth == 0 || fbo == 0) {
        release();
        return {};
    }
    // Clears errors left by earlier calls, which would otherwise be taken for a failure of this
    // setup.
    fullcanvas::drainErrors(m_gl);
    m_gl->glNamedRenderbufferStorage(depth, GL_DEPTH_COMPONENT24, width, height);
    m_gl->glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, color, 0);
    m_gl->glNamedFramebufferRenderbuffer(fbo, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    m_gl->glNamedFramebufferDrawBuffer(fbo, GL_COLOR_ATTACHMENT0);
    if (!fullcanvas::noErrors(m_gl)
        || m_gl->glCheckNamedFramebufferStatus(fbo, GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        release();
        return {};
    }

    bool ok = false;
    {
        // The inner block ends both scopes before release() deletes the framebuffer that the
        // render used.
        PassStateScope state(m_gl);
        // Changed in a copy, so the caller's inputs keep their own target, size and overlays.
        MeshRenderer::FrameInputs capture = inputs;
        capture.targetFramebuffer = fbo;
        capture.transparentBackground = true;
        capture.viewportWidth = width;
        capture.viewportHeight = height;
        capture.selectionOverlay = false;
        capture.showWireframe = false;
        meshRenderer->render(capture);

        PixelStoreScope store(m_gl, PixelStoreScope::Direction::Pack, 1);
        // An RGBA8888 row is exactly 4 x width bytes without padding, so a single tightly packed
        // read fills the whole image.
        m_gl->glGetTextureImage(color, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(image.sizeInBytes()), image.bits());
        // Covers the render as well as the readback: a GL error from either discards the image.
        ok = fullcanvas::noErrors(m_gl);
    }
    release();
    if (!ok)
        return {};
    // Texture row 0 is the bottom of the view.
    return image.mirrored(false, true);
}

} // namespace tsln::render
