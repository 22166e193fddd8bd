// The CPU decisions of compositing: how a stack is cut for the below cache, the rectangles of a stroke's
// tiles, which blend mode a pass uses, when a folder is isolated, how texture references are decoded,
// sampled and transformed.
#include "render/CompositeCoordinator.h"
#include "render/CompositeRules.h"

#include "model/Layer.h"
#include "model/SampleParams.h"
#include "model/TextureRef.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tsln::render {
namespace {

Layer layer(uint32_t id, LayerKind kind = LayerKind::Paint, std::vector<Layer> children = {})
{
    Layer l;
    l.id = id;
    l.kind = kind;
    l.children = std::move(children);
    return l;
}

TEST(CompositeCoordinatorTest, ClassifyStackCutsUnderTheActiveTopLevelLayer)
{
    // 1, folder 2 {3, folder 4 {5}}, 6; a paint layer's children are not part of the tree.
    const std::vector<Layer> stack = {
        layer(1, LayerKind::Paint, {layer(9)}),
        layer(2, LayerKind::Folder, {layer(3), layer(4, LayerKind::Folder, {layer(5)})}),
        layer(6),
    };
    struct Case {
        unsigned active;
        bool valid;
        size_t k;
        uint32_t top;
    };
    const Case cases[] = {
        {1, true, 0, 1}, // bottom layer: nothing below
        {2, true, 1, 2}, {3, true, 1, 2}, {5, true, 1, 2}, // a folder, a child, a nested child
        {6, true, 2, 6},
        {0, false, 0, 0}, // no active layer
        {9, false, 0, 0}, // only under a paint layer
        {77, false, 0, 0},
    };
    for (const Case& c : cases) {
        const CompositeCoordinator::StackSplit split = CompositeCoordinator::classifyStack(stack, c.active);
        EXPECT_EQ(split.valid, c.valid) << "active " << c.active;
        if (!split.valid)
            continue;
        EXPECT_EQ(split.splitIndex(), c.k) << "active " << c.active;
        ASSERT_NE(split.activeTop, nullptr);
        EXPECT_EQ(split.activeTop->id, c.top);
        EXPECT_EQ(split.below.size() + 1 + split.above.size(), stack.size());
        for (size_t i = 0; i < split.below.size(); ++i)
            EXPECT_EQ(split.below[i], &stack[i]);
    }
    EXPECT_FALSE(CompositeCoordinator::classifyStack({}, 1).valid);
}

TEST(CompositeCoordinatorTest, TileRectanglesAreClippedToTheCanvas)
{
    using tiles::TileKey;
    struct Case {
        std::vector<TileKey> tiles;
        int resolution;
        std::vector<CompositeCoordinator::PixRect> expected;
    };
    const Case cases[] = {
        {{{3, 0}}, 1000, {{768, 0, 232, 256}}},
        {{{1, 1}, {0, 0}}, 300, {{256, 256, 44, 44}, {0, 0, 256, 256}}}, // order kept
        {{{0, 0}}, 64, {{0, 0, 64, 64}}},
        {{{1, 0}, {0, 4}, {-1, 0}, {0, -3}}, 64, {}},      // off the canvas
        {{{INT32_MAX, 0}, {INT32_MIN, 0}}, 512, {}},       // no overflow into the canvas
        {{{0, 0}}, 0, {}},
    };
    for (const Case& c : cases) {
        const auto rects = CompositeCoordinator::tileRects(c.tiles, c.resolution);
        ASSERT_EQ(rects.size(), c.expected.size()) << "resolution " << c.resolution;
        for (size_t i = 0; i < rects.size(); ++i) {
            EXPECT_EQ(rects[i].x, c.expected[i].x);
            EXPECT_EQ(rects[i].y, c.expected[i].y);
            EXPECT_EQ(rects[i].width, c.expected[i].width);
            EXPECT_EQ(rects[i].height, c.expected[i].height);
        }
    }
}

TEST(CompositeCoordinatorTest, BlendModesActOnBaseColorOnlyAndFoldersIsolateWhenTheyMust)
{
    EXPECT_EQ(passBlendMode(BlendMode::Multiply, ChannelKind::BaseColor), int(BlendMode::Multiply));
    EXPECT_EQ(passBlendMode(BlendMode::Multiply, ChannelKind::Roughness), int(BlendMode::Normal));
    EXPECT_EQ(passBlendMode(BlendMode::Screen, ChannelKind::Emissive), int(BlendMode::Normal));

    struct Case {
        BlendMode mode;
        float opacity;
        bool mask;
        bool isolated;
        int baseColorMode;
    };
    const Case cases[] = {
        {BlendMode::PassThrough, 1.0f, false, false, 0},
        {BlendMode::PassThrough, 0.99995f, false, false, 0},
        {BlendMode::PassThrough, 0.99f, false, true, 0},
        {BlendMode::PassThrough, 1.0f, true, true, 0},
        {BlendMode::Normal, 1.0f, false, true, 0},
        {BlendMode::Overlay, 1.0f, false, true, int(BlendMode::Overlay)},
    };
    for (const Case& c : cases) {
        Layer folder = layer(1, LayerKind::Folder);
        folder.blendMode = c.mode;
        folder.opacity = c.opacity;
        if (c.mask)
            folder.mask = LayerMask{};
        EXPECT_EQ(folderIsIsolated(folder), c.isolated) << int(c.mode) << " " << c.opacity << " " << c.mask;
        EXPECT_EQ(folderBlendMode(folder, ChannelKind::BaseColor), c.baseColorMode);
        EXPECT_EQ(folderBlendMode(folder, ChannelKind::Metallic), 0);
    }
}

TEST(CompositeCoordinatorTest, TextureReferencesDecodeAndSampleByTheirSettings)
{
    using CS = TextureRef::ColorSpace;
    struct Case {
        CS space;
        ChannelKind kind;
        bool srgb;
    };
    const Case cases[] = {
        {CS::Auto, ChannelKind::BaseColor, true}, {CS::Auto, ChannelKind::Emissive, true},
        {CS::Auto, ChannelKind::Roughness, false}, {CS::Auto, ChannelKind::Normal, false},
        {CS::sRGB, ChannelKind::Roughness, true},  {CS::Linear, ChannelKind::BaseColor, false},
        {CS::Raw, ChannelKind::BaseColor, false},
    };
    for (const Case& c : cases) {
        TextureRef ref;
        ref.colorSpace = c.space;
        ref.normalFlipGL = c.kind == ChannelKind::Normal;
        const ImageLibrary::DecodeRecipe recipe = decodeRecipeFor(ref, c.kind);
        EXPECT_EQ(recipe.srgb, c.srgb) << int(c.space) << " kind " << int(c.kind);
        EXPECT_EQ(recipe.flipGreen, ref.normalFlipGL);
    }

    for (int channel : {0, 1, 2, 3}) {
        const TextureSourceMode m = textureSourceMode(channel);
        EXPECT_EQ(m.mode, CompositeRenderer::kSourceScalar);
        EXPECT_EQ(m.channel, channel);
    }
    for (int channel : {4, 5, -1, 1 << 30}) {
        const TextureSourceMode m = textureSourceMode(channel);
        EXPECT_EQ(m.mode, CompositeRenderer::kSourceRgb) << channel;
        EXPECT_EQ(m.channel, 0);
    }
}

TEST(CompositeCoordinatorTest, EffectsRunOnRgba8AndScalarChannelsAndContentFillsNameTheirChannels)
{
    // By the GL storage: RGB8 is stored as RGBA8.
    struct FormatCase {
        ChannelKind kind;
        ChannelFormat format;
        bool allows;
    };
    const FormatCase formats[] = {
        {ChannelKind::BaseColor, ChannelFormat::RGBA8, true}, {ChannelKind::BaseColor, ChannelFormat::sRGB8, true},
        {ChannelKind::Normal, ChannelFormat::RGB8, true},     {ChannelKind::Emissive, ChannelFormat::RGB16F, false},
        {ChannelKind::Normal, ChannelFormat::RGB16, false},
        {ChannelKind::Roughness, ChannelFormat::L16F, true},  {ChannelKind::Height, ChannelFormat::L32F, true},
    };
    for (const FormatCase& f : formats) {
        Channel channel;
        channel.kind = f.kind;
        channel.format = f.format;
        EXPECT_EQ(channelAllowsEffects(channel), f.allows) << int(f.kind) << " " << int(f.format);
    }

    MaskEntry fill;
    fill.kind = MaskEntryKind::ContentFill;
    ContentFillParams params;
    params.channelStates.resize(2);
    params.channelStates[1].enabled = false;
    fill.params = params;
    MaskEntry levels;
    levels.kind = MaskEntryKind::Filter;
    EffectStack stack;
    stack.stack = {levels, fill};
    EXPECT_TRUE(effectsFillChannel(stack, 0));
    EXPECT_FALSE(effectsFillChannel(stack, 1)); // disabled there
    EXPECT_TRUE(effectsFillChannel(stack, 2));  // no state: fills
    stack.stack[1].visible = false;
    EXPECT_FALSE(effectsFillChannel(stack, 0));
    stack.stack = {levels};
    EXPECT_FALSE(effectsFillChannel(stack, 0));
}

TEST(CompositeCoordinatorTest, SampleParametersBecomeATransformUnlessTheyAreTheIdentity)
{
    SampleParams identity;
    identity.triHardness = 0.3f; // does not move a texel
    identity.tilingLock = true;
    EXPECT_FALSE(sourceXformFor(identity).hasTransform);

    SampleParams p;
    p.projection = SampleParams::Projection::Triplanar;
    p.scale = {2.0f, 3.0f};
    p.offset = {0.25f, -0.5f};
    p.rotation = 90.0f;
    p.wrap = SampleParams::Mirror;
    p.filter = SampleParams::Nearest;
    p.triHardness = 0.6f;
    const CompositeRenderer::SourceXform x = sourceXformFor(p);
    EXPECT_TRUE(x.hasTransform);
    EXPECT_FLOAT_EQ(x.scale[0], 2.0f);
    EXPECT_FLOAT_EQ(x.scale[1], 3.0f);
    EXPECT_FLOAT_EQ(x.offset[0], 0.25f);
    EXPECT_FLOAT_EQ(x.offset[1], -0.5f);
    EXPECT_NEAR(x.rotation, 1.5707963f, 1e-6f);
    EXPECT_EQ(x.wrap, 4);
    EXPECT_EQ(x.filter, 1);
    EXPECT_EQ(x.projection, 1);
    EXPECT_FLOAT_EQ(x.triplanarHardness, 0.6f);

    for (auto change : {+[](SampleParams& s) { s.offset[1] = 0.1f; }, +[](SampleParams& s) { s.wrap = 5; },
                        +[](SampleParams& s) { s.filter = 1; }, +[](SampleParams& s) { s.rotation = 1.0f; },
                        +[](SampleParams& s) { s.projection = SampleParams::Projection::Planar; }}) {
        SampleParams s;
        change(s);
        EXPECT_TRUE(sourceXformFor(s).hasTransform);
    }
}

} // namespace
} // namespace tsln::render
