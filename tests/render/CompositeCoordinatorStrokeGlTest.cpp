// Stroke composites of the painted tiles against a fresh full composite, requests made while a stroke
// paints, the gutter dilation of composites and layer masks and triplanar sampling, on the G-buffer of a
// two-material cube.
#include "CompositeCoordinatorFixture.h"
#include "DilationOracle.h"

#include "render/CompositeRules.h"
#include "support/LayerTexturesProbe.h"
#include "support/MeshFixtures.h"

namespace tsln::render {
namespace {

using test::CompositeCoordinatorGlTest;
using test::firstDifference;
using test::StackBuilder;
using test::TestRng;

class CompositeCoordinatorStrokeGlTest : public CompositeCoordinatorGlTest
{
protected:
    // Sets on the cube's two materials, each a random stack of five whose active layer sits inside the
    // isolated folder at top-level index 3, over a visible Normal paint layer at index 2; with `masked`
    // both that layer and the active one have a mask.
    void makeSets(const std::vector<int>& sizes, uint32_t seed, bool masked = false)
    {
        m_mesh = test::makeTwoMaterialCube();
        m_coordinator.setMesh(m_mesh);
        StackBuilder builder(seed);
        for (int size : sizes) {
            std::vector<Layer> layers = builder.stack(5);
            layers[2] = builder.leaf(LayerKind::Paint);
            layers[2].visible = true;
            layers[2].blendMode = BlendMode::Normal;
            layers[2].opacity = 1.0f;
            Layer& folder = layers[3];
            folder.children.push_back(builder.leaf(LayerKind::Paint));
            folder.children.back().visible = true;
            if (masked) {
                layers[2].mask = LayerMask{};
                folder.children.back().mask = LayerMask{};
            }
            const int set = addSet(size, std::move(layers), folder.children.back().id);
            m_active.push_back(m_project.textureSets[size_t(set)].layerStack.activeLayerId);
        }
        sync();
        for (size_t set = 0; set < sizes.size(); ++set) {
            uploadRandomContent(int(set), seed + uint32_t(set));
            const QImage* mask = coverage(int(set));
            ASSERT_NE(mask, nullptr);
            auto& cov = m_cpu[set].coverage;
            for (int y = 0; y < sizes[set]; ++y)
                for (int x = 0; x < sizes[set]; ++x)
                    cov.push_back(mask->constScanLine(y)[x]);
        }
    }
    const QImage* coverage(int set)
    {
        return m_gbuffers.gbufferFor(set, m_mesh, m_cpu[size_t(set)].size).cpuUvMask;
    }
    std::function<bool(size_t)> island(int set) const
    {
        return [cov = m_cpu[size_t(set)].coverage](size_t i) { return cov[i] >= 128; };
    }
    std::function<bool(size_t)> gutter(int set) const
    {
        return [cov = m_cpu[size_t(set)].coverage](size_t i) { return cov[i] < 128; };
    }

    // What a stroke's composite leaves in set 0 by the CPU: `before` with the island texels inside the
    // tiles taken from `during`, then the band fill of the tiles: each gutter texel inside them with an
    // island texel within two texels takes the nearest one (the first found in row order on ties).
    std::vector<uint8_t> strokeResult(const std::vector<uint8_t>& before, const std::vector<uint8_t>& during,
                                      const std::function<bool(size_t)>& inTiles) const
    {
        const int n = m_cpu[0].size;
        const std::vector<uint8_t>& cov = m_cpu[0].coverage;
        std::vector<uint8_t> merged = before;
        for (size_t i = 0; i < cov.size(); ++i)
            if (inTiles(i) && cov[i] >= 128)
                std::copy_n(&during[i * 4], 4, &merged[i * 4]);
        std::vector<uint8_t> out = merged;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const size_t i = size_t(y) * n + size_t(x);
                if (!inTiles(i) || cov[i] >= 128)
                    continue;
                const std::ptrdiff_t nearest = test::nearestIslandTexel(cov, n, x, y, 2);
                if (nearest >= 0)
                    std::copy_n(&merged[size_t(nearest) * 4], 4, &out[i * 4]);
            }
        return out;
    }

    // A stroke on set 0's active layer: random paint inside the tiles in the channels of `channels`
    // (bit c = channel c), marked as its dabs mark them, and the frame that composites them.
    FrameState strokeOver(const std::vector<tiles::TileKey>& painted, TestRng& rng,
                          std::uint32_t channels = tiles::DirtyTileSet::kEveryChannel)
    {
        const int n = m_cpu[0].size;
        FrameState stroke;
        for (const tiles::TileKey& t : painted) {
            for (int c = 0; c < test::kChannels; ++c)
                if ((channels >> c) & 1u)
                    uploadPaint(0, m_active[0], c, rng,
                                {t.x * 256, t.y * 256, std::min(256, n - t.x * 256), std::min(256, n - t.y * 256)});
            stroke.dirtyTiles.markDirty(t, channels);
        }
        return stroke;
    }

    // An island texel of set 0 at x in [x0, x1), y in [y0, y1) with island texels 3 texels around it,
    // which every composite there writes and no gutter fill reaches; (-1, -1) when there is none.
    std::pair<int, int> interiorIslandTexel(int x0, int x1, int y0, int y1) const
    {
        const int n = m_cpu[0].size;
        const auto isIsland = island(0);
        for (int y = std::max(3, y0); y < std::min(n - 3, y1); ++y)
            for (int x = std::max(3, x0); x < std::min(n - 3, x1); ++x) {
                bool inside = true;
                for (int dy = -3; dy <= 3 && inside; ++dy)
                    for (int dx = -3; dx <= 3 && inside; ++dx)
                        inside = isIsland(size_t(y + dy) * n + size_t(x + dx));
                if (inside)
                    return {x, y};
            }
        return {-1, -1};
    }

    // Every mip level of a composite, level 0 first.
    std::vector<std::vector<uint8_t>> levels(GLuint tex)
    {
        GLint count = 0;
        gl()->glGetTextureParameteriv(tex, GL_TEXTURE_IMMUTABLE_LEVELS, &count);
        std::vector<std::vector<uint8_t>> out;
        gl()->glPixelStorei(GL_PACK_ALIGNMENT, 1);
        for (int level = 0; level < count; ++level) {
            GLint w = 0;
            gl()->glGetTextureLevelParameteriv(tex, level, GL_TEXTURE_WIDTH, &w);
            out.emplace_back(size_t(w) * size_t(w) * 4);
            gl()->glGetTextureImage(tex, level, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(out.back().size()),
                                    out.back().data());
        }
        gl()->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        return out;
    }

    std::shared_ptr<Mesh> m_mesh;
    std::vector<uint32_t> m_active;
};

// A stroke whose dabs changed parts of tiles, marked as the paint marks them: each rectangle the dabs
// could write, in the channels they painted, with tiles their hierarchy leaves touched but the dabs did
// not change.
struct PartsCase
{
    const char* what;
    int size;
    std::vector<TexelRect> painted;
    std::vector<tiles::TileKey> touched;
    std::uint32_t channels;
    bool masked;
};

class CompositeCoordinatorPartsGlTest : public CompositeCoordinatorStrokeGlTest,
                                        public ::testing::WithParamInterface<PartsCase>
{
};

// A stroke frame composites only the texels its dabs changed, bands their gutters and rebuilds their
// mips; its end gathers its tiles' gutters and rebuilds their mips. After that, every level of every
// channel equals a full composite, dilation and mipmap generation of the same stack, bit for bit.
TEST_P(CompositeCoordinatorPartsGlTest, AStrokeOfPartsEndsAsAFullCompositeAtEveryLevel)
{
    const PartsCase& c = GetParam();
    makeSets({c.size}, 29, c.masked);
    if (HasFatalFailure())
        return;
    fullRebuild(true);
    std::vector<std::vector<uint8_t>> before;
    for (int ch = 0; ch < test::kChannels; ++ch)
        before.push_back(composite(0, ch));
    TestRng rng(17);
    FrameState stroke;
    for (const tiles::TileKey& key : c.touched)
        stroke.dirtyTiles.markDirtyPart(key, {}, c.channels);
    for (const TexelRect& r : c.painted) {
        for (int ch = 0; ch < test::kChannels; ++ch)
            if ((c.channels >> ch) & 1u)
                uploadPaint(0, m_active[0], ch, rng, {r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0});
        stroke.dirtyTiles.markDirtyTexels(r, CompositeCoordinator::kTileSize, c.size, c.channels);
    }
    episode(stroke);
    FrameState ended;
    ended.dirtyTiles = stroke.dirtyTiles;
    ended.endedStrokeSet = 0;
    episode(ended);
    std::vector<std::vector<std::vector<uint8_t>>> got;
    for (int ch = 0; ch < test::kChannels; ++ch)
        got.push_back(levels(m_textures.compositeTex(0, ch)));
    // The case paints what shows: every part changed its channels there.
    for (const TexelRect& r : c.painted)
        for (int ch = 0; ch < test::kChannels; ++ch)
            if ((c.channels >> ch) & 1u)
                EXPECT_NE(firstDifference(got[size_t(ch)][0], before[size_t(ch)], 0,
                                          [&](size_t i) {
                                              const int x = int(i % size_t(c.size)), y = int(i / size_t(c.size));
                                              return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
                                          }),
                          "")
                    << "part at " << r.x0 << ", " << r.y0 << ", channel " << ch;

    fullRebuild(true);
    for (int ch = 0; ch < test::kChannels; ++ch) {
        const auto want = levels(m_textures.compositeTex(0, ch));
        ASSERT_EQ(got[size_t(ch)].size(), want.size());
        for (size_t level = 0; level < want.size(); ++level)
            EXPECT_EQ(firstDifference(got[size_t(ch)][level], want[level], 0, [](size_t) { return true; }), "")
                << "channel " << ch << ", level " << level;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Parts, CompositeCoordinatorPartsGlTest,
    ::testing::Values(
        PartsCase{"inside the one tile", 64, {{10, 12, 37, 29}}, {}, tiles::DirtyTileSet::kEveryChannel, false},
        PartsCase{"at the canvas edge, one channel", 200, {{150, 0, 200, 40}, {50, 60, 80, 61}}, {{0, 0}}, 2u, true},
        PartsCase{"across tile borders and in an edge tile", 300, {{240, 100, 270, 130}, {60, 240, 90, 270}, {290, 10, 300, 20}},
                  {{0, 0}, {1, 0}}, tiles::DirtyTileSet::kEveryChannel, true},
        PartsCase{"the far side of an edge tile, one channel", 500, {{470, 200, 500, 230}, {100, 100, 130, 131}},
                  {{1, 1}}, 1u, false}),
    [](const ::testing::TestParamInfo<PartsCase>& info) { return "Case" + std::to_string(info.index); });

// Repainting the active layer inside two tiles of a 300-texel set (one of them a 44-texel edge tile) and
// compositing only those tiles gives, on their island texels, what a fresh full composite gives; gutter
// texels beside the islands inside the tiles take the nearest island texel, all other texels keep the
// last composite and dilation, and the mip levels follow: during the stroke over its tiles, at the end
// of a stroke that keeps to its tiles over what their composite and dilation wrote, after a full
// composite in full.
TEST_F(CompositeCoordinatorStrokeGlTest, StrokeCompositeOfTilesEqualsAFullCompositeThere)
{
    constexpr int n = 300;
    makeSets({n}, 11);
    if (HasFatalFailure())
        return;
    fullRebuild(true);
    std::vector<std::vector<uint8_t>> before;
    for (int c = 0; c < test::kChannels; ++c)
        before.push_back(composite(0, c));
    // The largest distance of level 1 from the 2 x 2 box filter of level 0.
    const auto levelOneOff = [&](int c) {
        const std::vector<uint8_t> level0 = composite(0, c), level1 = readLevel1(m_textures.compositeTex(0, c));
        int worst = 0;
        for (int y = 0; y < n / 2; ++y)
            for (int x = 0; x < n / 2; ++x)
                for (int k = 0; k < 4; ++k) {
                    auto at = [&](int dx, int dy) { return int(level0[(size_t(2 * y + dy) * n + 2 * x + dx) * 4 + k]); };
                    const float box = (at(0, 0) + at(1, 0) + at(0, 1) + at(1, 1)) / 4.0f;
                    worst = std::max(worst, int(std::ceil(std::fabs(box - level1[(size_t(y) * (n / 2) + x) * 4 + k]))));
                }
        return worst;
    };

    TestRng rng(3);
    FrameState stroke = strokeOver({{1, 0}, {0, 1}}, rng);
    episode(stroke);

    std::vector<std::vector<uint8_t>> during;
    for (int c = 0; c < test::kChannels; ++c) {
        during.push_back(composite(0, c));
        EXPECT_LE(levelOneOff(c), 1) << "level 1 follows the stroke's tiles, channel " << c;
    }
    {
        // A stroke that ends with its tiles alone: their last composite, the dilation of what they
        // reach and the levels above both; level 1 is the box filter of level 0 everywhere, on the
        // gutter texels outside the tiles that take their colour from inside too.
        FrameState ended;
        ended.dirtyTiles = stroke.dirtyTiles;
        ended.endedStrokeSet = 0;
        episode(ended);
        for (int c = 0; c < test::kChannels; ++c)
            EXPECT_LE(levelOneOff(c), 1) << "level 1 after the stroke's tile composite, channel " << c;
    }
    auto inTiles = [&](size_t i) {
        const int x = int(i % n) / 256, y = int(i / n) / 256;
        return (x == 1 && y == 0) || (x == 0 && y == 1);
    };
    const auto isIsland = island(0);
    fullRebuild(false);
    for (int c = 0; c < test::kChannels; ++c) {
        const std::vector<uint8_t> full = composite(0, c);
        EXPECT_EQ(firstDifference(during[size_t(c)], full, 0, [&](size_t i) { return inTiles(i) && isIsland(i); }), "")
            << "painted island texels, channel " << c;
        const std::vector<uint8_t> expected = strokeResult(before[size_t(c)], during[size_t(c)], inTiles);
        EXPECT_EQ(
            firstDifference(during[size_t(c)], expected, 0, [&](size_t i) { return !inTiles(i) || !isIsland(i); }), "")
            << "texels outside the tiles and gutter texels, channel " << c;
        EXPECT_NE(firstDifference(expected, before[size_t(c)], 0, [&](size_t i) { return inTiles(i) && !isIsland(i); }),
                  "")
            << "the band beside the repainted islands follows them, channel " << c;
        // The repaint did change the painted tiles.
        EXPECT_NE(firstDifference(during[size_t(c)], before[size_t(c)], 0, inTiles), "");
    }

    // The stroke ends: a full composite with its dilation and mipmaps.
    FrameState end;
    end.dirtySets = {0};
    episode(end);
    for (int c = 0; c < test::kChannels; ++c)
        EXPECT_LE(levelOneOff(c), 1) << "level 1 is the box filter of level 0, channel " << c;
}

// A stroke's frame composites only the tiles its dabs changed since the stroke's last composite: a
// tile composited earlier in the stroke is left as it is (a marker written over it stays), and the
// tile painted since equals a fresh full composite on its island texels.
TEST_F(CompositeCoordinatorStrokeGlTest, AStrokeFrameCompositesOnlyTheTilesChangedSinceItsLast)
{
    constexpr int n = 300;
    makeSets({n}, 13);
    if (HasFatalFailure())
        return;
    fullRebuild(true);
    TestRng rng(5);
    FrameState stroke = strokeOver({{1, 0}}, rng);
    episode(stroke);
    // An island texel of the first tile away from its gutters, which every composite there writes.
    const auto isIsland = island(0);
    const auto [mx, my] = interiorIslandTexel(259, n, 3, 253);
    ASSERT_GE(mx, 0);
    const uint8_t marker[4] = {1, 2, 3, 4};
    for (int c = 0; c < test::kChannels; ++c)
        gl()->glClearTexSubImage(m_textures.compositeTex(0, c), 0, mx, my, 0, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                                 marker);
    // The next frame's dabs reach the tile below the first one only.
    for (const tiles::TileKey& t : strokeOver({{0, 1}}, rng).dirtyTiles.tiles())
        stroke.dirtyTiles.markDirty(t);
    episode(stroke);
    std::vector<std::vector<uint8_t>> during;
    for (int c = 0; c < test::kChannels; ++c) {
        during.push_back(composite(0, c));
        const size_t at = (size_t(my) * n + size_t(mx)) * 4;
        EXPECT_TRUE(std::equal(marker, marker + 4, &during.back()[at])) << "the first tile was composited again, channel "
                                                                         << c;
    }
    fullRebuild(false);
    for (int c = 0; c < test::kChannels; ++c)
        EXPECT_EQ(firstDifference(during[size_t(c)], composite(0, c), 0,
                                  [&](size_t i) { return int(i % n) < 256 && int(i / n) >= 256 && isIsland(i); }),
                  "")
            << "the tile painted since, channel " << c;
}

// A stroke's frame composites its tiles in the channels its dabs painted (a dab into a mask marks
// every channel): there every channel equals a fresh full composite on the island texels, the ones
// it did not paint because they did not change, and a marker written over a channel it did not
// paint stays.
TEST_F(CompositeCoordinatorStrokeGlTest, AStrokeFrameCompositesTheChannelsItsDabsPainted)
{
    constexpr int n = 300;
    makeSets({n}, 17);
    if (HasFatalFailure())
        return;
    const auto [mx, my] = interiorIslandTexel(259, n, 3, 253);
    ASSERT_GE(mx, 0);
    const uint8_t marker[4] = {1, 2, 3, 4};
    TestRng rng(9);
    const std::uint32_t cases[] = {1u << 1, 1u << 0, tiles::DirtyTileSet::kEveryChannel};
    for (const std::uint32_t painted : cases) {
        SCOPED_TRACE(testing::Message() << "channels " << std::hex << painted);
        fullRebuild(true);
        FrameState stroke = strokeOver({{1, 0}}, rng, painted);
        for (int c = 0; c < test::kChannels; ++c)
            gl()->glClearTexSubImage(m_textures.compositeTex(0, c), 0, mx, my, 0, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                                     marker);
        episode(stroke);
        std::vector<std::vector<uint8_t>> during;
        for (int c = 0; c < test::kChannels; ++c)
            during.push_back(composite(0, c));
        fullRebuild(false);
        const auto isIsland = island(0);
        const size_t at = (size_t(my) * n + size_t(mx)) * 4;
        for (int c = 0; c < test::kChannels; ++c) {
            const bool paintedHere = ((painted >> c) & 1u) != 0;
            const bool markerKept = std::equal(marker, marker + 4, &during[size_t(c)][at]);
            EXPECT_NE(markerKept, paintedHere) << "channel " << c;
            EXPECT_EQ(firstDifference(during[size_t(c)], composite(0, c), 0,
                                      [&](size_t i) {
                                          return i != at / 4 && int(i % n) >= 256 && int(i / n) < 256 && isIsland(i);
                                      }),
                      "")
                << "the stroke's tile against a full composite, channel " << c;
        }
    }
}

// While a stroke paints, an invalidation of the painted set's cache is honoured (the tiles composite the
// whole stack and the stroke's last composite rebuilds the cache), and a request for another set
// composites and dilates that set at once; the painted set's gutters keep their dilation but for the
// band beside its islands.
TEST_F(CompositeCoordinatorStrokeGlTest, RequestsMadeDuringAStrokeAreHonoured)
{
    constexpr int n = 64;
    makeSets({n, n}, 23);
    if (HasFatalFailure())
        return;
    // What lies under the cut shows through the layers above it.
    for (TextureSet& set : m_project.textureSets) {
        set.layerStack.layers[3].opacity = 0.5f;
        set.layerStack.layers[4].visible = false;
    }
    makeBelowCaches();
    fullRebuild(true);
    const std::vector<uint8_t> gutterBefore = composite(0, 0);
    const std::vector<uint8_t> otherBefore = composite(1, 0);

    // An edit under the cut of set 0 and one in set 1, each with its invalidation.
    m_project.textureSets[0].layerStack.layers[2].opacity = 0.25f;
    m_project.textureSets[1].layerStack.layers[2].opacity = 0.25f;
    FrameState stroke;
    stroke.dirtyTiles.markDirty({0, 0});
    stroke.staleCacheSets = {0, 1};
    episode(stroke);
    const std::vector<uint8_t> during0 = composite(0, 0), during1 = composite(1, 0);
    EXPECT_EQ(firstDifference(during0, strokeResult(gutterBefore, during0, [](size_t) { return true; }), 0, gutter(0)),
              "")
        << "painted set's gutters";
    EXPECT_FALSE(m_coordinator.belowCacheValid(0));

    FrameState other;
    other.dirtySets = {1};
    other.allCachesStale = true;
    episode(other);
    EXPECT_EQ(firstDifference(during1, composite(1, 0), 0, [](size_t) { return true; }), "")
        << "the other set was composited and dilated during the stroke";
    EXPECT_NE(firstDifference(during1, otherBefore, 0, island(1)), "");

    // The stroke ends with no invalidation of its own: the stale cache is not reused.
    FrameState end;
    end.dirtySets = {0};
    episode(end, false);
    const std::vector<uint8_t> afterEnd = composite(0, 0);
    fullRebuild(false);
    const std::vector<uint8_t> full = composite(0, 0);
    EXPECT_EQ(firstDifference(during0, full, 0, island(0)), "") << "tiles composited the whole stack";
    EXPECT_EQ(firstDifference(afterEnd, full, 0, [](size_t) { return true; }), "") << "cache rebuilt at stroke end";
    EXPECT_NE(firstDifference(full, gutterBefore, 0, island(0)), "");
    EXPECT_TRUE(m_coordinator.belowCacheValid(0));
}

// A below cache that the store dropped while it was valid is made again by the next stroke composite,
// which fills the tiles it reaches before reading them; the full composite after the stroke rebuilds
// it whole.
TEST_F(CompositeCoordinatorStrokeGlTest, ACacheRecreatedDuringAStrokeIsRebuiltAfterIt)
{
    constexpr int n = 64;
    makeSets({n}, 47);
    if (HasFatalFailure())
        return;
    m_project.textureSets[0].layerStack.layers[3].opacity = 0.5f;
    m_project.textureSets[0].layerStack.layers[4].visible = false;
    makeBelowCaches();
    fullRebuild(true);
    const std::vector<uint8_t> full = composite(0, 0);
    test::LayerTexturesProbe probe(m_textures);
    ASSERT_TRUE(m_coordinator.belowCacheValid(0));
    ASSERT_FALSE(probe.belowCacheTextures().empty());
    for (auto it = probe.belowCacheTextures().begin(); it != probe.belowCacheTextures().end();) {
        gl()->glDeleteTextures(1, &it->second);
        it = probe.belowCacheTextures().erase(it);
    }
    gl()->glFinish();

    FrameState stroke;
    stroke.dirtyTiles.markDirty({0, 0});
    episode(stroke);
    EXPECT_EQ(firstDifference(composite(0, 0), full, 0, island(0)), "") << "tiles over the remade cache";
    EXPECT_EQ(probe.belowCacheTextures().size(), m_project.textureSets[0].channels.size());
    EXPECT_FALSE(m_coordinator.belowCacheValid(0)) << "filled only where the stroke reached";
    FrameState end;
    end.dirtySets = {0};
    episode(end, false);
    EXPECT_EQ(firstDifference(composite(0, 0), full, 0, island(0)), "");
    EXPECT_TRUE(m_coordinator.belowCacheValid(0));
}

// Layers under the active one that composite to one flat colour (constant fills, hidden layers, paint
// layers with nothing painted) get no below cache: a stroke composites them over its tiles, with the
// pixels a fresh full composite gives. Lower layers that hold texels or a mask get the cache, and a cache
// made before the stack turned flat is let go by the next full composite.
TEST_F(CompositeCoordinatorStrokeGlTest, FlatLayersBelowTheActiveOneAreCompositedWithoutACache)
{
    constexpr int n = 64;
    constexpr uint32_t kActive = 9;
    Layer fill = test::fillLayer(1, {0.8f, 0.3f, 0.1f, 1.0f}, {0.6f, 0.0f, 0.0f, 1.0f});
    Layer screen = test::fillLayer(2, {0.2f, 0.5f, 0.9f, 0.7f}, {0.3f, 0.0f, 0.0f, 1.0f});
    screen.blendMode = BlendMode::Screen;
    screen.opacity = 0.6f;
    Layer painted;
    painted.id = 3;
    painted.kind = LayerKind::Paint;
    painted.channelStates.resize(test::kChannels);
    Layer hidden = painted;
    hidden.visible = false;
    Layer masked = fill;
    masked.mask = LayerMask{};
    struct Case
    {
        const char* what;
        std::vector<Layer> below;
        bool paintBelow; // layer 3 holds paint
        bool cached;
    };
    const std::vector<Case> cases = {
        {"a fill of constants", {fill}, false, false},
        {"two fills and a hidden painted layer", {fill, screen, hidden}, true, false},
        {"a paint layer with nothing painted", {fill, painted}, false, false},
        {"a painted layer", {fill, painted}, true, true},
        {"a masked fill", {masked, screen}, false, true},
    };
    test::LayerTexturesProbe probe(m_textures);
    TestRng rng(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Layer> layers = c.below;
        Layer active = painted;
        active.id = kActive;
        layers.push_back(active);
        const int set = addSet(n, layers, kActive);
        m_project.activeTextureSetIndex = set;
        sync();
        for (int ch = 0; ch < test::kChannels; ++ch) {
            uploadPaint(set, kActive, ch, rng, {0, 0, n, n});
            if (c.paintBelow)
                uploadPaint(set, 3, ch, rng, {0, 0, n, n});
        }
        if (c.below.front().mask)
            uploadMask(set, 1, randomBytes(rng, size_t(n) * n));
        fullRebuild();
        const auto hasCache = [&] { return probe.belowCacheTextures().count({set, 0}) != 0; };
        // A stroke over the set's one tile, twice: the first makes the cache where one is worth it.
        for (int pass = 0; pass < 2; ++pass) {
            FrameState stroke;
            for (int ch = 0; ch < test::kChannels; ++ch)
                uploadPaint(set, kActive, ch, rng, {0, 0, n, n});
            stroke.dirtyTiles.markDirty({0, 0});
            episode(stroke, false);
            EXPECT_EQ(hasCache(), c.cached);
            std::vector<std::vector<uint8_t>> during;
            for (int ch = 0; ch < test::kChannels; ++ch)
                during.push_back(composite(set, ch));
            fullRebuild();
            for (int ch = 0; ch < test::kChannels; ++ch)
                EXPECT_EQ(firstDifference(during[size_t(ch)], composite(set, ch), 0, [](size_t) { return true; }), "")
                    << "channel " << ch << ", stroke " << pass;
        }
        if (c.cached) {
            // The layers below turn flat: the next full composite lets the cache go.
            for (Layer& layer : m_project.textureSets[size_t(set)].layerStack.layers)
                if (layer.id != kActive && layer.id != 1)
                    layer.visible = false;
            m_project.textureSets[size_t(set)].layerStack.layers.front().mask.reset();
            sync();
            fullRebuild();
            EXPECT_FALSE(hasCache());
        }
    }
}

// Dilation floods every composite and then completes island rims, in that order, and floods every layer
// mask (also of hidden layers and inside folders) as 8-bit textures; without a G-buffer nothing is dilated.
TEST_F(CompositeCoordinatorStrokeGlTest, DilationFloodsCompositesThenRimsAndFloodsMasks)
{
    constexpr int n = 64;
    makeSets({n}, 31);
    if (HasFatalFailure())
        return;
    FrameState frame;
    frame.allCachesStale = true;
    m_coordinator.runComposite({}, frame, &m_project);

    // Expected results from the dilation renderer run by hand on copies.
    const GBufferBuilder::View view = m_gbuffers.gbufferFor(0, m_mesh, n);
    auto copyOf = [&](GLuint source, GLenum format) {
        const GLuint copy = texture(format, n);
        gl()->glCopyImageSubData(source, GL_TEXTURE_2D, 0, 0, 0, 0, copy, GL_TEXTURE_2D, 0, 0, 0, 0, n, n, 1);
        return copy;
    };
    std::vector<GLuint> expected;
    for (int c = 0; c < test::kChannels; ++c) {
        expected.push_back(copyOf(m_textures.compositeTex(0, c), GL_RGBA8));
        m_dilation.dispatchJFA(expected.back(), view.uvMaskTex, n);
        m_dilation.dispatchRimComplete(expected.back(), view.uvMaskTex, view.uvMaskConservativeTex, n);
    }
    std::vector<std::pair<uint32_t, GLuint>> masks;
    test::forEachLayer(m_project.textureSets[0].layerStack.layers, [&](const Layer& l) {
        if (!l.mask)
            return;
        masks.emplace_back(l.id, copyOf(m_textures.maskTex(0, l.id), GL_R8));
        m_dilation.dispatchJFA(masks.back().second, view.uvMaskTex, n, DilationRenderer::JfaResolveFormat::R8);
    });
    ASSERT_FALSE(masks.empty());

    // Without a mesh there is no G-buffer: nothing is dilated.
    m_coordinator.setMesh(nullptr);
    const std::vector<uint8_t> undilated = composite(0, 0);
    m_coordinator.runDilation({}, frame, &m_project);
    EXPECT_EQ(composite(0, 0), undilated);

    m_coordinator.setMesh(m_mesh);
    m_coordinator.runDilation({}, frame, &m_project);
    for (int c = 0; c < test::kChannels; ++c)
        EXPECT_EQ(firstDifference(composite(0, c), readRgba8(expected[size_t(c)], n), 0, [](size_t) { return true; }),
                  "")
            << "channel " << c;
    EXPECT_NE(firstDifference(composite(0, 0), undilated, 0, gutter(0)), "");
    for (const auto& [id, want] : masks)
        EXPECT_EQ(readR8(m_textures.maskTex(0, id), n), readR8(want, n)) << "mask of layer " << id;
}

// A stroke whose end leaves the composite as its tiles made it (no full composite) is dilated only in
// its tiles and over the gutter texels whose source lies in them, which equals the flood and rim
// completion of the whole composite; masks whose pixels did not move are not dilated again, and a mask
// is dilated once its pixels move. The map is built once for the set and rebuilt for a new mesh.
TEST_F(CompositeCoordinatorStrokeGlTest, AStrokesTilesAreDilatedAsTheWholeCanvasWouldBe)
{
    constexpr int n = 300;
    makeSets({n}, 53);
    if (HasFatalFailure())
        return;
    fullRebuild(true);
    ASSERT_TRUE(m_coordinator.gutterMaps().holds(0));
    const GLuint mapName = m_coordinator.gutterMaps().find(0)->list;

    TestRng rng(5);
    FrameState stroke = strokeOver({{1, 0}, {0, 1}}, rng);
    episode(stroke);

    // The oracle: the flood and rim completion of a copy of what the tiles left.
    const GBufferBuilder::View view = m_gbuffers.gbufferFor(0, m_mesh, n);
    std::vector<GLuint> expected;
    for (int c = 0; c < test::kChannels; ++c) {
        expected.push_back(texture(GL_RGBA8, n));
        gl()->glCopyImageSubData(m_textures.compositeTex(0, c), GL_TEXTURE_2D, 0, 0, 0, 0, expected.back(),
                                 GL_TEXTURE_2D, 0, 0, 0, 0, n, n, 1);
        m_dilation.dispatchJFA(expected.back(), view.uvMaskTex, n);
        m_dilation.dispatchRimComplete(expected.back(), view.uvMaskTex, view.uvMaskConservativeTex, n);
    }
    // A mask whose gutter is spoilt without its stamp moving stays spoilt: it is not dilated again.
    uint32_t maskedId = 0;
    test::forEachLayer(m_project.textureSets[0].layerStack.layers, [&](const Layer& l) {
        if (l.mask && maskedId == 0)
            maskedId = l.id;
    });
    ASSERT_NE(maskedId, 0u);
    const GLuint mask = m_textures.maskTex(0, maskedId);
    size_t gutterTexel = 0;
    while (m_cpu[0].coverage[gutterTexel] >= 128)
        ++gutterTexel;
    const uint8_t junk = 7;
    gl()->glClearTexSubImage(mask, 0, int(gutterTexel % n), int(gutterTexel / n), 0, 1, 1, 1, GL_RED,
                             GL_UNSIGNED_BYTE, &junk);

    FrameState end;
    end.dirtySets = {0};
    m_coordinator.runDilation({}, end, &m_project);
    for (int c = 0; c < test::kChannels; ++c)
        EXPECT_EQ(firstDifference(composite(0, c), readRgba8(expected[size_t(c)], n), 0, [](size_t) { return true; }),
                  "")
            << "channel " << c;
    EXPECT_EQ(readR8(mask, n)[gutterTexel], junk) << "an unchanged mask was dilated";
    EXPECT_EQ(m_coordinator.gutterMaps().find(0)->list, mapName) << "the map was built again";

    m_textures.noteMaskChanged(0, maskedId);
    m_coordinator.runDilation({}, end, &m_project);
    EXPECT_NE(readR8(mask, n)[gutterTexel], junk) << "a changed mask was not dilated";

    // A new mesh object: the next dilation builds the set's map again and frees the old one.
    m_mesh = test::makeTwoMaterialCube();
    m_coordinator.setMesh(m_mesh);
    fullRebuild(true);
    ASSERT_TRUE(m_coordinator.gutterMaps().holds(0));
    EXPECT_FALSE(gl()->glIsTexture(mapName));
}

// A triplanar fill samples by the set's world positions and normals: the composite equals the blend pass
// run by hand with the G-buffer's world textures, and the mask renderer receives the same textures.
TEST_F(CompositeCoordinatorStrokeGlTest, TriplanarFillsSampleTheSetsWorldTextures)
{
    constexpr int n = 32;
    QImage image(8, 8, QImage::Format_RGBA8888);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            image.setPixelColor(x, y, QColor(x * 32, y * 32, 255 - x * 16, 255));
    const ImageAsset asset = importImage(3, image);

    Layer fill = test::fillLayer(1, {0, 0, 0, 1}, {0, 0, 0, 1});
    fill.channelStates[0].source = ChannelLayerState::Texture;
    fill.channelStates[0].texture.kind = TextureRef::Kind::Image;
    fill.channelStates[0].texture.imageAssetId = 3;
    fill.channelStates[0].texture.channel = 4;
    fill.sample.projection = SampleParams::Projection::Triplanar;
    fill.sample.scale = {0.7f, 0.7f};
    fill.sample.triHardness = 0.5f;
    m_mesh = test::makeTwoMaterialCube();
    m_coordinator.setMesh(m_mesh);
    const int set = addSet(n, {fill}, 1);
    sync();
    fullRebuild();

    const GBufferBuilder::View view = m_gbuffers.gbufferFor(set, m_mesh, n);
    ASSERT_TRUE(view.valid);
    EXPECT_EQ(m_masks.gWorldPos, view.worldPosTex);
    EXPECT_EQ(m_masks.gWorldNormal, view.worldNormalTex);
    const GLuint source = m_images.resolve(asset, decodeRecipeFor(fill.channelStates[0].texture, ChannelKind::BaseColor));
    ASSERT_NE(source, 0u);
    auto byHand = [&](GLuint worldPos, GLuint worldNormal) {
        const GLuint target = texture(GL_RGBA8, n);
        const float clear[4] = {0.1f, 0.2f, 0.3f, 1.0f};
        gl()->glClearTexImage(target, 0, GL_RGBA, GL_FLOAT, clear);
        m_compositeRenderer.setWorldTextures(worldPos, worldNormal);
        m_compositeRenderer.dispatch(target, source, 0, view.uvMaskTex, 1.0f, false, n, 0,
                                     CompositeRenderer::kSourceRgb, 0, sourceXformFor(fill.sample));
        return readRgba8(target, n);
    };
    const std::vector<uint8_t> got = composite(set, 0);
    EXPECT_EQ(firstDifference(got, byHand(view.worldPosTex, view.worldNormalTex), 0, [](size_t) { return true; }), "");
    EXPECT_NE(firstDifference(got, byHand(0, 0), 0, [](size_t) { return true; }), "") << "world textures matter";
}

} // namespace
} // namespace tsln::render
