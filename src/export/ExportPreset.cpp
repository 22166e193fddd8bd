/*
 * Assembles the built-in export presets from small helpers. The innermost helpers make one source
 * for one slot, the next ones combine four sources into an output file description, and the preset
 * functions list those outputs under a name. Nothing is rendered or written here: the result is
 * plain data whose file name templates still hold their tokens. Fields the helpers do not set keep
 * the defaults of ExportOutput, so these outputs are enabled 8-bit PNG files.
 */
#include "export/ExportPreset.h"

#include "model/BakedMap.h"
#include "model/Channel.h"

namespace tsln::ExportPresets {

namespace {

// Sources keep -1 in every index their kind does not read.
ExportSource constant(float value)
{
    return {ExportSourceKind::Constant, -1, -1, value};
}

ExportSource channel(ExportSourceKind kind, ChannelKind channelKind)
{
    // The channel is stored by its kind number, not by its position in a texture set's channel
    // list.
    return {kind, static_cast<int32_t>(channelKind), -1, 0.0f};
}

ExportSource bakedMap(BakedMap map)
{
    return {ExportSourceKind::BakedMapR, -1, static_cast<int32_t>(map), 0.0f};
}

// The kind alone selects the component of the normal, so both indices stay at -1.
ExportSource finalNormal(ExportSourceKind kind)
{
    return {kind, -1, -1, 0.0f};
}

// Separate types instead of three bools let the calls below read by name and make swapped
// arguments a compile error.
enum class Space { Linear, Srgb };
enum class FlipY { No, Yes };
enum class Alpha { No, Yes };

// Gathers the settings in which the presets differ; the channels are in the order R, G, B, A.
ExportOutput output(const char* stem, std::array<ExportSource, 4> channels, Space space, FlipY flip,
                    Alpha alpha)
{
    ExportOutput out;
    out.filenameStem = stem;
    out.channels = channels;
    out.colorSpace = static_cast<uint8_t>(space == Space::Srgb ? ColorSpace::sRGB : ColorSpace::Linear);
    out.flipNormalY = flip == FlipY::Yes;
    out.writeAlpha = alpha == Alpha::Yes;
    return out;
}

// The fourth slot is a constant 1, so Alpha::Yes yields a fully opaque alpha rather than one taken
// from the channel, and Alpha::No leaves the slot unused.
ExportOutput rgbOf(const char* stem, ChannelKind kind, Space space, Alpha alpha)
{
    return output(stem,
                  {channel(ExportSourceKind::ChannelR, kind), channel(ExportSourceKind::ChannelG, kind),
                   channel(ExportSourceKind::ChannelB, kind), constant(1.0f)},
                  space, FlipY::No, alpha);
}

// The data stays linear because normals are directions, not colours. With FlipY::Yes a green value
// of 0.75 is written as 0.25, which turns the OpenGL convention into the DirectX one.
ExportOutput normalOutput(const char* stem, FlipY flip)
{
    return output(stem,
                  {finalNormal(ExportSourceKind::FinalNormalR), finalNormal(ExportSourceKind::FinalNormalG),
                   finalNormal(ExportSourceKind::FinalNormalB), constant(1.0f)},
                  Space::Linear, flip, Alpha::No);
}

// R = baked ambient occlusion, G = roughness, B = metallic.
ExportOutput occlusionRoughnessMetallic(const char* stem)
{
    // Roughness and metallic are single values, so each is read from the R component of its
    // channel, whichever slot of the file it goes to.
    return output(stem,
                  {bakedMap(BakedMap::AO), channel(ExportSourceKind::ChannelR, ChannelKind::Roughness),
                   channel(ExportSourceKind::ChannelR, ChannelKind::Metallic), constant(1.0f)},
                  Space::Linear, FlipY::No, Alpha::No);
}

// One source in R, G and B.
ExportOutput grey(const char* stem, ExportSource source)
{
    // Alpha is not written, so the fourth source only fills the array.
    return output(stem, {source, source, source, constant(1.0f)}, Space::Linear, FlipY::No, Alpha::No);
}

ExportOutput greyOfChannel(const char* stem, ChannelKind kind)
{
    return grey(stem, channel(ExportSourceKind::ChannelR, kind));
}

} // namespace

// The only built-in preset that flips green, as this engine expects DirectX normals.
ExportPreset unrealEngine5ORM()
{
    ExportPreset p;
    p.name = "Unreal Engine 5 (ORM)";
    p.description = "BaseColor (sRGB), Normal (DirectX Y-), ORM packed (R=AO, G=Roughness, B=Metallic). "
                    "T_-prefixed naming per Epic style guide.";
    p.outputs = {
        rgbOf("T_$mesh_$textureSet_BC", ChannelKind::BaseColor, Space::Srgb, Alpha::No),
        normalOutput("T_$mesh_$textureSet_N", FlipY::Yes),
        occlusionRoughnessMetallic("T_$mesh_$textureSet_ORM"),
    };
    return p;
}

// Smoothness is the inverse of roughness, so a roughness of 0.3 reaches the mask map's alpha as
// 0.7. That file needs Alpha::Yes, or the smoothness would be dropped.
ExportPreset unityURP()
{
    ExportPreset p;
    p.name = "Unity URP (Mask Map)";
    p.description = "BaseMap (sRGB), Normal (OpenGL Y+), Mask Map (R=Metallic, G=AO, B=DetailMask=1.0, "
                    "A=Smoothness=1-Roughness).";
    p.outputs = {
        rgbOf("$mesh_$textureSet_BaseMap", ChannelKind::BaseColor, Space::Srgb, Alpha::Yes),
        normalOutput("$mesh_$textureSet_Normal", FlipY::No),
        output("$mesh_$textureSet_MaskMap",
               {channel(ExportSourceKind::ChannelR, ChannelKind::Metallic), bakedMap(BakedMap::AO),
                constant(1.0f), channel(ExportSourceKind::OneMinusChannelR, ChannelKind::Roughness)},
               Space::Linear, FlipY::No, Alpha::Yes),
    };
    return p;
}

ExportPreset unityHDRP()
{
    // Starts from a full copy, so a change to the URP outputs shows up here too.
    ExportPreset p = unityURP();
    p.name = "Unity HDRP (Mask Map)";
    p.description =
        "Same channel layout as URP; separate preset for name recognition and per-channel defaults "
        "tuned for HDRP's Detail (0.5) convention.";
    for (ExportOutput& out : p.outputs) {
        // The mask map is found by its stem: renaming it in unityURP() without changing this text
        // would silently leave blue at 1.0. Index 2 is the B slot.
        if (out.filenameStem.find("MaskMap") != std::string::npos) {
            out.channels[2] = constant(0.5f);
            break;
        }
    }
    return p;
}

// Occlusion can share the file because glTF reads it from R, and roughness and metallic from G and
// B.
ExportPreset gltf2MetallicRoughness()
{
    ExportPreset p;
    p.name = "glTF 2.0 MetallicRoughness";
    p.description = "baseColor (sRGB), normal (OpenGL Y+), metallicRoughness packed (R=AO, G=Roughness, "
                    "B=Metallic). The MR file doubles as the occlusionTexture per the spec.";
    p.outputs = {
        rgbOf("$mesh_$textureSet_baseColor", ChannelKind::BaseColor, Space::Srgb, Alpha::Yes),
        normalOutput("$mesh_$textureSet_normal", FlipY::No),
        occlusionRoughnessMetallic("$mesh_$textureSet_metallicRoughness"),
    };
    return p;
}

// The two occlusion files differ in source: one holds the painted channel, the other the baked
// mesh map. Only base colour and emissive are encoded as sRGB; the rest is data and stays linear.
ExportPreset perChannelRaw()
{
    ExportPreset p;
    p.name = "Per-channel (raw PNG)";
    p.description =
        "One single-purpose PNG per logical map. No packing, no inversion. Use when routing channels "
        "yourself in Designer / Houdini / custom.";
    p.outputs = {
        rgbOf("$mesh_$textureSet_basecolor", ChannelKind::BaseColor, Space::Srgb, Alpha::No),
        normalOutput("$mesh_$textureSet_normal", FlipY::No),
        greyOfChannel("$mesh_$textureSet_roughness", ChannelKind::Roughness),
        greyOfChannel("$mesh_$textureSet_metallic", ChannelKind::Metallic),
        greyOfChannel("$mesh_$textureSet_height", ChannelKind::Height),
        greyOfChannel("$mesh_$textureSet_opacity", ChannelKind::Opacity),
        greyOfChannel("$mesh_$textureSet_ao_paint", ChannelKind::AmbientOcclusion),
        rgbOf("$mesh_$textureSet_emissive", ChannelKind::Emissive, Space::Srgb, Alpha::No),
        grey("$mesh_$textureSet_ao_baked", bakedMap(BakedMap::AO)),
    };
    return p;
}

// Inserting a preset anywhere but at the end shifts the index of those after it.
std::vector<ExportPreset> allBuiltins()
{
    return {unrealEngine5ORM(), unityURP(), unityHDRP(), gltf2MetallicRoughness(), perChannelRaw()};
}

} // namespace tsln::ExportPresets
