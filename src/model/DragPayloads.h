#pragma once

#include "model/TextureRef.h"

#include <QByteArray>

#include <cstdint>
#include <optional>

namespace tsln {

// MIME types of the drags between the shelf, the panels and the viewport. A payload names a document
// element by its id, so the codes live with the document's types, below every library that writes
// or reads them.
inline constexpr char kLayerIdMime[] = "application/x-tsln-layer-id";
inline constexpr char kTextureRefMime[] = "application/x-tsln-textureref";
inline constexpr char kImageAssetMime[] = "application/x-tsln-imageasset";
inline constexpr char kFillLayerMime[] = "application/x-tsln-filllayer";
inline constexpr char kChannelRowMime[] = "application/x-tsln-channel-row";

// A layer-row drag carries the layer id as unsigned decimal ASCII digits, without sign, leading
// zeros or terminator (layer 17 travels as "17").
QByteArray layerIdPayload(std::uint32_t layerId);

// The layer id of a layer-row drag: ASCII digits only, no sign and no spaces, a value from 1 to
// 4294967295. Anything else gives 0, which names no layer, so a foreign or damaged payload can
// never stand for some other layer.
std::uint32_t layerIdFromPayload(const QByteArray& payload);

// The texture reference of a shelf drag: exactly the 8 bytes the shelf writes, either kind 0 (a mesh
// map) with a map byte from 0 to 6 and bytes 3 to 7 zero, or kind 1 (an imported image) with byte 2
// zero, a non-zero image id in bytes 3 to 6 (little-endian) and byte 7 zero. The kind and the map
// or the image id are written into a copy of `base`, which keeps its channel, colour space and
// normal flip (the payload's channel byte is not read). Anything else gives nothing.
std::optional<TextureRef> textureRefFromPayload(const QByteArray& payload, const TextureRef& base);

// An image-asset drag carries the image id as unsigned decimal ASCII digits, like a layer id: the
// same strict reading, 0 for anything else (0 names no image).
std::uint32_t imageIdFromPayload(const QByteArray& payload);

// A channel-row drag carries the channel's index in its set as decimal ASCII digits.
QByteArray channelRowPayload(int channelIndex);
// The channel index of a channel-row drag over a set of `channelCount` channels: ASCII digits only,
// no sign, a value below `channelCount`. Anything else gives -1, so a foreign or damaged payload
// never stands for channel 0.
int channelIndexFromPayload(const QByteArray& payload, int channelCount);

} // namespace tsln
