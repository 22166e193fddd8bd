#include "render/PaintSupport.h"

#include "mesh/Mesh.h"
#include "model/Project.h"
#include "render/AlphaLibrary.h"
#include "render/DilationRenderer.h"
#include "render/ImageLibrary.h"
#include "render/LayerTextures.h"
#include "render/MaskRenderer.h"
#include "render/PaintDispatchDumper.h"
#include "render/PixelStoreScope.h"
#include "render/SmoothGatherRenderer.h"

#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>
#include <limits>

#ifndef GL_SRGB8_ALPHA8
#define GL_SRGB8_ALPHA8 0x8C43
#endif

namespace tsln::render {

namespace {

constexpr GLbitfield kUpdateBarrier = GL_TEXTURE_UPDATE_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT;
constexpr GLbitfield kFetchBarrier = GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT;
constexpr int kGatherTile = 512;

void copyWhole(QOpenGLFunctions_4_5_Core* gl, GLuint from, GLuint to, int n)
{
    gl->glCopyImageSubData(from, GL_TEXTURE_2D, 0, 0, 0, 0, to, GL_TEXTURE_2D, 0, 0, 0, 0, n, n, 1);
}

// A view of a scalar source that reads as (value, value, value, coverage): two-channel textures
// keep their coverage in green, single-channel ones have none. 0 when the source is not immutable.
GLuint greyView(QOpenGLFunctions_4_5_Core* gl, GLuint source, GLenum format)
{
    GLint immutable = 0;
    gl->glGetTextureParameteriv(source, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
    if (!immutable)
        return 0;
    GLuint view = 0;
    gl->glGenTextures(1, &view);
    if (view == 0)
        return 0;
    gl->glTextureView(view, GL_TEXTURE_2D, source, format, 0, 1, 0, 1);
    const bool twoChannel = format == GL_RG8 || format == GL_RG16 || format == GL_RG16F || format == GL_RG32F;
    const GLint swizzle[4] = {GL_RED, GL_RED, GL_RED, twoChannel ? GL_GREEN : GL_ONE};
    gl->glTextureParameteriv(view, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    gl->glTextureParameteri(view, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl->glTextureParameteri(view, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return view;
}

void separableBlur(QOpenGLFunctions_4_5_Core* gl, MaskRenderer* masks, DilationRenderer* dilation, GLuint uvMask,
                   GLuint target, GLuint scratch, int t, int radius, GLuint seamSource)
{
    gl->glMemoryBarrier(kFetchBarrier);
    MaskRenderer::FilterInputs in;
    in.textureSize = t;
    in.opacity = 1.0f;
    if (seamSource != 0) {
        dilation->dispatchGutterSeamFill(target, seamSource, t);
    } else if (uvMask != 0) {
        in.uvCoverage = uvMask;
        in.flags = MaskRenderer::MASK_FILTER_FLAG_ISLAND_CLAMP;
    }
    in.params[0] = float(radius) / 3.0f;
    in.params[1] = float(radius);
    // Rows into the scratch, then columns back into the target.
    struct Axis
    {
        float x, y;
        GLuint from, to;
        GLbitfield barrier;
    };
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

} // namespace

bool PaintServices::meshReady() const
{
    return mesh && !mesh->vertices.empty() && !mesh->indices.empty() && meshes && meshes->meshVertexArray() != 0 &&
           meshes->indexCount() > 0;
}

bool PaintServices::storeSynced() const
{
    return textures && textures->holdsChannelTextures();
}

GLenum textureInternalFormat(QOpenGLFunctions_4_5_Core* gl, GLuint texture)
{
    GLint format = 0;
    if (gl && texture != 0)
        gl->glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    return format == 0 ? GL_RGBA8 : GLenum(format);
}

GLenum snapshotFormatFor(GLenum f)
{
    switch (f) {
    case GL_R8:
    case GL_R16:
    case GL_RG8:
    case GL_RG16:
    case GL_R16F:
    case GL_R32F:
    case GL_RG16F:
    case GL_RG32F:
    case GL_RGBA8:
    case GL_SRGB8_ALPHA8:
    case GL_RGBA16:
    case GL_RGBA16F:
    case GL_RGBA32F:
        return f;
    default:
        return GL_RGBA8;
    }
}

bool smoothBlurScalar(GLenum f)
{
    return f == GL_R8 || f == GL_RG8 || f == GL_RG16 || f == GL_RG16F || f == GL_RG32F;
}

bool smoothBlurSupported(GLenum f)
{
    return f == GL_RGBA8 || smoothBlurScalar(f);
}

GLuint createTexture2D(QOpenGLFunctions_4_5_Core* gl, GLenum format, int n, GLenum filter)
{
    if (!gl || n < 1)
        return 0;
    GLuint texture = 0;
    gl->glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    if (texture == 0)
        return 0;
    gl->glTextureStorage2D(texture, 1, format, n, n);
    gl->glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, GLint(filter));
    gl->glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, GLint(filter));
    gl->glTextureParameteri(texture, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTextureParameteri(texture, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

GLuint createSnapshotTexture(QOpenGLFunctions_4_5_Core* gl, GLuint source, GLenum format, int n)
{
    if (!gl || source == 0 || n < 1)
        return 0;
    const GLuint texture = createTexture2D(gl, format, n, GL_LINEAR);
    if (texture != 0)
        copyWhole(gl, source, texture, n);
    return texture;
}

GLuint createMaskTexture(QOpenGLFunctions_4_5_Core* gl, const std::vector<uint8_t>& bytes, int n, GLenum filter)
{
    if (!gl || n < 1 || uint64_t(bytes.size()) != uint64_t(n) * uint64_t(n))
        return 0;
    const GLuint texture = createTexture2D(gl, GL_R8, n, filter);
    if (texture != 0) {
        PixelStoreScope store(gl, PixelStoreScope::Direction::Unpack, 1);
        gl->glTextureSubImage2D(texture, 0, 0, 0, n, n, GL_RED, GL_UNSIGNED_BYTE, bytes.data());
    }
    return texture;
}

void clearToZero(QOpenGLFunctions_4_5_Core* gl, GLuint texture)
{
    if (!gl || texture == 0)
        return;
    const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    gl->glClearTexImage(texture, 0, GL_RGBA, GL_FLOAT, zero);
    gl->glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT |
                        GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_FRAMEBUFFER_BARRIER_BIT);
}

GLuint frameFramebuffer(const MeshRenderer::FrameInputs& frame)
{
    return frame.targetFramebuffer != 0 ? frame.targetFramebuffer : frame.defaultFramebuffer;
}

std::array<float, 16> columnMajor(const QMatrix4x4& m)
{
    std::array<float, 16> out{};
    std::copy(m.constData(), m.constData() + 16, out.begin());
    return out;
}

std::array<float, 16> columnMajorFromRowMajor(const std::array<float, 16>& r)
{
    std::array<float, 16> out{};
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            out[size_t(col * 4 + row)] = r[size_t(row * 4 + col)];
    return out;
}

void dumpPaintBatch(const char* tag, uint32_t strokeId, uint32_t layerId, int channel, bool toMask,
                    const PaintRenderer::PaintInputs& in)
{
    if (!diag::dumpEnabled())
        return;
    diag::DumpUbo ubo;
    std::copy(in.color.begin(), in.color.end(), ubo.color);
    ubo.hardness = in.hardness;
    ubo.doMasking = in.doMasking ? 1 : 0;
    ubo.falloff = in.falloffPreset;
    ubo.backFaceCull = in.backfaceCull ? 1 : 0;
    ubo.depthOcclusion = in.depthOcclusion ? 1 : 0;
    ubo.viewProj_crc = diag::crc32(in.viewProj.data(), sizeof(float) * 16);
    std::copy(in.cameraPos.begin(), in.cameraPos.end(), ubo.cameraPos);
    ubo.targetTextureSize = in.size;
    std::vector<diag::DumpDab> dabs(size_t(std::max(in.dabCount, 0)));
    for (size_t i = 0; i < dabs.size(); ++i) {
        const DabInstance& d = in.dabs[i];
        std::copy(d.prevWorldPos, d.prevWorldPos + 3, dabs[i].prev);
        std::copy(d.currWorldPos, d.currWorldPos + 3, dabs[i].curr);
        dabs[i].r3d = d.radius3D;
        dabs[i].op = d.opacity;
    }
    diag::dumpDispatch(tag, strokeId, layerId, channel, toMask, dabs.size(), ubo, dabs.data(), dabs.size());
}

GLuint resolveStampTexture(std::string_view tip, AlphaLibrary* alphas, ImageLibrary* images, const Project* project)
{
    if (alphas) {
        if (tip.size() <= 6)
            return 0;
        if (tip.starts_with("alpha/"))
            return alphas->resolve(tip);
    }
    if (!images || !project || tip.size() < 7 || !tip.starts_with("image/"))
        return 0;
    uint64_t id = 0;
    bool digits = false;
    for (char c : tip.substr(6)) {
        if (c < '0' || c > '9')
            break;
        digits = true;
        id = id * 10 + uint64_t(c - '0');
        if (id > std::numeric_limits<uint32_t>::max())
            return 0;
    }
    if (!digits || id == 0)
        return 0;
    const auto it = std::find_if(project->importedImages.begin(), project->importedImages.end(),
                                 [&](const ImageAsset& a) { return a.id == uint32_t(id); });
    if (it == project->importedImages.end())
        return 0;
    return images->resolve(*it, ImageLibrary::DecodeRecipe{});
}

void produceSmoothBlur(QOpenGLFunctions_4_5_Core* gl, MaskRenderer* masks, DilationRenderer* dilation, GLuint source,
                       GLuint uvMask, GLuint target, GLuint scratch, int t, int radius, bool scalarSource,
                       GLuint seamSource, SmoothGatherRenderer* gather, GLuint worldPosTex, GLuint worldNormalTex,
                       const GBufferBuilder::SurfaceGridGpu* grid, GLuint localTexelWidthTex,
                       const SmoothRegion& region, bool seed)
{
    if (!gl || !masks || !dilation || source == 0 || target == 0 || scratch == 0 || t < 1)
        return;
    const int r = std::clamp(radius, 1, 64);

    const bool whole = region.width <= 0 || region.height <= 0;
    int x0 = 0, y0 = 0, w = t, h = t;
    if (!whole) {
        x0 = std::clamp(region.x, 0, t);
        y0 = std::clamp(region.y, 0, t);
        w = std::min(region.width, t - x0);
        h = std::min(region.height, t - y0);
        if (w <= 0 || h <= 0)
            return;
    }

    if (seed) {
        if (scalarSource) {
            const GLuint view = greyView(gl, source, textureInternalFormat(gl, source));
            masks->seedRgba8FromScalar(view != 0 ? view : source, target, t);
            if (view != 0)
                gl->glDeleteTextures(1, &view);
        } else {
            copyWhole(gl, source, target, t);
        }
        gl->glMemoryBarrier(kUpdateBarrier);
    }

    const bool surface = gather && gather->isInitialized() && grid && grid->cellSize > 0.0f && worldPosTex != 0 &&
                         worldNormalTex != 0;
    if (surface && uvMask != 0 && localTexelWidthTex != 0) {
        if (seed) {
            copyWhole(gl, target, scratch, t);
            gl->glMemoryBarrier(kUpdateBarrier);
        }
        for (int ty = y0; ty < y0 + h; ty += kGatherTile)
            for (int tx = x0; tx < x0 + w; tx += kGatherTile) {
                const int tw = std::min(kGatherTile, x0 + w - tx);
                const int th = std::min(kGatherTile, y0 + h - ty);
                gather->dispatch(scratch, target, worldPosTex, worldNormalTex, uvMask, localTexelWidthTex, *grid,
                                 float(r), SmoothGatherRenderer::kSigmaRatio, t, tx, ty, tw, th);
                gl->glFlush();
            }
        if (whole)
            dilation->dispatchJFA(target, uvMask, t, DilationRenderer::JfaResolveFormat::Rgba8);
        else
            dilation->dispatchJFARect(target, uvMask, t, x0, y0, w, h, DilationRenderer::JfaResolveFormat::Rgba8);
        gl->glMemoryBarrier(kFetchBarrier);
        return;
    }
    // Every other case: fill the gutters from the islands first, so the blur never reaches into emptiness.
    if (uvMask != 0)
        dilation->dispatchJFA(target, uvMask, t, DilationRenderer::JfaResolveFormat::Rgba8);
    separableBlur(gl, masks, dilation, uvMask, target, scratch, t, r, seamSource);
}

} // namespace tsln::render
