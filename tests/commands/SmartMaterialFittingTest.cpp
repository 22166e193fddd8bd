// Fitting a smart material to a project: the channel slot map, the per-channel remap of a subtree,
// id pairing and the image merge with its reference redirection.
#include "commands/SmartMaterialFitting.h"

#include "model/Project.h"

#include <gtest/gtest.h>

using namespace tsln;
using K = ChannelKind;

namespace {

std::vector<Channel> channelsOf(std::initializer_list<K> kinds)
{
    // The order of the kinds becomes the order of the channels, so a kind's place in the list is
    // the slot number expected in the cases below.
    std::vector<Channel> out;
    for (K kind : kinds)
        out.push_back(makeDefaultChannel(kind));
    return out;
}

// A fill value that names its authored slot.
std::array<float, 4> slotFill(int slot)
{
    // Slot 0 gives 0.1 and slot 2 gives 0.3. The alpha of 0.5 keeps every such value apart from
    // the opaque black used for channels without a source.
    return {0.1f * static_cast<float>(slot + 1), 0.0f, 0.0f, 0.5f};
}

// A state that names its authored slot through the texture component.
ChannelLayerState slotState(int slot)
{
    ChannelLayerState state;
    state.enabled = false;
    // Slot 0 gives 10 and slot 2 gives 12, so a state moved to the wrong channel is seen by its
    // number.
    state.texture.channel = slot + 10;
    return state;
}

// A slot count of 0 gives a layer without fills or states, which is enough where just ids and
// nesting matter. The kind is left as it is, and callers that want a folder set it afterwards.
Layer paintLayer(uint32_t id, int slotCount)
{
    Layer layer;
    layer.id = id;
    for (int i = 0; i < slotCount; ++i) {
        layer.channelFills.push_back(slotFill(i));
        layer.channelStates.push_back(slotState(i));
    }
    return layer;
}

StrokeRecord channelRecord(K kind, int slot)
{
    StrokeRecord r;
    r.channelKind = kind;
    r.channel = slot;
    return r;
}

} // namespace

TEST(SmartMaterialFitting, SlotMapsAndLayerFillsFollowTheSetsChannels)
{
    // What a channel gets when no authored slot maps to it.
    const std::array<float, 4> unmapped = {0.0f, 0.0f, 0.0f, 1.0f};
    struct Case
    {
        const char* what;
        std::vector<K> authored;
        std::vector<Channel> channels;
        // One entry per authored slot, giving the channel it goes to or -1. The field after it
        // describes the opposite direction and has one entry per channel of the set.
        std::vector<int> slotMap;
        // For each channel of the set: the authored slot whose values it takes, or -1 for defaults.
        std::vector<int> sourceSlot;
    };
    // In the first case base colour goes to channel 0, roughness to 2 and normal to 3, which
    // leaves channels 1 and 4 on defaults. In the third case slots 0 and 2 both map to channel 1,
    // and the values of slot 2 remain there.
    const std::vector<Case> cases = {
        {"three kinds into five channels",
         {K::BaseColor, K::Roughness, K::Normal},
         channelsOf({K::BaseColor, K::Metallic, K::Roughness, K::Normal, K::Height}),
         {0, 2, 3},
         {0, -1, 1, 2, -1}},
        {"another order, one kind the set lacks",
         {K::Height, K::Emissive, K::BaseColor},
         channelsOf({K::BaseColor, K::Height}),
         {1, -1, 0},
         {2, 0}},
        {"one kind listed twice: the later slot wins",
         {K::Roughness, K::Metallic, K::Roughness},
         channelsOf({K::Metallic, K::Roughness}),
         {1, 0, 1},
         {1, 2}},
        {"a set without channels", {K::BaseColor}, {}, {-1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<int> map = smartMaterialSlotMap(c.authored, c.channels);
        EXPECT_EQ(map, c.slotMap);

        // The layer has as many entries as there are authored slots, so each value found after the
        // remap can be traced to its slot.
        Layer root = paintLayer(1, static_cast<int>(c.authored.size()));
        remapLayerSubtreeChannels(root, map, c.channels);
        // The sizes are asserted first because the loop below indexes both vectors by channel.
        ASSERT_EQ(root.channelFills.size(), c.channels.size());
        ASSERT_EQ(root.channelStates.size(), c.channels.size());
        for (size_t ch = 0; ch < c.channels.size(); ++ch) {
            const int slot = c.sourceSlot[ch];
            EXPECT_EQ(root.channelFills[ch], slot < 0 ? unmapped : slotFill(slot)) << "channel " << ch;
            EXPECT_EQ(root.channelStates[ch], slot < 0 ? ChannelLayerState{} : slotState(slot)) << "channel " << ch;
        }
    }
}

TEST(SmartMaterialFitting, RemapReachesNestedLayersContentFillsAndRecords)
{
    const std::vector<K> authored = {K::BaseColor, K::Roughness, K::Normal};
    const std::vector<Channel> channels = channelsOf({K::BaseColor, K::Metallic, K::Roughness, K::Normal, K::Height});
    // The map is 0, 2, 3: roughness moves up by one because metallic lies before it in the set.
    const std::vector<int> map = smartMaterialSlotMap(authored, channels);

    Layer folder;
    folder.id = 1;
    folder.kind = LayerKind::Folder;
    Layer child = paintLayer(2, 3);

    // A content fill in the effect stack and one in the mask: both carry one entry per authored slot.
    MaskEntry fillEntry;
    fillEntry.id = 1;
    ContentFillParams fill;
    for (int i = 0; i < 3; ++i) {
        fill.channelFills.push_back(slotFill(i));
        fill.channelStates.push_back(slotState(i));
    }
    fillEntry.params = fill;
    // The same entry goes into both stacks, so the loop further down can hold them to the same
    // expectations.
    child.effects = EffectStack{{fillEntry}, 1, 2};
    child.mask = LayerMask{false, {fillEntry}, 1, 2};

    StrokeRecord maskRecord; // paints the mask; its kind field is meaningless and reads as base colour
    // The channel of 7 exists in neither set, so any attempt to map it would change or lose the
    // record.
    maskRecord.toMask = true;
    maskRecord.channel = 7;
    // The emissive record names a kind that neither the material nor the set has. It stands
    // between the others so that dropping it also tests their order.
    child.strokes = {channelRecord(K::Normal, 2), maskRecord, channelRecord(K::Emissive, 3),
                     channelRecord(K::Roughness, 1), channelRecord(K::BaseColor, 0)};
    folder.children.push_back(child);

    // The same records fitted to a set without base colour: the mask record must still pass.
    Layer noBase = folder;
    // The remap edits the subtree in place, so the copy for the second set had to be taken before
    // this call.
    remapLayerSubtreeChannels(folder, map, channels);

    EXPECT_TRUE(folder.channelFills.empty()) << "folders hold no fills";
    EXPECT_TRUE(folder.channelStates.empty());
    const Layer& fitted = folder.children[0];
    ASSERT_EQ(fitted.channelFills.size(), 5u);
    EXPECT_EQ(fitted.channelFills[2], slotFill(1));
    // Channels 0, 2 and 3 take authored slots 0, 1 and 2, while channels 1 and 4 hold defaults, in
    // the effect stack and in the mask alike.
    for (const std::vector<MaskEntry>* stack : {&fitted.effects->stack, &fitted.mask->stack}) {
        const auto& params = std::get<ContentFillParams>(stack->front().params);
        ASSERT_EQ(params.channelFills.size(), 5u);
        ASSERT_EQ(params.channelStates.size(), 5u);
        EXPECT_EQ(params.channelFills[0], slotFill(0));
        EXPECT_EQ(params.channelFills[1], (std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f}));
        EXPECT_EQ(params.channelFills[2], slotFill(1));
        EXPECT_EQ(params.channelFills[3], slotFill(2));
        EXPECT_EQ(params.channelStates[3], slotState(2));
        EXPECT_EQ(params.channelStates[4], ChannelLayerState{});
    }
    // The emissive record is dropped; the others keep their order and point at the set's channels.
    ASSERT_EQ(fitted.strokes.size(), 4u);
    // Normal lands on channel 3, roughness on 2 and base colour on 0, with the mask record
    // unchanged in second place.
    EXPECT_EQ(fitted.strokes[0].channel, 3);
    EXPECT_EQ(fitted.strokes[1], maskRecord);
    EXPECT_EQ(fitted.strokes[2].channel, 2);
    EXPECT_EQ(fitted.strokes[3].channel, 0);

    // Here the map is -1, 0, 1. Normal moves to 1 and roughness to 0, while base colour and
    // emissive go. A filter by kind alone would lose the mask record too, since its kind reads as
    // base colour.
    const std::vector<Channel> withoutBase = channelsOf({K::Roughness, K::Normal});
    remapLayerSubtreeChannels(noBase, smartMaterialSlotMap(authored, withoutBase), withoutBase);
    const auto& kept = noBase.children[0].strokes;
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].channel, 1);
    EXPECT_EQ(kept[1], maskRecord);
    EXPECT_EQ(kept[2].channel, 0);
}

TEST(SmartMaterialFitting, ZipPairsIdsOfEqualPositions)
{
    Layer a;
    a.id = 10;
    a.kind = LayerKind::Folder;
    a.children = {paintLayer(11, 0), paintLayer(12, 0)};
    a.children[1].kind = LayerKind::Folder;
    a.children[1].children = {paintLayer(13, 0)};
    // The copy has the same shape, so giving it ids in the twenties makes each expected pair
    // differ by ten.
    Layer b = a;
    b.id = 20;
    b.children[0].id = 21;
    b.children[1].id = 22;
    b.children[1].children[0].id = 23;
    b.children.push_back(paintLayer(24, 0)); // extra child: nothing to pair it with

    std::unordered_map<uint32_t, uint32_t> pairs;
    // The pairs are added to the map passed in. Layer 24 has no partner in the first tree and must
    // leave no entry.
    zipLayerIds(a, b, pairs);
    EXPECT_EQ(pairs, (std::unordered_map<uint32_t, uint32_t>{{10, 20}, {11, 21}, {12, 22}, {13, 23}}));
}

TEST(SmartMaterialFitting, ImagesMergeByBytesAndEveryReferenceFollows)
{
    Project project;
    project.importedImages = {ImageAsset{4, "grain", 2, 2, {1, 2, 3, 4}, true, false}};
    // New ids come from this counter and not from the highest id in use, which is 4 here.
    project.nextImageId = 9;

    // The first image differs from the stored one in name and one flag and still matches by bytes.
    // The second differs in its last byte alone, so comparing sizes would not be enough. The
    // counter ends at 11.
    const std::vector<ImageAsset> images = {
        ImageAsset{1, "same bytes", 2, 2, {1, 2, 3, 4}, false, false},     // reused: id 4
        ImageAsset{2, "same length", 2, 2, {1, 2, 3, 5}, true, true},      // added: id 9
        ImageAsset{3, "new", 1, 1, {7}, false, false},                     // added: id 10
    };
    const auto ids = mergeSmartMaterialImages(project, images);
    EXPECT_EQ(ids, (std::unordered_map<uint32_t, uint32_t>{{1, 4}, {2, 9}, {3, 10}}));
    ASSERT_EQ(project.importedImages.size(), 3u);
    EXPECT_EQ(project.nextImageId, 11u);
    const ImageAsset& added = project.importedImages[1];
    EXPECT_EQ(added.id, 9u);
    EXPECT_EQ(added.name, "same length");
    EXPECT_EQ(added.bytes, images[1].bytes);
    // The source image has both flags set, yet the added copy has neither: the merge does not
    // carry them over.
    EXPECT_FALSE(added.alpha);
    EXPECT_FALSE(added.sessionOnly);

    // Applying the same images again adds nothing.
    EXPECT_EQ(mergeSmartMaterialImages(project, images), ids);
    EXPECT_EQ(project.importedImages.size(), 3u);

    // Every kind of reference in the subtree follows the map; bake references and unknown ids stay.
    Layer root = paintLayer(1, 2);
    root.kind = LayerKind::Folder;
    root.channelFills.clear();
    root.channelStates.clear();
    Layer child = paintLayer(2, 2);
    child.channelStates[0].texture.kind = TextureRef::Kind::Image;
    child.channelStates[0].texture.imageAssetId = 2;
    // Both states hold id 2 and differ in their kind, so this one shows that the kind decides
    // whether the id is redirected.
    child.channelStates[1].texture.kind = TextureRef::Kind::Bake;
    child.channelStates[1].texture.imageAssetId = 2;
    MaskEntry sample = makeMaskGeneratorEntry(GeneratorType::TextureSample);
    // The texture of a generator entry refers to image 3, which the merge turned into 10.
    std::get<GenTextureSampleParams>(sample.params).texture = {TextureRef::Kind::Image, 0, {}, false, {}, 3};
    child.mask = LayerMask{false, {sample}, 0, 2};
    MaskEntry fillEntry;
    ContentFillParams fill;
    fill.channelStates.resize(1);
    fill.channelStates[0].texture = {TextureRef::Kind::Image, 0, {}, false, {}, 1};
    fillEntry.params = fill;
    child.effects = EffectStack{{fillEntry}, 0, 2};
    // Just the first tip changes, to image/9. Id 77 is not in the map, the third has another
    // prefix, and the last two do not end in a plain number.
    for (const char* tip : {"image/2", "image/77", "alpha/2", "image/2x", "image/"}) {
        StrokeRecord r;
        r.stampRef = tip;
        child.strokes.push_back(r);
    }
    root.children.push_back(child);

    redirectSmartMaterialImages(root, ids);
    const Layer& out = root.children[0];
    EXPECT_EQ(out.channelStates[0].texture.imageAssetId, 9u);
    EXPECT_EQ(out.channelStates[1].texture.imageAssetId, 2u) << "a bake reference is not an image reference";
    EXPECT_EQ(std::get<GenTextureSampleParams>(out.mask->stack[0].params).texture.imageAssetId, 10u);
    EXPECT_EQ(std::get<ContentFillParams>(out.effects->stack[0].params).channelStates[0].texture.imageAssetId, 4u);
    std::vector<std::string> tips;
    for (const StrokeRecord& r : out.strokes)
        tips.push_back(r.stampRef);
    EXPECT_EQ(tips, (std::vector<std::string>{"image/9", "image/77", "alpha/2", "image/2x", "image/"}));
}

TEST(SmartMaterialFitting, ImageWithoutAFreeIdNamesNoImage)
{
    Project project;
    project.importedImages = {ImageAsset{std::numeric_limits<uint32_t>::max(), "last", 1, 1, {1}, false, false}};
    // The highest possible id is taken and the counter stands at 0, so there is no id left to give
    // out.
    project.nextImageId = 0; // used up
    const auto ids = mergeSmartMaterialImages(project, {ImageAsset{5, "other", 1, 1, {2}, false, false}});
    // The image still gets an entry, with 0 as its value, so a lookup by its old id succeeds and
    // redirects to no image.
    EXPECT_EQ(ids.at(5), 0u);
    EXPECT_EQ(project.importedImages.size(), 1u);
}
