#pragma once

#include "model/MaskEntry.h"
#include "render/MeshRenderer.h"

#include <QtGui/qopengl.h>

#include <memory>

class QOpenGLFunctions_4_5_Core;

namespace tsln {
class Project;
struct Layer;
struct Mesh;
struct TextureSet;
} // namespace tsln

namespace tsln::render {

class GBufferBuilder;
class ImageLibrary;
class LayerTextures;
class MaskRenderer;
class SmoothGatherRenderer;
struct FrameState;

// Turns the mask stack of every masked layer into that layer's R8 mask texture, once per composite
// episode: the painted base (or black or white) with the visible entries applied in stack order
// through two ping-pong textures. Surface Blur and Sharpen results are cached per entry and reused
// while their key (everything below them, their radius, the set's mask change counter) holds.
// Holds no texture of its own. GUI thread, inside the renderer's frame, with the context current.
class MaskEvaluationCoordinator
{
public:
    // Largest side of one surface gather submission; the queue is flushed after each.
    static constexpr int kGatherTile = 512;

    MaskEvaluationCoordinator(QOpenGLFunctions_4_5_Core* gl, MaskRenderer* maskRenderer, LayerTextures* textures,
                              GBufferBuilder* gbuffers, SmoothGatherRenderer* gather, ImageLibrary* images);

    // Set by the renderer whenever its mesh changes; null without a mesh.
    void setMesh(std::shared_ptr<const Mesh> mesh) { m_mesh = std::move(mesh); }

    // Evaluates the masks of the sets the frame names (all when it names none). The frame inputs
    // are not read.
    void run(const MeshRenderer::FrameInputs& inputs, FrameState& frame, const Project* project);

    // Cached surface filter results are never reused while set; from TSLN_NO_FILTER_CACHE.
    bool filterCacheDisabled;

private:
    struct SetContext;

    void evaluateSet(int set, const TextureSet& textureSet, FrameState& frame, const Project* project);
    void evaluateLayer(SetContext& ctx, const Layer& layer);
    // Each returns false when the entry cannot run and must pass through.
    bool applyGenerator(SetContext& ctx, const Layer& layer, const MaskEntry& entry, GLuint cur, GLuint other);
    bool applyFilter(SetContext& ctx, const Layer& layer, size_t index, GLuint cur, GLuint other);
    bool applySurfaceFilter(SetContext& ctx, const Layer& layer, size_t index, float radiusPx, GLuint cur,
                            GLuint other);
    bool applyUvFilter(SetContext& ctx, const MaskEntry& entry, GLuint cur, GLuint other);
    GLuint resolveSampleTexture(const SetContext& ctx, const TextureRef& ref) const;
    GLuint bakeIfPresent(const SetContext& ctx, BakedMap map) const;
    void copy(GLuint source, GLuint target, int size);

    QOpenGLFunctions_4_5_Core* m_gl;
    MaskRenderer* m_maskRenderer;
    LayerTextures* m_textures;
    GBufferBuilder* m_gbuffers;
    SmoothGatherRenderer* m_gather;
    ImageLibrary* m_images;
    std::shared_ptr<const Mesh> m_mesh;
};

} // namespace tsln::render
