/*
 * Checks the byte form in which texture references and fill layer templates travel in a drag. Each
 * reference in the table is written, compared with fixed bytes and read back over a receiver's own
 * reference, so both directions are held to the same layout. Malformed payloads must read as no
 * reference at all.
 */
#include "shelf/ShelfPayloads.h"

#include "model/DragPayloads.h"

#include <gtest/gtest.h>

namespace {

using namespace tsln;

TextureRef bakeRef(int channel, BakedMap map)
{
    TextureRef ref;
    ref.kind = TextureRef::Kind::Bake;
    ref.channel = channel;
    ref.bake = map;
    return ref;
}

TextureRef imageRef(int channel, std::uint32_t id)
{
    TextureRef ref;
    ref.kind = TextureRef::Kind::Image;
    ref.channel = channel;
    ref.imageAssetId = id;
    return ref;
}

TEST(ShelfPayloads, TextureReferenceBytesAndTheKitReadsThemBack)
{
    struct Case
    {
        const char* name;
        TextureRef ref;
        QByteArray bytes;
    };
    // Byte 0 is the kind, byte 1 the low byte of the channel, byte 2 the baked map, bytes 3 to 6
    // the image id with its lowest byte first, and byte 7 is zero. Id 0x01020304 is thus written
    // 04 03 02 01, and channel 260 (0x104) as 04.
    const Case cases[] = {
        {"bake, curvature", bakeRef(0, BakedMap::Curvature), QByteArray::fromHex("0000030000000000")},
        {"image, channel 4", imageRef(4, 0x01020304u), QByteArray::fromHex("0104000403020100")},
        {"channel 260 travels as 4", imageRef(260, 7), QByteArray::fromHex("0104000700000000")},
        {"material ID map", bakeRef(1, BakedMap::MaterialID), QByteArray::fromHex("0001060000000000")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray written = textureRefToMime(c.ref);
        EXPECT_EQ(written.toHex(), c.bytes.toHex());
        // No row uses channel 2, so finding 2 afterwards proves the value came from the base and
        // not from the payload.
        TextureRef base;
        base.channel = 2;
        base.colorSpace = TextureRef::ColorSpace::Linear;
        const std::optional<TextureRef> read = textureRefFromPayload(written, base);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->kind, c.ref.kind);
        EXPECT_EQ(read->channel, 2) << "the receiver keeps its own channel";
        EXPECT_EQ(read->colorSpace, TextureRef::ColorSpace::Linear);
        if (c.ref.kind == TextureRef::Kind::Bake)
            EXPECT_EQ(read->bake, c.ref.bake);
        else
            EXPECT_EQ(read->imageAssetId, c.ref.imageAssetId);
    }
}

TEST(ShelfPayloads, ShortAndOddPayloadsAreNoReference)
{
    // Apart from the empty one, these stay close to a valid payload and break one rule at a time:
    // length, kind, map range or a non-zero image id.
    const QByteArray odd[] = {
        QByteArray(),
        QByteArray::fromHex("0000"),
        QByteArray::fromHex("00000300000000"),   // seven bytes
        QByteArray::fromHex("0200000000000000"), // kind 2
        QByteArray::fromHex("0000070000000000"), // map 7
        QByteArray::fromHex("0104000000000000"), // image id 0
        QByteArray::fromHex("000003000000000000"), // nine bytes
    };
    for (const QByteArray& bytes : odd)
        EXPECT_FALSE(textureRefFromPayload(bytes, TextureRef{}).has_value()) << bytes.toHex().constData();
}

TEST(ShelfPayloads, FillLayerTemplateTravelsAsUtf8)
{
    EXPECT_EQ(fillLayerPayload(QString::fromLatin1(kPrelitFillTemplate)), QByteArray("prelit"));
    EXPECT_STREQ(kFillLayerMime, "application/x-tsln-filllayer");
    EXPECT_STREQ(kSmartMaterialMime, "application/x-tsln-smartmaterial");
}

} // namespace
