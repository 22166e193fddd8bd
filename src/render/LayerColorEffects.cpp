/*
 * Produces the colour textures that layer effects and pre-lit fills contribute to a texture set.
 * An effect run seeds one of two pooled buffers with the layer's source, lets each applicable
 * entry read one buffer and write the other, and copies the last written one into a texture kept
 * per layer and channel. With reuse set, that kept texture is returned without running the stack,
 * unless it was only just created. Temporary buffers and views go into lists supplied by the
 * caller, which must release them once the result is no longer needed.
 */
#include "render/LayerColorEffects.h"

#include "model/Project.h"
#include "model/TextureSet.h"
#include "render/ImageLibrary.h"
#include "render/LayerTextures.h"
#include "render/MaskRenderer.h"
#include "render/PassConstants.h"

#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>
#include <cmath>
#include <variant>

namespace tsln::render {

namespace {

// Returns 0 for a map that is not marked baked, even if a texture for it exists, and for a map
// index beyond the status table.
GLuint bakeIfBaked(const LayerTextures& textures, int set, const TextureSet& textureSet, BakedMap map)
{
    const size_t index = size_t(map);
    if (index >= textureSet.status.size() || textureSet.status[index] != BakedMapStatus::Baked)
        return 0;
    return textures.bakeTex(set, map);
}

// A content fill's texture reference, resolved the way a fill layer's is: an image decoded as sRGB
// when its colour space says so (Auto follows the channel kind), a bake only once it is baked.
GLuint resolveFillTexture(const TextureRef& ref, const LayerTextures& textures, int set,
                          const TextureSet& textureSet, ChannelKind kind, ImageLibrary* images, const Project* project)
{
    if (ref.kind == TextureRef::Kind::Bake)
        return bakeIfBaked(textures, set, textureSet, ref.bake);
    if (ref.kind != TextureRef::Kind::Image || !images || !project || ref.imageAssetId == 0)
        return 0;
    // An id that is no longer among the project's images falls through to 0, which makes
    // buildContentFill skip the entry.
    for (const ImageAsset& asset : project->importedImages) {
        if (asset.id != ref.imageAssetId)
            continue;
        ImageLibrary::DecodeRecipe recipe;
        recipe.srgb = ref.colorSpace == TextureRef::ColorSpace::sRGB
            || (ref.colorSpace == TextureRef::ColorSpace::Auto && channelKindColorSpace(kind) == ColorSpace::sRGB);
        recipe.flipGreen = ref.normalFlipGL;
        return images->resolve(asset, recipe);
    }
    return 0;
}

// False also for an entry without Levels parameters, so the effect loop tests for those
// separately.
bool levelsNamesOtherKind(const MaskEntry& entry, ChannelKind kind)
{
    const auto* levels = std::get_if<FilterLevelsParams>(&entry.params);
    return levels && levels->affectedChannelKind != int32_t(kind);
}

// Null means that the fill stores nothing for this channel. That is not the same as disabled:
// callers treat a missing state as an enabled flat colour.
const ChannelLayerState* contentFillState(const ContentFillParams& fill, int channel)
{
    if (channel < 0 || size_t(channel) >= fill.channelStates.size())
        return nullptr;
    return &fill.channelStates[size_t(channel)];
}

// Whether running the stack can change this channel at all.
bool stackActsOnChannel(const EffectStack& effects, ChannelKind kind, int channel)
{
    // Answers from the entries' settings alone, without resolving textures. A true result may
    // therefore still lead to a run in which an entry is skipped, for example because its image
    // cannot be decoded.
    for (const MaskEntry& entry : effects.stack) {
        if (!entry.visible)
            continue;
        if (entry.kind == MaskEntryKind::ContentFill) {
            const auto* fill = std::get_if<ContentFillParams>(&entry.params);
            const ChannelLayerState* state = fill ? contentFillState(*fill, channel) : nullptr;
            // A missing state counts as acting on the channel, matching buildContentFill, which
            // rejects only a state that is present and disabled.
            if (!state || state->enabled)
                return true;
        } else if (entry.kind == MaskEntryKind::Filter) {
            switch (entry.filterType) {
            case FilterType::Levels:
                if (!levelsNamesOtherKind(entry, kind))
                    return true;
                break;
            case FilterType::HSL:
            case FilterType::Kuwahara:
                if (kind == ChannelKind::BaseColor)
                    return true;
                break;
            case FilterType::Blur:
            case FilterType::Sharpen:
                return true;
            }
        }
    }
    return false;
}

// Copies level 0 of `source` into the RGBA8 buffer: a raw copy for 8-bit RGBA storage (sRGB bytes
// stay encoded), a converting blit for wider formats, which a raw copy cannot take.
void copyIntoRgba8(QOpenGLFunctions_4_5_Core* gl, GLuint source, GLuint target, int resolution)
{
    // The storage format decides the route, so it is asked of the texture itself and not passed in
    // by the caller.
    GLint format = 0;
    gl->glGetTextureLevelParameteriv(source, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    if (format == GL_RGBA8 || format == GL_SRGB8_ALPHA8) {
        // Both formats have four bytes per texel and are copy compatible, so the bits move without
        // any sRGB decoding or encoding.
        gl->glCopyImageSubData(source, GL_TEXTURE_2D, 0, 0, 0, 0, target, GL_TEXTURE_2D, 0, 0, 0, 0, resolution,
                               resolution, 1);
    } else {
        GLuint framebuffers[2] = {0, 0};
        gl->glCreateFramebuffers(2, framebuffers);
        gl->glNamedFramebufferTexture(framebuffers[0], GL_COLOR_ATTACHMENT0, source, 0);
        gl->glNamedFramebufferTexture(framebuffers[1], GL_COLOR_ATTACHMENT0, target, 0);
        gl->glNamedFramebufferReadBuffer(framebuffers[0], GL_COLOR_ATTACHMENT0);
        gl->glNamedFramebufferDrawBuffer(framebuffers[1], GL_COLOR_ATTACHMENT0);
        // Source and target rectangles are the same size, so nearest filtering maps texels one to
        // one and only the format changes.
        gl->glBlitNamedFramebuffer(framebuffers[0], framebuffers[1], 0, 0, resolution, resolution, 0, 0, resolution,
                                   resolution, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        gl->glDeleteFramebuffers(2, framebuffers);
    }
    gl->glMemoryBarrier(kCopyBarrier);
}

// Carries the fill's sampling settings over to the pass inputs. Rotation is stored in degrees and
// handed over in radians, so 90 becomes about 1.5708.
void fillSampleTransform(MaskRenderer::ContentFillInputs& in, const SampleParams& sample)
{
    in.hasXform = !sample.isIdentity();
    in.scale = sample.scale;
    in.offset = sample.offset;
    in.rotation = sample.rotation * kDegToRad;
    in.wrap = sample.wrap;
    in.filterMode = sample.filter;
    in.projection = int32_t(sample.projection);
    in.triplanarHardness = sample.triHardness;
}

// Fills the content-fill pass of one entry; false when the entry is skipped on this channel.
bool buildContentFill(const MaskEntry& entry, MaskRenderer::ContentFillInputs& in, const LayerTextures& textures,
                      int set, const TextureSet& textureSet, int channel, ChannelKind kind, bool srgb,
                      ImageLibrary* images, const Project* project)
{
    const auto* fill = std::get_if<ContentFillParams>(&entry.params);
    if (!fill)
        return false;
    const ChannelLayerState* state = contentFillState(*fill, channel);
    // A disabled state leaves the channel as the earlier entries made it.
    if (state && !state->enabled)
        return false;
    in.blendMode = int32_t(fill->blendMode);
    if (state && state->source == ChannelLayerState::Texture) {
        const GLuint texture = resolveFillTexture(state->texture, textures, set, textureSet, kind, images, project);
        // An unresolved texture skips the entry altogether; the pass does not fall back to the
        // flat colour.
        if (texture == 0)
            return false;
        in.sourceTex = texture;
        // A reference channel from 0 to 3 selects source mode 1 with that channel. Any other
        // value, such as -1, selects mode 2 and leaves the source channel at 0.
        const bool single = state->texture.channel >= 0 && state->texture.channel <= 3;
        in.sourceMode = single ? 1 : 2;
        in.sourceChannel = single ? uint8_t(state->texture.channel) : 0;
        // On an sRGB channel the working buffers hold encoded bytes, while an image decoded as
        // sRGB samples as linear values.
        in.encodeSrgb = srgb;
        fillSampleTransform(in, fill->sample);
        return true;
    }
    in.sourceMode = 0;
    if (channel >= 0 && size_t(channel) < fill->channelFills.size()) {
        const auto& color = fill->channelFills[size_t(channel)];
        // A scalar channel takes the first component for all three colours and full alpha: {0.3,
        // 0.9, 0.1, 0.5} becomes {0.3, 0.3, 0.3, 1}. Other kinds keep the stored colour, alpha
        // included.
        in.fillColor = channelIsScalar(kind) ? std::array<float, 4>{color[0], color[0], color[0], 1.0f} : color;
    } else {
        // A channel beyond the stored fills gets opaque mid grey.
        in.fillColor = {0.5f, 0.5f, 0.5f, 1.0f};
    }
    return true;
}

// An sRGB view of the effect result, so sampling decodes it like the sRGB paint it replaces; 0 on
// failure. The name comes from glGenTextures and is never bound before the view is made.
GLuint makeSrgbView(QOpenGLFunctions_4_5_Core* gl, GLuint texture)
{
    GLuint view = 0;
    gl->glGenTextures(1, &view);
    if (view == 0)
        return 0;
    // Clears errors left by earlier calls, which would otherwise make a good view look like a
    // failed one.
    while (gl->glGetError() != GL_NO_ERROR) {
    }
    // The view shares the texture's storage, so no texels are copied; only the way they are read
    // changes. Both formats belong to the same view class, which glTextureView requires.
    gl->glTextureView(view, GL_TEXTURE_2D, texture, GL_SRGB8_ALPHA8, 0, 1, 0, 1);
    if (gl->glGetError() != GL_NO_ERROR) {
        gl->glDeleteTextures(1, &view);
        return 0;
    }
    return view;
}

} // namespace

// Gives every visible pre-lit fill layer of the set its diffuse texture and records it in `out`
// under the layer id. Entries already in `out` for other layers are left alone.
void generatePreLitBufs(MaskRenderer* maskRenderer, LayerTextures* textures, int set, int resolution,
                        unsigned uvMask, const TextureSet& textureSet, bool reuse,
                        std::unordered_map<unsigned, unsigned>& out)
{
    if (!maskRenderer || !textures || resolution < 1)
        return;
    // Looked up once, since all layers of the set share the same bakes. A map that is not baked is
    // passed on as 0.
    const GLuint ao = bakeIfBaked(*textures, set, textureSet, BakedMap::AO);
    const GLuint worldNormal = bakeIfBaked(*textures, set, textureSet, BakedMap::WorldNormal);
    const GLuint curvature = bakeIfBaked(*textures, set, textureSet, BakedMap::Curvature);
    const GLuint position = bakeIfBaked(*textures, set, textureSet, BakedMap::Position);

    // forEachLayerConst cannot prune a subtree, so the walk is explicit: a hidden folder hides
    // everything inside it.
    auto walk = [&](const std::vector<Layer>& layers, auto& self) -> void {
        for (const Layer& layer : layers) {
            if (!layer.visible)
                continue;
            if (layer.isFolder()) {
                self(layer.children, self);
                continue;
            }
            if (layer.kind != LayerKind::Fill || !layer.prelit)
                continue;
            bool created = false;
            const GLuint texture = textures->ensurePreLitTex(set, layer.id, &created);
            if (texture == 0)
                continue;
            // A texture that was just created has no content yet, so it is rendered even when
            // reuse is asked for.
            if (!reuse || created)
                maskRenderer->dispatchPreLitDiffuse(texture, ao, worldNormal, curvature, position, uvMask, resolution,
                                                    *layer.prelit);
            // Recorded whether or not it was rendered in this call, so a reused texture reaches
            // the caller too.
            out[layer.id] = texture;
        }
    };
    walk(textureSet.layerStack.layers, walk);
}

// Returns the texture to use in place of `source`: `source` itself when the stack does nothing
// here or a texture cannot be had, otherwise the kept result or, for an sRGB channel, a view of
// it. The caller owns neither the kept result nor `source`, but must delete the views added to
// `texturesToDelete` and return the buffers added to `foldersToRelease`.
unsigned runLayerColorEffects(QOpenGLFunctions_4_5_Core* gl, MaskRenderer* maskRenderer, LayerTextures* textures,
                              int set, unsigned layerId, bool reuse, const EffectStack& effects, unsigned source,
                              int resolution, bool srgb, bool scalar, int channelKind, const TextureSet& textureSet,
                              int channel, ImageLibrary* images, const Project* project, unsigned uvMask,
                              std::vector<unsigned>& foldersToRelease, std::vector<unsigned>& texturesToDelete)
{
    if (!gl || !maskRenderer || !textures || effects.stack.empty() || resolution < 1)
        return source;
    const auto kind = ChannelKind(channelKind);
    // Tested before any texture is requested, so a stack that cannot touch the channel costs no
    // storage.
    if (!stackActsOnChannel(effects, kind, channel))
        return source;

    bool created = false;
    // The texture is keyed by set, layer and channel, which is what lets a later call with reuse
    // find the finished result.
    const GLuint result = textures->ensureEffectTex(set, layerId, channel, &created);
    if (result == 0)
        return source;

    if (!reuse || created) {
        const GLuint a0 = textures->acquireFolderBuf(set);
        const GLuint b0 = textures->acquireFolderBuf(set);
        // A buffer obtained alone is given back here, because it has not yet been added to the
        // caller's release list.
        if (a0 == 0 || b0 == 0) {
            textures->releaseFolderBuf(set, a0 != 0 ? a0 : b0);
            return source;
        }
        // Both buffers are listed before any pass runs, so the later skips and swaps cannot affect
        // their release.
        foldersToRelease.push_back(a0);
        foldersToRelease.push_back(b0);
        // From here on `a` names the buffer with the current result and `b` the one to be
        // overwritten. Only these names are swapped.
        GLuint a = a0;
        GLuint b = b0;
        // A layer without a source starts from transparent black. The clear is needed because a
        // pooled buffer may still hold the texels of an earlier use.
        if (source == 0) {
            const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            gl->glClearTexImage(a, 0, GL_RGBA, GL_FLOAT, zero);
            gl->glMemoryBarrier(kCopyBarrier);
        } else if (scalar) {
            maskRenderer->seedRgba8FromScalar(source, a, resolution);
        } else {
            copyIntoRgba8(gl, source, a, resolution);
        }

        // Entries run in stack order, each on the result of the one before. An entry that is
        // skipped leaves through continue and so never reaches the swap, which keeps `a` on the
        // last finished result.
        for (const MaskEntry& entry : effects.stack) {
            if (!entry.visible)
                continue;
            if (entry.kind == MaskEntryKind::ContentFill) {
                MaskRenderer::ContentFillInputs in;
                // The inputs are built fresh for each entry, so no setting carries over from an
                // earlier fill.
                if (!buildContentFill(entry, in, *textures, set, textureSet, channel, kind, srgb, images, project))
                    continue;
                in.outputTex = b;
                in.srcColor = a;
                in.textureSize = resolution;
                in.opacity = entry.opacity;
                maskRenderer->dispatchContentFill(in);
            } else if (entry.kind == MaskEntryKind::Filter) {
                MaskRenderer::FilterInputs in;
                in.outputTex = b;
                in.srcMask = a;
                in.auxMask = a;
                in.textureSize = resolution;
                in.opacity = entry.opacity;
                if (entry.filterType == FilterType::Levels) {
                    const auto* levels = std::get_if<FilterLevelsParams>(&entry.params);
                    if (!levels || levelsNamesOtherKind(entry, kind))
                        continue;
                    // Inversion is done by exchanging the output ends: a range of 0 to 1 is passed
                    // as 1 to 0, so the pass needs no flag for it.
                    const float outLow = levels->invert ? levels->outHigh : levels->outLow;
                    const float outHigh = levels->invert ? levels->outLow : levels->outHigh;
                    // The fifth value is the exponent that maps the middle input to one half, ln
                    // 0.5 / ln inMid: 0.5 gives 1 and 0.25 gives 0.5. The clamp keeps inMid away
                    // from 0, whose logarithm is infinite, and from 1, whose logarithm of 0 would
                    // be a divisor.
                    in.params = {levels->inLow, levels->inHigh, outLow, outHigh,
                                 -0.6931472f / std::log(std::clamp(levels->inMid, 0.0001f, 0.9999f)),
                                 float(levels->component)};
                    in.flags = levels->clampIntermediate ? MaskRenderer::MASK_FILTER_FLAG_CLAMP : 0;
                    maskRenderer->dispatchColorFilterLevels(in);
                } else if (entry.filterType == FilterType::HSL && kind == ChannelKind::BaseColor) {
                    const auto* hsl = std::get_if<FilterHSLParams>(&entry.params);
                    if (!hsl)
                        continue;
                    in.params = {hsl->hue, hsl->saturation, hsl->lightness, hsl->contrast};
                    maskRenderer->dispatchColorFilterHSL(in);
                } else if (entry.filterType == FilterType::Kuwahara && kind == ChannelKind::BaseColor) {
                    const auto* kuwahara = std::get_if<FilterKuwaharaParams>(&entry.params);
                    if (!kuwahara)
                        continue;
                    in.params = {kuwahara->radiusPx, float(kuwahara->sectors), kuwahara->hardness};
                    // Only this filter is given the UV mask.
                    in.uvCoverage = uvMask;
                    maskRenderer->dispatchColorFilterKuwahara(in);
                } else {
                    continue;
                }
            } else {
                continue;
            }
            // Reached only after a pass has written `b`, which now becomes the input of the next
            // entry.
            std::swap(a, b);
        }
        // The result must leave the pooled buffers, since the caller returns them for other uses
        // while this texture is kept. If every entry was skipped, `a` still holds the seed and the
        // copy reproduces the source.
        gl->glCopyImageSubData(a, GL_TEXTURE_2D, 0, 0, 0, 0, result, GL_TEXTURE_2D, 0, 0, 0, 0, resolution,
                               resolution, 1);
        gl->glMemoryBarrier(kCopyBarrier);
    }

    // A view is made on every call, including those that reuse the kept texture, because the
    // caller deletes the one it was given before.
    if (srgb) {
        if (const GLuint view = makeSrgbView(gl, result)) {
            texturesToDelete.push_back(view);
            return view;
        }
    }
    return result;
}

} // namespace tsln::render
