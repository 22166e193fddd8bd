#pragma once

#include "model/BlendMode.h"
#include "model/Channel.h"
#include "model/Layer.h"
#include "render/CompositeRenderer.h"
#include "render/ImageLibrary.h"

#include <cstdint>

namespace tsln {
struct TextureRef;
struct SampleParams;
}

namespace tsln::render {

// The document-side decisions of compositing a layer stack into channel composites, kept apart from
// the passes so that they can be checked without GL: which blend mode a pass uses on a channel, when
// a folder needs a buffer of its own, and how a texture reference is decoded and sampled.

// Blend modes act on BaseColor only; every other channel kind composites with Normal.
int passBlendMode(BlendMode mode, ChannelKind kind);
// A folder is blended from a buffer of its own unless it passes its children straight through: its
// mode is PassThrough, its opacity is 1 (within 1e-4) and it has no mask.
bool folderIsIsolated(const Layer& folder);
// The blend mode of an isolated folder's buffer pass: Normal for PassThrough or a non-BaseColor channel.
int folderBlendMode(const Layer& folder, ChannelKind kind);

// How a texture reference is decoded: sRGB when it says sRGB, or Auto on a channel kind authored in
// sRGB; Linear and Raw decode linearly.
ImageLibrary::DecodeRecipe decodeRecipeFor(const TextureRef& ref, ChannelKind kind);

// Source mode and channel of a sampled texture reference: one component broadcast for channels 0..3,
// otherwise the RGB with full coverage.
struct TextureSourceMode
{
    int mode = CompositeRenderer::kSourcePaint;
    int channel = 0;
};
TextureSourceMode textureSourceMode(int32_t refChannel);

// Colour effects run on channels stored as 8-bit RGBA (linear or sRGB) and on scalar channels.
bool channelAllowsEffects(const Channel& channel);
// True when a visible content fill of the stack paints this channel slot (it has no state for the slot,
// or an enabled one): the layer then composites there even without a source of its own.
bool effectsFillChannel(const EffectStack& effects, int channel);

// The identity for untransformed sample parameters, else their transform (rotation in radians).
CompositeRenderer::SourceXform sourceXformFor(const SampleParams& sample);

} // namespace tsln::render
