#pragma once

#include "model/BakedMap.h"
#include "model/Channel.h"
#include "model/LayerStack.h"
#include "model/ParamTable.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tsln {

// Texture sizes that may enter the document from outside (project files, the live link). Larger
// requests are refused: a single allocation of one could end the process with unsaved work. 8192
// is the largest size any chooser of the program offers.
inline constexpr std::int32_t kMaxTextureResolution = 8192;
inline constexpr std::int32_t kDefaultTextureResolution = 1024;

// One material part of the mesh: its channels, its layer tree, the state of its seven mesh maps
// and its bake settings. Every paint and fill layer holds exactly one fill and one channel state
// per channel, in channel order; the channel operations keep that true over the whole tree.
struct TextureSet
{
    std::string name = "DefaultMaterial";
    int32_t resolution = 1024;   // edge length of every paint, mask and composite texture; fixed
    int32_t bakeResolution = 0;  // mesh-map bakes; 0 or less means `resolution`
    std::vector<Channel> channels;
    int32_t activeChannelIndex = 0; // -1 once the last channel has been removed
    LayerStack layerStack;

    // Per mesh map, indexed by BakedMap.
    std::array<BakedMapStatus, kBakedMapCount> status = {};
    std::array<bool, kBakedMapCount> linked = {true, true, true, true, true, true, true};
    std::array<uint8_t, kBakedMapCount> meshMapSource = {}; // 0 baked, 1 an imported project image
    std::array<uint32_t, kBakedMapCount> meshMapImageId = {};
    std::array<bool, kBakedMapCount> meshMapFlipY = {};

    int32_t aoBakeMode = 0;    // 0 Multiply (painted x baked), 1 Replace (painted only)
    float heightDepth = 2.0f;  // strength of the Height channel in the final normal
    int32_t idSource = 0;      // 0 vertex colours, 1 high-poly material IDs
    std::string highPolyPath;
    bool visible = true;

    // A new set with one channel per distinct kind (first occurrence wins; BaseColor when none),
    // a fill layer "Base" with the channels' defaults and above it the active paint layer "Layer 1".
    static TextureSet makeWithChannels(const std::string& name, int resolution,
                                       const std::vector<ChannelKind>& kinds);
    // BaseColor, Roughness, Metallic, Normal and Height: the channels of a set nobody chose them for.
    static const std::vector<ChannelKind>& defaultChannelKinds();
    // makeWithChannels with defaultChannelKinds().
    static TextureSet makeDefault(const std::string& name, int resolution);

    // Inserts the channel at `index` (appended when out of range) and a fill and state into every
    // paint and fill layer and every content fill of an effect stack; returns the index, or -1 when
    // the kind is present already. Adding, removing and reordering set every stroke record's slot
    // to its kind's (-1 while the set lacks the kind).
    int addChannel(Channel channel, int index);
    void removeChannel(int index);
    void reorderChannel(int from, int to);

    Channel* activeChannel();
    const Channel* activeChannel() const;
    Channel* findChannel(ChannelKind kind);
    const Channel* findChannel(ChannelKind kind) const;
};

// The set's own fields; channels, layers and the per-map slots are saved by the set's code (the
// slots as the "bakedMaps" object, through the table of MeshMapSlot below). The resolution is fixed
// once the set exists; the bake resolution 0 follows it. The active channel is -1 only once no
// channel is left. The AO mode and the ID source are saved as codes.
inline constexpr auto kTextureSetFields = [] {
    using P = TextureSet;
    return std::to_array<ParamField<P>>({
        {"name", "Name", otherMember<&P::name>()},
        {"resolution", "Resolution", {1, kMaxTextureResolution, 1}, kDefaultTextureResolution, &P::resolution},
        {"bakeResolution", nullptr, {0, kMaxTextureResolution, 1}, 0, &P::bakeResolution},
        {"channels", "Channels", otherMember<&P::channels>()},
        {"activeChannelIndex", nullptr, {0, kChannelKindCount - 1, 1}, 0, &P::activeChannelIndex},
        {"layerStack", nullptr, otherMember<&P::layerStack>()},
        {nullptr, nullptr, otherMember<&P::status>()},
        {nullptr, nullptr, otherMember<&P::linked>()},
        {nullptr, nullptr, otherMember<&P::meshMapSource>()},
        {nullptr, nullptr, otherMember<&P::meshMapImageId>()},
        {nullptr, nullptr, otherMember<&P::meshMapFlipY>()},
        {"aoBakeMode", "Ambient Occlusion", {0, 1, 1}, 0, &P::aoBakeMode, kParamSavedAsCode,
         "How the baked AO mesh map combines with the AO channel in the shaded view. Multiply: paintedAO × bakedAO "
         "(default — baked AO darkens the final look). Replace: AO channel only — use when AO is driven through a "
         "fill layer."},
        {"heightDepth", "Height Depth", {0, 8, 0.01}, 2.0f, &P::heightDepth, kParamSavedWhenChanged,
         "Strength of the painted Height channel's contribution to the final normal. 1.0 = default; 0 = height "
         "ignored. Affects the shaded view, the FN view, and the exported normal."},
        {"idSource", "Source", {0, 1, 1}, 0, &P::idSource, kParamSavedAsCode,
         "Source for the ID bake. \"Vertex Color\" reads the low-poly's per-vertex colours (Blender vertex paint). "
         "\"Material ID (High-poly)\" projects a distinct colour per high-poly material onto the low-poly UVs — load "
         "a high-poly first (it falls back to Vertex Color if none)."},
        {"highPolyPath", "High-poly mesh", otherMember<&P::highPolyPath>()},
        {"visible", nullptr, kFlagRange, true, &P::visible},
    });
}();
template <>
inline constexpr ParamTable<TextureSet> kParamTable<TextureSet>{kTextureSetFields};

// One mesh map's slot of a texture set as a single value. The set keeps each of these fields as an
// array with one entry per map; the slot rows, the shelf and the project file see a slot through
// this record and its table.
struct MeshMapSlot
{
    BakedMapStatus status = BakedMapStatus::NotBaked; // whether the map holds pixels
    bool linked = true;          // the map acts as a source; an unlinked map keeps its pixels
    uint8_t meshMapSource = 0;   // 0 baked, 1 an imported project image
    uint32_t meshMapImageId = 0; // the image's id when the source is 1
    bool meshMapFlipY = false;   // the assigned image's green is inverted
};

inline MeshMapSlot meshMapSlot(const TextureSet& set, BakedMap map)
{
    const auto m = std::size_t(map);
    return {set.status[m], set.linked[m], set.meshMapSource[m], set.meshMapImageId[m], set.meshMapFlipY[m]};
}

inline void setMeshMapSlot(TextureSet& set, BakedMap map, const MeshMapSlot& slot)
{
    const auto m = std::size_t(map);
    set.status[m] = slot.status;
    set.linked[m] = slot.linked;
    set.meshMapSource[m] = slot.meshMapSource;
    set.meshMapImageId[m] = slot.meshMapImageId;
    set.meshMapFlipY[m] = slot.meshMapFlipY;
}

inline constexpr const char* kBakedMapStatusNames[] = {"NotBaked", "Baked"};

// A slot's fields, saved in the set's "bakedMaps" object as one array per key, holding the seven
// maps in BakedMap order. The source is a code; it and the image id are saved together and only
// while some map holds an image, the flip only while some map is flipped. Labels are those of the
// controls that edit the field (the "Assign image" menus, the shelf's flip entry).
inline constexpr auto kMeshMapSlotFields = [] {
    using S = MeshMapSlot;
    return std::to_array<ParamField<S>>({
        {"status", nullptr, {0, 1, 1}, 0, choiceMember<&S::status>(), kBakedMapStatusNames},
        {"linked", nullptr, kFlagRange, true, &S::linked},
        {"meshMapSource", nullptr, {0, 1, 1}, 0, &S::meshMapSource, kParamSavedWhenChanged | kParamSavedAsCode},
        {"meshMapImageId", "Assign image", kAnyValue, 0, &S::meshMapImageId},
        {"meshMapFlipY", "Flip Y (OpenGL ↔ DirectX)", kFlagRange, false, &S::meshMapFlipY, kParamSavedWhenChanged},
    });
}();
template <>
inline constexpr ParamTable<MeshMapSlot> kParamTable<MeshMapSlot>{kMeshMapSlotFields};

} // namespace tsln
