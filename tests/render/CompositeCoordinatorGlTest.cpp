// Full composites of the coordinator against an independent CPU compositor over seeded random stacks,
// the below cache against a full rebuild, and the sources of fill layers.
#include "CompositeCoordinatorFixture.h"

namespace tsln::render {
namespace {

using test::CompositeCoordinatorGlTest;
using test::firstDifference;
using test::StackBuilder;
using test::TestRng;

auto everyTexel = [](size_t) { return true; };

std::string compareWithCpu(const std::vector<uint8_t>& gpu, const std::vector<test::V4>& cpu, float tolerance,
                           const test::CpuCompositor& compositor)
{
    for (size_t i = 0; i < cpu.size(); ++i)
        if (compositor.island(i) && test::oracle::stepsOff(&gpu[i * 4], cpu[i]) > tolerance)
            return "texel " + std::to_string(i) + ": got " + test::oracle::texelText(&gpu[i * 4]) + " expected " +
                   test::oracle::valueText(cpu[i]);
    return {};
}

// Every channel of a random stack, whatever layer is active (none, the bottom, one inside a folder),
// equals the CPU compositor; Roughness composites every layer with Normal.
TEST_F(CompositeCoordinatorGlTest, FullCompositeMatchesTheCpuCompositorOverRandomStacks)
{
    constexpr int n = 32;
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        StackBuilder builder(seed);
        std::vector<Layer> layers = builder.stack(5 + int(seed % 3));
        std::vector<uint32_t> ids;
        test::forEachLayer(layers, [&](const Layer& l) { ids.push_back(l.id); });
        const uint32_t active = seed % 4 == 0 ? 0 : ids[builder.rng.below(int(ids.size()))];
        // Every seed numbers its layers from 1: start from an empty store.
        m_project.textureSets.clear();
        m_cpu.clear();
        m_textures.syncToProject(nullptr);
        const int set = addSet(n, std::move(layers), active);
        sync();
        uploadRandomContent(set, seed * 977);

        fullRebuild();
        for (int c = 0; c < test::kChannels; ++c) {
            const auto expected = m_cpu[0].composite(m_project.textureSets[0], c);
            EXPECT_EQ(compareWithCpu(composite(set, c), expected, 3.0f, m_cpu[0]), "")
                << "seed " << seed << " channel " << c << " active " << active;
        }
    }
}

// A composite that reuses the below cache equals one made with every cache invalidated after the active
// layer changes; moving the active layer to another top-level layer cuts the stack elsewhere, so pixels
// that changed below the old cut without an invalidation still show.
TEST_F(CompositeCoordinatorGlTest, BelowCacheReuseEqualsAFullRebuild)
{
    constexpr int n = 32;
    StackBuilder builder(42);
    std::vector<Layer> layers = builder.stack(6);
    // Top-level paint layers at 0, 2 and 3, visible, so the cut moves between them.
    for (size_t i : {0u, 2u, 3u}) {
        layers[i] = builder.leaf(LayerKind::Paint);
        layers[i].visible = true;
    }
    const uint32_t bottom = layers[0].id, lower = layers[2].id, upper = layers[3].id;
    const int set = addSet(n, std::move(layers), upper);
    sync();
    uploadRandomContent(set, 5);
    TestRng rng(99);

    auto expectMatchesRebuild = [&](FrameState& frame, const char* what) {
        episode(frame);
        const std::vector<uint8_t> base = composite(set, 0), rough = composite(set, 1);
        fullRebuild();
        EXPECT_EQ(firstDifference(base, composite(set, 0), 0, everyTexel), "") << what;
        EXPECT_EQ(firstDifference(rough, composite(set, 1), 0, everyTexel), "") << what;
    };

    fullRebuild();
    EXPECT_FALSE(m_coordinator.belowCacheValid(set)) << "no stroke has read the cache yet";
    makeBelowCaches();
    fullRebuild();
    EXPECT_TRUE(m_coordinator.belowCacheValid(set));
    EXPECT_EQ(m_coordinator.belowCacheSplit(set), upper);

    // Painting the active layer: the cache of everything under it is reused.
    for (int c = 0; c < test::kChannels; ++c)
        uploadPaint(set, upper, c, rng, {0, 0, n, n});
    FrameState plain;
    expectMatchesRebuild(plain, "active layer repainted");
    const auto cpuBase = m_cpu[0].composite(m_project.textureSets[0], 0);
    EXPECT_EQ(compareWithCpu(composite(set, 0), cpuBase, 3.0f, m_cpu[0]), "");

    // The bottom layer becomes active, then a layer under the old cut changes without an invalidation.
    m_project.textureSets[0].layerStack.activeLayerId = bottom;
    for (int c = 0; c < test::kChannels; ++c)
        uploadPaint(set, lower, c, rng, {0, 0, n, n});
    expectMatchesRebuild(plain, "bottom layer active");
    EXPECT_EQ(m_coordinator.belowCacheSplit(set), bottom);

    // Back above it: the split key no longer matches, so the cache is rebuilt.
    m_project.textureSets[0].layerStack.activeLayerId = upper;
    for (int c = 0; c < test::kChannels; ++c)
        uploadPaint(set, lower, c, rng, {0, 0, n, n});
    expectMatchesRebuild(plain, "upper layer active again");
    EXPECT_EQ(compareWithCpu(composite(set, 0), m_cpu[0].composite(m_project.textureSets[0], 0), 3.0f, m_cpu[0]),
              "");

    // Without an active layer there is no cache: every composite rebuilds the whole stack.
    m_project.textureSets[0].layerStack.activeLayerId = 0;
    fullRebuild();
    const bool validBefore = m_coordinator.belowCacheValid(set);
    for (int c = 0; c < test::kChannels; ++c)
        uploadPaint(set, bottom, c, rng, {0, 0, n, n});
    expectMatchesRebuild(plain, "no active layer");
    EXPECT_FALSE(validBefore);

    // An invalidation of the set is honoured: a change below the cut with its invalidation shows.
    m_project.textureSets[0].layerStack.activeLayerId = upper;
    fullRebuild();
    findLayer(set, lower)->opacity = 0.3f;
    FrameState invalidated;
    invalidated.dirtySets = {set};
    invalidated.staleCacheSets = {set};
    expectMatchesRebuild(invalidated, "invalidated set");
}

// The sources of a fill layer's channel: its constant, a baked mesh map (scalar broadcast of one
// component, or its RGB), an imported image, and nothing for an unbaked map, an unknown image or a
// disabled channel; a layer without a state for the channel counts as its constant.
TEST_F(CompositeCoordinatorGlTest, FillLayerSourcesFollowTheirChannelState)
{
    constexpr int n = 16;
    Layer fill = test::fillLayer(1, {0.8f, 0.4f, 0.2f, 1.0f}, {0.7f, 0.0f, 0.0f, 1.0f});
    const int set = addSet(n, {fill}, 1);
    TextureSet& ts = m_project.textureSets[0];
    ts.status[size_t(BakedMap::Position)] = BakedMapStatus::Baked;

    // An 8-bit image and a position map with distinct components.
    QImage image(n, n, QImage::Format_RGBA8888);
    image.fill(QColor(40, 120, 200, 255));
    importImage(7, image);
    sync();
    const GLuint position = m_textures.ensureBakeTex(set, BakedMap::Position);
    ASSERT_NE(position, 0u);
    std::vector<float> texels(size_t(n) * n * 4);
    for (size_t i = 0; i < texels.size(); i += 4) {
        texels[i] = 0.25f;
        texels[i + 1] = 0.5f;
        texels[i + 2] = 0.75f;
        texels[i + 3] = 1.0f;
    }
    test::writeTight(gl(), position, n, n, GL_RGBA, GL_FLOAT, texels.data());

    const std::array<float, 4> baseFill = {0.1f, 0.2f, 0.3f, 1.0f};
    struct Case {
        const char* what;
        std::function<void(ChannelLayerState&)> state;
        std::array<float, 4> expected; // BaseColor
    };
    const Case cases[] = {
        {"constant", [](ChannelLayerState&) {}, {0.8f, 0.4f, 0.2f, 1.0f}},
        {"disabled", [](ChannelLayerState& s) { s.enabled = false; }, baseFill},
        {"baked map, RGB",
         [](ChannelLayerState& s) {
             s.source = ChannelLayerState::Texture;
             s.texture.bake = BakedMap::Position;
             s.texture.channel = 5;
         },
         {0.25f, 0.5f, 0.75f, 1.0f}},
        {"baked map, green broadcast",
         [](ChannelLayerState& s) {
             s.source = ChannelLayerState::Texture;
             s.texture.bake = BakedMap::Position;
             s.texture.channel = 1;
         },
         {0.5f, 0.5f, 0.5f, 1.0f}},
        {"unbaked map",
         [](ChannelLayerState& s) {
             s.source = ChannelLayerState::Texture;
             s.texture.bake = BakedMap::AO;
         },
         baseFill},
        {"image, linear",
         [](ChannelLayerState& s) {
             s.source = ChannelLayerState::Texture;
             s.texture.kind = TextureRef::Kind::Image;
             s.texture.imageAssetId = 7;
             s.texture.colorSpace = TextureRef::ColorSpace::Linear;
             s.texture.channel = 4;
         },
         {40 / 255.0f, 120 / 255.0f, 200 / 255.0f, 1.0f}},
        {"unknown image",
         [](ChannelLayerState& s) {
             s.source = ChannelLayerState::Texture;
             s.texture.kind = TextureRef::Kind::Image;
             s.texture.imageAssetId = 8;
         },
         baseFill},
    };
    for (const Case& c : cases) {
        Layer& layer = ts.layerStack.layers[0];
        layer.channelStates[0] = ChannelLayerState{};
        c.state(layer.channelStates[0]);
        fullRebuild();
        const std::vector<uint8_t> out = composite(set, 0);
        EXPECT_LE(test::oracle::stepsOff(&out[0], c.expected), 1.0f)
            << c.what << ": got " << test::oracle::texelText(&out[0]);
    }

    // No state for the Roughness channel: the layer's constant (value broadcast) still composites.
    ts.layerStack.layers[0].channelStates.resize(1);
    fullRebuild();
    const std::vector<uint8_t> rough = composite(set, 1);
    EXPECT_LE(test::oracle::stepsOff(&rough[0], {0.7f, 0.7f, 0.7f, 1.0f}), 1.0f) << test::oracle::texelText(&rough[0]);
}

// Bad input loses nothing and reports nothing: no project, no composite textures, a set whose size is
// not positive or not yet in the store, and named sets that do not exist.
TEST_F(CompositeCoordinatorGlTest, BadInputSkipsTheWorkThatNeedsIt)
{
    constexpr int n = 16;
    StackBuilder builder(3);
    FrameState frame;
    m_coordinator.runComposite({}, frame, nullptr);
    m_coordinator.runDilation({}, frame, nullptr);
    const int set = addSet(n, builder.stack(4), 0);
    m_coordinator.runComposite({}, frame, &m_project); // store holds no composite yet
    sync();
    uploadRandomContent(set, 1);
    fullRebuild();
    const std::vector<uint8_t> before = composite(set, 0);

    // The set is resized in the document but the store was not reconciled: the set is left alone.
    m_project.textureSets[0].resolution = 0;
    fullRebuild();
    m_project.textureSets[0].resolution = 2 * n;
    fullRebuild();
    m_project.textureSets[0].resolution = n;
    frame.dirtySets = {5, -1};
    m_coordinator.runComposite({}, frame, &m_project);
    EXPECT_EQ(firstDifference(before, composite(set, 0), 0, everyTexel), "");
}

} // namespace
} // namespace tsln::render
