#include "model/DragPayloads.h"

namespace tsln {

QByteArray layerIdPayload(std::uint32_t layerId)
{
    return QByteArray::number(layerId);
}

std::uint32_t layerIdFromPayload(const QByteArray& payload)
{
    if (payload.isEmpty())
        return 0;
    std::uint64_t value = 0;
    for (const char c : payload) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + std::uint64_t(c - '0');
        if (value > 0xFFFFFFFFu)
            return 0; // never wrapped into some smaller id
    }
    return std::uint32_t(value);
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
    if (payload.isEmpty() || payload.size() > 9)
        return -1;
    int value = 0;
    for (const char c : payload) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value < channelCount ? value : -1;
}

std::optional<TextureRef> textureRefFromPayload(const QByteArray& payload, const TextureRef& base)
{
    constexpr int kSize = 8;
    if (payload.size() != kSize || payload[7] != 0)
        return std::nullopt;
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
