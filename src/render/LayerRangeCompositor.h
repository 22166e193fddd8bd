#pragma once

#include "model/Channel.h"
#include "render/CompositeRenderer.h"

#include <QtGui/qopengl.h>

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

class QOpenGLFunctions_4_5_Core;

namespace tsln {
class Project;
struct Layer;
struct TextureSet;
}

namespace tsln::render {

class ImageLibrary;
class LayerTextures;
class MaskRenderer;

// Composites a range of a layer list onto one target texture of one channel, bottom first: hidden
// layers are skipped with their subtree, isolated folders are blended from a pooled buffer of their
// own, fill layers take their constant, mesh-map or image source (pre-lit fills their generated
// buffer, on BaseColor only), paint layers their paint texture.
// Either the whole texture or one rectangle of it is rebuilt; a rectangle pass touches nothing
// outside it. A layer's colour effects replace its source before it is blended. Work whose texture is
// missing is skipped.
//
// GUI thread only, with the renderer's GL context current.
class LayerRangeCompositor
{
public:
    // What one texture set lends every pass of its composites.
    struct SetInputs
    {
        const Project* project = nullptr;
        const TextureSet* set = nullptr;
        int setIndex = -1;
        int resolution = 0;
        GLuint uvMask = 0; // 0: every texel is composited
        // Pre-lit diffuse buffer by layer id; a pre-lit fill layer without one contributes nothing.
        const std::unordered_map<unsigned, unsigned>* preLitBuffers = nullptr;
        bool reuseEffects = false; // existing effect results may be composited as they are
    };

    // Colour-effect results of one channel kept over the rectangles of a stroke composite (each layer's
    // effects run once per channel), with the work textures to give back once the channel is done.
    struct EffectResults
    {
        std::unordered_map<uint32_t, GLuint> byLayer; // 0: no result, the layer's source is used
        std::vector<unsigned> foldersToRelease;
        std::vector<unsigned> texturesToDelete;
    };

    struct Rect
    {
        int x = 0, y = 0, width = 0, height = 0;
    };

    static constexpr size_t kToEnd = size_t(-1);

    LayerRangeCompositor(QOpenGLFunctions_4_5_Core* gl, CompositeRenderer* composite, LayerTextures* textures,
                         MaskRenderer* masks, ImageLibrary* images);

    // Layers [from, to) of `layers` (to = kToEnd: the rest) over `target` for channel slot `channel`.
    // Without a rectangle the whole texture is rebuilt and each layer's effect work textures are given
    // back after its pass; with one only the rectangle is, and effect results come from and go to
    // `effects` (required then), which the caller releases after the channel. Nothing without a target.
    void composite(const SetInputs& in, const std::vector<Layer>& layers, size_t from, size_t to, int channel,
                   GLuint target, const Rect* rect, EffectResults* effects = nullptr);
    // Releases the folder buffers and deletes the textures gathered in `effects`, and forgets its results.
    void releaseEffects(int set, EffectResults& effects);

private:
    struct Source
    {
        GLuint texture = 0;
        int mode = CompositeRenderer::kSourcePaint;
        int channel = 0;
        CompositeRenderer::SourceXform xform;
    };

    void compositeLayer(const SetInputs& in, const Layer& layer, int channel, ChannelKind kind, GLuint target,
                        const Rect* rect, EffectResults* effects);
    void compositeFolder(const SetInputs& in, const Layer& folder, int channel, ChannelKind kind, GLuint target,
                         const Rect* rect, EffectResults* effects);
    // The layer's source after its colour effects: from `cached` when it holds the layer, else computed
    // (and kept there when given). 0 results fall back to `source`.
    GLuint withEffects(const SetInputs& in, const Layer& layer, int channel, GLuint source, bool srgb, bool scalar,
                       EffectResults& work, EffectResults* cached);
    // The layer's source on the channel; texture 0 when it contributes nothing there.
    Source layerSource(const SetInputs& in, const Layer& layer, int channel, ChannelKind kind);
    GLuint referencedTexture(const SetInputs& in, const Layer& layer, int channel, ChannelKind kind);
    void blend(const SetInputs& in, const Layer& layer, GLuint target, const Source& source, int blendMode,
               const Rect* rect);
    void clearToTransparent(GLuint texture, const Rect* rect);

    QOpenGLFunctions_4_5_Core* m_gl = nullptr;
    CompositeRenderer* m_composite = nullptr;
    LayerTextures* m_textures = nullptr;
    MaskRenderer* m_masks = nullptr;
    ImageLibrary* m_images = nullptr;
};

} // namespace tsln::render
