/*
 * Paints batches of brush dabs onto the texture of a mesh with OpenGL 4.5. A batch is planned
 * first: which texels its dabs can reach, which kept box averages it needs and which blocks of the
 * camera prepass it reads. It then takes one of two routes: the brush path writes the target dab
 * by dab, while the airbrush gathers coverage in a scratch texture and resolves it over the target
 * once. The prepass is filled lazily, so a view is recorded first and its blocks are drawn when a
 * batch asks for them. The reach plan is shared scratch state that each planning call overwrites.
 * GL objects exist only between initialize and shutdown.
 */
#include "render/PaintRenderer.h"

#include "mesh/Mesh.h"
#include "render/GlShaderUtil.h"
#include "render/PaintDispatchPlan.h"
#include "render/PaintStateScope.h"
#include "render/PixelStoreScope.h"
#include "render/PrepassReadArea.h"
#include "render/StrokeReachQuery.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tsln::render {

namespace {

constexpr const char* kDepthFragmentSource = "#version 450 core\n"
                                             "layout(location = 0) in vec2 vUv;\n"
                                             "layout(location = 0) out vec2 outUv;\n"
                                             "void main() { outUv = vUv; }\n";

// Texture units of the paint program.
enum Unit : GLuint {
    // The resolve pass at the end of dispatchPaint binds its own inputs to units 0 to 2, so these
    // numbers hold for the paint program alone.
    kUnitDepth = 0,
    kUnitSnapshot = 1,
    kUnitMaskAccum = 2,
    kUnitIslandMask = 3,
    kUnitBrushAlpha = 4,
    kUnitBlurredSnapshot = 5,
    kUnitSelection = 6,
    kUnitScreenUv = 7,
    kUnitStencil = 8,
    kUnitBoxAverage = 9,
};

// Reads a texture's components as stored for the length of a pass: scalar paint textures carry a
// read swizzle for the compositor that would hide their coverage component from the paint shader.
class IdentitySwizzleScope
{
public:
    // Texture 0 makes the whole scope a no-op, which lets callers pass 0 when a pass does not read
    // the texture.
    IdentitySwizzleScope(QOpenGLFunctions_4_5_Core* gl, GLuint texture) : m_gl(gl), m_texture(texture)
    {
        if (texture == 0)
            return;
        // The old swizzle is saved before it is overwritten; scopes nested on one texture
        // therefore unwind correctly, the inner one putting back identity and the outer one the
        // original.
        gl->glGetTextureParameteriv(texture, GL_TEXTURE_SWIZZLE_RGBA, m_saved);
        static constexpr GLint kIdentity[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
        gl->glTextureParameteriv(texture, GL_TEXTURE_SWIZZLE_RGBA, kIdentity);
    }
    ~IdentitySwizzleScope()
    {
        if (m_texture != 0)
            m_gl->glTextureParameteriv(m_texture, GL_TEXTURE_SWIZZLE_RGBA, m_saved);
    }
    // A copy would write the saved swizzle back a second time, possibly in the middle of another
    // pass.
    IdentitySwizzleScope(const IdentitySwizzleScope&) = delete;
    IdentitySwizzleScope& operator=(const IdentitySwizzleScope&) = delete;

private:
    QOpenGLFunctions_4_5_Core* m_gl;
    GLuint m_texture;
    GLint m_saved[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
};

// The storage is immutable, so the size is fixed for the buffer's life. GL_DYNAMIC_STORAGE_BIT is
// what permits the later glNamedBufferSubData uploads; without it they would fail.
GLuint createBuffer(QOpenGLFunctions_4_5_Core* gl, GLsizeiptr size)
{
    GLuint buffer = 0;
    gl->glCreateBuffers(1, &buffer);
    gl->glNamedBufferStorage(buffer, size, nullptr, GL_DYNAMIC_STORAGE_BIT);
    return buffer;
}

// Takes only GL_NEAREST or GL_LINEAR sensibly, since the textures here have a single level and no
// mipmaps to choose from.
void setSampling(QOpenGLFunctions_4_5_Core* gl, GLuint texture, GLenum filter)
{
    gl->glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, GLint(filter));
    gl->glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, GLint(filter));
    gl->glTextureParameteri(texture, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTextureParameteri(texture, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Immutable storage cannot be resized: a caller that needs another size deletes the texture and
// creates a new one, as ensureScratch and makeDepthResource do.
GLuint createTexture(QOpenGLFunctions_4_5_Core* gl, GLenum internalFormat, int width, int height, GLenum filter)
{
    GLuint texture = 0;
    gl->glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    gl->glTextureStorage2D(texture, 1, internalFormat, width, height);
    setSampling(gl, texture, filter);
    return texture;
}

// Clears the caller's handle as well, so a second call does nothing and a later test against 0
// correctly reads as "must be created". The three helpers below follow the same rule.
void deleteTexture(QOpenGLFunctions_4_5_Core* gl, GLuint& texture)
{
    if (texture != 0)
        gl->glDeleteTextures(1, &texture);
    texture = 0;
}

void deleteBuffer(QOpenGLFunctions_4_5_Core* gl, GLuint& buffer)
{
    if (buffer != 0)
        gl->glDeleteBuffers(1, &buffer);
    buffer = 0;
}

void deleteProgram(QOpenGLFunctions_4_5_Core* gl, GLuint& program)
{
    if (program != 0)
        gl->glDeleteProgram(program);
    program = 0;
}

void deleteFramebuffer(QOpenGLFunctions_4_5_Core* gl, GLuint& framebuffer)
{
    if (framebuffer != 0)
        gl->glDeleteFramebuffers(1, &framebuffer);
    framebuffer = 0;
}

// The environment is read once, on the first call; setting the variable later in the run has no
// effect.
bool vizScreenUvRequested()
{
    static const bool requested = qEnvironmentVariableIsSet("TSLN_VIZ_SCREENUV");
    return requested;
}

// The part of `rect` a draw of `in` writes: all of it, or on the brush path what lies in the piece.
TexelRect drawnArea(const PaintRenderer::PaintInputs& in, bool brushPath, const TexelRect& rect)
{
    // On the airbrush path the piece is ignored and the full rectangle comes back. The result may
    // be empty, which callers must test before using it as a scissor or a copy region.
    return brushPath && in.within ? rect.intersected(*in.within) : rect;
}

} // namespace

// A null function table is accepted here; initialize, shutdown and dispatchPaint all return early
// on it.
PaintRenderer::PaintRenderer(QOpenGLFunctions_4_5_Core* functions) : gl(functions), m_boxAverages(functions) {}

void PaintRenderer::initialize()
{
    // Needs a current GL context. Repeated calls do nothing until shutdown clears the flag.
    if (initialized || !gl)
        return;
    paintProgram = glutil::buildGraphicsProgram(gl, QStringLiteral(":/shaders/paint.vert"),
                                                QStringLiteral(":/shaders/paint.frag"), "paint");

    const GLuint vertex = glutil::compileShader(
        gl, GL_VERTEX_SHADER, glutil::loadResourceText(QStringLiteral(":/shaders/paint_depth.vert")), "paint_depth.vert");
    const GLuint fragment =
        glutil::compileShader(gl, GL_FRAGMENT_SHADER, QByteArray(kDepthFragmentSource), "paint_depth.frag.inline");
    // Both stages must have compiled. Otherwise nothing is linked, and while depthProgram is 0 the
    // prepass calls return early.
    if (vertex != 0 && fragment != 0)
        depthProgram = glutil::linkProgram(gl, vertex, fragment, "paint_depth");
    // A linked program keeps its own executable, so the shader objects can go whether or not the
    // link took place.
    if (vertex != 0)
        gl->glDeleteShader(vertex);
    if (fragment != 0)
        gl->glDeleteShader(fragment);

    resolveProgram = glutil::buildGraphicsProgram(gl, QStringLiteral(":/shaders/bake_fullscreen.vert"),
                                                  QStringLiteral(":/shaders/paint_resolve.frag"), "paint_resolve");
    // Locations are looked up once for all batches. Asking program 0 for them would raise a GL
    // error.
    if (resolveProgram != 0) {
        resolveColorLocation = gl->glGetUniformLocation(resolveProgram, "color");
        resolveLayoutLocation = gl->glGetUniformLocation(resolveProgram, "layoutKind");
        resolveDepositLocation = gl->glGetUniformLocation(resolveProgram, "useDepositTex");
    }

    paintUbo = createBuffer(gl, kPaintUboSize);
    dabSsbo = createBuffer(gl, kDabSsboSize);
    depthUbo = createBuffer(gl, kDepthUboSize);
    stencilUbo = createBuffer(gl, kStencilUboSize);
    gl->glCreateFramebuffers(1, &paintFbo);
    createDepthResources();
    m_boxAverages.initialize();
    // Set even when a program failed to build; the drawing methods test the program handles
    // themselves.
    initialized = true;
}

// Needs the context that owns the objects to be current. Handles and sizes all go back to 0, so
// that initialize can build everything again and no size check mistakes a deleted texture for a
// usable one.
void PaintRenderer::shutdown()
{
    if (!gl)
        return;
    deleteProgram(gl, paintProgram);
    deleteProgram(gl, depthProgram);
    deleteProgram(gl, resolveProgram);
    deleteBuffer(gl, paintUbo);
    deleteBuffer(gl, stencilUbo);
    dropStencil();
    deleteBuffer(gl, depthUbo);
    deleteBuffer(gl, dabSsbo);
    deleteFramebuffer(gl, paintFbo);
    deleteFramebuffer(gl, depthFbo);
    deleteTexture(gl, depthTex);
    deleteTexture(gl, screenUvTex);
    // The record of drawn blocks describes the contents of the depth and UV maps, so it must go
    // with them.
    depthDrawn.reset();
    deleteTexture(gl, unionTex);
    deleteTexture(gl, depositTex);
    m_boxAverages.release();
    unionSize = 0;
    depositSize = 0;
    depthSize = 0;
    initialized = false;
}

// A null image removes the stencil. Any other is shrunk if needed to the largest side the driver
// allows, converted to four bytes a texel and uploaded.
void PaintRenderer::setStencilTexture(const QImage& image)
{
    if (!gl)
        return;
    if (image.isNull()) {
        dropStencil();
        return;
    }
    GLint maxSide = 0;
    gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    // The fitted size already keeps the aspect ratio; rounding it again would lose a row.
    const QSize fitted = fitWithin(image.width(), image.height(), maxSide);
    QImage scaled = fitted == image.size() ? image
                                           : image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage rgba = scaled.convertToFormat(QImage::Format_RGBA8888);
    // Checked before any texture is touched: scaling or converting can yield a null image when
    // memory runs out, and uploading from it would read through a null pointer.
    if (rgba.isNull() || rgba.size() != fitted) {
        qWarning("PaintRenderer: stencil image of %dx%d could not be converted; the stencil is removed",
                 image.width(), image.height());
        dropStencil();
        return;
    }
    // An image of the same size reuses the texture and only replaces its texels; the raw view
    // shares that storage and so follows without being remade.
    if (stencilTex == 0 || stencilWidth != rgba.width() || stencilHeight != rgba.height()) {
        deleteTexture(gl, stencilRawView);
        deleteTexture(gl, stencilTex);
        stencilTex = createTexture(gl, GL_SRGB8_ALPHA8, rgba.width(), rgba.height(), GL_LINEAR);
        // The same bytes undecoded, for targets that store their values as they are.
        gl->glGenTextures(1, &stencilRawView);
        // glTextureView wants a name that has no target yet, hence glGenTextures above instead of
        // glCreateTextures. It also requires the immutable storage that createTexture allocates.
        gl->glTextureView(stencilRawView, GL_TEXTURE_2D, stencilTex, GL_RGBA8, 0, 1, 0, 1);
        // A view starts with default sampling (repeat, mipmapped): set it as the texture's own.
        setSampling(gl, stencilRawView, GL_LINEAR);
        stencilWidth = rgba.width();
        stencilHeight = rgba.height();
    }
    // The row length is taken from bytesPerLine at 4 bytes a texel, so rows that are longer in
    // memory than the image is wide still upload without skewing.
    PixelStoreScope store(gl, PixelStoreScope::Direction::Unpack, 1,
                          PixelStoreScope::rowLengthOf(rgba.bytesPerLine(), 4));
    gl->glTextureSubImage2D(stencilTex, 0, 0, 0, stencilWidth, stencilHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                            rgba.constBits());
}

// With stencilTex at 0, planPaintDispatch is told that there is no stencil to apply. The zeroed
// sizes make the next setStencilTexture allocate anew.
void PaintRenderer::dropStencil()
{
    deleteTexture(gl, stencilRawView);
    deleteTexture(gl, stencilTex);
    stencilWidth = 0;
    stencilHeight = 0;
}

// Only stores the values; they reach the shader when the next dispatchPaint packs them into the
// stencil uniform buffer.
void PaintRenderer::setStencilParams(float centreX, float centreY, float scale, float rotation, float baseWidth,
                                     float baseHeight, float viewportWidth, float viewportHeight)
{
    stencilPlacementA = {centreX, centreY, scale, rotation};
    stencilPlacementB = {baseWidth, baseHeight, viewportWidth, viewportHeight};
}

void PaintRenderer::createDepthResources()
{
    if (!gl)
        return;
    if (depthFbo == 0)
        gl->glCreateFramebuffers(1, &depthFbo);
    // The prepass writes its UVs to the first colour attachment and is never read through the
    // framebuffer, so reading is switched off.
    gl->glNamedFramebufferDrawBuffer(depthFbo, GL_COLOR_ATTACHMENT0);
    gl->glNamedFramebufferReadBuffer(depthFbo, GL_NONE);
    // Starts at the smallest size; a prepass request that asks for more resizes the maps.
    ensureDepthResources(kDepthSizeMin);
}

// Makes both maps in one go. From nothing, the first call creates the depth map, the second the UV
// map, and the third finds nothing missing and ends the loop. A failed creation also returns
// false, so the loop cannot spin.
void PaintRenderer::ensureDepthResources(int size)
{
    while (makeDepthResource(size)) {
    }
}

// Compares the clamped size, so a request outside the allowed range counts as met once the nearest
// limit is in place. Without a framebuffer the answer is false, as nothing could be attached.
bool PaintRenderer::depthResourceMissing(int size) const
{
    if (!gl || depthFbo == 0)
        return false;
    const int clamped = std::clamp(size, kDepthSizeMin, kDepthSizeMax);
    return clamped != depthSize || depthTex == 0 || screenUvTex == 0;
}

// Returns true when it made a map, meaning that the caller should call again until it gets false.
// This lets a caller spread the two allocations over several frames.
bool PaintRenderer::makeDepthResource(int size)
{
    if (!depthResourceMissing(size))
        return false;
    const int clamped = std::clamp(size, kDepthSizeMin, kDepthSizeMax);
    // Both maps must share one size. The drawn-block record goes too, because its grid is laid out
    // for the old side and the new textures hold nothing yet.
    if (clamped != depthSize) {
        deleteTexture(gl, depthTex);
        deleteTexture(gl, screenUvTex);
        depthDrawn.reset();
        depthSize = clamped;
    }
    // One map a call: at 4096 each is an allocation of a frame's time or more.
    if (depthTex == 0) {
        depthTex = createTexture(gl, GL_DEPTH_COMPONENT24, clamped, clamped, GL_NEAREST);
        gl->glNamedFramebufferTexture(depthFbo, GL_DEPTH_ATTACHMENT, depthTex, 0);
        return depthTex != 0;
    }
    screenUvTex = createTexture(gl, GL_RG16F, clamped, clamped, GL_NEAREST);
    gl->glNamedFramebufferTexture(depthFbo, GL_COLOR_ATTACHMENT0, screenUvTex, 0);
    // Completeness is checked here because only now are both attachments in place.
    const GLenum status = gl->glCheckNamedFramebufferStatus(depthFbo, GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
        qWarning("PaintRenderer: depth FBO incomplete (0x%x) at size %d", status, clamped);
    return screenUvTex != 0;
}

// Draws nothing itself: it records what the maps should show and marks every block as undrawn,
// leaving drawDepthArea to fill them when they are read.
void PaintRenderer::requestDepthPrepass(const DepthPrepassInputs& in)
{
    if (depthProgram == 0 || !gl || in.indexCount <= 0)
        return;
    // Must come before the comparison below, since a resize resets depthDrawn and so forces a
    // fresh record.
    ensureDepthResources(in.size);
    // The same mesh seen through the same matrix keeps the blocks already drawn. Generation 0
    // never matches, so such a mesh is always drawn anew. The matrices are compared bit by bit, so
    // the slightest camera change starts over.
    if (in.meshGeneration != 0 && depthDrawn && depthDrawn->vao == in.vao && depthDrawn->indexCount == in.indexCount &&
        depthDrawn->meshGeneration == in.meshGeneration &&
        std::memcmp(depthDrawn->viewProj.data(), in.viewProj.data(), sizeof(float) * 16) == 0)
        return;
    // Rounds up, so that a partial block at the edge gets its own entry: with blocks of 256, a
    // side of 1000 would give (1000 + 255) / 256 = 4.
    const int blocks = (depthSize + kDepthBlock - 1) / kDepthBlock;
    depthDrawn = DepthDrawn{in.vao, in.indexCount, in.meshGeneration, in.viewProj,
                            std::vector<uint8_t>(size_t(blocks) * size_t(blocks), 0), false};
}

// Fills the whole map at once instead of waiting for dispatchPaint to ask for parts of it. If
// every block is already drawn, no GL work follows.
void PaintRenderer::dispatchDepthPrepass(const DepthPrepassInputs& in)
{
    requestDepthPrepass(in);
    drawDepthArea({0, 0, depthSize, depthSize}, in.restoreFbo, in.restoreViewportW, in.restoreViewportH);
}

// Makes sure that the texels of `need` are valid in both maps. `need` is in map texels with
// exclusive upper bounds, and may stick out of the map.
void PaintRenderer::drawDepthArea(const TexelRect& need, GLuint restoreFbo, int32_t restoreViewportW,
                                  int32_t restoreViewportH)
{
    if (!depthDrawn || depthProgram == 0 || depthSize <= 0)
        return;
    DepthDrawn& drawn = *depthDrawn;
    const int blocks = (depthSize + kDepthBlock - 1) / kDepthBlock;
    // The flags are indexed by row times `blocks`, so a grid of another size would be read at the
    // wrong places; it is replaced by one with nothing drawn.
    if (drawn.blocks.size() != size_t(blocks) * size_t(blocks))
        drawn.blocks.assign(size_t(blocks) * size_t(blocks), 0);
    // The box of the blocks of `area` not drawn yet, in blocks.
    const auto missingIn = [&](const TexelRect& area) {
        // Clipping comes before the division: C++ rounds towards zero, so a negative coordinate
        // would otherwise land in block 0, and one past the edge would index beyond the flags.
        const TexelRect clipped{std::max(area.x0, 0), std::max(area.y0, 0), std::min(area.x1, depthSize),
                                std::min(area.y1, depthSize)};
        TexelRect missing;
        if (clipped.empty())
            return missing;
        // The upper bound is exclusive, hence the -1: with blocks of 256, x1 = 512 ends at block
        // 511 / 256 = 1, while x1 = 513 also takes in block 2.
        for (int by = clipped.y0 / kDepthBlock; by <= (clipped.y1 - 1) / kDepthBlock; ++by)
            for (int bx = clipped.x0 / kDepthBlock; bx <= (clipped.x1 - 1) / kDepthBlock; ++bx)
                if (!drawn.blocks[size_t(by) * size_t(blocks) + size_t(bx)])
                    missing.unite({bx, by, bx + 1, by + 1});
        return missing;
    };
    // Only the area asked for decides whether to draw. Missing blocks in the margin alone do not
    // trigger a pass over the mesh.
    if (missingIn(need).empty())
        return;
    // Each draw runs the whole mesh through the vertex stage: it draws ahead, two blocks around
    // what is asked, so that a stroke's next batches mostly find their blocks drawn. One draw over
    // the box of the blocks still missing: blocks drawn again get the same texels.
    const int ahead = std::max(depthDrawAhead, 0);
    const TexelRect missing = missingIn({need.x0 - ahead, need.y0 - ahead, need.x1 + ahead, need.y1 + ahead});
    // Marks the whole box, including blocks drawn earlier, since the scissored clear below wipes
    // all of it and the draw fills all of it again.
    for (int by = missing.y0; by < missing.y1; ++by)
        std::fill_n(drawn.blocks.begin() + long(by) * blocks + missing.x0, missing.x1 - missing.x0, uint8_t(1));
    // Converts from blocks back to texels; the last block may be cut short by the edge of the map.
    const TexelRect area{missing.x0 * kDepthBlock, missing.y0 * kDepthBlock,
                         std::min(missing.x1 * kDepthBlock, depthSize), std::min(missing.y1 * kDepthBlock, depthSize)};
    // Counts a recorded view once, however many partial draws it takes to fill it; the texel
    // counter below grows with each of them.
    if (!drawn.begun)
        ++depthPrepassesDrawn;
    drawn.begun = true;
    depthTexelsDrawn += area.area();
    {
        PaintStateScope scope(gl, restoreFbo, restoreViewportW, restoreViewportH);
        gl->glNamedBufferSubData(depthUbo, 0, kDepthUboSize, drawn.viewProj.data());
        gl->glBindBufferBase(GL_UNIFORM_BUFFER, 0, depthUbo);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, depthFbo);
        gl->glViewport(0, 0, depthSize, depthSize);
        gl->glEnable(GL_DEPTH_TEST);
        // With the depth cleared to 1.0, GL_LESS keeps the nearest surface, so each texel ends
        // with the UV of the front-facing point the camera sees.
        gl->glDepthFunc(GL_LESS);
        gl->glEnable(GL_CULL_FACE);
        gl->glCullFace(GL_BACK);
        gl->glDisable(GL_BLEND);
        // Clears and draws touch the area alone; the rasteriser bins only its tiles.
        gl->glEnable(GL_SCISSOR_TEST);
        gl->glScissor(area.x0, area.y0, area.x1 - area.x0, area.y1 - area.y0);
        gl->glDisable(GL_FRAMEBUFFER_SRGB);
        // The masks also govern clears. A mask left off by earlier drawing would keep stale texels
        // in the area.
        gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        gl->glDepthMask(GL_TRUE);
        // A real UV is not expected to be negative, so -1 marks texels without a surface;
        // writeScreenUvDebugImage tests for it. The map has two channels, so the last two values
        // go unused.
        const GLfloat noSurface[4] = {-1.0f, -1.0f, 0.0f, 0.0f};
        const GLfloat farDepth = 1.0f;
        gl->glClearNamedFramebufferfv(depthFbo, GL_COLOR, 0, noSurface);
        gl->glClearNamedFramebufferfv(depthFbo, GL_DEPTH, 0, &farDepth);
        gl->glUseProgram(depthProgram);
        gl->glBindVertexArray(drawn.vao);
        // Draws the full index range whatever texture set is being painted, so other parts of the
        // mesh can still hide the surface behind them.
        gl->glDrawElements(GL_TRIANGLES, drawn.indexCount, GL_UNSIGNED_INT, nullptr);
    }
    if (vizScreenUvRequested())
        writeScreenUvDebugImage();
}

// Reads the complete map back, which stalls until the GPU is done. Blocks not drawn for the
// present view show whatever the texture held before.
void PaintRenderer::writeScreenUvDebugImage()
{
    const int n = depthSize;
    // Two floats a texel: a side of 4096 takes 4096 * 4096 * 2 * 4 bytes, which is 128 MiB.
    std::vector<float> uv(size_t(n) * size_t(n) * 2);
    {
        PixelStoreScope store(gl, PixelStoreScope::Direction::Pack, 4);
        gl->glGetTextureImage(screenUvTex, 0, GL_RG, GL_FLOAT, GLsizei(uv.size() * sizeof(float)), uv.data());
    }
    QImage image(n, n, QImage::Format_RGB888);
    if (image.isNull()) {
        qWarning("[smudge] failed to write screen->UV debug png: %s", "image could not be allocated");
        return;
    }
    // Rounds to the nearest step, so 0.5 gives int(127.5 + 0.5) = 128. Only the upper end is
    // clamped, because negative values are sorted out before the call.
    auto channel = [](float x) { return x > 1.0f ? 255 : int(x * 255.0f + 0.5f); };
    for (int row = 0; row < n; ++row) {
        // GL stores the bottom row first and QImage the top row, so row 0 goes to line n - 1.
        uchar* line = image.scanLine(n - 1 - row);
        for (int x = 0; x < n; ++x) {
            const float u = uv[(size_t(row) * size_t(n) + size_t(x)) * 2];
            const float v = uv[(size_t(row) * size_t(n) + size_t(x)) * 2 + 1];
            uchar* px = line + x * 3;
            // Texels without a surface become dark blue, which sets them apart from a valid UV of
            // (0, 0), drawn black.
            if (u < 0.0f || v < 0.0f) {
                px[0] = 0;
                px[1] = 0;
                px[2] = 40;
            } else {
                px[0] = uchar(channel(u));
                px[1] = uchar(channel(v));
                px[2] = 0;
            }
        }
    }
    // Goes to the working directory under a fixed name, so each draw of the prepass replaces the
    // previous picture.
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("screenuv_debug.png"));
    if (image.save(path, "PNG"))
        qInfo("[smudge] screen->UV map written: %s", qPrintable(path));
    else
        qWarning("[smudge] failed to write screen->UV debug png: %s", qPrintable(path));
}

// Each texture remembers its own size. A batch without a stencil may resize the union and leave
// the deposit at its old size, to be remade only when a batch needs it. Contents are undefined
// after a resize, so the caller has to clear.
bool PaintRenderer::ensureScratch(int size, bool withDeposit)
{
    if (unionTex == 0 || unionSize != size) {
        deleteTexture(gl, unionTex);
        unionTex = createTexture(gl, GL_R32F, size, size, GL_NEAREST);
        unionSize = size;
    }
    if (withDeposit && (depositTex == 0 || depositSize != size)) {
        deleteTexture(gl, depositTex);
        depositTex = createTexture(gl, GL_RGBA16F, size, size, GL_NEAREST);
        depositSize = size;
    }
    // A missing deposit texture counts as a failure only when the batch asked for one.
    return unionTex != 0 && (!withDeposit || depositTex != 0);
}

void PaintRenderer::drawMesh(const PaintInputs& in, GLsizei instances)
{
    // With a texture set chosen, only its submeshes are drawn, and a set without any draws
    // nothing. A missing mesh or a negative set index falls through to the whole index buffer.
    if (in.mesh && in.setIndex >= 0) {
        for (const Mesh::SubMesh& sub : in.mesh->subMeshes) {
            if (sub.materialIndex != uint32_t(in.setIndex) || sub.indexCount == 0)
                continue;
            // GL wants a byte offset: first index 300 becomes 1200. Widening before the
            // multiplication keeps large indices from wrapping at 32 bits.
            const auto offset = reinterpret_cast<const void*>(uintptr_t(sub.firstIndex) * sizeof(uint32_t));
            gl->glDrawElementsInstanced(GL_TRIANGLES, GLsizei(sub.indexCount), GL_UNSIGNED_INT, offset, instances);
        }
        return;
    }
    gl->glDrawElementsInstanced(GL_TRIANGLES, in.indexCount, GL_UNSIGNED_INT, nullptr, instances);
}

// Every dab over the whole mesh (or set) and the whole target: one instanced draw per chunk of
// airbrush dabs, one draw per brush-path dab.
void PaintRenderer::drawWholeMesh(const PaintInputs& in, bool brushPath, int32_t smoothMode)
{
    // Each upload below puts its dabs at the front of the buffer, so counting starts at 0. The
    // value must be set here because drawReached leaves its own behind.
    gl->glProgramUniform1i(paintProgram, kDabBaseLocation, 0);
    // The piece limits the brush path alone; dispatchPaint has switched the scissor off, so an
    // airbrush batch covers the whole target.
    if (brushPath && in.within) {
        const TexelRect& w = *in.within;
        if (w.empty())
            return;
        gl->glEnable(GL_SCISSOR_TEST);
        gl->glScissor(w.x0, w.y0, w.x1 - w.x0, w.y1 - w.y0);
    }
    for (int i = 0; i < in.dabCount;) {
        // Brush-path dabs go one at a time because each may read what the one before it wrote.
        // Airbrush dabs blend in any order and can share a draw: with a limit of 256, 600 dabs
        // would go as 256, 256 and 88.
        const int n = brushPath ? 1 : std::min(in.dabCount - i, kDabBatchMax);
        gl->glNamedBufferSubData(dabSsbo, 0, GLsizeiptr(n) * GLsizeiptr(sizeof(DabInstance)), in.dabs + i);
        drawMesh(in, n);
        if (brushPath) {
            // The accumulated mask is both sampled and attached. Without the barrier the next dab
            // could read values from before this one.
            gl->glTextureBarrier();
            // In this mode the snapshot has to follow the target after each dab, so that the next
            // dab reads colours this one has already moved.
            if (smoothMode == 4 && in.snapshotTex != 0) {
                const TexelRect r = drawnArea(in, brushPath, TexelRect{0, 0, in.size, in.size});
                gl->glCopyImageSubData(in.targetTex, GL_TEXTURE_2D, 0, r.x0, r.y0, 0, in.snapshotTex, GL_TEXTURE_2D,
                                       0, r.x0, r.y0, 0, r.x1 - r.x0, r.y1 - r.y0, 1);
            }
        }
        i += n;
    }
}

// The planned draws, dab after dab: each draws its runs of triangles clipped to its rectangle. On
// the brush path the barrier follows the dab's last draw, and a smudge copies back only what the
// dab can have changed (the snapshot equals the target everywhere else since the stroke began).
void PaintRenderer::drawReached(const PaintInputs& in, bool brushPath, int32_t smoothMode)
{
    const std::vector<ReachDraw>& draws = m_reachPlan.draws;
    // glMultiDrawElements takes counts and offsets as two parallel arrays. They are built once for
    // all runs, and each draw points into them at its firstRun.
    m_runCounts.resize(m_reachPlan.runs.size());
    m_runOffsets.resize(m_reachPlan.runs.size());
    for (size_t r = 0; r < m_reachPlan.runs.size(); ++r) {
        const ReachRun& run = m_reachPlan.runs[r];
        m_runCounts[r] = GLsizei(run.indexCount);
        m_runOffsets[r] = reinterpret_cast<const void*>(uintptr_t(run.firstIndex) * sizeof(uint32_t));
    }
    const auto areaOf = [&](const ReachDraw& draw) { return drawnArea(in, brushPath, draw.rect); };
    gl->glEnable(GL_SCISSOR_TEST);
    size_t d = 0;
    // Relies on the draws being sorted by dab: `d` only moves forward, across chunks as well, so a
    // draw out of order would stall it. The loop ends early once no draws are left, sparing
    // uploads of dabs that reach nothing.
    for (int chunk = 0; chunk < in.dabCount && d < draws.size(); chunk += kDabBatchMax) {
        const int n = std::min(in.dabCount - chunk, kDabBatchMax);
        gl->glNamedBufferSubData(dabSsbo, 0, GLsizeiptr(n) * GLsizeiptr(sizeof(DabInstance)), in.dabs + chunk);
        while (d < draws.size() && draws[d].dab < chunk + n) {
            const int32_t dab = draws[d].dab;
            // The buffer holds the present chunk only, so the dab is numbered from its start: with
            // chunks of 256, dab 300 is entry 44. The draws below are not instanced, which leaves
            // this value to select the dab.
            gl->glProgramUniform1i(paintProgram, kDabBaseLocation, dab - chunk);
            size_t end = d;
            // A dab may have several rectangles. All are drawn before the barrier, and `end` then
            // bounds the same group for the copy back.
            for (; end < draws.size() && draws[end].dab == dab; ++end) {
                const ReachDraw& draw = draws[end];
                const TexelRect rect = areaOf(draw);
                // glScissor rejects negative sizes, and a rectangle outside the piece has nothing
                // to draw.
                if (rect.empty())
                    continue;
                gl->glScissor(rect.x0, rect.y0, rect.x1 - rect.x0, rect.y1 - rect.y0);
                gl->glMultiDrawElements(GL_TRIANGLES, m_runCounts.data() + draw.firstRun, GL_UNSIGNED_INT,
                                        m_runOffsets.data() + draw.firstRun, GLsizei(draw.runCount));
            }
            if (brushPath) {
                gl->glTextureBarrier();
                if (smoothMode == 4 && in.snapshotTex != 0)
                    for (size_t k = d; k < end; ++k) {
                        const TexelRect r = areaOf(draws[k]);
                        if (r.empty())
                            continue;
                        gl->glCopyImageSubData(in.targetTex, GL_TEXTURE_2D, 0, r.x0, r.y0, 0, in.snapshotTex,
                                               GL_TEXTURE_2D, 0, r.x0, r.y0, 0, r.x1 - r.x0, r.y1 - r.y0, 1);
                    }
            }
            d = end;
        }
    }
}

// Runs `pass` over the whole target (no rectangles) or once per rectangle, scissored to it.
void PaintRenderer::scissoredPasses(const std::vector<TexelRect>* rects, const std::function<void()>& pass)
{
    // A null pointer means the whole target, whereas an empty list runs nothing. After a list the
    // scissor stays on at its last rectangle, so the caller must set its own before drawing
    // further.
    if (!rects) {
        gl->glDisable(GL_SCISSOR_TEST);
        pass();
        return;
    }
    gl->glEnable(GL_SCISSOR_TEST);
    for (const TexelRect& r : *rects) {
        gl->glScissor(r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
        pass();
    }
}

// The framebuffer holds no caller texture between batches, so that a deleted target is freed.
void PaintRenderer::detachPaintTargets()
{
    for (GLenum attachment : {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2})
        gl->glNamedFramebufferTexture(paintFbo, attachment, 0, 0);
}

// Returns false if the last batch drew over the whole mesh, in which case the list is empty and
// says nothing about what changed. True with an empty list means that the batch wrote nothing, for
// instance because it waited or was refused.
bool PaintRenderer::lastReach(std::vector<TexelRect>& out) const
{
    out = m_lastReach;
    return m_lastReachBounded;
}

// Overwrites m_reachPlan, so its draws are valid only until the next planning call. False means
// that the reach is unknown and the batch has to cover the whole mesh.
bool PaintRenderer::planReach(const PaintInputs& in)
{
    DabFootprint footprint;
    footprint.uvSpace = in.useUvDistance;
    footprint.stampKind = std::clamp(in.stampKind, 0, 3);
    footprint.viewProj = in.viewProj;
    // At least one pixel each way, so an empty viewport never enters the plan as a zero size.
    footprint.viewportPxW = std::max(in.viewportPxW, 1);
    footprint.viewportPxH = std::max(in.viewportPxH, 1);
    footprint.size = in.size;
    return in.reach &&
           in.reach->plan(in.mesh, in.indexCount, in.setIndex, footprint, in.dabs, in.dabCount, m_reachPlan);
}

// Asks what a batch would touch without painting it. The rectangles are not clipped to the piece,
// and they may overlap. False leaves the list empty and means "unknown", not "nothing".
bool PaintRenderer::reachedRects(const PaintInputs& in, std::vector<TexelRect>& rects)
{
    rects.clear();
    if (!planReach(in))
        return false;
    for (const ReachDraw& draw : m_reachPlan.draws)
        rects.push_back(draw.rect);
    return true;
}

// The cell of box averages the batch reads and the texels of it that the batch can write
// (m_boxNeeded); false when the batch takes its averages itself: not a box smooth within one cell
// of a snapshot of known content, of the target's side.
bool PaintRenderer::boxRequest(const PaintInputs& in, const PaintDispatchPlan& plan, PaintTargetLayout layout,
                               bool reached, BoxAverageCells::Request& out)
{
    // Generation 0 stands for a snapshot whose content is not tracked, so averages kept from it
    // could be out of date without any sign.
    if (plan.smoothMode != 1 || !in.within || in.snapshotGeneration == 0)
        return false;
    GLint snapshotSide = 0;
    gl->glGetTextureLevelParameteriv(in.snapshotTex, 0, GL_TEXTURE_WIDTH, &snapshotSide);
    if (snapshotSide != in.size)
        return false;
    out.snapshotTex = in.snapshotTex;
    out.generation = in.snapshotGeneration;
    out.tapMaskTex = plan.islandMask ? in.islandMaskTex : 0;
    out.radius = std::clamp(in.smoothRadius, 1, 8);
    out.layoutKind = int32_t(layout);
    out.cell = *in.within;
    m_boxNeeded.clear();
    // The caller's own list comes first, then the plan's rectangles clipped to the piece, and
    // failing both the whole cell. When a list is given, m_reachPlan is not read at all, which
    // makeBoxAverages depends on.
    if (in.boxNeeded) {
        m_boxNeeded = *in.boxNeeded;
    } else if (reached) {
        for (const ReachDraw& draw : m_reachPlan.draws)
            m_boxNeeded.push_back(drawnArea(in, true, draw.rect));
    } else {
        m_boxNeeded.push_back(*in.within);
    }
    return true;
}

// The batch's cell of box averages, up to `maxBlocks` of the blocks it lacks made (negative: all);
// `complete` is false while it still lacks some. 0 (and complete) for a batch that takes its
// averages itself, or when no cell can be made.
GLuint PaintRenderer::boxCell(const PaintInputs& in, const PaintDispatchPlan& plan, PaintTargetLayout layout,
                              bool reached, int maxBlocks, bool& complete)
{
    complete = true;
    BoxAverageCells::Request box;
    if (!boxRequest(in, plan, layout, reached, box))
        return 0;
    // The averages must be taken from the components as stored, as in the paint pass itself; the
    // swizzle is put back on return.
    IdentitySwizzleScope swizzle(gl, in.snapshotTex);
    const GLuint cell = m_boxAverages.cellFor(box, m_boxNeeded, maxBlocks, &complete);
    // Without a cell the batch computes its own averages, so there is nothing to wait for. Leaving
    // `complete` false would hold the batch back on every try.
    complete = complete || cell == 0;
    return cell;
}

// Prepares averages ahead of a batch without painting, at most `maxBlocks` a call, and returns how
// many were made. Callers can repeat it until `complete` comes back true.
int PaintRenderer::makeBoxAverages(const PaintInputs& in, int maxBlocks, bool& complete)
{
    complete = true;
    if (paintProgram == 0 || !gl)
        return 0;
    const PaintDispatchPlan plan = planPaintDispatch(in, stencilTex != 0);
    if (!plan.draw || plan.smoothMode != 1 || !in.within)
        return 0;
    // With a list from the caller the planning is skipped, and m_reachPlan may then still describe
    // another batch; hence the second test of boxNeeded before its draws are looked at.
    const bool reached = in.boxNeeded || planReach(in);
    if (reached && !in.boxNeeded && m_reachPlan.draws.empty())
        return 0;
    // The count comes from the difference of a running total, since cellFor returns only the
    // texture.
    const int64_t before = m_boxAverages.blocksMade();
    boxCell(in, plan, targetLayout(in.targetTex), reached, maxBlocks, complete);
    return int(m_boxAverages.blocksMade() - before);
}

PaintTargetLayout PaintRenderer::targetLayout(GLuint target) const
{
    GLint internalFormat = 0;
    gl->glGetTextureLevelParameteriv(target, 0, GL_TEXTURE_INTERNAL_FORMAT, &internalFormat);
    return paintTargetLayout(GLenum(internalFormat));
}

void PaintRenderer::dispatchPaint(const PaintInputs& in)
{
    // Reset before the first return, so the results of an earlier batch are never taken for those
    // of a refused one.
    m_lastReach.clear();
    m_lastReachBounded = true;
    m_lastWaited = false;
    if (paintProgram == 0 || !gl)
        return;
    const PaintDispatchPlan plan = planPaintDispatch(in, stencilTex != 0);
    if (!plan.draw)
        return;
    // Without the resolve program the gathered airbrush coverage could never reach the target.
    if (!plan.brushPath && resolveProgram == 0)
        return;

    // With the mesh's reach each dab draws only what it can touch; a batch that reaches no texel
    // changes nothing.
    const bool reached = planReach(in);
    if (reached && m_reachPlan.draws.empty()) {
        if (in.reachQuery)
            in.reachQuery->countEmptyBatch();
        return;
    }
    GLint internalFormat = 0;
    gl->glGetTextureLevelParameteriv(in.targetTex, 0, GL_TEXTURE_INTERNAL_FORMAT, &internalFormat);
    const PaintTargetLayout layout = paintTargetLayout(GLenum(internalFormat));
    // Decides further down whether writes are encoded and which form of the stencil is sampled.
    const bool srgb = isSrgbFormat(GLenum(internalFormat));

    // A box smooth within one cell reads the averages kept for the stroke; a batch allowed fewer
    // new blocks of them than it needs waits, drawing nothing.
    bool complete = true;
    // Comes before the prepass and any attachment change, so a waiting batch costs no more than
    // the blocks it was allowed to make.
    const GLuint boxAverage = boxCell(in, plan, layout, reached, in.boxBlocksAtMost, complete);
    if (!complete) {
        m_lastWaited = true;
        ++m_waits;
        return;
    }
    // The part of the camera prepass that the batch reads, drawn where it is not yet.
    const PrepassReads reads{in.depthOcclusion, plan.smoothMode == 3 || plan.smoothMode == 4};
    if (depthDrawn && (reads.occlusion || reads.smudge)) {
        // With a known reach only the part of the maps those triangles project to is drawn;
        // otherwise the batch might read any texel of them.
        const TexelRect need = reached ? prepassReadArea(*in.mesh, m_reachPlan.runs, in.viewProj, in.dabs, in.dabCount,
                                                         in.viewportPxW, in.viewportPxH, reads, depthSize)
                                       : TexelRect{0, 0, depthSize, depthSize};
        drawDepthArea(need, in.restoreFbo, in.restoreViewportW, in.restoreViewportH);
    }
    // The airbrush scratch is cleared and laid over the target only where the batch can reach.
    const std::vector<TexelRect>* unionArea = nullptr;
    if (reached && !plan.brushPath) {
        m_reachRects.clear();
        // The resolve runs once per rectangle and reads the target it writes, so texels shared by
        // two rectangles of the cover could take the colour twice.
        for (const ReachDraw& draw : m_reachPlan.draws)
            m_reachRects.push_back(draw.rect);
        coverRects(m_reachRects, in.size, m_cover);
        unionArea = &m_cover;
    }

    // Every attachment is checked before any state changes, so a refused batch leaves none behind.
    gl->glNamedFramebufferTexture(paintFbo, GL_COLOR_ATTACHMENT0, in.targetTex, 0);
    gl->glNamedFramebufferTexture(paintFbo, GL_COLOR_ATTACHMENT1, plan.brushPath ? in.maskAccumTex : 0, 0);
    gl->glNamedFramebufferTexture(paintFbo, GL_COLOR_ATTACHMENT2, 0, 0);
    const GLenum brushBuffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    gl->glNamedFramebufferDrawBuffers(paintFbo, plan.brushPath ? 2 : 1, brushBuffers);
    const GLenum status = gl->glCheckNamedFramebufferStatus(paintFbo, GL_DRAW_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        qWarning("PaintRenderer: paint FBO incomplete (0x%x)", status);
        detachPaintTargets();
        return;
    }
    if (!plan.brushPath && !ensureScratch(in.size, plan.stencil))
        return;

    // Puts the caller's framebuffer and viewport back on leaving the function. It comes after the
    // last early return, so those paths have no bindings to undo.
    PaintStateScope scope(gl, in.restoreFbo, in.restoreViewportW, in.restoreViewportH);

    const PaintUboData ubo = buildPaintUbo(in, plan, layout, srgb);
    gl->glNamedBufferSubData(paintUbo, 0, kPaintUboSize, &ubo);
    gl->glBindBufferBase(GL_UNIFORM_BUFFER, 0, paintUbo);
    const StencilUboData stencil = buildStencilUbo(stencilPlacementA, stencilPlacementB, plan.stencil);
    gl->glNamedBufferSubData(stencilUbo, 0, kStencilUboSize, &stencil);
    gl->glBindBufferBase(GL_UNIFORM_BUFFER, 1, stencilUbo);
    gl->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, dabSsbo);

    IdentitySwizzleScope snapshotSwizzle(gl, plan.brushPath ? in.snapshotTex : 0);
    // Passes the corner of the cell, from which target texels can be mapped to texels of the
    // averages, and a flag telling the shader whether to read them.
    gl->glProgramUniform3i(paintProgram, kBoxAverageAtLocation, in.within ? in.within->x0 : 0,
                           in.within ? in.within->y0 : 0, boxAverage != 0 ? 1 : 0);

    gl->glBindTextureUnit(kUnitDepth, depthTex);
    // Inputs that the plan does not use are bound as 0, so no texture from an earlier batch stays
    // in their units.
    gl->glBindTextureUnit(kUnitSnapshot, plan.brushPath ? in.snapshotTex : 0);
    gl->glBindTextureUnit(kUnitMaskAccum, plan.brushPath ? in.maskAccumTex : 0);
    gl->glBindTextureUnit(kUnitIslandMask, plan.islandMask ? in.islandMaskTex : 0);
    gl->glBindTextureUnit(kUnitBrushAlpha, ubo.stampKind == 3 ? in.brushAlphaTex : 0);
    gl->glBindTextureUnit(kUnitBlurredSnapshot, plan.smoothMode == 2 ? in.blurredSnapshotTex : 0);
    gl->glBindTextureUnit(kUnitSelection, plan.selectionGate ? in.selectionTex : 0);
    gl->glBindTextureUnit(kUnitScreenUv, screenUvTex);
    // An sRGB target is painted in linear colour and takes the decoded stencil; any other target
    // stores values as they are and takes the raw bytes.
    gl->glBindTextureUnit(kUnitStencil, plan.stencil ? (srgb ? stencilTex : stencilRawView) : 0);
    gl->glBindTextureUnit(kUnitBoxAverage, boxAverage);

    gl->glBindFramebuffer(GL_FRAMEBUFFER, paintFbo);
    gl->glViewport(0, 0, in.size, in.size);
    // No triangle may be dropped for its winding or depth here, as the viewport is the target
    // texture and not the camera's view. Occlusion is left to the depth map bound above.
    gl->glDisable(GL_CULL_FACE);
    gl->glDisable(GL_DEPTH_TEST);
    gl->glDisable(GL_SCISSOR_TEST);
    gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

    if (plan.brushPath) {
        gl->glDisable(GL_BLEND);
        // Brush-path colours are linear; an sRGB target stores them encoded.
        if (srgb)
            gl->glEnable(GL_FRAMEBUFFER_SRGB);
        else
            gl->glDisable(GL_FRAMEBUFFER_SRGB);
    } else {
        // The batch's coverages gather into the union scratch: u' = x + u (1 - x).
        gl->glNamedFramebufferTexture(paintFbo, GL_COLOR_ATTACHMENT0, unionTex, 0);
        gl->glNamedFramebufferTexture(paintFbo, GL_COLOR_ATTACHMENT2, plan.stencil ? depositTex : 0, 0);
        // The GL_NONE keeps shader output 2 lined up with the deposit texture while output 1, the
        // mask of the brush path, is discarded.
        const GLenum airBuffers[3] = {GL_COLOR_ATTACHMENT0, GL_NONE, GL_COLOR_ATTACHMENT2};
        gl->glNamedFramebufferDrawBuffers(paintFbo, plan.stencil ? 3 : 1, airBuffers);
        const GLfloat zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        scissoredPasses(unionArea, [&] { gl->glClearNamedFramebufferfv(paintFbo, GL_COLOR, 0, zero); });
        gl->glDisable(GL_FRAMEBUFFER_SRGB);
        gl->glEnable(GL_BLEND);
        gl->glBlendEquation(GL_FUNC_ADD);
        // Two dabs of coverage 0.5 give 0.5 + 0.5 * (1 - 0.5) = 0.75, and a third gives 0.875. The
        // result never passes 1 and does not depend on the order, which is why many dabs can share
        // one draw.
        gl->glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_COLOR);
        // Only the union accumulates. In the deposit, the last fragment written to a texel
        // replaces what was there.
        if (plan.stencil)
            gl->glDisablei(GL_BLEND, 2);
    }

    gl->glUseProgram(paintProgram);
    gl->glBindVertexArray(in.vao);
    if (in.reachQuery)
        in.reachQuery->beginBatch(gl);
    if (reached) {
        // Recorded with the same clipping that drawReached applies, so lastReach reports the
        // texels that were open to writing.
        for (const ReachDraw& draw : m_reachPlan.draws) {
            const TexelRect rect = drawnArea(in, plan.brushPath, draw.rect);
            if (!rect.empty())
                m_lastReach.push_back(rect);
        }
        drawReached(in, plan.brushPath, plan.smoothMode);
    } else {
        m_lastReachBounded = false;
        drawWholeMesh(in, plan.brushPath, plan.smoothMode);
    }
    // Closed before the resolve, so that only the dab draws fall inside the query.
    if (in.reachQuery)
        in.reachQuery->endBatch(gl);

    if (!plan.brushPath) {
        // Resolve: the union goes over the target in one pass. Each fragment reads only its own
        // target texel, which the barrier makes safe while the texture is also the attachment.
        gl->glNamedFramebufferTexture(paintFbo, GL_COLOR_ATTACHMENT0, in.targetTex, 0);
        gl->glNamedFramebufferTexture(paintFbo, GL_COLOR_ATTACHMENT2, 0, 0);
        gl->glNamedFramebufferDrawBuffer(paintFbo, GL_COLOR_ATTACHMENT0);
        // The resolve shader reads the old target texel itself and writes the finished colour;
        // blending would mix the old value in again.
        gl->glDisable(GL_BLEND);
        // The union pass had switched encoding off. An sRGB target is decoded when sampled, so its
        // result must be encoded again on writing.
        if (srgb)
            gl->glEnable(GL_FRAMEBUFFER_SRGB);
        gl->glTextureBarrier();
        // Declared inside this block so that the target's own swizzle is back before the function
        // ends.
        IdentitySwizzleScope targetSwizzle(gl, in.targetTex);
        gl->glBindTextureUnit(0, in.targetTex);
        gl->glBindTextureUnit(1, unionTex);
        gl->glBindTextureUnit(2, plan.stencil ? depositTex : 0);
        gl->glUseProgram(resolveProgram);
        gl->glProgramUniform4fv(resolveProgram, resolveColorLocation, 1, in.color.data());
        gl->glProgramUniform1i(resolveProgram, resolveLayoutLocation, int(layout));
        gl->glProgramUniform1i(resolveProgram, resolveDepositLocation, plan.stencil ? 1 : 0);
        // One triangle of three vertices covers the viewport, and the scissor cuts it to each
        // rectangle. The mesh's vertex array stays bound, since a core context does not draw
        // without one.
        scissoredPasses(unionArea, [&] { gl->glDrawArrays(GL_TRIANGLES, 0, 3); });
        // Leaves the target in no sampling unit, where a later pass that renders to it would form
        // a feedback loop.
        gl->glBindTextureUnit(0, 0);
        gl->glBindTextureUnit(1, 0);
        gl->glBindTextureUnit(2, 0);
    }
    detachPaintTargets();
    // Makes any writes the shaders made to memory visible to what may follow: sampling, image
    // access, texture copies and further rendering.
    gl->glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT |
                        GL_TEXTURE_UPDATE_BARRIER_BIT | GL_FRAMEBUFFER_BARRIER_BIT);
}

} // namespace tsln::render
