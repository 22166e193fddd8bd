#pragma once

#include "render/DilationRenderer.h"
#include "render/GBufferBuilder.h"
#include "render/MeshRenderer.h"
#include "render/PaintBatching.h"
#include "render/PaintRenderer.h"
#include "render/SmoothBlur.h"

#include <QtGui/qopengl.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <optional>
#include <vector>

class QOpenGLFunctions_4_5_Core;

namespace tsln {
class Project;
struct Mesh;
}

namespace tsln::render {

class AlphaLibrary;
class ImageLibrary;
class LayerTextures;
class MaskRenderer;
class SmoothGatherRenderer;

// The renderers, stores and libraries that live painting and replay drive, none owned; set by the
// renderer, the mesh following its paint mesh.
struct PaintServices
{
    QOpenGLFunctions_4_5_Core* gl = nullptr;
    PaintRenderer* paint = nullptr;
    LayerTextures* textures = nullptr;
    MeshRenderer* meshes = nullptr; // the paint mesh's vertex array and index count
    AlphaLibrary* alphas = nullptr;
    ImageLibrary* images = nullptr;
    GBufferBuilder* gbuffers = nullptr;
    MaskRenderer* masks = nullptr;
    DilationRenderer* dilation = nullptr;
    SmoothGatherRenderer* gather = nullptr;
    // Which triangles and texels a dab of the paint mesh can reach; null draws the whole mesh for
    // every dab (the renderer always sets it; tests compare the two).
    const PaintReach* reach = nullptr;
    // The gutter map of a set for its G-buffer, built when missing (the composites' own); null when
    // there is none, and unset in tests that fill gutters by a flood.
    std::function<const DilationRenderer::GutterMap*(int set, const GBufferView& view)> gutterMap;
    std::shared_ptr<const Mesh> mesh; // null until a mesh is loaded

    // A paint mesh with vertices and indices, drawable through the mesh renderer.
    bool meshReady() const;
    // The texture store holds at least one channel composite (it has been synchronised).
    bool storeSynced() const;
};

// The inputs of a stroke's smoothing source on set `set` from the services, the set's G-buffer and
// its smoothing inputs: `source` (the pre-stroke texture, `scalar` when single-valued) made into
// `target` through `scratch`, both RGBA8 of the view's size.
SmoothBlurInputs smoothBlurInputs(const PaintServices& services, int set, const GBufferView& view,
                                  const GBufferBuilder::SmoothAux& aux, GLuint source, bool scalar, GLuint target,
                                  GLuint scratch, int radius);

// Level-0 internal format of a texture; RGBA8 when the query yields nothing.
GLenum textureInternalFormat(QOpenGLFunctions_4_5_Core* gl, GLuint texture);
// The format a pre-stroke snapshot of a target keeps: the target's own for the paint formats the
// shader reads back (sRGB colour included), else RGBA8.
GLenum snapshotFormatFor(GLenum targetFormat);
// Formats the pre-blurred smoothing source is made from: RGBA8 colour, or R8 and two-channel scalars.
bool smoothBlurSupported(GLenum format);
bool smoothBlurScalar(GLenum format);

// An immutable one-level n x n texture of `format`, clamped to edge, `filter` for min and mag. 0 on
// failure.
GLuint createTexture2D(QOpenGLFunctions_4_5_Core* gl, GLenum format, int n, GLenum filter);
// An R8 texture n x n holding `bytes` (n x n, row 0 first); `filter` is its min and mag filter.
// The unpack state is put back as it was. 0 when the byte count is not n x n or creation fails.
GLuint createMaskTexture(QOpenGLFunctions_4_5_Core* gl, const std::vector<uint8_t>& bytes, int n, GLenum filter);
// Clears every texel of a texture's level 0 to zero and makes the clear visible to later passes.
void clearToZero(QOpenGLFunctions_4_5_Core* gl, GLuint texture);

// The frame's framebuffer: its target framebuffer when set, else the default one.
GLuint frameFramebuffer(const MeshRenderer::FrameInputs& frame);
// Column-major copies, as the paint program's block holds matrices.
std::array<float, 16> columnMajor(const QMatrix4x4& m);
std::array<float, 16> columnMajorFromRowMajor(const std::array<float, 16>& rowMajor);

// The dab the paint program reads for a queued operation or a stored record (both name their
// fields alike); the rotation goes from degrees to radians.
template <typename Dab>
DabInstance makeDabInstance(const Dab& d)
{
    DabInstance out;
    const auto& prev = d.hasPrevWorldPos ? d.prevWorldPos : d.worldPos;
    for (int i = 0; i < 3; ++i) {
        out.prevWorldPos[i] = prev[size_t(i)];
        out.currWorldPos[i] = d.worldPos[size_t(i)];
    }
    out.radius3D = d.radius3D;
    out.opacity = d.opacity;
    out.uv[0] = d.uv[0];
    out.uv[1] = d.uv[1];
    out.radiusUV = d.radiusUV;
    out.radiusPx = d.radiusPx;
    out.rotation = d.rotation * 0.017453292f;
    out.dragDirX = d.dragDirX;
    out.dragDirY = d.dragDirY;
    out.smudgeStrength = d.smudgeStrength;
    return out;
}

// The settings of a batch that live painting and replay take alike from its first operation or
// record (both name their fields alike), with the paint mesh of `services` at resolution r.
template <typename Dab>
PaintRenderer::PaintInputs batchInputs(const PaintServices& services, GLuint target, int r, int set, const Dab& f)
{
    PaintRenderer::PaintInputs in;
    in.targetTex = target;
    in.size = r;
    in.vao = services.meshes->meshVertexArray();
    in.indexCount = services.meshes->indexCount();
    in.mesh = services.mesh.get();
    in.setIndex = set;
    in.reach = services.reach;
    in.color = f.color;
    in.hardness = f.hardness;
    in.falloffPreset = f.falloff;
    in.erase = f.erase;
    in.smooth = f.smooth;
    in.smudge = f.smudge;
    in.smudgeCarry = f.smudgeCarry ? 1 : 0;
    in.smudgeMixMode = f.smudgeMixMode;
    in.smoothRadius = smoothRadiusFor(f.smoothRadius, f.smoothRadiusRel, r);
    return in;
}

// The pieces of the one dab of `in` (dabPieces, by what the paint reach says it can reach) and
// what each costs (pieceWeights); `scratch` holds the reach's rectangles.
struct DabPieceList
{
    std::vector<TexelRect> rects;
    std::vector<int64_t> weights;
    std::optional<std::vector<TexelRect>> reach; // what the dab can write; none when unbounded
};
DabPieceList piecesOfDab(PaintRenderer& paint, const PaintRenderer::PaintInputs& in, int32_t side,
                         std::vector<TexelRect>& scratch);

// One dispatch block of the paint-dispatch log for a batch about to be painted ("LIVE" or
// "REPLAY"): the uniform summary and the dabs as sent. Nothing when the log is off.
void dumpPaintBatch(const char* tag, uint32_t strokeId, uint32_t layerId, int channel, bool toMask,
                    const PaintRenderer::PaintInputs& in);

// The texture of a brush tip reference: "alpha/..." through the alpha library, "image/<id>" an
// imported image of the project; 0 for anything else or when it cannot be had.
GLuint resolveStampTexture(std::string_view tip, AlphaLibrary* alphas, ImageLibrary* images, const Project* project);

} // namespace tsln::render
