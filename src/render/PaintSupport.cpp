/*
 * Holds helpers shared by the paint passes: readiness checks, format choices, creation and
 * clearing of square textures, matrix layouts, splitting a dab into pieces, a diagnostic dump and
 * the lookup of brush tip textures. The functions keep no state between calls and work on what the
 * caller passes in. A texture name of 0 means none throughout, so a failed creation or lookup
 * comes back as 0 and callers have to test for it.
 */
#include "render/PaintSupport.h"

#include "mesh/Mesh.h"
#include "model/Project.h"
#include "render/AlphaLibrary.h"
#include "render/ImageLibrary.h"
#include "render/LayerTextures.h"
#include "render/PaintDispatchDumper.h"
#include "render/PixelStoreScope.h"

#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>
#include <limits>

#ifndef GL_SRGB8_ALPHA8
#define GL_SRGB8_ALPHA8 0x8C43
#endif

namespace tsln::render {

// Both the CPU arrays and the GL upload must exist: a mesh that is loaded but still has vertex
// array 0 is not ready.
bool PaintServices::meshReady() const
{
    return mesh && !mesh->vertices.empty() && !mesh->indices.empty() && meshes && meshes->meshVertexArray() != 0 &&
           meshes->indexCount() > 0;
}

bool PaintServices::storeSynced() const
{
    return textures && textures->holdsChannelTextures();
}

SmoothBlurInputs smoothBlurInputs(const PaintServices& services, int set, const GBufferView& view,
                                  const GBufferBuilder::SmoothAux& aux, GLuint source, bool scalar, GLuint target,
                                  GLuint scratch, int radius)
{
    SmoothBlurInputs in;
    in.gl = services.gl;
    in.masks = services.masks;
    in.dilation = services.dilation;
    in.source = source;
    in.scalarSource = scalar;
    in.uvMask = view.uvMaskTex;
    in.target = target;
    in.scratch = scratch;
    in.resolution = view.resolution;
    in.radius = radius;
    in.seamSource = aux.seamSourceTex;
    in.gather = services.gather;
    in.worldPosTex = view.worldPosTex;
    in.worldNormalTex = view.worldNormalTex;
    in.localTexelWidthTex = aux.localWidthTex;
    in.grid = aux.grid;
    // The callback is optional; without it the blur inputs carry a null gutter map.
    in.gutterMap = services.gutterMap ? services.gutterMap(set, view) : nullptr;
    return in;
}

// The query leaves `format` at 0 when it is skipped or fails, and GL_RGBA8 is then reported, so
// this result does not prove that the texture exists.
GLenum textureInternalFormat(QOpenGLFunctions_4_5_Core* gl, GLuint texture)
{
    GLint format = 0;
    if (gl && texture != 0)
        gl->glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    return format == 0 ? GL_RGBA8 : GLenum(format);
}

// Listed formats are kept as they are; any other, such as GL_RGB10_A2, becomes GL_RGBA8, so the
// snapshot's format can differ from its source's.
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

// Narrower than snapshotFormatFor: GL_RGBA16F and GL_R32F, for example, can be snapshotted but are
// refused here.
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
    // Immutable storage with a single level: another size or format needs a new texture, and the
    // texels are undefined until something writes them.
    gl->glTextureStorage2D(texture, 1, format, n, n);
    gl->glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, GLint(filter));
    gl->glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, GLint(filter));
    gl->glTextureParameteri(texture, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTextureParameteri(texture, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

GLuint createMaskTexture(QOpenGLFunctions_4_5_Core* gl, const std::vector<uint8_t>& bytes, int n, GLenum filter)
{
    // The product is taken in 64 bits: at n = 65536 it is 4294967296, which 32 bits would wrap to
    // 0 and so match an empty vector.
    if (!gl || n < 1 || uint64_t(bytes.size()) != uint64_t(n) * uint64_t(n))
        return 0;
    const GLuint texture = createTexture2D(gl, GL_R8, n, filter);
    if (texture != 0) {
        // The rows of `bytes` have no padding. With GL's default alignment of 4, a mask of n = 5
        // would be read 8 bytes per row, shearing the image and running past the vector's end.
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
    // GL_RGBA with GL_FLOAT suits normalised and float colour formats; an integer or depth texture
    // would raise a GL error and stay unchanged.
    gl->glClearTexImage(texture, 0, GL_RGBA, GL_FLOAT, zero);
    // Shader image writes issued earlier are made visible to the uploads, fetches, image accesses
    // and framebuffer use that follow.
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
    // constData() is already column-major, so a straight copy is enough; the x translation lands
    // at index 12.
    std::copy(m.constData(), m.constData() + 16, out.begin());
    return out;
}

// Transposes: row 0, column 3 moves from r[3] to out[12].
std::array<float, 16> columnMajorFromRowMajor(const std::array<float, 16>& r)
{
    std::array<float, 16> out{};
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            out[size_t(col * 4 + row)] = r[size_t(row * 4 + col)];
    return out;
}

DabPieceList piecesOfDab(PaintRenderer& paint, const PaintRenderer::PaintInputs& in, int32_t side,
                         std::vector<TexelRect>& scratch)
{
    // When the reach is not bounded, a null pointer is passed on and `list.reach` stays empty.
    // Otherwise the rectangles are copied into the list, so the caller can reuse `scratch` for the
    // next dab.
    const std::vector<TexelRect>* reach = paint.reachedRects(in, scratch) ? &scratch : nullptr;
    DabPieceList list;
    list.rects = dabPieces(reach, in.size, side);
    list.weights = pieceWeights(list.rects, reach);
    if (reach)
        list.reach = *reach;
    return list;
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
    // Only a checksum of the matrix is dumped: enough to tell that two batches had different
    // cameras, not to recover either.
    ubo.viewProj_crc = diag::crc32(in.viewProj.data(), sizeof(float) * 16);
    std::copy(in.cameraPos.begin(), in.cameraPos.end(), ubo.cameraPos);
    ubo.targetTextureSize = in.size;
    // A negative count would turn into a huge size_t, hence the clamp; with no dabs, `in.dabs` is
    // not read and may be null.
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
        // "alpha/" and "image/" are six characters each, so a tip this short has nothing after its
        // prefix.
        if (tip.size() <= 6)
            return 0;
        if (tip.starts_with("alpha/"))
            return alphas->resolve(tip);
    }
    if (!images || !project || tip.size() < 7 || !tip.starts_with("image/"))
        return 0;
    uint64_t id = 0;
    bool digits = false;
    // Reads the leading digits only, so "image/12.png" gives 12 while "image/x12" gives no id and
    // returns 0.
    for (char c : tip.substr(6)) {
        if (c < '0' || c > '9')
            break;
        digits = true;
        id = id * 10 + uint64_t(c - '0');
        // Checked after each digit, so the 64-bit value cannot overflow, and 4294967296 is
        // rejected rather than narrowed to 0 in the comparison below.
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

} // namespace tsln::render
