/*
 * Turns layers, channels, texture references and sample parameters into the plain values a
 * composite pass takes. The functions hold no state and make no GL call, so they can run in any
 * order.
 */
#include "render/CompositeRules.h"

#include "model/SampleParams.h"
#include "model/TextureRef.h"

#include <variant>

namespace tsln::render {

namespace {

constexpr float kDegreesToRadians = 0.017453292f;
// An opacity this close to 1 counts as opaque, so that float noise from the panels does not isolate a
// folder.
constexpr float kOpaqueFolderOpacity = 0.9999f;

} // namespace

int passBlendMode(BlendMode mode, ChannelKind kind)
{
    return kind == ChannelKind::BaseColor ? int(mode) : int(BlendMode::Normal);
}

bool folderIsIsolated(const Layer& folder)
{
    // An opacity of 0.99995 still passes the children through, while 0.999 isolates the folder.
    return folder.blendMode != BlendMode::PassThrough || folder.opacity < kOpaqueFolderOpacity
        || folder.mask.has_value();
}

int folderBlendMode(const Layer& folder, ChannelKind kind)
{
    // A PassThrough folder can still be isolated, by an opacity of 0.5 for example, and its buffer
    // then needs a real blend mode.
    if (folder.blendMode == BlendMode::PassThrough)
        return int(BlendMode::Normal);
    return passBlendMode(folder.blendMode, kind);
}

ImageLibrary::DecodeRecipe decodeRecipeFor(const TextureRef& ref, ChannelKind kind)
{
    ImageLibrary::DecodeRecipe recipe;
    recipe.srgb = ref.colorSpace == TextureRef::ColorSpace::sRGB
        || (ref.colorSpace == TextureRef::ColorSpace::Auto && channelKindColorSpace(kind) == ColorSpace::sRGB);
    recipe.flipGreen = ref.normalFlipGL;
    return recipe;
}

TextureSourceMode textureSourceMode(int32_t refChannel)
{
    // The cast turns a negative channel into a huge number, so one comparison sends both -1 and 4
    // to the RGB case.
    if (uint32_t(refChannel) <= 3u)
        return {CompositeRenderer::kSourceScalar, refChannel};
    return {CompositeRenderer::kSourceRgb, 0};
}

bool channelAllowsEffects(const Channel& channel)
{
    // The storage format does not matter for a scalar channel.
    const uint32_t format = channelGlInternalFormat(channel.format);
    return format == gl::kRgba8 || format == gl::kSrgb8Alpha8 || channelIsScalar(channel.kind);
}

bool effectsFillChannel(const EffectStack& effects, int channel)
{
    for (const MaskEntry& entry : effects.stack) {
        if (!entry.visible || entry.kind != MaskEntryKind::ContentFill)
            continue;
        // Missing parameters or a slot outside the stored states count as enabled. The negative
        // test comes before the cast to size_t, which would hide the sign.
        const auto* fill = std::get_if<ContentFillParams>(&entry.params);
        if (!fill || channel < 0 || size_t(channel) >= fill->channelStates.size()
            || fill->channelStates[size_t(channel)].enabled)
            return true;
    }
    return false;
}

CompositeRenderer::SourceXform sourceXformFor(const SampleParams& sample)
{
    CompositeRenderer::SourceXform xform;
    // An identity keeps the defaults, with hasTransform false.
    if (sample.isIdentity())
        return xform;
    xform.scale[0] = sample.scale[0];
    xform.scale[1] = sample.scale[1];
    xform.offset[0] = sample.offset[0];
    xform.offset[1] = sample.offset[1];
    // The parameters hold degrees: 90 becomes about 1.5708.
    xform.rotation = sample.rotation * kDegreesToRadians;
    xform.wrap = sample.wrap;
    xform.filter = sample.filter;
    xform.hasTransform = true;
    xform.projection = int32_t(sample.projection);
    xform.triplanarHardness = sample.triHardness;
    return xform;
}

} // namespace tsln::render
