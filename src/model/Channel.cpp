/*
 * Answers questions about channel formats and kinds from two constant tables, so that the facts
 * about one value sit in one row. Format lookups go through formatRow, which always yields a row.
 * Kind lookups go through kindRow, which yields null for an unknown kind and leaves the fallback
 * to its caller. makeDefaultChannel lays a kind's row over the defaults of Channel, while
 * channelIndexOfKind searches the list it is given and uses no table.
 */
#include "model/Channel.h"

#include <cstddef>

namespace tsln {

namespace {

struct FormatRow
{
    uint32_t internalFormat;
    uint32_t pixelFormat;
    // Describes the pixel data on the client side, which can be wider than the storage: L16F keeps
    // 16-bit floats but transfers 32-bit ones.
    uint32_t pixelType;
    // Components that carry channel data, not those stored: the RGB rows use four-component RGBA
    // textures yet count 3.
    int components;
    bool srgb;
};

// Indexed by ChannelFormat; the last row (RGBA8) doubles as the answer for unknown values.
constexpr FormatRow kFormats[kChannelFormatCount] = {
    {gl::kR8, gl::kRed, gl::kUnsignedByte, 1, false},          // L8
    {gl::kR16, gl::kRed, gl::kUnsignedShort, 1, false},        // L16
    {gl::kR16F, gl::kRed, gl::kFloat, 1, false},               // L16F
    {gl::kR32F, gl::kRed, gl::kFloat, 1, false},               // L32F
    {gl::kRgba8, gl::kRgba, gl::kUnsignedByte, 3, false},      // RGB8
    {gl::kRgba16, gl::kRgba, gl::kUnsignedShort, 3, false},    // RGB16
    {gl::kRgba16F, gl::kRgba, gl::kFloat, 3, false},           // RGB16F
    {gl::kRgba32F, gl::kRgba, gl::kFloat, 3, false},           // RGB32F
    {gl::kSrgb8Alpha8, gl::kRgba, gl::kUnsignedByte, 3, true}, // sRGB8
    {gl::kR8, gl::kRed, gl::kUnsignedByte, 1, false},          // R8 (legacy)
    {gl::kR16F, gl::kRed, gl::kFloat, 1, false},               // R16F (legacy)
    {gl::kRgba8, gl::kRgba, gl::kUnsignedByte, 4, false},      // RGBA8 (legacy)
};

const FormatRow& formatRow(ChannelFormat format)
{
    // Compared as unsigned so that negative values fall back too.
    const auto index = static_cast<uint32_t>(format);
    // Format 12 or -1 gets the last row, so callers can use the reference without a check.
    return index < static_cast<uint32_t>(kChannelFormatCount) ? kFormats[index]
                                                              : kFormats[kChannelFormatCount - 1];
}

struct KindRow
{
    const char* name;
    ColorSpace space;
    bool scalar;
    ChannelFormat format;
    std::array<float, 4> fill;
};

// Rows follow the ChannelKind numbers. Scalar kinds hold their value in the first fill component;
// the Normal fill (0.5, 0.5, 1) unpacks by 2 * v - 1 to (0, 0, 1), an unperturbed normal.
constexpr KindRow kKinds[kChannelKindCount] = {
    {"Base Color", ColorSpace::sRGB, false, ChannelFormat::sRGB8, {0.72f, 0.72f, 0.74f, 1.0f}},
    {"Roughness", ColorSpace::Linear, true, ChannelFormat::L8, {0.45f, 0.0f, 0.0f, 1.0f}},
    {"Metallic", ColorSpace::Linear, true, ChannelFormat::L8, {0.05f, 0.0f, 0.0f, 1.0f}},
    {"Normal", ColorSpace::Linear, false, ChannelFormat::RGB8, {0.5f, 0.5f, 1.0f, 1.0f}},
    {"Height", ColorSpace::Linear, true, ChannelFormat::L16F, {0.5f, 0.0f, 0.0f, 1.0f}},
    {"Emissive", ColorSpace::sRGB, false, ChannelFormat::sRGB8, {0.0f, 0.0f, 0.0f, 1.0f}},
    {"Opacity", ColorSpace::Linear, true, ChannelFormat::L8, {1.0f, 0.0f, 0.0f, 1.0f}},
    {"Ambient Occlusion", ColorSpace::Linear, true, ChannelFormat::L8, {1.0f, 0.0f, 0.0f, 1.0f}},
};

// The pointer refers to the constant table, so it stays valid and nobody frees it.
const KindRow* kindRow(ChannelKind kind)
{
    const auto index = static_cast<uint32_t>(kind);
    return index < static_cast<uint32_t>(kChannelKindCount) ? &kKinds[index] : nullptr;
}

} // namespace

uint32_t channelGlInternalFormat(ChannelFormat format) { return formatRow(format).internalFormat; }
uint32_t channelGlPixelFormat(ChannelFormat format) { return formatRow(format).pixelFormat; }
uint32_t channelGlPixelType(ChannelFormat format) { return formatRow(format).pixelType; }
int channelComponentCount(ChannelFormat format) { return formatRow(format).components; }
bool channelFormatIsSrgb(ChannelFormat format) { return formatRow(format).srgb; }

ColorSpace channelKindColorSpace(ChannelKind kind)
{
    const KindRow* row = kindRow(kind);
    return row ? row->space : ColorSpace::Linear;
}

const char* colorSpaceName(ColorSpace space)
{
    return space == ColorSpace::sRGB ? "sRGB" : "Linear";
}

const char* channelKindName(ChannelKind kind)
{
    const KindRow* row = kindRow(kind);
    return row ? row->name : "?";
}

bool channelIsScalar(ChannelKind kind)
{
    const KindRow* row = kindRow(kind);
    // An unknown kind counts as not scalar.
    return row && row->scalar;
}

Channel makeDefaultChannel(ChannelKind kind)
{
    Channel channel;
    channel.kind = kind;
    channel.name = channelKindName(kind);
    // An unknown kind keeps its number, gets the name "?" and retains the RGBA8 format and
    // mid-grey fill that Channel starts with.
    if (const KindRow* row = kindRow(kind)) {
        channel.format = row->format;
        channel.fill = row->fill;
    }
    return channel;
}

int channelIndexOfKind(std::span<const Channel> channels, ChannelKind kind)
{
    for (size_t i = 0; i < channels.size(); ++i) {
        if (channels[i].kind == kind)
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace tsln
