#pragma once

#include "model/ParamTable.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tsln {

// Where one slot (R, G, B or A) of an exported file takes its value from. Stored as a byte; any
// value outside 0..9 reads as 0.
enum class ExportSourceKind : uint8_t {
    Constant = 0,
    ChannelR = 1,
    ChannelG = 2,
    ChannelB = 3,
    ChannelA = 4,
    BakedMapR = 5,
    OneMinusChannelR = 6,
    FinalNormalR = 7,
    FinalNormalG = 8,
    FinalNormalB = 9,
};

// File format of an output. Stored as a byte; other values plan the extension png.
enum class ExportFormat : uint8_t {
    PNG = 0,
    TIFF = 1,
    JPEG = 2,
    BMP = 3,
    WebP = 4,
    TGA = 5,
    EXR = 6,
};

// Requested depth of an output; the export coerces it to what the format can hold.
enum class ExportBitDepth : uint8_t {
    Bit8 = 0,
    Bit8Dither = 1,
    Bit16 = 2,
    Float16 = 3,
    Float32 = 4,
};

struct ExportSource
{
    ExportSourceKind kind = ExportSourceKind::Constant;
    int32_t channelIndex = -1;  // a ChannelKind number, -1 where the kind reads no channel
    int32_t bakedMapIndex = -1; // a BakedMap number, -1 where the kind reads no mesh map
    float constant = 0.0f;

    bool operator==(const ExportSource&) const = default;
};

// One file per texture set.
struct ExportOutput
{
    std::string filenameStem;               // UTF-8 template, tokens expanded by the export run
    std::array<ExportSource, 4> channels{}; // R, G, B, A
    uint8_t colorSpace = 0;                 // a ColorSpace number: only 1 (sRGB) encodes R, G and B
    bool flipNormalY = false;               // G becomes one minus itself before it is written
    bool writeAlpha = true;                 // four channels, else R, G and B only
    bool enabled = true;
    ExportFormat format = ExportFormat::PNG;
    ExportBitDepth bitDepth = ExportBitDepth::Bit8;
    int32_t jpegQuality = 95;

    bool operator==(const ExportOutput&) const = default;
};

struct ExportPreset
{
    std::string name;        // UTF-8
    std::string description; // UTF-8, one line
    std::vector<ExportOutput> outputs;

    bool operator==(const ExportPreset&) const = default;
};

// The names the export window shows for formats and depths, by number.
inline constexpr const char* kExportFormatNames[] = {"PNG", "TIFF", "JPEG", "BMP", "WebP", "TGA", "EXR"};
inline constexpr const char* kExportBitDepthNames[] = {"8-bit", "8-bit + dither", "16-bit", "16-bit float",
                                                       "32-bit float"};
inline constexpr const char* kExportSourceKindNames[] = {
    "Constant", "ChannelR", "ChannelG", "ChannelB", "ChannelA", "BakedMapR", "OneMinusChannelR",
    "FinalNormalR", "FinalNormalG", "FinalNormalB",
};

// Stored presets save every field, enumerations as their numbers (ExportPresetJson.h). A source is
// picked from one list of whole sources, so its fields have no rows of their own in the editor.
inline constexpr auto kExportSourceFields = [] {
    using P = ExportSource;
    return std::to_array<ParamField<P>>({
        {"kind", nullptr, {0, 9, 1}, 0, choiceMember<&P::kind>(), kExportSourceKindNames},
        {"channelIndex", nullptr, {-1, 7, 1}, -1, &P::channelIndex},
        {"bakedMapIndex", nullptr, {-1, 6, 1}, -1, &P::bakedMapIndex},
        {"constant", nullptr, kAnyValue, 0.0f, &P::constant},
    });
}();
template <>
inline constexpr ParamTable<ExportSource> kParamTable<ExportSource>{kExportSourceFields};

// The colour space is saved as the flag "sRGB" by the preset code; the window offers PNG to TGA.
inline constexpr auto kExportOutputFields = [] {
    using P = ExportOutput;
    return std::to_array<ParamField<P>>({
        {"filenameStem", nullptr, otherMember<&P::filenameStem>(),
         "Filename template — tokens: $mesh  $textureSet  $channel  $resolution"},
        {"channels", nullptr, otherMember<&P::channels>()},
        {"sRGB", "Color space", otherMember<&P::colorSpace>()},
        {"flipNormalY", "Flip Y", kFlagRange, false, &P::flipNormalY, kParamNoFlags,
         "Invert green channel (DirectX normal convention)"},
        {"writeAlpha", "Write alpha", kFlagRange, true, &P::writeAlpha, kParamNoFlags,
         "Emit a 4-channel image (off → RGB only; A slot ignored)"},
        {"enabled", nullptr, kFlagRange, true, &P::enabled, kParamNoFlags, "Include this output map in the export"},
        {"format", "Format", {0, 6, 1}, 0, choiceMember<&P::format>(), kExportFormatNames, kParamNoFlags,
         "Output file format"},
        {"bitDepth", "Depth", {0, 4, 1}, 0, choiceMember<&P::bitDepth>(), kExportBitDepthNames, kParamNoFlags,
         "Bit depth (gated by format; 16-bit/float arrive in later phases)"},
        {"jpegQuality", nullptr, {1, 100, 1}, 95, &P::jpegQuality, kParamNoFlags, "JPEG / WebP quality"},
    });
}();
template <>
inline constexpr ParamTable<ExportOutput> kParamTable<ExportOutput>{kExportOutputFields};

inline constexpr auto kExportPresetFields = [] {
    using P = ExportPreset;
    return std::to_array<ParamField<P>>({
        {"name", nullptr, otherMember<&P::name>()},
        {"description", nullptr, otherMember<&P::description>()},
        {"outputs", nullptr, otherMember<&P::outputs>()},
    });
}();
template <>
inline constexpr ParamTable<ExportPreset> kParamTable<ExportPreset>{kExportPresetFields};

// The built-in presets: made in code on every call, never stored.
namespace ExportPresets {

ExportPreset unrealEngine5ORM();
ExportPreset unityURP();
ExportPreset unityHDRP();
ExportPreset gltf2MetallicRoughness();
ExportPreset perChannelRaw();

// The five above in this order; a preset's position here is its index in the export dialog.
std::vector<ExportPreset> allBuiltins();

} // namespace ExportPresets

} // namespace tsln
