// Full composites worked through in slices over calls: the sliced result equals a composite in one
// go (level 0 and the mip levels, after dilation), and edits that arrive while it is open (a layer
// change, a stroke) still end in the pixels of a fresh full composite.
#include "CompositeCoordinatorFixture.h"

#include "support/MeshFixtures.h"

namespace tsln::render {
namespace {

using test::firstDifference;
using test::StackBuilder;
using test::TestRng;

bool anyTexelOfSlices(size_t) { return true; }

class CompositeCoordinatorSlicesGlTest : public test::MaskedCompositeCoordinatorGlTest
{
protected:
    void SetUp() override
    {
        MaskedCompositeCoordinatorGlTest::SetUp();
        if (HasFatalFailure())
            return;
        m_coordinator.setMesh(test::makeTwoMaterialCube());
    }

    // Two sets (one of partial tiles) of random stacks with masks, folders and a layer with effects.
    void makeSets()
    {
        for (const int n : {64, 40}) {
            StackBuilder builder(uint32_t(5 + n));
            std::vector<Layer> layers = builder.stack(5);
            Layer effects = builder.leaf(LayerKind::Paint);
            effects.visible = true;
            FilterHSLParams hsl;
            hsl.hue = 0.7f;
            hsl.saturation = 0.3f;
            FilterLevelsParams levels;
            levels.inMid = 0.3f;
            levels.affectedChannelKind = int32_t(ChannelKind::Roughness);
            effects.effects = EffectStack{};
            effects.effects->stack = {filter(FilterType::HSL, hsl, 1), filter(FilterType::Levels, levels, 2)};
            layers.insert(layers.begin() + 2, effects);
            const uint32_t active = layers.back().id;
            const int set = addSet(n, std::move(layers), active);
            sync();
            uploadRandomContent(set, uint32_t(n));
        }
    }

    // Level 0, level 1 and the levels above of every channel of every set.
    static constexpr size_t kSnapshotParts = 3;
    std::vector<std::vector<uint8_t>> snapshot()
    {
        std::vector<std::vector<uint8_t>> out;
        for (int set = 0; set < int(m_project.textureSets.size()); ++set)
            for (int c = 0; c < test::kChannels; ++c) {
                out.push_back(composite(set, c));
                out.push_back(readLevel1(m_textures.compositeTex(set, c)));
                out.push_back(readUpperLevels(m_textures.compositeTex(set, c)));
            }
        return out;
    }
    // What entry `i` of a snapshot is.
    static std::string partName(size_t i)
    {
        const size_t part = i % kSnapshotParts;
        return "set " + std::to_string(i / (kSnapshotParts * test::kChannels)) + " channel " +
               std::to_string(i / kSnapshotParts % test::kChannels) +
               (part == 2 ? " levels 2 and up" : part == 1 ? " level 1" : " level 0");
    }

    // Every level of every composite overwritten, so that a texel the sliced work did not write shows.
    void plant()
    {
        const float planted[4] = {0.9f, 0.05f, 0.6f, 0.3f};
        for (int set = 0; set < int(m_project.textureSets.size()); ++set)
            for (int c = 0; c < test::kChannels; ++c) {
                const GLuint tex = m_textures.compositeTex(set, c);
                GLint levels = 1;
                gl()->glGetTextureParameteriv(tex, GL_TEXTURE_IMMUTABLE_LEVELS, &levels);
                for (GLint l = 0; l < std::max(levels, 1); ++l)
                    gl()->glClearTexImage(tex, l, GL_RGBA, GL_FLOAT, planted);
            }
    }

    // What a renderer frame does while the work is open: a slice, and the dilation of what it finished.
    void continueWork()
    {
        FrameState idle;
        if (m_coordinator.runOpenWork(&m_project))
            m_coordinator.runDilation({}, idle, &m_project);
    }

    // A composite of every set in one go, dilated.
    std::vector<std::vector<uint8_t>> oneGo()
    {
        m_coordinator.setFixedSliceWork(0);
        fullRebuild(true);
        EXPECT_FALSE(m_coordinator.hasOpenWork()) << "small canvases are composited in the frame";
        return snapshot();
    }
};

TEST_F(CompositeCoordinatorSlicesGlTest, SlicedCompositesEqualOneGoComposites)
{
    makeSets();
    const std::vector<std::vector<uint8_t>> expected = oneGo();
    // Tiles of 16: 16 + 9 tiles per channel, 2 channels, each tile composited, gathered and mipmapped:
    // 150 steps, of which the last 18 are the last channel's gutters and mips. With `finishAfter`,
    // finishOpenWork takes over after that many calls, as a read-back does. With `mapTile`, the gutter
    // map lists its texels by tiles of the slices, and each slice gathers its tile's list.
    constexpr uint64_t kTiles = (16 + 9) * test::kChannels;
    constexpr int kSteps = 3 * int(kTiles);
    struct Case
    {
        int perCall;
        int finishAfter; // calls; 0: none
        bool mapTile = false;
    };
    // Finished in the first set's first gather (30 steps) and mips (40), and in the last gather (133).
    for (const Case& c : {Case{3, 0}, Case{50, 0}, Case{3, 10}, Case{5, 8}, Case{7, 19}, Case{3, 0, true},
                          Case{5, 8, true}, Case{7, 19, true}}) {
        SCOPED_TRACE(testing::Message() << c.perCall << " a call, finished after " << c.finishAfter
                                        << (c.mapTile ? ", map of slice tiles" : ""));
        m_coordinator.setGutterMapTile(c.mapTile ? 16 : 0);
        ASSERT_EQ(m_coordinator.gutterMaps().tileSize(), c.mapTile ? 16 : CompositeCoordinator::kTileSize);
        plant();
        m_coordinator.setSliceTile(16);
        m_coordinator.setFixedSliceWork(c.perCall);
        const uint64_t tilesBefore = m_coordinator.slicedTiles();
        const uint64_t stepsBefore = m_coordinator.slicedSteps();
        const uint64_t mipsBefore = m_coordinator.tileMipRebuilds();
        FrameState frame;
        frame.allCachesStale = true;
        episode(frame);
        int calls = 1;
        for (; m_coordinator.hasOpenWork() && calls < 100 && calls != c.finishAfter; ++calls) {
            EXPECT_EQ(m_coordinator.slicedSteps() - stepsBefore, uint64_t(calls * c.perCall));
            continueWork();
        }
        if (c.finishAfter > 0) {
            ASSERT_EQ(calls, c.finishAfter);
            EXPECT_TRUE(m_coordinator.hasOpenWork());
            FrameState idle;
            if (m_coordinator.finishOpenWork(&m_project))
                m_coordinator.runDilation({}, idle, &m_project);
        } else {
            EXPECT_EQ(calls, (kSteps + c.perCall - 1) / c.perCall);
        }
        EXPECT_FALSE(m_coordinator.hasOpenWork());
        EXPECT_EQ(m_coordinator.slicedTiles() - tilesBefore, kTiles);
        // A call's mip steps raise the chain over its tiles together: one rebuild for each channel
        // of a set that a call reaches (a call's steps are of one kind per set), never one a tile.
        if (c.finishAfter == 0)
            EXPECT_LE(m_coordinator.tileMipRebuilds() - mipsBefore, uint64_t(calls) * test::kChannels);
        const std::vector<std::vector<uint8_t>> sliced = snapshot();
        ASSERT_EQ(sliced.size(), expected.size());
        for (size_t i = 0; i < sliced.size(); ++i)
            EXPECT_EQ(firstDifference(sliced[i], expected[i], 0, anyTexelOfSlices), "") << partName(i);
    }
    m_coordinator.setGutterMapTile(0);
}

// The progress of a composite of two sets in slices rises with every call, through the end of the
// first set, and stands at its total when the work is done.
TEST_F(CompositeCoordinatorSlicesGlTest, ProgressRisesThroughEverySet)
{
    makeSets();
    m_coordinator.setSliceTile(16);
    m_coordinator.setFixedSliceWork(5);
    FrameState frame;
    frame.allCachesStale = true;
    episode(frame);
    ASSERT_TRUE(m_coordinator.hasOpenWork());
    auto [done, total] = m_coordinator.openProgress();
    EXPECT_EQ(total, 3 * (16 + 9) * test::kChannels);
    for (int calls = 1; m_coordinator.hasOpenWork(); ++calls) {
        ASSERT_LT(calls, 100) << "the work does not end";
        continueWork();
        const auto [nowDone, nowTotal] = m_coordinator.openProgress();
        EXPECT_EQ(nowTotal, total) << "call " << calls;
        EXPECT_GT(nowDone, done) << "call " << calls;
        done = nowDone;
    }
    EXPECT_EQ(done, total);
}

TEST_F(CompositeCoordinatorSlicesGlTest, EditsWhileOpenEndInTheirFullComposite)
{
    makeSets();
    oneGo();
    // A layer change asks again for the set it changed, as its mark does.
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"opacity of the layer with effects",
         [this] {
             m_project.textureSets[0].layerStack.layers[2].opacity = 0.35f;
             FrameState frame;
             frame.dirtySets = {0};
             episode(frame);
         }},
        {"new paint, roughness only",
         [this] {
             TestRng rng(3);
             uploadPaint(0, m_project.textureSets[0].layerStack.layers[2].id, 1, rng, {0, 0, 64, 64});
             FrameState frame;
             frame.dirtySets = {0};
             frame.compositeChannels[0] = 1u << 1;
             episode(frame);
         }},
        {"hidden layer in the other set",
         [this] {
             m_project.textureSets[1].layerStack.layers[0].visible = false;
             FrameState frame;
             frame.dirtySets = {1};
             episode(frame);
         }},
    };
    for (const auto& [name, edit] : cases) {
        SCOPED_TRACE(name);
        m_coordinator.setSliceTile(16);
        m_coordinator.setFixedSliceWork(4);
        FrameState frame;
        frame.allCachesStale = true;
        episode(frame);
        continueWork();
        ASSERT_TRUE(m_coordinator.hasOpenWork());
        edit();
        for (int calls = 0; m_coordinator.hasOpenWork() && calls < 100; ++calls)
            continueWork();
        const std::vector<std::vector<uint8_t>> sliced = snapshot();
        const std::vector<std::vector<uint8_t>> fresh = oneGo();
        for (size_t i = 0; i < sliced.size(); ++i)
            EXPECT_EQ(firstDifference(sliced[i], fresh[i], 0, anyTexelOfSlices), "") << partName(i);
    }
}

// A stroke while a full composite is open composites its own tiles (which then equal a full composite
// on the islands, as a stroke composite does) and leaves the rest of the open work to the slices after
// it; those end in the pixels of a full composite of the painted layers, every texel and level 1. The
// stroke paints the layer with effects, whose results the open work kept for its channel.
TEST_F(CompositeCoordinatorSlicesGlTest, AStrokeLeavesTheOpenWorkToTheSlicesAfterIt)
{
    makeSets();
    oneGo();
    m_coordinator.setSliceTile(16);
    m_coordinator.setFixedSliceWork(2);
    LayerStack& stack = m_project.textureSets[0].layerStack;
    const uint32_t painted = stack.layers[2].id;
    ASSERT_TRUE(stack.layers[2].effects.has_value());
    stack.activeLayerId = painted;
    stack.layers[0].opacity = 0.5f;
    FrameState frame;
    frame.allCachesStale = true;
    episode(frame);
    ASSERT_TRUE(m_coordinator.hasOpenWork());

    TestRng rng(21);
    for (int c = 0; c < test::kChannels; ++c)
        uploadPaint(0, painted, c, rng, {0, 0, 64, 64});
    const uint64_t stepsBefore = m_coordinator.slicedSteps();
    FrameState stroke;
    stroke.dirtyTiles.markDirty({0, 0});
    episode(stroke);
    EXPECT_TRUE(m_coordinator.hasOpenWork());
    EXPECT_EQ(m_coordinator.slicedSteps(), stepsBefore) << "the stroke runs no step of the open work";
    std::vector<std::vector<uint8_t>> during;
    for (int c = 0; c < test::kChannels; ++c)
        during.push_back(composite(0, c));

    FrameState ended;
    ended.dirtyTiles.markDirty({0, 0});
    ended.endedStrokeSet = 0;
    episode(ended);
    for (int calls = 0; m_coordinator.hasOpenWork() && calls < 200; ++calls)
        continueWork();
    EXPECT_FALSE(m_coordinator.hasOpenWork());
    const std::vector<std::vector<uint8_t>> sliced = snapshot();

    const std::vector<std::vector<uint8_t>> fresh = oneGo();
    const QImage* mask = m_gbuffers.gbufferFor(0, test::makeTwoMaterialCube(), 64).cpuUvMask;
    ASSERT_NE(mask, nullptr);
    auto island = [&](size_t i) { return mask->constScanLine(int(i) / 64)[i % 64] >= 128; };
    for (int c = 0; c < test::kChannels; ++c)
        EXPECT_EQ(firstDifference(during[size_t(c)], fresh[size_t(c) * kSnapshotParts], 0, island), "")
            << "channel " << c;
    ASSERT_EQ(sliced.size(), fresh.size());
    for (size_t i = 0; i < sliced.size(); ++i)
        EXPECT_EQ(firstDifference(sliced[i], fresh[i], 0, anyTexelOfSlices), "") << partName(i);
}

} // namespace
} // namespace tsln::render
