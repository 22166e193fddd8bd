#pragma once

#include "model/ParamTable.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace tsln {

// Which physical property a channel carries. Values outside 0..7 can arrive from files and are
// answered by every lookup with the fallback row.
enum class ChannelKind : int32_t {
    BaseColor = 0,
    Roughness = 1,
    Metallic = 2,
    Normal = 3,
    Height = 4,
    Emissive = 5,
    Opacity = 6,
    AmbientOcclusion = 7,
};

inline constexpr int kChannelKindCount = 8;

// How a channel's texels are stored on the GPU. 0..8 are offered to the user; 9..11 are legacy
// values that older projects carry and that are still read, written and displayed.
enum class ChannelFormat : int32_t {
    L8 = 0,
    L16 = 1,
    L16F = 2,
    L32F = 3,
    RGB8 = 4,
    RGB16 = 5,
    RGB16F = 6,
    RGB32F = 7,
    sRGB8 = 8,
    R8 = 9,     // legacy
    R16F = 10,  // legacy
    RGBA8 = 11, // legacy
};

inline constexpr int kChannelFormatCount = 12;

// The colour space in which a kind's values are authored and shown; independent of storage.
enum class ColorSpace : int32_t {
    Linear = 0,
    sRGB = 1,
};

// One channel of a texture set.
struct Channel
{
    ChannelKind kind = ChannelKind::BaseColor;
    std::string name;                                  // UTF-8; initially the kind's display name
    std::array<float, 4> fill = {0.5f, 0.5f, 0.5f, 1.0f}; // value new fills start from
    ChannelFormat format = ChannelFormat::RGBA8;

    bool operator==(const Channel&) const = default;
};

// The names documents save channel kinds and storage formats under, by number; the legacy formats
// keep their lower-case names.
inline constexpr const char* kChannelKindNames[kChannelKindCount] = {
    "BaseColor", "Roughness", "Metallic", "Normal", "Height", "Emissive", "Opacity", "AO",
};
inline constexpr const char* kChannelFormatNames[kChannelFormatCount] = {
    "L8", "L16", "L16F", "L32F", "RGB8", "RGB16", "RGB16F", "RGB32F", "sRGB8", "r8", "r16f", "rgba8",
};

// The texture set settings list a channel by its kind and name and offer the formats 0..8; a
// legacy format stays shown and selected, and a format name no row knows reads as the legacy
// RGBA8. The fill is the value new fill layers start from.
inline constexpr auto kChannelFields = [] {
    using P = Channel;
    return std::to_array<ParamField<P>>({
        {"kind", "Kind", {0, kChannelKindCount - 1, 1}, 0, choiceMember<&P::kind>(), kChannelKindNames},
        {"name", "Name", otherMember<&P::name>()},
        {"fill", nullptr, {0, 1, 0}, {0.5f, 0.5f, 0.5f, 1.0f}, &P::fill},
        {"format", "Format", {0, kChannelFormatCount - 1, 1}, int(ChannelFormat::RGBA8), choiceMember<&P::format>(),
         kChannelFormatNames, kParamUnknownNameReadsDefault},
    });
}();
template <>
inline constexpr ParamTable<Channel> kParamTable<Channel>{kChannelFields};

// GL enum values, spelled out here because the document model links no GL headers.
namespace gl {
inline constexpr uint32_t kRed = 0x1903;           // GL_RED
inline constexpr uint32_t kRgba = 0x1908;          // GL_RGBA
inline constexpr uint32_t kUnsignedByte = 0x1401;  // GL_UNSIGNED_BYTE
inline constexpr uint32_t kUnsignedShort = 0x1403; // GL_UNSIGNED_SHORT
inline constexpr uint32_t kFloat = 0x1406;         // GL_FLOAT
inline constexpr uint32_t kR8 = 0x8229;            // GL_R8
inline constexpr uint32_t kR16 = 0x822A;           // GL_R16
inline constexpr uint32_t kR16F = 0x822D;          // GL_R16F
inline constexpr uint32_t kR32F = 0x822E;          // GL_R32F
inline constexpr uint32_t kRgba8 = 0x8058;         // GL_RGBA8
inline constexpr uint32_t kRgba16 = 0x805B;        // GL_RGBA16
inline constexpr uint32_t kRgba16F = 0x881A;       // GL_RGBA16F
inline constexpr uint32_t kRgba32F = 0x8814;       // GL_RGBA32F
inline constexpr uint32_t kSrgb8Alpha8 = 0x8C43;   // GL_SRGB8_ALPHA8
} // namespace gl

uint32_t channelGlInternalFormat(ChannelFormat format);
uint32_t channelGlPixelFormat(ChannelFormat format);
uint32_t channelGlPixelType(ChannelFormat format);
int channelComponentCount(ChannelFormat format);
bool channelFormatIsSrgb(ChannelFormat format);

ColorSpace channelKindColorSpace(ChannelKind kind);
const char* colorSpaceName(ColorSpace space);
const char* channelKindName(ChannelKind kind);
bool channelIsScalar(ChannelKind kind);

Channel makeDefaultChannel(ChannelKind kind);

// The index of the first channel of `kind` in a channel list, -1 when the list has none.
int channelIndexOfKind(std::span<const Channel> channels, ChannelKind kind);

} // namespace tsln
