// Channel kinds and storage formats are looked up everywhere (texture allocation, compositing,
// export, panels), so the tables are checked row by row, including the fallback rows that
// values read from damaged or newer files end up in.
#include "model/Channel.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

using namespace tsln;

namespace {

// The format is kept as a plain int so that rows can also hold numbers without an enumerator, such
// as -1 and 1000.
struct FormatCase
{
    int value;
    uint32_t internalFormat;
    uint32_t pixelFormat;
    uint32_t pixelType;
    int components;
    bool srgb;
};

// The GL values are written out here so the expected results don't come from the code under test.
// The trailing underscore keeps the names apart from the macros that GL headers define.
constexpr uint32_t GL_R8_ = 0x8229, GL_R16_ = 0x822A, GL_R16F_ = 0x822D, GL_R32F_ = 0x822E;
constexpr uint32_t GL_RGBA8_ = 0x8058, GL_RGBA16_ = 0x805B, GL_RGBA16F_ = 0x881A;
constexpr uint32_t GL_RGBA32F_ = 0x8814, GL_SRGB8_ALPHA8_ = 0x8C43;
constexpr uint32_t GL_RED_ = 0x1903, GL_RGBA_ = 0x1908;
constexpr uint32_t GL_UBYTE_ = 0x1401, GL_USHORT_ = 0x1403, GL_FLOAT_ = 0x1406;

// The component count is not the size of the pixel data. The RGB formats report 3 components but
// use four-component GL textures and GL_RGBA transfers, so a buffer sized by channelComponentCount
// would be a quarter too small. The 16-bit float formats are transferred as GL_FLOAT, with 32-bit
// floats on the CPU side and GL converting them.
const FormatCase kFormatCases[] = {
    {0, GL_R8_, GL_RED_, GL_UBYTE_, 1, false},
    {1, GL_R16_, GL_RED_, GL_USHORT_, 1, false},
    {2, GL_R16F_, GL_RED_, GL_FLOAT_, 1, false},
    {3, GL_R32F_, GL_RED_, GL_FLOAT_, 1, false},
    {4, GL_RGBA8_, GL_RGBA_, GL_UBYTE_, 3, false},
    {5, GL_RGBA16_, GL_RGBA_, GL_USHORT_, 3, false},
    {6, GL_RGBA16F_, GL_RGBA_, GL_FLOAT_, 3, false},
    {7, GL_RGBA32F_, GL_RGBA_, GL_FLOAT_, 3, false},
    {8, GL_SRGB8_ALPHA8_, GL_RGBA_, GL_UBYTE_, 3, true},
    {9, GL_R8_, GL_RED_, GL_UBYTE_, 1, false},     // legacy R8 behaves like L8
    {10, GL_R16F_, GL_RED_, GL_FLOAT_, 1, false},  // legacy R16F behaves like L16F
    {11, GL_RGBA8_, GL_RGBA_, GL_UBYTE_, 4, false}, // legacy RGBA8: the only four-component format
    {12, GL_RGBA8_, GL_RGBA_, GL_UBYTE_, 4, false}, // unknown values fall back to RGBA8
    {-1, GL_RGBA8_, GL_RGBA_, GL_UBYTE_, 4, false},
    {1000, GL_RGBA8_, GL_RGBA_, GL_UBYTE_, 4, false},
};

// One row gives the expected answers of the lookup functions for a kind and of the channel that
// makeDefaultChannel builds from it.
struct KindCase
{
    int value;
    const char* name;
    ColorSpace space;
    bool scalar;
    ChannelFormat format;
    // Scalar kinds carry their value in the first element; the rest is 0, 0 and an alpha of 1.
    std::array<float, 4> fill;
};

// Colour kinds pair the sRGB space with the sRGB8 format, so changing one without the other would
// decode the values wrongly or not at all. Height uses a float format, unlike the other scalars,
// and starts in the middle at 0.5. The normal fill of (0.5, 0.5, 1) decodes by 2v - 1 to (0, 0,
// 1), a flat surface. The rows 8 and -1 lie just outside the known kinds and share one grey
// fallback.
const KindCase kKindCases[] = {
    {0, "Base Color", ColorSpace::sRGB, false, ChannelFormat::sRGB8, {0.72f, 0.72f, 0.74f, 1.0f}},
    {1, "Roughness", ColorSpace::Linear, true, ChannelFormat::L8, {0.45f, 0.0f, 0.0f, 1.0f}},
    {2, "Metallic", ColorSpace::Linear, true, ChannelFormat::L8, {0.05f, 0.0f, 0.0f, 1.0f}},
    {3, "Normal", ColorSpace::Linear, false, ChannelFormat::RGB8, {0.5f, 0.5f, 1.0f, 1.0f}},
    {4, "Height", ColorSpace::Linear, true, ChannelFormat::L16F, {0.5f, 0.0f, 0.0f, 1.0f}},
    {5, "Emissive", ColorSpace::sRGB, false, ChannelFormat::sRGB8, {0.0f, 0.0f, 0.0f, 1.0f}},
    {6, "Opacity", ColorSpace::Linear, true, ChannelFormat::L8, {1.0f, 0.0f, 0.0f, 1.0f}},
    {7, "Ambient Occlusion", ColorSpace::Linear, true, ChannelFormat::L8, {1.0f, 0.0f, 0.0f, 1.0f}},
    {8, "?", ColorSpace::Linear, false, ChannelFormat::RGBA8, {0.5f, 0.5f, 0.5f, 1.0f}},
    {-1, "?", ColorSpace::Linear, false, ChannelFormat::RGBA8, {0.5f, 0.5f, 0.5f, 1.0f}},
};

// The numbers are what files, GPU stores and panels exchange.
using K = ChannelKind;
using F = ChannelFormat;
static_assert(sizeof(ChannelKind) == 4 && sizeof(ChannelFormat) == 4);
// The count has to stay one above the last kind; a new kind needs a row in the table above as
// well, since nothing else here would notice it missing.
static_assert(int(K::BaseColor) == 0 && int(K::Roughness) == 1 && int(K::Metallic) == 2 && int(K::Normal) == 3
              && int(K::Height) == 4 && int(K::Emissive) == 5 && int(K::Opacity) == 6
              && int(K::AmbientOcclusion) == 7 && kChannelKindCount == 8);
static_assert(int(F::L8) == 0 && int(F::L16) == 1 && int(F::L16F) == 2 && int(F::L32F) == 3 && int(F::RGB8) == 4
              && int(F::RGB16) == 5 && int(F::RGB16F) == 6 && int(F::RGB32F) == 7 && int(F::sRGB8) == 8
              && int(F::R8) == 9 && int(F::R16F) == 10 && int(F::RGBA8) == 11 && kChannelFormatCount == 12);
static_assert(int(ColorSpace::Linear) == 0 && int(ColorSpace::sRGB) == 1);

} // namespace

TEST(ChannelTest, FormatTableGivesGlFormatsComponentsAndSrgb)
{
    for (const FormatCase& c : kFormatCases) {
        // The cast goes through for numbers without an enumerator too, which is how the fallback
        // rows reach the lookups.
        const auto format = static_cast<ChannelFormat>(c.value);
        // Adds the row's number to a failure message, as the checks below look alike for all rows.
        SCOPED_TRACE(c.value);
        EXPECT_EQ(channelGlInternalFormat(format), c.internalFormat);
        EXPECT_EQ(channelGlPixelFormat(format), c.pixelFormat);
        EXPECT_EQ(channelGlPixelType(format), c.pixelType);
        EXPECT_EQ(channelComponentCount(format), c.components);
        EXPECT_EQ(channelFormatIsSrgb(format), c.srgb);
    }
}

TEST(ChannelTest, KindTableGivesNamesSpacesAndDefaultChannels)
{
    for (const KindCase& c : kKindCases) {
        const auto kind = static_cast<ChannelKind>(c.value);
        SCOPED_TRACE(c.value);
        EXPECT_STREQ(channelKindName(kind), c.name);
        EXPECT_EQ(channelKindColorSpace(kind), c.space);
        EXPECT_EQ(channelIsScalar(kind), c.scalar);

        const Channel channel = makeDefaultChannel(kind);
        // An unknown kind keeps its own number, so a channel made from 8 still says 8 and is not
        // turned into one of the known kinds.
        EXPECT_EQ(channel.kind, kind);
        EXPECT_EQ(channel.name, c.name);
        EXPECT_EQ(channel.format, c.format);
        // Exact: the fills are the single-precision values of the table.
        EXPECT_EQ(channel.fill, c.fill);
    }
}

// Unknown colour spaces fall back to Linear, which matches what channelKindColorSpace gives for an
// unknown kind.
TEST(ChannelTest, ColorSpaceNameIsLinearForEverythingButSrgb)
{
    EXPECT_STREQ(colorSpaceName(ColorSpace::sRGB), "sRGB");
    EXPECT_STREQ(colorSpaceName(ColorSpace::Linear), "Linear");
    EXPECT_STREQ(colorSpaceName(static_cast<ColorSpace>(2)), "Linear");
    EXPECT_STREQ(colorSpaceName(static_cast<ColorSpace>(-5)), "Linear");
}
