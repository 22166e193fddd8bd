// Which mask entries sample which mesh maps, and which layers and channels of a set read a map:
// what a baked map invalidates, and nothing more.
#include "render/MeshMapReaders.h"

#include "model/Layer.h"
#include "model/TextureSet.h"
#include "render/MaskEvaluationRules.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <variant>

namespace tsln::render {
namespace {

// Turns a map into a mask with one set bit, at the position of its enumerator value, so that
// several maps combine with | into one set. The functions under test return or take such masks,
// and 0 stands for no map.
constexpr std::uint32_t bit(BakedMap map)
{
    return 1u << int(map);
}

// The factory pairs the type with parameters of that same type, which the std::get calls below
// rely on; a test that wants a mismatch has to replace the parameters itself.
MaskEntry generator(GeneratorType type)
{
    return makeMaskGeneratorEntry(type);
}

// The table of generator inputs, walked for every type, with the referenced maps of the two
// generators that name theirs and the entries that read none.
TEST(MeshMapReadersTest, EachMaskEntryReadsTheMapsItsPassSamples)
{
    // Each row pairs a type with the exact mask expected from its untouched defaults. The
    // comparison is for equality, so a map too many fails just as a missing one does.
    const struct
    {
        GeneratorType type;
        std::uint32_t maps;
    } cases[] = {
        {GeneratorType::CurvatureWear, bit(BakedMap::Curvature)},
        {GeneratorType::AOCavity, bit(BakedMap::AO)},
        {GeneratorType::Slope, bit(BakedMap::WorldNormal)},
        {GeneratorType::Position, bit(BakedMap::Position)},
        {GeneratorType::Fill, 0},
        {GeneratorType::TextureSample, bit(BakedMap::Curvature)}, // its default reference
        {GeneratorType::Thickness, bit(BakedMap::Thickness)},
        {GeneratorType::Light, bit(BakedMap::WorldNormal)},
        {GeneratorType::ColorSelection, bit(BakedMap::MaterialID)}, // its default reference
        {GeneratorType::Sandbox, bit(BakedMap::Curvature) | bit(BakedMap::AO) | bit(BakedMap::WorldNormal)},
    };
    // A generator type added to the enumeration without a row here stops the test, rather than
    // going unchecked.
    ASSERT_EQ(std::size(cases), std::size_t(kGeneratorTypeCount));
    for (const auto& c : cases)
        EXPECT_EQ(maskeval::meshMapsReadBy(generator(c.type)), c.maps) << "generator type " << int(c.type);

    MaskEntry sample = generator(GeneratorType::TextureSample);
    std::get<GenTextureSampleParams>(sample.params).texture.bake = BakedMap::Thickness;
    EXPECT_EQ(maskeval::meshMapsReadBy(sample), bit(BakedMap::Thickness));
    // The bake field still says Thickness from the step before, so a result of 0 shows that the
    // kind of the reference decides before its map does.
    std::get<GenTextureSampleParams>(sample.params).texture.kind = TextureRef::Kind::Image;
    EXPECT_EQ(maskeval::meshMapsReadBy(sample), 0u) << "an image reference reads no map";

    // Parameters of another type make the pass skip the entry.
    MaskEntry mismatched = generator(GeneratorType::ColorSelection);
    // The entry's type is still ColorSelection while its parameters are those of AOCavity. Neither
    // the MaterialID bit of the first nor the AO bit of the second may appear.
    mismatched.params = GenAOCavityParams{};
    EXPECT_EQ(maskeval::meshMapsReadBy(mismatched), 0u);

    MaskEntry notGenerator = generator(GeneratorType::AOCavity);
    // Type and parameters still describe an AO generator; only the kind differs, so the kind alone
    // must rule the map out.
    notGenerator.kind = MaskEntryKind::Filter;
    EXPECT_EQ(maskeval::meshMapsReadBy(notGenerator), 0u);
}

// Gives each test a fresh set with three channels. Their indices are also the bit positions in the
// expected channel masks: BaseColor is 0b001, Roughness 0b010 and Metallic 0b100.
class MeshMapReadersStackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        set = TextureSet::makeWithChannels("Set", 16,
                                           {ChannelKind::BaseColor, ChannelKind::Roughness, ChannelKind::Metallic});
    }

    // The id must belong to a layer now in the stack, because the lookup result is dereferenced
    // directly.
    Layer& layer(std::uint32_t id) { return *set.layerStack.findLayer(id); }

    // Adds a fill that reaches one channel only, so that a channel mask in a result points back to
    // its layer. A parent of 0 means the top level; any other value is the id of the folder to put
    // it in.
    std::uint32_t fillOn(const std::string& name, int channel, std::uint32_t parent = 0)
    {
        LayerStack& stack = set.layerStack;
        std::uint32_t id = 0;
        if (parent == 0) {
            id = stack.addFillLayer(name, {0.5f, 0.5f, 0.5f, 1.0f}, 3);
        } else {
            // The layer is copied by value before its removal, since the pointer from findLayer
            // must not be used afterwards. The id to keep is the one insertLayerCopyAt returns,
            // not that of the removed layer.
            Layer fill = *stack.findLayer(stack.addFillLayer(name, {0.5f, 0.5f, 0.5f, 1.0f}, 3));
            stack.removeLayer(fill.id);
            id = stack.insertLayerCopyAt(parent, 0, fill);
        }
        // For channel 1 the three flags become false, true, false, which the tests expect back as
        // 0b010.
        for (int c = 0; c < 3; ++c)
            layer(id).channelStates[std::size_t(c)].enabled = c == channel;
        return id;
    }

    // The mask has to come first, as the generator becomes an entry of that mask's stack.
    void maskReading(std::uint32_t id, GeneratorType type)
    {
        set.layerStack.addMask(id, true);
        set.layerStack.addMaskGenerator(id, type);
    }

    TextureSet set;
};

TEST_F(MeshMapReadersStackTest, AMaskThatReadsAMapNamesItsLayerAndTheChannelsTheLayerReaches)
{
    const std::uint32_t ao = fillOn("AO", 0);
    maskReading(ao, GeneratorType::AOCavity);
    const std::uint32_t curvature = fillOn("Curvature", 1);
    maskReading(curvature, GeneratorType::CurvatureWear);
    const std::uint32_t plain = fillOn("Plain", 2);
    maskReading(plain, GeneratorType::Fill);

    EXPECT_EQ(meshMapReaders(set, bit(BakedMap::AO)), (MeshMapReaders{{ao}, 0b001}));
    EXPECT_EQ(meshMapReaders(set, bit(BakedMap::Curvature)), (MeshMapReaders{{curvature}, 0b010}));
    // Asking for two maps at once merges the readers of both: 0b001 from the AO layer and 0b010
    // from the curvature layer give 0b011.
    EXPECT_EQ(meshMapReaders(set, bit(BakedMap::AO) | bit(BakedMap::Curvature)),
              (MeshMapReaders{{ao, curvature}, 0b011}));
    EXPECT_TRUE(meshMapReaders(set, bit(BakedMap::Position)).empty());
    EXPECT_TRUE(meshMapReaders(set, 0).empty());

    // A hidden entry samples nothing.
    layer(ao).mask->stack[0].visible = false;
    EXPECT_TRUE(meshMapReaders(set, bit(BakedMap::AO)).empty());
}

TEST_F(MeshMapReadersStackTest, HiddenLayersReadIntoTheirMasksButReachNoComposite)
{
    const std::uint32_t folder = set.layerStack.addFolder("Folder", 0);
    const std::uint32_t inside = fillOn("Inside", 1, folder);
    maskReading(inside, GeneratorType::Slope);
    // The folder reads a different map from its child, so each query below singles out one of the
    // two masks.
    maskReading(folder, GeneratorType::Thickness);

    EXPECT_EQ(meshMapReaders(set, bit(BakedMap::WorldNormal)), (MeshMapReaders{{inside}, 0b010}));
    // A folder's mask reaches what its children reach.
    EXPECT_EQ(meshMapReaders(set, bit(BakedMap::Thickness)), (MeshMapReaders{{folder}, 0b010}));

    layer(folder).visible = false;
    // Only the folder was hidden, yet the child inside it loses its channels too. Its id stays
    // listed because its mask still depends on the map.
    EXPECT_EQ(meshMapReaders(set, bit(BakedMap::WorldNormal)), (MeshMapReaders{{inside}, 0}));
    EXPECT_EQ(meshMapReaders(set, bit(BakedMap::Thickness)), (MeshMapReaders{{folder}, 0}));
}

TEST_F(MeshMapReadersStackTest, FillsPreLitFillsAndContentFillsThatSampleAMapNameTheirChannels)
{
    // A fill's channel that samples the position map: that channel alone.
    const std::uint32_t sampled = fillOn("Sampled", 2);
    ChannelLayerState& state = layer(sampled).channelStates[2];
    state.source = ChannelLayerState::Texture;
    state.texture.kind = TextureRef::Kind::Bake;
    state.texture.bake = BakedMap::Position;
    // The layer list stays empty because no mask reads the map; only the composite of channel 2
    // does.
    EXPECT_EQ(meshMapReaders(set, bit(BakedMap::Position)), (MeshMapReaders{{}, 0b100}));
    state.enabled = false;
    EXPECT_TRUE(meshMapReaders(set, bit(BakedMap::Position)).empty()) << "a disabled channel reads nothing";

    // A pre-lit fill is lit from AO, world normal, curvature and position; it reaches every channel.
    const std::uint32_t lit = fillOn("Lit", 0);
    layer(lit).prelit = PreLitDiffuseParams{};
    // Only channel 0 is enabled on this layer, so 0b111 shows that pre-lit shading does not follow
    // the enabled flags.
    EXPECT_EQ(meshMapReaders(set, bit(BakedMap::AO)), (MeshMapReaders{{}, 0b111}));
    EXPECT_TRUE(meshMapReaders(set, bit(BakedMap::Thickness) | bit(BakedMap::Normal)).empty());
    layer(lit).visible = false;

    // A content fill effect sampling the ID map.
    const std::uint32_t effect = fillOn("Effect", 1);
    const std::array<float, 4> grey = {0.5f, 0.5f, 0.5f, 1.0f};
    set.layerStack.addLayerFillEffect(effect, {grey, grey, grey});
    auto& fill = std::get<ContentFillParams>(layer(effect).effects->stack[0].params);
    // The states must exist before the first one is written to, so the list is sized to the three
    // channels of the set.
    fill.channelStates.resize(3);
    fill.channelStates[0].source = ChannelLayerState::Texture;
    fill.channelStates[0].texture.kind = TextureRef::Kind::Bake;
    fill.channelStates[0].texture.bake = BakedMap::MaterialID;
    // The effect samples the map in its channel 0 and its layer enables only channel 1, but all
    // three channels are expected.
    EXPECT_EQ(meshMapReaders(set, bit(BakedMap::MaterialID)), (MeshMapReaders{{}, 0b111}));
    EXPECT_TRUE(meshMapReaders(set, bit(BakedMap::Thickness) | bit(BakedMap::Normal)).empty());
}

TEST_F(MeshMapReadersStackTest, APaintLayerWithNothingPaintedReachesNoChannelThroughItsMask)
{
    const std::uint32_t paint = set.layerStack.addPaintLayer("Paint", 3);
    maskReading(paint, GeneratorType::AOCavity);
    // The mask itself still reads AO, so the layer is named, but the channel mask is 0.
    EXPECT_EQ(meshMapReaders(set, bit(BakedMap::AO)), (MeshMapReaders{{paint}, 0}));
}

} // namespace
} // namespace tsln::render
