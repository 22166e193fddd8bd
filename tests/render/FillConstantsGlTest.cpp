// A fill layer's constant channels are held as one texel each: the composites they give equal, bit for
// bit, those of canvas-sized textures of the same value (what a reader that asks for the texels gets),
// for every channel format, through full and tile composites, masks, opacities and blend modes.
#include "CompositeCoordinatorFixture.h"
#include "support/LayerTexturesProbe.h"

#include "model/StrokeRecord.h"

#include <set>
#include <vector>

namespace tsln::render {
namespace {

using test::CompositeCoordinatorGlTest;
using test::TestRng;

// One channel per storage format a channel can have, in the set's order.
std::vector<Channel> everyFormatChannels()
{
    const std::pair<ChannelKind, ChannelFormat> rows[] = {
        {ChannelKind::BaseColor, ChannelFormat::sRGB8}, {ChannelKind::Roughness, ChannelFormat::L8},
        {ChannelKind::Metallic, ChannelFormat::L16},    {ChannelKind::Normal, ChannelFormat::RGB8},
        {ChannelKind::Height, ChannelFormat::L16F},     {ChannelKind::Emissive, ChannelFormat::RGB16F},
        {ChannelKind::Opacity, ChannelFormat::L32F},    {ChannelKind::AmbientOcclusion, ChannelFormat::R8},
    };
    std::vector<Channel> channels;
    for (const auto& [kind, format] : rows) {
        Channel channel = makeDefaultChannel(kind);
        channel.format = format;
        channels.push_back(channel);
    }
    return channels;
}

// Values that sit on and between the steps of 8-bit storage, and past the ends of the range.
float fillValue(TestRng& rng)
{
    static const float edges[] = {0.0f, 1.0f, 0.5f, 127.5f / 255.0f, 128.0f / 255.0f, 1.0f / 255.0f, 0.999f, -0.25f, 1.5f};
    return rng.below(3) == 0 ? edges[rng.below(int(std::size(edges)))] : rng.uniform(0, 1);
}

class FillConstantsGlTest : public CompositeCoordinatorGlTest
{
protected:
    // A stack of n x n texels (see addStack) whose bottom fill holds a known value in channel 0, and
    // the canvas-sized copy of that channel a reader gets (0 when there is none).
    GLuint expandBaseChannel(int n, uint32_t seed, int& set)
    {
        set = addStack(n, seed);
        Layer* base = findLayer(set, 1);
        if (!base)
            return 0;
        base->channelFills[0] = {0.25f, 0.5f, 0.75f, 1.0f};
        sync();
        return m_textures.texture(DocTextureKey::layerPaint(set, 1, 0));
    }

    // A stack over every format: a fill at the bottom, a masked fill, a paint layer, a fill in an
    // isolated folder; values, opacities and modes drawn from the seed.
    int addStack(int n, uint32_t seed)
    {
        TestRng rng(seed);
        const std::vector<Channel> channels = everyFormatChannels();
        static const BlendMode modes[] = {BlendMode::Normal, BlendMode::Multiply, BlendMode::Screen,
                                          BlendMode::Overlay, BlendMode::Replace, BlendMode::Difference};
        auto fill = [&](uint32_t id) {
            Layer l;
            l.id = id;
            l.kind = LayerKind::Fill;
            l.blendMode = modes[rng.below(int(std::size(modes)))];
            l.opacity = std::array<float, 3>{1.0f, 0.99f, 0.37f}[size_t(rng.below(3))];
            l.channelStates.resize(channels.size());
            for (size_t c = 0; c < channels.size(); ++c)
                l.channelFills.push_back({fillValue(rng), fillValue(rng), fillValue(rng), fillValue(rng)});
            return l;
        };
        Layer base = fill(1);
        base.blendMode = BlendMode::Normal;
        Layer masked = fill(2);
        masked.mask = LayerMask{};
        Layer paint;
        paint.id = 3;
        paint.kind = LayerKind::Paint;
        paint.opacity = 0.8f;
        paint.channelStates.resize(channels.size());
        Layer folder;
        folder.id = 4;
        folder.kind = LayerKind::Folder;
        folder.opacity = 0.99f;
        folder.children.push_back(fill(5));

        TextureSet set;
        set.resolution = n;
        set.channels = channels;
        set.layerStack.layers = {base, masked, paint, folder};
        set.layerStack.activeLayerId = 3;
        set.layerStack.recomputeNextIdAfterLoad();
        m_project.textureSets.push_back(std::move(set));
        m_cpu.emplace_back();
        m_cpu.back().size = n;
        const int index = int(m_project.textureSets.size()) - 1;
        sync();
        std::vector<uint8_t> mask(size_t(n) * n);
        for (uint8_t& m : mask)
            m = uint8_t(rng.below(256));
        uploadMask(index, 2, mask);
        return index;
    }

    std::vector<std::vector<uint8_t>> composites(int set)
    {
        std::vector<std::vector<uint8_t>> out;
        for (size_t c = 0; c < m_project.textureSets[size_t(set)].channels.size(); ++c)
            out.push_back(composite(set, int(c)));
        return out;
    }

    // Every constant channel of every fill layer expanded to the canvas, as a reader of texels asks.
    void expandEveryConstant(int set)
    {
        const size_t channels = m_project.textureSets[size_t(set)].channels.size();
        for (uint32_t id : {1u, 2u, 5u})
            for (size_t c = 0; c < channels; ++c)
                ASSERT_NE(m_textures.paintTex(set, id, int(c)), m_textures.fillConstantTex(set, id, int(c)));
    }
};

TEST_F(FillConstantsGlTest, OneTexelConstantsCompositeAsCanvasSizedTexturesOfTheirValue)
{
    constexpr int n = 24;
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        m_project.textureSets.clear();
        m_cpu.clear();
        m_textures.syncToProject(nullptr);
        const int set = addStack(n, seed);
        const size_t channels = m_project.textureSets[0].channels.size();

        // No constant holds a canvas-sized texture until its texels are asked for.
        for (uint32_t id : {1u, 2u, 5u})
            for (size_t c = 0; c < channels; ++c) {
                const GLuint constant = m_textures.fillConstantTex(set, id, int(c));
                ASSERT_NE(constant, 0u);
                GLint width = 0;
                gl()->glGetTextureLevelParameteriv(constant, 0, GL_TEXTURE_WIDTH, &width);
                EXPECT_EQ(width, 1);
                EXPECT_EQ(m_textures.paintSourceTex(set, id, int(c)), constant);
            }
        EXPECT_TRUE(test::LayerTexturesProbe(m_textures).paintTextures().empty());

        fullRebuild();
        const auto fromConstants = composites(set);
        // The stroke composite of one tile, over the caches the first stroke makes.
        makeBelowCaches();
        render::FrameState tile;
        tile.dirtyTiles.markDirty({0, 0});
        episode(tile, false);
        const auto tileFromConstants = composites(set);

        expandEveryConstant(set);
        fullRebuild();
        const auto fromTexels = composites(set);
        for (size_t c = 0; c < channels; ++c) {
            EXPECT_EQ(fromConstants[c], fromTexels[c]) << "seed " << seed << " channel " << c;
            EXPECT_EQ(tileFromConstants[c], fromTexels[c]) << "seed " << seed << " channel " << c << " (tile)";
        }
    }
}

// The texels a reader gets hold the fill value over the whole canvas, and follow an edited value, as
// the constant does.
TEST_F(FillConstantsGlTest, ExpandedTexelsHoldAndFollowTheFillValue)
{
    constexpr int n = 9;
    int set = 0;
    const GLuint texels = expandBaseChannel(n, 11, set);
    ASSERT_NE(texels, 0u);
    Layer* base = findLayer(set, 1);
    ASSERT_NE(texels, m_textures.fillConstantTex(set, 1, 0));
    EXPECT_EQ(m_textures.paintTex(set, 1, 0), texels) << "expanded once, then kept";
    EXPECT_TRUE(m_textures.holds(DocTextureKey::layerPaint(set, 1, 0)));

    base->channelFills[0] = {1.0f, 0.0f, 0.5f, 1.0f};
    sync();
    const std::vector<uint8_t> read = readRgba8(texels, n);
    std::vector<uint8_t> one(4);
    gl()->glGetTextureImage(m_textures.fillConstantTex(set, 1, 0), 0, GL_RGBA, GL_UNSIGNED_BYTE, 4, one.data());
    for (size_t i = 0; i < size_t(n) * n; ++i)
        ASSERT_TRUE(std::equal(one.begin(), one.end(), read.begin() + long(i) * 4)) << "texel " << i;
    EXPECT_EQ(one[0], 255);
    EXPECT_EQ(one[1], 0);

    // A channel switched to a texture source holds no constant any more.
    base->channelStates[0].source = ChannelLayerState::Texture;
    sync();
    EXPECT_EQ(m_textures.fillConstantTex(set, 1, 0), 0u);
}

// A reconciliation writes an expanded copy (a canvas) and moves its layer's paint stamp only when the
// fill value changed: a layer added above, or a writer handed the copy (its strokes stay), leaves
// both alone. A texel marked behind the store's back shows which reconciliations wrote the copy.
TEST_F(FillConstantsGlTest, ExpandedTexelsAreWrittenAgainOnlyWhenTheirValueChanges)
{
    constexpr int n = 9;
    int set = 0;
    const GLuint texels = expandBaseChannel(n, 12, set);
    ASSERT_NE(texels, 0u);
    Layer* base = nullptr;
    const uint8_t marker[4] = {7, 77, 177, 255};
    struct Step
    {
        const char* what;
        std::function<void()> change;
        bool written;
    };
    const Step steps[] = {
        {"a paint layer added above",
         [&] {
             Layer added;
             added.id = 90;
             added.kind = LayerKind::Paint;
             added.channelStates.resize(m_project.textureSets[size_t(set)].channels.size());
             m_project.textureSets[size_t(set)].layerStack.layers.push_back(added);
         },
         false},
        {"nothing", [] {}, false},
        {"the fill value edited", [&] { base = findLayer(set, 1), base->channelFills[0][1] = 0.125f; }, true},
        {"the copy handed to a writer", [&] { EXPECT_EQ(m_textures.ensurePaintTex(set, 1, 0), texels); }, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        gl()->glClearTexSubImage(texels, 0, 4, 4, 0, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, marker);
        step.change();
        const uint64_t stamp = m_textures.paintStamp(set, 1);
        sync();
        EXPECT_EQ(m_textures.paintTex(set, 1, 0), texels);
        const std::vector<uint8_t> read = readRgba8(texels, n);
        const bool marked = std::equal(marker, marker + 4, read.begin() + (4 * n + 4) * 4);
        EXPECT_EQ(marked, !step.written) << "the copy was " << (marked ? "kept" : "written");
        EXPECT_EQ(m_textures.paintStamp(set, 1) != stamp, step.written);
    }
}

// A copy written back to a new fill value lists its layer for a replay exactly when the layer has
// records on that channel; the records stay where they are, so nothing else is listed.
TEST_F(FillConstantsGlTest, AFillValueWrittenOverPaintedTexelsListsItsLayerForReplay)
{
    auto record = [](int32_t channel, bool toMask) {
        StrokeRecord r;
        r.channel = channel;
        r.toMask = toMask;
        return r;
    };
    struct Case
    {
        const char* what;
        std::vector<StrokeRecord> records;
        int editedChannel; // -1: a paint layer added instead
        bool listed;
    };
    const Case cases[] = {
        {"records on the copy's channel, its value edited", {record(1, false), record(0, false)}, 0, true},
        {"no records, the value edited", {}, 0, false},
        {"records on another channel only", {record(1, false)}, 0, false},
        {"records on the mask", {record(0, true)}, 0, false},
        {"records on the channel, another channel's value edited", {record(0, false)}, 1, false},
        {"records on the channel, a layer added", {record(0, false)}, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int set = -1;
        ASSERT_NE(expandBaseChannel(5, 31, set), 0u);
        findLayer(set, 1)->strokes = c.records;
        sync();
        m_textures.takeFillLayersToReplay();
        if (c.editedChannel >= 0) {
            findLayer(set, 1)->channelFills[size_t(c.editedChannel)][0] += 0.125f;
        } else {
            Layer added;
            added.id = 90;
            added.kind = LayerKind::Paint;
            added.channelStates.resize(m_project.textureSets[size_t(set)].channels.size());
            m_project.textureSets[size_t(set)].layerStack.layers.push_back(added);
        }
        sync();
        const std::set<LayerTextures::SetLayer> expected =
            c.listed ? std::set<LayerTextures::SetLayer>{{set, 1}} : std::set<LayerTextures::SetLayer>{};
        EXPECT_EQ(m_textures.takeFillLayersToReplay(), expected);
        EXPECT_TRUE(m_textures.takeFillLayersToReplay().empty()) << "taken once";
    }
}

} // namespace
} // namespace tsln::render
