/*
 * Blends a run of layers into one channel's target texture, each layer over what the earlier ones
 * left there. Every layer passes through one per-layer step: a folder recurses into its children,
 * while any other layer has its source texture looked up, optionally replaced by an effect result,
 * and then blended with its mask and opacity. Folder buffers are borrowed from the set's pool and
 * effect textures are temporary, so both are given back only after the blend that reads them.
 * During rectangle passes effect results outlive the layer in a cache that the caller owns and
 * releases.
 */
#include "render/LayerRangeCompositor.h"

#include "model/ImageAsset.h"
#include "model/Layer.h"
#include "model/Project.h"
#include "model/TextureSet.h"
#include "render/CompositeRules.h"
#include "render/ImageLibrary.h"
#include "render/LayerColorEffects.h"
#include "render/LayerTextures.h"

#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>

namespace tsln::render {

namespace {

constexpr float kTransparent[4] = {0.0f, 0.0f, 0.0f, 0.0f};

} // namespace

// The pointers are borrowed and the class deletes none of them, so they must outlive it.
LayerRangeCompositor::LayerRangeCompositor(QOpenGLFunctions_4_5_Core* gl, CompositeRenderer* composite,
                                           LayerTextures* textures, MaskRenderer* masks, ImageLibrary* images)
    : m_gl(gl), m_composite(composite), m_textures(textures), m_masks(masks), m_images(images)
{
}

void LayerRangeCompositor::composite(const SetInputs& in, const std::vector<Layer>& layers, size_t from, size_t to,
                                     int channel, GLuint target, const Rect* rect, EffectResults* effects)
{
    // The sign of `channel` is tested before the cast, since a negative value would turn into a
    // huge index. The private helpers index the channel list without a check of their own and rely
    // on this guard.
    if (target == 0 || !in.set || !m_composite || !m_textures || channel < 0
        || size_t(channel) >= in.set->channels.size())
        return;
    const ChannelKind kind = in.set->channels[size_t(channel)].kind;
    // Clamping makes kToEnd work and keeps `to` within the list: with 5 layers, from = 2 and to =
    // kToEnd visit 2, 3 and 4. A `from` at or past the end visits nothing.
    const size_t end = std::min(to, layers.size());
    // The cache is handed on only with a rectangle. A whole-texture pass gets null instead, which
    // makes each layer run its effects afresh and clean up after itself.
    for (size_t i = from; i < end; ++i)
        compositeLayer(in, layers[i], channel, kind, target, rect, rect ? effects : nullptr);
}

void LayerRangeCompositor::releaseEffects(int set, EffectResults& effects)
{
    for (unsigned buffer : effects.foldersToRelease)
        m_textures->releaseFolderBuf(set, buffer);
    for (unsigned texture : effects.texturesToDelete)
        if (m_gl && texture != 0)
            m_gl->glDeleteTextures(1, &texture);
    // Resetting the lists means that a second call on the same object releases nothing twice, and
    // that no later lookup can return a deleted texture.
    effects = EffectResults{};
}

void LayerRangeCompositor::compositeLayer(const SetInputs& in, const Layer& layer, int channel, ChannelKind kind,
                                          GLuint target, const Rect* rect, EffectResults* effects)
{
    if (!layer.visible)
        return;
    if (layer.isFolder()) {
        compositeFolder(in, layer, channel, kind, target, rect, effects);
        return;
    }
    Source source = layerSource(in, layer, channel, kind);
    const Channel& ch = in.set->channels[size_t(channel)];
    const bool preLit = layer.kind == LayerKind::Fill && layer.prelit.has_value();
    const bool runEffects = layer.effects.has_value() && channelAllowsEffects(ch);
    // A content fill paints the channel even where the layer has nothing of its own; a pre-lit fill
    // needs its buffer all the same.
    const bool fillsWithoutSource = !preLit && runEffects && effectsFillChannel(*layer.effects, channel);
    // Texture 0 may go on from here only when the effect stack can produce content by itself;
    // otherwise there is nothing to blend.
    if (source.texture == 0 && !fillsWithoutSource)
        return;
    // Collects the temporaries of this layer alone. It stays empty when a cache is given, because
    // withEffects then gathers into the cache, and the release at the end of this method has
    // nothing to do.
    EffectResults work;
    // layerSource returns constants, mesh maps and images in the same field, so comparing with the
    // constant's texture is how a flat fill is recognised here.
    if (runEffects && source.texture != 0 && source.texture == m_textures->fillConstantTex(in.setIndex, layer.id, channel))
        source.texture = m_textures->paintTex(in.setIndex, layer.id, channel); // effects read texel for texel
    if (runEffects) {
        // A pre-lit buffer is excluded from both flags, so the channel's own format and kind do
        // not decide how it is read.
        const bool srgb = !preLit && channelGlInternalFormat(ch.format) == gl::kSrgb8Alpha8;
        const bool scalar = !preLit && channelIsScalar(kind);
        source.texture = withEffects(in, layer, channel, source.texture, srgb, scalar, work, effects);
    }
    // The check is repeated because a content fill that began with texture 0 may still have
    // produced no result.
    if (source.texture != 0)
        blend(in, layer, target, source, passBlendMode(layer.blendMode, kind), rect);
    // This has to follow the blend, which reads the effect result; released earlier, a pooled
    // buffer could be handed out again first.
    releaseEffects(in.setIndex, work);
}

GLuint LayerRangeCompositor::withEffects(const SetInputs& in, const Layer& layer, int channel, GLuint source,
                                         bool srgb, bool scalar, EffectResults& work, EffectResults* cached)
{
    // A stored 0 counts as a hit: the effects already ran and gave nothing, so they are not run
    // again for the next rectangle. The key is the layer id alone, so one cache must serve a
    // single channel of a single set.
    if (cached) {
        if (const auto it = cached->byLayer.find(layer.id); it != cached->byLayer.end())
            return it->second != 0 ? it->second : source;
    }
    EffectResults& gather = cached ? *cached : work;
    // Once per channel in a stroke composite: nothing may be reused there, the stroke changes the source.
    const bool reuse = cached ? false : in.reuseEffects;
    const ChannelKind kind = in.set->channels[size_t(channel)].kind;
    const GLuint result = runLayerColorEffects(m_gl, m_masks, m_textures, in.setIndex, layer.id, reuse, *layer.effects,
                                               source, in.resolution, srgb, scalar, int(kind), *in.set, channel,
                                               m_images, in.project, in.uvMask, gather.foldersToRelease,
                                               gather.texturesToDelete);
    // The raw result is stored, 0 included, and the fallback to `source` is applied on each
    // return.
    if (cached)
        cached->byLayer[layer.id] = result;
    return result != 0 ? result : source;
}

// Blends an isolated folder in two stages, children into a borrowed buffer and then that buffer
// into the target. Nested isolated folders each hold a buffer until their own blend is done, so
// two levels need two at once.
void LayerRangeCompositor::compositeFolder(const SetInputs& in, const Layer& folder, int channel, ChannelKind kind,
                                           GLuint target, const Rect* rect, EffectResults* effects)
{
    const GLuint buffer = folderIsIsolated(folder) ? m_textures->acquireFolderBuf(in.setIndex) : 0;
    // The folder gets no blend of its own on this path, so its opacity, mask and blend mode are
    // not applied.
    if (buffer == 0) {
        // Passed through, or no buffer to isolate it in: the children land on the target itself.
        for (const Layer& child : folder.children)
            compositeLayer(in, child, channel, kind, target, rect, effects);
        return;
    }
    // A pooled buffer may still hold an earlier folder's texels. Clearing just the rectangle is
    // enough, because the children and the final blend stay inside the same rectangle.
    clearToTransparent(buffer, rect);
    for (const Layer& child : folder.children)
        compositeLayer(in, child, channel, kind, buffer, rect, effects);
    Source source;
    source.texture = buffer;
    blend(in, folder, target, source, folderBlendMode(folder, kind), rect);
    m_textures->releaseFolderBuf(in.setIndex, buffer);
}

LayerRangeCompositor::Source LayerRangeCompositor::layerSource(const SetInputs& in, const Layer& layer, int channel,
                                                               ChannelKind kind)
{
    Source source;
    if (layer.kind == LayerKind::Fill && layer.prelit) {
        // The empty source returned here has texture 0, which compositeLayer takes as nothing to
        // draw.
        if (kind != ChannelKind::BaseColor || !in.preLitBuffers)
            return source;
        const auto it = in.preLitBuffers->find(layer.id);
        if (it != in.preLitBuffers->end())
            source.texture = it->second;
        return source;
    }
    if (layer.kind == LayerKind::Fill) {
        // A layer made before the channel existed has no state for it: its own constant, enabled.
        const bool hasState = size_t(channel) < layer.channelStates.size();
        // With 3 stored states, channel 3 has none and falls through to the constant, while a
        // stored but disabled channel ends here with texture 0.
        if (hasState && !layer.channelStates[size_t(channel)].enabled)
            return source;
        if (hasState && layer.channelStates[size_t(channel)].source == ChannelLayerState::Texture) {
            const TextureRef& ref = layer.channelStates[size_t(channel)].texture;
            source.texture = referencedTexture(in, layer, channel, kind);
            const TextureSourceMode mode = textureSourceMode(ref.channel);
            source.mode = mode.mode;
            source.channel = mode.channel;
            // Only referenced textures get the layer's sampling transform; paint and constants
            // keep the default one.
            source.xform = sourceXformFor(layer.sample);
            return source;
        }
    }
    // Paint layers: the layer's own texture, texel for texel; constant fills: their one texel.
    source.texture = m_textures->paintSourceTex(in.setIndex, layer.id, channel);
    return source;
}

// Reads the channel's state without a bounds check, so it may be called only once layerSource has
// found that the slot exists and is set to Texture. Returns 0 when the reference cannot be
// resolved.
GLuint LayerRangeCompositor::referencedTexture(const SetInputs& in, const Layer& layer, int channel, ChannelKind kind)
{
    const TextureRef& ref = layer.channelStates[size_t(channel)].texture;
    if (ref.kind == TextureRef::Kind::Bake) {
        // The map's enum value doubles as its index into the status list. Any status other than
        // NotBaked lets the texture be used.
        const size_t map = size_t(ref.bake);
        if (map >= in.set->status.size() || in.set->status[map] == BakedMapStatus::NotBaked)
            return 0;
        return m_textures->bakeTex(in.setIndex, ref.bake);
    }
    if (ref.kind != TextureRef::Kind::Image || ref.imageAssetId == 0 || !in.project || !m_images)
        return 0;
    const auto& images = in.project->importedImages;
    const auto it = std::find_if(images.begin(), images.end(),
                                 [&](const ImageAsset& asset) { return asset.id == ref.imageAssetId; });
    if (it == images.end())
        return 0;
    return m_images->resolve(*it, decodeRecipeFor(ref, kind));
}

void LayerRangeCompositor::blend(const SetInputs& in, const Layer& layer, GLuint target, const Source& source,
                                 int blendMode, const Rect* rect)
{
    // The mask flag passed below follows the texture and not `layer.mask`, so a layer whose mask
    // has no texture is blended as unmasked.
    const GLuint mask = layer.mask ? m_textures->maskTex(in.setIndex, layer.id) : 0;
    if (rect)
        m_composite->dispatchSubRect(target, source.texture, mask, in.uvMask, layer.opacity, mask != 0, rect->x,
                                     rect->y, rect->width, rect->height, blendMode, source.mode, source.channel,
                                     source.xform);
    else
        m_composite->dispatch(target, source.texture, mask, in.uvMask, layer.opacity, mask != 0, in.resolution,
                              blendMode, source.mode, source.channel, source.xform);
}

void LayerRangeCompositor::clearToTransparent(GLuint texture, const Rect* rect)
{
    if (rect) {
        // No coverage mask: the buffer's gutter texels are never read through a masked pass anyway.
        m_composite->dispatchInitRect(texture, 0, kTransparent, rect->x, rect->y, rect->width, rect->height, 0);
        return;
    }
    if (!m_gl)
        return;
    // Clears level 0 only, and the barrier is issued before the children's passes use the buffer.
    m_gl->glClearTexImage(texture, 0, GL_RGBA, GL_FLOAT, kTransparent);
    m_gl->glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
}

} // namespace tsln::render
