#pragma once

// What a live-link send writes: which channels, each file's suffix and the options of the normal,
// height and emissive channels, and the global settings (folder, file format, depth, size,
// padding). The live-link window shows and edits them; nothing saves them, so every start shows
// the defaults below and no row has a key.

#include "model/ParamTable.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>

namespace tsln::link {

// The options line a channel row shows while it is checked.
enum class LinkChannelOptions : uint8_t {
    None,
    NormalFormat, // the normal's Y convention
    Height,       // scale and mid-level
    Emission,     // emission strength
};

// One row of the Channels tab, in display order: the channel key is also its file suffix at start
// and the "channel" value of the add-ons' messages; the label is the row's text.
struct LinkChannelRow
{
    const char* key;
    const char* label;
    bool optional; // in the "OPTIONAL" group, else in "MAIN"
    bool sentAtStart;
    LinkChannelOptions options;
};

inline constexpr std::array<LinkChannelRow, 8> kLinkChannelRows{{
    {"basecolor", "Base Color", false, true, LinkChannelOptions::None},
    {"metallic", "Metallic", false, true, LinkChannelOptions::None},
    {"roughness", "Roughness", false, true, LinkChannelOptions::None},
    {"normal", "Normal", false, true, LinkChannelOptions::NormalFormat},
    {"height", "Height", false, false, LinkChannelOptions::Height},
    {"emissive", "Emissive", true, false, LinkChannelOptions::Emission},
    {"opacity", "Opacity", true, false, LinkChannelOptions::None},
    {"ao", "AO", true, false, LinkChannelOptions::None},
}};
inline constexpr std::size_t kLinkChannelCount = kLinkChannelRows.size();

// Whether a channel is sent and the suffix of its file (empty: the key).
struct LinkChannel
{
    bool send = false;
    QString suffix;

    bool operator==(const LinkChannel&) const = default;
};

// The channels as a fresh window shows them.
inline std::array<LinkChannel, kLinkChannelCount> defaultLinkChannels()
{
    std::array<LinkChannel, kLinkChannelCount> channels;
    for (std::size_t i = 0; i < kLinkChannelCount; ++i)
        channels[i] = {kLinkChannelRows[i].sentAtStart, QString::fromLatin1(kLinkChannelRows[i].key)};
    return channels;
}

enum class LinkNormalFormat : int32_t { OpenGL, DirectX };
enum class LinkFileFormat : int32_t { Png, Tga, Tiff, Jpeg };
enum class LinkBitDepth : int32_t { Eight, Sixteen };
enum class LinkPadding : int32_t { Passthrough, Infinite, Color, Transparent, Diffusion };
// The set's own resolution, else a square size.
enum class LinkOutputSize : int32_t { Project, Size128, Size256, Size512, Size1024, Size2048, Size4096, Size8192 };

// The names an editor offers for each choice, by number.
inline constexpr const char* kLinkNormalFormatNames[] = {"OpenGL", "DirectX"};
inline constexpr const char* kLinkFileFormatNames[] = {"png", "tga", "tiff", "jpeg"};
inline constexpr const char* kLinkBitDepthNames[] = {"8", "16"};
inline constexpr const char* kLinkOutputSizeNames[] = {"Use Project Size", "128x128", "256x256", "512x512",
                                                        "1024x1024", "2048x2048", "4096x4096", "8192x8192"};
inline constexpr const char* kLinkPaddingNames[] = {"passthrough", "infinite", "color", "transparent", "diffusion"};

// The paddings from "color" on take a dilation width.
inline bool paddingTakesDilation(LinkPadding padding)
{
    return padding > LinkPadding::Infinite;
}

struct LinkSettings
{
    std::array<LinkChannel, kLinkChannelCount> channels = defaultLinkChannels();
    LinkNormalFormat normalFormat = LinkNormalFormat::OpenGL;
    float heightScale = 0.01f;
    float heightMid = 0.5f;
    float emission = 1.0f;
    QString folder; // the live-link folder; the window starts it at its default folder
    LinkFileFormat format = LinkFileFormat::Png;
    LinkBitDepth depth = LinkBitDepth::Eight;
    LinkOutputSize outputSize = LinkOutputSize::Project;
    LinkPadding padding = LinkPadding::Infinite;
    int32_t dilation = 16;

    bool operator==(const LinkSettings&) const = default;
};

// The option values keep a spin box's own range, 0 to 99.99.
inline constexpr auto kLinkSettingsFields = [] {
    using P = LinkSettings;
    return std::to_array<ParamField<P>>({
        {nullptr, nullptr, otherMember<&P::channels>()},
        {nullptr, "Format:", {0, 1, 1}, 0, choiceMember<&P::normalFormat>(), kLinkNormalFormatNames},
        {nullptr, "Scale:", {0, 99.99, 0.01}, 0.01f, &P::heightScale},
        {nullptr, "Mid:", {0, 99.99, 0.1}, 0.5f, &P::heightMid},
        {nullptr, "Emission:", {0, 99.99, 1}, 1.0f, &P::emission},
        {nullptr, "Path:", otherMember<&P::folder>()},
        {nullptr, "Format:", {0, 3, 1}, 0, choiceMember<&P::format>(), kLinkFileFormatNames},
        {nullptr, "Depth:", {0, 1, 1}, 0, choiceMember<&P::depth>(), kLinkBitDepthNames},
        {nullptr, "Size:", {0, 7, 1}, 0, choiceMember<&P::outputSize>(), kLinkOutputSizeNames},
        {nullptr, "Padding:", {0, 4, 1}, int(LinkPadding::Infinite), choiceMember<&P::padding>(), kLinkPaddingNames},
        {nullptr, "Dilation:", {0, 256, 1}, 16, &P::dilation},
    });
}();

} // namespace tsln::link

namespace tsln {
template <>
inline constexpr ParamTable<link::LinkSettings> kParamTable<link::LinkSettings>{link::kLinkSettingsFields};
} // namespace tsln
