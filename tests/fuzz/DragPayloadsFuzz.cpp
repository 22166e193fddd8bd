// The drag payload decoders, against slow readings of their rules: a layer or image id is decimal
// digits alone (leading zeros name the same id) of a value from 1 to 4294967295, a channel row at
// most nine digits of an index below the channel count, and a texture reference one of the 8-byte
// forms the shelf writes. What the writers write reads back as what they were given.
#include "FuzzSupport.h"

#include "model/DragPayloads.h"
#include "shelf/ShelfPayloads.h"

#include <limits>

namespace {

// The value of decimal digits alone (no sign, at least one digit) within `most`, else -1.
long long decimal(const QByteArray& text, long long most)
{
    QByteArray digits = text;
    while (digits.size() > 1 && digits.front() == '0')
        digits.remove(0, 1);
    if (digits.isEmpty() || digits.size() > 18)
        return -1;
    long long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value <= most ? value : -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tsln;
    if (size < 1)
        return 0;
    const int channelCount = data[0] % 16;
    const QByteArray payload = fuzz::bytes(data + 1, size - 1);
    const long long maxId = std::numeric_limits<std::uint32_t>::max();

    const long long id = decimal(payload, maxId);
    const std::uint32_t expectedId = id > 0 ? std::uint32_t(id) : 0;
    fuzz::check(layerIdFromPayload(payload) == expectedId, "a layer id is its digits", payload.toHex());
    fuzz::check(imageIdFromPayload(payload) == expectedId, "an image id is its digits", payload.toHex());
    if (expectedId != 0)
        fuzz::check(layerIdFromPayload(layerIdPayload(expectedId)) == expectedId, "a layer id reads as it is written");

    const long long index = payload.size() <= 9 ? decimal(payload, channelCount - 1) : -1;
    fuzz::check(channelIndexFromPayload(payload, channelCount) == (index >= 0 ? int(index) : -1),
                "a channel row is its digits below the count", payload.toHex());
    if (index >= 0)
        fuzz::check(channelIndexFromPayload(channelRowPayload(int(index)), channelCount) == index,
                    "a channel row reads as it is written");

    TextureRef base;
    base.channel = 3;
    base.colorSpace = TextureRef::ColorSpace::Linear;
    base.normalFlipGL = true;
    const std::optional<TextureRef> ref = textureRefFromPayload(payload, base);
    bool valid = payload.size() == 8 && payload[7] == 0;
    if (valid && payload[0] == 0)
        valid = std::uint8_t(payload[2]) <= 6 && payload[3] == 0 && payload[4] == 0 && payload[5] == 0
                && payload[6] == 0;
    else if (valid && payload[0] == 1)
        valid = payload[2] == 0 && (payload[3] || payload[4] || payload[5] || payload[6]);
    else
        valid = false;
    fuzz::check(ref.has_value() == valid, "a texture reference is one of the shelf's forms", payload.toHex());
    if (ref) {
        fuzz::check(ref->channel == base.channel && ref->colorSpace == base.colorSpace
                        && ref->normalFlipGL == base.normalFlipGL,
                    "a texture reference keeps the base's channel and colour");
        QByteArray written = textureRefToMime(*ref);
        written[1] = payload[1]; // the channel byte is not read
        fuzz::check(written == payload, "a texture reference is written as it is read", payload.toHex());
    }
    return 0;
}
