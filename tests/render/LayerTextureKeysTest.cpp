// Gathering what the document asks of the texture store, without GL.
#include "render/LayerTextureKeys.h"

#include "model/Layer.h"
#include "model/TextureSet.h"

#include <gtest/gtest.h>

namespace tsln::render {
namespace {

using K = ChannelKind;
using Keys = LayerTextureKeys;

// Set 0 (512, bake 0): BaseColor (sRGB8) and Roughness (L8); a fill layer "Base" (id 1) whose
// Roughness is sampled from a texture, a paint layer (2), a folder (3) with a black mask holding a
// Paint entry, a Blur filter and a Levels filter, and inside it a paint layer (4) with a white
// mask. Set 1 (64, bake 128): Normal only, a fill "Base" (1) and a paint layer (2).
std::vector<TextureSet> smallProject()
{
    std::vector<TextureSet> sets;
    TextureSet a = TextureSet::makeWithChannels("A", 512, {K::BaseColor, K::Roughness});
    a.channels[0].format = ChannelFormat::sRGB8;
    a.channels[1].format = ChannelFormat::L8;
    LayerStack& stack = a.layerStack;
    stack.findLayer(1)->channelStates[1].source = ChannelLayerState::Texture;
    const uint32_t folder = stack.addFolder("Folder", 0);
    stack.addMask(folder, true);
    stack.addMaskPaint(folder);
    stack.addMaskFilter(folder, FilterType::Blur);
    stack.addMaskFilter(folder, FilterType::Levels);
    stack.addLayerEffect(folder, FilterType::Blur); // effect entries make no keys
    const uint32_t inner = stack.addPaintLayer("Inner", 2);
    stack.reparentLayer(inner, folder, 0);
    stack.addMask(inner, false);
    sets.push_back(std::move(a));

    TextureSet b = TextureSet::makeWithChannels("B", 64, {K::Normal});
    b.bakeResolution = 128;
    sets.push_back(std::move(b));
    return sets;
}

TEST(LayerTextureKeysTest, GathersEveryKeySetOfASmallProject)
{
    const std::vector<TextureSet> sets = smallProject();
    ASSERT_EQ(sets[0].layerStack.findLayer(3)->kind, LayerKind::Folder);
    ASSERT_EQ(sets[0].layerStack.findLayer(4)->kind, LayerKind::Paint);
    const Keys keys = Keys::gather(sets, {});

    EXPECT_EQ(keys.channelKinds, (std::map<int32_t, std::vector<K>>{{0, {K::BaseColor, K::Roughness}}, {1, {K::Normal}}}));
    EXPECT_EQ(keys.channelFormats.at(0), (std::vector<ChannelFormat>{ChannelFormat::sRGB8, ChannelFormat::L8}));
    EXPECT_EQ(keys.canvasResolutions, (std::map<int32_t, int32_t>{{0, 512}, {1, 64}}));
    EXPECT_EQ(keys.bakeResolutions, (std::map<int32_t, int32_t>{{0, 512}, {1, 128}}));

    EXPECT_EQ(keys.fillConstantKeys, (std::set<Keys::SetLayerKind>{{0, 1, K::BaseColor}, {1, 1, K::Normal}}));
    EXPECT_EQ(keys.paintKeysToKeep, (std::set<Keys::SetLayerKind>{{0, 1, K::BaseColor}, {0, 1, K::Roughness},
                                                                 {0, 2, K::BaseColor}, {0, 2, K::Roughness},
                                                                 {0, 4, K::BaseColor}, {0, 4, K::Roughness},
                                                                 {1, 1, K::Normal},    {1, 2, K::Normal}}));
    EXPECT_EQ(keys.layerKeys, (std::set<Keys::SetLayer>{{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 1}, {1, 2}}));
    EXPECT_EQ(keys.maskedLayerKeys, (std::set<Keys::SetLayer>{{0, 3}, {0, 4}}));
    EXPECT_EQ(keys.paintEntryKeys, (std::set<Keys::SetLayerEntry>{{0, 3, 1}}));
    EXPECT_EQ(keys.blurEntryKeys, (std::set<Keys::SetLayerEntry>{{0, 3, 2}}));
    EXPECT_EQ(keys.compositeKeys, (std::set<Keys::SetChannel>{{0, 0}, {0, 1}, {1, 0}}));

    const Keys::LayerInfo& inner = keys.layerInfo(0, 4);
    EXPECT_EQ(inner.layer, sets[0].layerStack.findLayer(4));
    EXPECT_EQ(inner.set, 0);
    EXPECT_EQ(inner.channelCount, 2);
    EXPECT_EQ(inner.resolution, 512);
    EXPECT_EQ(keys.layerInfo(1, 2).resolution, 64);
    const Keys::LayerInfo& missing = keys.layerInfo(1, 3);
    EXPECT_EQ(missing.layer, nullptr);
    EXPECT_EQ(missing.set, -1);
    EXPECT_EQ(missing.channelCount, 0);
    EXPECT_EQ(missing.resolution, 0);
}

// Same layer ids in two sets stay apart, orphaned kinds keep the paint of paint and fill layers
// but not of folders, and a fill layer with fewer states than channels keeps its missing ones flat.
TEST(LayerTextureKeysTest, OrphansAndShortFillStates)
{
    std::vector<TextureSet> sets = smallProject();
    sets[1].layerStack.findLayer(1)->channelStates.clear();
    const Keys keys = Keys::gather(sets, {{0, {K::Metallic}}, {5, {K::Height}}});

    for (uint32_t id : {1u, 2u, 4u})
        EXPECT_TRUE(keys.paintKeysToKeep.count({0, id, K::Metallic})) << id;
    EXPECT_FALSE(keys.paintKeysToKeep.count({0, 3, K::Metallic}));
    EXPECT_FALSE(keys.paintKeysToKeep.count({1, 1, K::Metallic}));
    EXPECT_EQ(keys.paintKeysToKeep.size(), 8u + 3u);
    EXPECT_TRUE(keys.fillConstantKeys.count({1, 1, K::Normal}));
    EXPECT_NE(keys.layerInfo(0, 1).layer, keys.layerInfo(1, 1).layer);
    EXPECT_EQ(Keys::layerKey(1, 2), (uint64_t(1) << 32) + 2);
}

TEST(LayerTextureKeysTest, NoSetsGiveNoKeys)
{
    const Keys keys = Keys::gather({}, {{0, {K::Metallic}}});
    EXPECT_TRUE(keys.channelKinds.empty());
    EXPECT_TRUE(keys.canvasResolutions.empty());
    EXPECT_TRUE(keys.bakeResolutions.empty());
    EXPECT_TRUE(keys.paintKeysToKeep.empty());
    EXPECT_TRUE(keys.compositeKeys.empty());
    EXPECT_TRUE(keys.layers.empty());
}

} // namespace
} // namespace tsln::render
