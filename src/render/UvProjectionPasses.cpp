/*
 * Projects the surface point of each texel of a texture set through a camera by drawing one
 * fullscreen triangle into a square texture. renderReprojectImage and gpuPolygonSelectionMask
 * share one path: gbufferOf fetches the set's position and coverage textures, a UvProjectionPass
 * is filled in, runUvProjectionPass draws it, and the cached target is read back to the CPU.
 * Uniforms of the single program travel in the pass's setUniforms callback. Both return an empty
 * result while their program is 0, so initialize comes first, and also when a GL error arises on
 * the way.
 */
#include "render/UvProjectionPasses.h"

#include "model/Project.h"
#include "model/TextureSet.h"
#include "render/ComputePass.h"
#include "render/FullCanvasPass.h"
#include "render/GBufferBuilder.h"
#include "render/GlShaderUtil.h"
#include "render/MeshRenderer.h"
#include "render/PaintRenderer.h"
#include "render/PassConstants.h"
#include "render/PassStateScope.h"
#include "render/PixelStoreScope.h"
#include "render/PolygonEdgeGrid.h"
#include "render/TextureTransfer.h"

#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tsln::render {
namespace {

// Indexed by ReprojectUniform, as the next table is by SelectUniform: the order must stay that of
// the enum, or a value is sent to the wrong uniform.
const char* const kReprojectNames[] = {"uViewProj", "uCamPos", "uInvSize", "uOcclude", "uFalloffCosOuter",
                                       "uFalloffCosInner"};
const char* const kSelectNames[] = {"uViewProj",  "uInvSize", "uCount",      "uPolyBounds", "uCamPos",
                                    "uSelectThrough", "uAaWidth", "uSymEnabled", "uSymAxis", "uSymPlane",
                                    "uGridSize", "uGridOrigin", "uGridCell", "uCellTableStart"};

// Fills `out` with one location per name, so `out` must hold at least N entries. A program that
// failed to build gives -1 throughout, the value GL also returns for a uniform that is not active;
// the callbacks skip both.
template <size_t N>
void lookUp(QOpenGLFunctions_4_5_Core* gl, GLuint program, const char* const (&names)[N], GLint* out)
{
    for (size_t i = 0; i < N; ++i)
        out[i] = program != 0 ? gl->glGetUniformLocation(program, names[i]) : -1;
}

std::array<float, 16> columnMajorOf(const QMatrix4x4& m)
{
    std::array<float, 16> out{};
    // QMatrix4x4 stores its floats column by column, the order GL expects, so no transpose is
    // needed.
    std::memcpy(out.data(), m.constData(), sizeof(float) * 16);
    return out;
}

// The set's G-buffer at its own resolution (at least 1), when it has positions and coverage.
GBufferBuilder::View gbufferOf(const PassSources& sources, int set)
{
    if (!sources.project || !sources.gbuffer || !sources.mesh)
        return {};
    const auto& sets = sources.project->textureSets;
    if (set < 0 || size_t(set) >= sets.size())
        return {};
    const GBufferBuilder::View view =
        sources.gbuffer->gbufferFor(set, sources.mesh, std::max(sets[size_t(set)].resolution, 1));
    if (!view.valid || view.worldPosTex == 0 || view.uvMaskTex == 0 || view.resolution <= 0)
        return {};
    return view;
}

} // namespace

void UvProjectionPasses::initialize(GLuint whiteTex)
{
    if (!m_gl)
        return;
    // Frees what an earlier initialize built. It has to come before m_whiteTex is assigned, as
    // shutdown sets that to 0.
    shutdown();
    m_whiteTex = whiteTex;
    m_selectProgram = glutil::buildGraphicsProgram(m_gl, QStringLiteral(":/shaders/bake_fullscreen.vert"),
                                                   QStringLiteral(":/shaders/select_poly.frag"), "select_poly");
    lookUp(m_gl, m_selectProgram, kSelectNames, m_selectLoc);
    m_reprojectProgram = glutil::buildGraphicsProgram(m_gl, QStringLiteral(":/shaders/bake_fullscreen.vert"),
                                                      QStringLiteral(":/shaders/reproject.frag"), "reproject");
    lookUp(m_gl, m_reprojectProgram, kReprojectNames, m_reprojectLoc);
}

void UvProjectionPasses::shutdown()
{
    if (!m_gl)
        return;
    computepass::deleteProgram(m_gl, m_selectProgram);
    computepass::deleteTexture(m_gl, m_selectionTex);
    computepass::deleteProgram(m_gl, m_reprojectProgram);
    computepass::deleteTexture(m_gl, m_reprojectTex);
    m_selectionSize = 0;
    m_reprojectSize = 0;
    m_whiteTex = 0;
}

// Turns the angle limit into cosines, where a larger angle gives a smaller value: inner is the
// limit itself and outer lies 20 degrees nearer the view direction. At 60 degrees inner is cos 60
// = 0.5 and outer cos 40 = 0.766. At 15 the outer angle would be negative, so outer stays at 1 and
// inner is cos 15 = 0.966.
UvProjectionPasses::FalloffCosines UvProjectionPasses::falloffCosines(float normalAngleDeg)
{
    const float h = normalAngleDeg;
    FalloffCosines f;
    // Below 1 degree the inner angle is held at 1 degree (0.99985), which keeps inner below outer;
    // equal cosines would leave the fade no width.
    if (h < 1.0f) {
        f.inner = std::cos(1.0f * kDegToRad);
        f.outer = 1.0f;
    } else if (h > 90.0f) {
        // Just above 90 degrees inner stays at cos 90, about 0, while outer goes on falling: 100
        // degrees gives cos 80 = 0.174.
        f.inner = std::cos(90.0f * kDegToRad);
        f.outer = std::cos((h - 20.0f) * kDegToRad);
    } else {
        f.inner = std::cos(h * kDegToRad);
        f.outer = h - 20.0f > 0.0f ? std::cos((h - 20.0f) * kDegToRad) : 1.0f;
    }
    return f;
}

bool UvProjectionPasses::runUvProjectionPass(const PassSources& sources, const UvProjectionPass& pass)
{
    if (!m_gl || pass.target == 0 || pass.resolution <= 0 || !pass.setUniforms)
        return false;
    // Constructed before any state change, since it supplies the caller's draw framebuffer and
    // viewport for the prepass to restore.
    PassStateScope state(m_gl);

    GLuint depthTex = 0;
    if (pass.occlude && sources.paintRenderer && sources.meshRenderer) {
        const GLuint vao = sources.meshRenderer->meshVertexArray();
        const GLsizei indices = sources.meshRenderer->indexCount();
        if (vao != 0 && indices > 0) {
            PaintRenderer::DepthPrepassInputs in;
            in.vao = vao;
            in.indexCount = indices;
            in.viewProj = columnMajorOf(pass.viewProj);
            in.restoreFbo = state.drawFramebuffer();
            in.restoreViewportW = state.viewport()[2];
            in.restoreViewportH = state.viewport()[3];
            in.size = pass.resolution;
            in.meshGeneration = sources.meshRenderer->meshGeneration();
            // The prepass renders at the pass's own resolution. Its depth texture belongs to the
            // paint renderer, so it is read after the dispatch and not deleted here. When this
            // branch is skipped, depthTex stays 0 and unit 3 gets the white texture.
            sources.paintRenderer->dispatchDepthPrepass(in);
            depthTex = sources.paintRenderer->depthTex;
        }
    }

    // Both live only for this call. The vertex array has no attributes, but a core profile context
    // cannot draw without one bound.
    GLuint fbo = 0;
    GLuint vao = 0;
    m_gl->glCreateFramebuffers(1, &fbo);
    m_gl->glCreateVertexArrays(1, &vao);
    // Each return from here on goes through this, so neither object leaks when the framebuffer
    // turns out incomplete.
    auto release = [&] {
        if (fbo != 0)
            m_gl->glDeleteFramebuffers(1, &fbo);
        if (vao != 0)
            m_gl->glDeleteVertexArrays(1, &vao);
    };
    if (fbo == 0 || vao == 0) {
        release();
        return false;
    }
    m_gl->glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, pass.target, 0);
    m_gl->glNamedFramebufferDrawBuffer(fbo, GL_COLOR_ATTACHMENT0);
    if (m_gl->glCheckNamedFramebufferStatus(fbo, GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        release();
        return false;
    }

    m_gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    m_gl->glViewport(0, 0, pass.resolution, pass.resolution);
    // Each of these could alter or drop the output: blending mixes in old texels, sRGB encoding
    // changes what an sRGB target stores, and scissor and culling can cut the triangle away. The
    // scissor test also limits clears, so it goes off before the clear below.
    m_gl->glDisable(GL_BLEND);
    m_gl->glDisable(GL_DEPTH_TEST);
    m_gl->glDisable(GL_SCISSOR_TEST);
    m_gl->glDisable(GL_FRAMEBUFFER_SRGB);
    m_gl->glDisable(GL_CULL_FACE);
    if (pass.clear) {
        const GLfloat zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        m_gl->glClearNamedFramebufferfv(fbo, GL_COLOR, 0, zero);
    }
    m_gl->glBindTextureUnit(0, pass.worldPosTex);
    m_gl->glBindTextureUnit(1, pass.uvMaskTex);
    m_gl->glBindTextureUnit(2, pass.worldNormalTex);
    m_gl->glBindTextureUnit(3, depthTex != 0 ? depthTex : m_whiteTex);
    // A bound sampler object would override the filter set on each texture. Unit 4 is included for
    // the texture a callback may bind.
    for (GLuint unit = 0; unit < 5; ++unit)
        m_gl->glBindSampler(unit, 0);
    // Runs after units 0 to 3 are bound and before the draw, which relies on it to make the
    // program current.
    pass.setUniforms();
    m_gl->glBindVertexArray(vao);
    m_gl->glDrawArrays(GL_TRIANGLES, 0, 3);
    m_gl->glBindVertexArray(0);
    for (GLuint unit = 0; unit < 5; ++unit)
        m_gl->glBindTextureUnit(unit, 0);
    m_gl->glUseProgram(0);
    release();
    return true;
}

QImage UvProjectionPasses::renderReprojectImage(const PassSources& sources, int set, const QImage& image,
                                                const QMatrix4x4& viewProj, const QVector3D& camPos, bool through,
                                                float normalAngleDeg)
{
    if (!m_gl || m_reprojectProgram == 0 || image.isNull())
        return {};
    const GBufferBuilder::View view = gbufferOf(sources, set);
    if (!view.valid)
        return {};
    const int res = view.resolution;

    // Sampling uses normalised coordinates, so an image scaled down to the texture limit projects the same.
    QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    const int limit = fullcanvas::maxTextureSize(m_gl);
    // Fits the image into the box of both clamped sides with its aspect kept: at a limit of 16384,
    // an image of 32768 x 8192 gets the box 16384 x 8192 and comes out as 16384 x 4096.
    if (rgba.width() > limit || rgba.height() > limit)
        rgba = rgba.scaled(std::min(rgba.width(), limit), std::min(rgba.height(), limit), Qt::KeepAspectRatio,
                           Qt::SmoothTransformation);
    if (rgba.isNull())
        return {};
    GLuint imageTex = fullcanvas::createTexture(m_gl, GL_RGBA8, rgba.width(), rgba.height(), GL_LINEAR);
    if (imageTex == 0)
        return {};
    const GLuint target =
        fullcanvas::ensureSquareTexture(m_gl, m_reprojectTex, m_reprojectSize, res, GL_RGBA8, GL_NEAREST);
    if (target == 0) {
        m_gl->glDeleteTextures(1, &imageTex);
        return {};
    }
    // Errors left by earlier GL calls are discarded, so the check after the pass answers for the
    // upload and draw alone.
    fullcanvas::drainErrors(m_gl);
    {
        PixelStoreScope store(m_gl, PixelStoreScope::Direction::Unpack, 4,
                              PixelStoreScope::rowLengthOf(rgba.bytesPerLine(), 4));
        m_gl->glTextureSubImage2D(imageTex, 0, 0, 0, rgba.width(), rgba.height(), GL_RGBA, GL_UNSIGNED_BYTE,
                                  rgba.constBits());
    }

    const FalloffCosines falloff = falloffCosines(normalAngleDeg);
    UvProjectionPass pass;
    pass.worldPosTex = view.worldPosTex;
    pass.uvMaskTex = view.uvMaskTex;
    pass.worldNormalTex = view.worldNormalTex;
    pass.target = target;
    pass.resolution = res;
    // Also sent as uOcclude below; the two must agree, or the shader would test against depth the
    // prepass has not drawn.
    pass.occlude = !through;
    pass.clear = true;
    pass.viewProj = viewProj;
    const GLint* loc = m_reprojectLoc;
    // Captures locals by reference, so the pass must run before this function returns, as it does
    // below.
    pass.setUniforms = [&] {
        m_gl->glUseProgram(m_reprojectProgram);
        if (loc[kRViewProj] >= 0)
            m_gl->glUniformMatrix4fv(loc[kRViewProj], 1, GL_FALSE, viewProj.constData());
        if (loc[kRCamPos] >= 0)
            m_gl->glUniform3f(loc[kRCamPos], camPos.x(), camPos.y(), camPos.z());
        if (loc[kRInvSize] >= 0)
            m_gl->glUniform2f(loc[kRInvSize], 1.0f / float(res), 1.0f / float(res));
        if (loc[kROcclude] >= 0)
            m_gl->glUniform1i(loc[kROcclude], through ? 0 : 1);
        if (loc[kRCosOuter] >= 0)
            m_gl->glUniform1f(loc[kRCosOuter], falloff.outer);
        if (loc[kRCosInner] >= 0)
            m_gl->glUniform1f(loc[kRCosInner], falloff.inner);
        m_gl->glBindTextureUnit(4, imageTex);
    };
    const bool ran = runUvProjectionPass(sources, pass);
    m_gl->glDeleteTextures(1, &imageTex);
    // A failed upload or draw must not pass for an image that projects nothing.
    if (!ran || !fullcanvas::noErrors(m_gl))
        return {};
    TextureTransfer transfer(m_gl);
    transfer.initialize();
    return transfer.readTextureRGBA8(target, res);
}

std::vector<uint8_t> UvProjectionPasses::gpuPolygonSelectionMask(const PassSources& sources, int set,
                                                                 const std::vector<QPointF>& polygon,
                                                                 const QMatrix4x4& viewProj, const QVector3D& camPos,
                                                                 bool selectThrough, bool symEnabled, int symAxis,
                                                                 float symPlane)
{
    // Three points are the least that enclose an area. The upper limit keeps the float count,
    // twice the point count, within a 32-bit int.
    if (!m_gl || m_selectProgram == 0 || polygon.size() < 3 || polygon.size() > size_t(INT32_MAX / 2))
        return {};
    const GBufferBuilder::View view = gbufferOf(sources, set);
    if (!view.valid)
        return {};
    const int res = view.resolution;

    std::vector<float> points(polygon.size() * 2);
    // Minimum x and y, then maximum x and y, seeded from the first point, which the size check
    // above guarantees.
    float bounds[4] = {float(polygon[0].x()), float(polygon[0].y()), float(polygon[0].x()), float(polygon[0].y())};
    for (size_t i = 0; i < polygon.size(); ++i) {
        const float x = float(polygon[i].x());
        const float y = float(polygon[i].y());
        points[i * 2] = x;
        points[i * 2 + 1] = y;
        bounds[0] = std::min(bounds[0], x);
        bounds[1] = std::min(bounds[1], y);
        bounds[2] = std::max(bounds[2], x);
        bounds[3] = std::max(bounds[3], y);
    }
    const GLuint target =
        fullcanvas::ensureSquareTexture(m_gl, m_selectionTex, m_selectionSize, res, GL_R8, GL_NEAREST);
    if (target == 0)
        return {};

    // Read before runUvProjectionPass sets the viewport to the canvas resolution, as the band is
    // measured in screen pixels. Points span 0 to 1 over the height, so at 1080 pixels the band is
    // 2 / 1080 = 0.00185; a zero height counts as 1.
    GLint viewport[4] = {0, 0, 0, 0};
    m_gl->glGetIntegerv(GL_VIEWPORT, viewport);
    const float aaWidth = 2.0f / float(std::max(1, viewport[3]));

    const PolygonEdgeGrid grid = buildPolygonEdgeGrid(points, 0.5f * std::max(aaWidth, 1e-6f));

    fullcanvas::drainErrors(m_gl);
    GLuint buffers[2] = {0, 0};
    m_gl->glCreateBuffers(2, buffers);
    if (buffers[0] == 0 || buffers[1] == 0) {
        m_gl->glDeleteBuffers(2, buffers);
        return {};
    }
    m_gl->glNamedBufferStorage(buffers[0], GLsizeiptr(points.size() * sizeof(float)), points.data(), 0);
    m_gl->glNamedBufferStorage(buffers[1], GLsizeiptr(grid.words.size() * sizeof(uint32_t)), grid.words.data(), 0);
    // Storage buffer bindings 0 and 1 are borrowed for the pass; the names found there are put
    // back after it, whether it drew or not.
    GLint previousBindings[2] = {0, 0};
    for (GLuint i = 0; i < 2; ++i)
        m_gl->glGetIntegeri_v(GL_SHADER_STORAGE_BUFFER_BINDING, i, &previousBindings[i]);

    UvProjectionPass pass;
    pass.worldPosTex = view.worldPosTex;
    pass.uvMaskTex = view.uvMaskTex;
    pass.worldNormalTex = view.worldNormalTex;
    pass.target = target;
    pass.resolution = res;
    pass.occlude = !selectThrough;
    pass.clear = false;
    pass.viewProj = viewProj;
    const GLint* loc = m_selectLoc;
    const GLint count = GLint(polygon.size());
    pass.setUniforms = [&] {
        m_gl->glUseProgram(m_selectProgram);
        m_gl->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffers[0]);
        m_gl->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, buffers[1]);
        if (loc[kSGridSize] >= 0)
            m_gl->glUniform1i(loc[kSGridSize], grid.size);
        if (loc[kSGridOrigin] >= 0)
            m_gl->glUniform2f(loc[kSGridOrigin], grid.origin[0], grid.origin[1]);
        if (loc[kSGridCell] >= 0)
            m_gl->glUniform2f(loc[kSGridCell], grid.cell[0], grid.cell[1]);
        if (loc[kSCellTableStart] >= 0)
            m_gl->glUniform1ui(loc[kSCellTableStart], grid.cellTableStart);
        if (loc[kSViewProj] >= 0)
            m_gl->glUniformMatrix4fv(loc[kSViewProj], 1, GL_FALSE, viewProj.constData());
        if (loc[kSInvSize] >= 0)
            m_gl->glUniform2f(loc[kSInvSize], 1.0f / float(res), 1.0f / float(res));
        if (loc[kSCount] >= 0)
            m_gl->glUniform1i(loc[kSCount], count);
        if (loc[kSPolyBounds] >= 0)
            m_gl->glUniform4fv(loc[kSPolyBounds], 1, bounds);
        if (loc[kSCamPos] >= 0)
            m_gl->glUniform3f(loc[kSCamPos], camPos.x(), camPos.y(), camPos.z());
        if (loc[kSSelectThrough] >= 0)
            m_gl->glUniform1i(loc[kSSelectThrough], selectThrough ? 1 : 0);
        if (loc[kSAaWidth] >= 0)
            m_gl->glUniform1f(loc[kSAaWidth], aaWidth);
        if (loc[kSSymEnabled] >= 0)
            m_gl->glUniform1i(loc[kSSymEnabled], symEnabled ? 1 : 0);
        // An axis outside 0 to 2 is pulled to the nearest, so 5 is sent as 2.
        if (loc[kSSymAxis] >= 0)
            m_gl->glUniform1i(loc[kSSymAxis], std::clamp(symAxis, 0, 2));
        if (loc[kSSymPlane] >= 0)
            m_gl->glUniform1f(loc[kSSymPlane], symPlane);
    };
    const bool ran = runUvProjectionPass(sources, pass);
    for (GLuint i = 0; i < 2; ++i)
        m_gl->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, i, GLuint(previousBindings[i]));
    m_gl->glDeleteBuffers(2, buffers);
    if (!ran || !fullcanvas::noErrors(m_gl))
        return {};

    TextureTransfer transfer(m_gl);
    transfer.initialize();
    const QImage grey = transfer.readTextureR8(target, res);
    if (grey.isNull())
        return {};
    std::vector<uint8_t> coverage(size_t(res) * size_t(res));
    // Copied row by row because QImage may pad its lines to 4 bytes: a width of 6 can take 8 bytes
    // in the image but takes 6 in the packed result.
    for (int y = 0; y < res; ++y)
        std::memcpy(coverage.data() + size_t(y) * size_t(res), grey.constScanLine(y), size_t(res));
    return coverage;
}

} // namespace tsln::render
