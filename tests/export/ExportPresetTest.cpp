/*
 * Compares the built-in export presets with a table written out by hand, one row per output. Small
 * helpers build the expected sources, the rows combine them, and the first test walks the rows
 * while counting how many outputs of each preset it has seen, so missing, extra and reordered
 * outputs all fail. The other tests pin the difference between two closely related presets and the
 * defaults of a fresh output. Changing a built-in therefore means changing its row here too.
 */
#include "ExportSourceFixture.h"

#include "export/ExportPreset.h"

#include "model/BakedMap.h"
#include "model/Channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tsln;
using K = ExportSourceKind;
using CK = ChannelKind;
using test::ch;

// Both indices are -1 because a constant refers to neither a channel nor a baked map.
ExportSource con(float v)
{
    return {K::Constant, -1, -1, v};
}
// Baked occlusion is addressed by the baked map index and leaves the channel index at -1. The
// painted occlusion channel goes through r() instead, so the two cannot be confused in the rows.
ExportSource ao()
{
    return {K::BakedMapR, -1, static_cast<int32_t>(BakedMap::AO), 0.0f};
}
ExportSource fn(K kind)
{
    return {kind, -1, -1, 0.0f};
}
// Reads the R component, which is where the rows take single-value channels such as roughness
// from; the grey outputs repeat it in R, G and B.
ExportSource r(CK c)
{
    return ch(K::ChannelR, c);
}

// `preset` indexes the list from allBuiltins(), and rows of one preset must stand in the order of
// its outputs. `sources` are the R, G, B and A slots. The format, bit depth, quality and enabled
// flag have no column because the test expects the same values for every row.
struct Row
{
    int preset;
    std::string stem;
    ExportSource sources[4];
    int colorSpace;
    bool flip;
    bool alpha;
};

// These are defined above kRows because objects in one source file are initialised in order, and
// the rows copy them.
const ExportSource kNR = fn(K::FinalNormalR), kNG = fn(K::FinalNormalG), kNB = fn(K::FinalNormalB);
const ExportSource kBcR = ch(K::ChannelR, CK::BaseColor), kBcG = ch(K::ChannelG, CK::BaseColor),
                   kBcB = ch(K::ChannelB, CK::BaseColor);

// Every output of the five built-ins, in order.
const std::vector<Row> kRows = {
    {0, "T_$mesh_$textureSet_BC", {kBcR, kBcG, kBcB, con(1)}, 1, false, false},
    {0, "T_$mesh_$textureSet_N", {kNR, kNG, kNB, con(1)}, 0, true, false},
    {0, "T_$mesh_$textureSet_ORM", {ao(), r(CK::Roughness), r(CK::Metallic), con(1)}, 0, false, false},
    {1, "$mesh_$textureSet_BaseMap", {kBcR, kBcG, kBcB, con(1)}, 1, false, true},
    {1, "$mesh_$textureSet_Normal", {kNR, kNG, kNB, con(1)}, 0, false, false},
    {1,
     "$mesh_$textureSet_MaskMap",
     {r(CK::Metallic), ao(), con(1), ch(K::OneMinusChannelR, CK::Roughness)},
     0,
     false,
     true},
    {2, "$mesh_$textureSet_BaseMap", {kBcR, kBcG, kBcB, con(1)}, 1, false, true},
    {2, "$mesh_$textureSet_Normal", {kNR, kNG, kNB, con(1)}, 0, false, false},
    {2,
     "$mesh_$textureSet_MaskMap",
     {r(CK::Metallic), ao(), con(0.5f), ch(K::OneMinusChannelR, CK::Roughness)},
     0,
     false,
     true},
    {3, "$mesh_$textureSet_baseColor", {kBcR, kBcG, kBcB, con(1)}, 1, false, true},
    {3, "$mesh_$textureSet_normal", {kNR, kNG, kNB, con(1)}, 0, false, false},
    {3,
     "$mesh_$textureSet_metallicRoughness",
     {ao(), r(CK::Roughness), r(CK::Metallic), con(1)},
     0,
     false,
     false},
    {4, "$mesh_$textureSet_basecolor", {kBcR, kBcG, kBcB, con(1)}, 1, false, false},
    {4, "$mesh_$textureSet_normal", {kNR, kNG, kNB, con(1)}, 0, false, false},
    {4,
     "$mesh_$textureSet_roughness",
     {r(CK::Roughness), r(CK::Roughness), r(CK::Roughness), con(1)},
     0,
     false,
     false},
    {4,
     "$mesh_$textureSet_metallic",
     {r(CK::Metallic), r(CK::Metallic), r(CK::Metallic), con(1)},
     0,
     false,
     false},
    {4, "$mesh_$textureSet_height", {r(CK::Height), r(CK::Height), r(CK::Height), con(1)}, 0, false, false},
    {4,
     "$mesh_$textureSet_opacity",
     {r(CK::Opacity), r(CK::Opacity), r(CK::Opacity), con(1)},
     0,
     false,
     false},
    {4,
     "$mesh_$textureSet_ao_paint",
     {r(CK::AmbientOcclusion), r(CK::AmbientOcclusion), r(CK::AmbientOcclusion), con(1)},
     0,
     false,
     false},
    {4,
     "$mesh_$textureSet_emissive",
     {ch(K::ChannelR, CK::Emissive), ch(K::ChannelG, CK::Emissive), ch(K::ChannelB, CK::Emissive), con(1)},
     1,
     false,
     false},
    {4, "$mesh_$textureSet_ao_baked", {ao(), ao(), ao(), con(1)}, 0, false, false},
};

TEST(ExportPresetTest, BuiltinsMatchTheirTablesOutputByOutput)
{
    const std::vector<ExportPreset> all = ExportPresets::allBuiltins();
    ASSERT_EQ(all.size(), 5u);
    const std::vector<std::string> names = {"Unreal Engine 5 (ORM)", "Unity URP (Mask Map)",
                                            "Unity HDRP (Mask Map)", "glTF 2.0 MetallicRoughness",
                                            "Per-channel (raw PNG)"};
    // One counter per preset: a row is matched with the next output of its preset that has not
    // been compared yet. The fourth row has preset 1, so it takes index 0 there although three
    // rows of preset 0 came before.
    std::vector<size_t> next(all.size(), 0);
    for (const Row& row : kRows) {
        const ExportPreset& preset = all[static_cast<size_t>(row.preset)];
        EXPECT_EQ(preset.name, names[static_cast<size_t>(row.preset)]);
        const size_t index = next[static_cast<size_t>(row.preset)]++;
        // A row beyond the preset's last output has to stop the test before the access below.
        ASSERT_LT(index, preset.outputs.size()) << row.stem;
        const ExportOutput& out = preset.outputs[index];
        SCOPED_TRACE(row.stem);
        EXPECT_EQ(out.filenameStem, row.stem);
        for (int s = 0; s < 4; ++s)
            EXPECT_EQ(out.channels[static_cast<size_t>(s)], row.sources[s]) << "slot " << s;
        EXPECT_EQ(out.colorSpace, row.colorSpace);
        EXPECT_EQ(out.flipNormalY, row.flip);
        EXPECT_EQ(out.writeAlpha, row.alpha);
        EXPECT_TRUE(out.enabled);
        EXPECT_EQ(out.format, ExportFormat::PNG);
        EXPECT_EQ(out.bitDepth, ExportBitDepth::Bit8);
        EXPECT_EQ(out.jpegQuality, 95);
    }
    // The walk above cannot notice outputs without a row, so the counters are compared with the
    // real sizes: three for each of the first four presets and nine for the last.
    for (size_t p = 0; p < all.size(); ++p)
        EXPECT_EQ(next[p], all[p].outputs.size()) << all[p].name << " has outputs the table does not list";

    // The descriptions are shown as they are; one exact check per preset family is enough to
    // catch a stray edit.
    EXPECT_EQ(all[0].description, "BaseColor (sRGB), Normal (DirectX Y-), ORM packed (R=AO, G=Roughness, "
                                  "B=Metallic). T_-prefixed naming per Epic style guide.");
    EXPECT_EQ(all[2].description, "Same channel layout as URP; separate preset for name recognition and "
                                  "per-channel defaults tuned for HDRP's Detail (0.5) convention.");
    for (const ExportPreset& p : all)
        EXPECT_FALSE(p.description.empty()) << p.name;

    // Each call builds fresh values: the functions agree with the list.
    EXPECT_EQ(ExportPresets::unrealEngine5ORM(), all[0]);
    EXPECT_EQ(ExportPresets::unityURP(), all[1]);
    EXPECT_EQ(ExportPresets::unityHDRP(), all[2]);
    EXPECT_EQ(ExportPresets::gltf2MetallicRoughness(), all[3]);
    EXPECT_EQ(ExportPresets::perChannelRaw(), all[4]);
}

// Overwrites the expected differences in the HDRP copy with the URP values and then compares the
// whole presets, so any further difference fails without being listed. Output 2 is the mask map
// and channel 2 its blue slot, 0.5 in HDRP and 1 in URP.
TEST(ExportPresetTest, HdrpDiffersFromUrpOnlyInNamesAndTheMaskMapDetailSlot)
{
    ExportPreset hdrp = ExportPresets::unityHDRP();
    const ExportPreset urp = ExportPresets::unityURP();
    EXPECT_NE(hdrp.name, urp.name);
    EXPECT_NE(hdrp.description, urp.description);
    // Guards the access to outputs[2] that follows.
    ASSERT_EQ(hdrp.outputs.size(), 3u);
    EXPECT_EQ(hdrp.outputs[2].channels[2], con(0.5f));

    hdrp.name = urp.name;
    hdrp.description = urp.description;
    hdrp.outputs[2].channels[2] = urp.outputs[2].channels[2];
    EXPECT_EQ(hdrp, urp);
}

// writeAlpha is on in a fresh output, while many built-in rows have it off, so those presets must
// set it themselves. Changing a default here also alters every output that relies on it.
TEST(ExportPresetTest, FreshValuesHoldTheirDefaults)
{
    const ExportOutput out;
    EXPECT_TRUE(out.filenameStem.empty());
    for (const ExportSource& s : out.channels)
        EXPECT_EQ(s, con(0.0f));
    EXPECT_EQ(out.colorSpace, 0);
    EXPECT_FALSE(out.flipNormalY);
    EXPECT_TRUE(out.writeAlpha);
    EXPECT_TRUE(out.enabled);
    EXPECT_EQ(out.format, ExportFormat::PNG);
    EXPECT_EQ(out.bitDepth, ExportBitDepth::Bit8);
    EXPECT_EQ(out.jpegQuality, 95);
}

} // namespace
