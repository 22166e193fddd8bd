/*
 * Writes drag payloads as decimal text and reads them back strictly, through one digit parser
 * shared by the layer, image and channel readers. Texture references use a fixed 8-byte layout
 * instead, checked in full before a reference is returned.
 */
#include "model/DragPayloads.h"

namespace tsln {

namespace {

// The value of ASCII decimal digits alone (no sign, no spaces, at least one digit); nothing for
// anything else or for a value above `most`, which is never wrapped into some smaller one.
std::optional<std::uint64_t> digitsValue(const QByteArray& payload, std::uint64_t most)
{
    if (payload.isEmpty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : payload) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + std::uint64_t(c - '0');
        // Checked after each digit, so with limits of 32 bits the next multiplication by ten
        // cannot overflow 64 bits.
        if (value > most)
            return std::nullopt;
    }
    return value;
}

} // namespace

QByteArray layerIdPayload(std::uint32_t layerId)
{
    return QByteArray::number(layerId);
}

std::uint32_t layerIdFromPayload(const QByteArray& payload)
{
    return std::uint32_t(digitsValue(payload, 0xFFFFFFFFu).value_or(0));
}

std::uint32_t imageIdFromPayload(const QByteArray& payload)
{
    return layerIdFromPayload(payload);
}

QByteArray channelRowPayload(int channelIndex)
{
    return QByteArray::number(channelIndex);
}

int channelIndexFromPayload(const QByteArray& payload, int channelCount)
{
    // A count of 0 must stop here, since channelCount - 1 would convert to a huge unsigned limit.
    // Leading zeros pass within nine digits, so "007" reads as 7.
    if (payload.size() > 9 || channelCount <= 0)
        return -1;
    const std::optional<std::uint64_t> value = digitsValue(payload, std::uint64_t(channelCount - 1));
    return value ? int(*value) : -1;
}

std::optional<TextureRef> textureRefFromPayload(const QByteArray& payload, const TextureRef& base)
{
    constexpr int kSize = 8;
    if (payload.size() != kSize || payload[7] != 0)
        return std::nullopt;
    // Going through an unsigned byte keeps values from 128 up from sign-extending into the id's
    // higher bits; bytes 3 to 6 of 44, 1, 0, 0 give 300.
    const auto byte = [&](int i) { return std::uint8_t(payload[i]); };
    const std::uint32_t imageId = std::uint32_t(byte(3)) | (std::uint32_t(byte(4)) << 8) |
                                  (std::uint32_t(byte(5)) << 16) | (std::uint32_t(byte(6)) << 24);
    TextureRef ref = base;
    switch (byte(0)) {
    case 0:
        if (byte(2) >= kBakedMapCount || imageId != 0)
            return std::nullopt;
        ref.kind = TextureRef::Kind::Bake;
        ref.bake = BakedMap(byte(2));
        return ref;
    case 1:
        if (byte(2) != 0 || imageId == 0)
            return std::nullopt;
        ref.kind = TextureRef::Kind::Image;
        ref.imageAssetId = imageId;
        return ref;
    default:
        return std::nullopt;
    }
}

} // namespace tsln
