/*
 * Packs what a shelf drag carries into plain bytes for the receiver to decode.
 */
#include "ShelfPayloads.h"

namespace tsln {

QByteArray textureRefToMime(const TextureRef& ref)
{
    QByteArray bytes(8, '\0');
    bytes[0] = char(static_cast<std::uint8_t>(ref.kind));
    bytes[1] = char(static_cast<std::uint32_t>(ref.channel) & 0xffu);
    if (ref.kind == TextureRef::Kind::Bake) {
        bytes[2] = char(static_cast<std::uint8_t>(ref.bake));
    } else if (ref.kind == TextureRef::Kind::Image) {
        // Shifting puts the lowest byte first whatever the machine's byte order: id 0x01020304
        // fills bytes 3 to 6 with 04 03 02 01.
        for (int i = 0; i < 4; ++i)
            bytes[3 + i] = char((ref.imageAssetId >> (8 * i)) & 0xffu);
    }
    return bytes;
}

QByteArray fillLayerPayload(const QString& templateId)
{
    return templateId.toUtf8();
}

} // namespace tsln
