// The CPU decisions of compositing: how a stack is cut for the below cache, the rectangles of a stroke's
// tiles, which blend mode a pass uses, when a folder is isolated, how texture references are decoded,
// sampled and transformed.
#include "render/CompositeCoordinator.h"
#include "render/CompositeRules.h"

#include "model/Layer.h"
#include "model/SampleParams.h"
#include "model/TextureRef.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include <string>
#include <vector>

namespace tsln::render {
namespace {

// Drives the pure functions of compositing with tables of inputs and expected results, and creates
// no GL context. Each test builds small values (layers, tile keys, marks, settings), calls one
// function or a small group of them, and compares the plain data that comes back. Size checks come
// first and stop the test, because the loops after them index the result and the expectation
// together. The dirty tile test is the exception to the tables: its calls share one set, so their
// order is part of what it checks.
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
    // Active 5 sits in folder 4 inside folder 2, so the whole of folder 2 is the active top-level
    // entry: the cut is at index 1 and only layer 1 lies below.
    for (const Case& c : cases) {
        const CompositeCoordinator::StackSplit split = CompositeCoordinator::classifyStack(stack, c.active);
        EXPECT_EQ(split.valid, c.valid) << "active " << c.active;
        // For an invalid split only the flag is checked; the cut index and the top layer are
        // expected to mean something only when it is set.
        if (!split.valid)
            continue;
        EXPECT_EQ(split.splitIndex(), c.k) << "active " << c.active;
        // Fatal, because the next line reads through the pointer.
        ASSERT_NE(split.activeTop, nullptr);
        EXPECT_EQ(split.activeTop->id, c.top);
        // Below, the active entry and above must account for the whole stack. With active 2 that
        // is 1 + 1 + 1 = 3, so no layer is lost or listed twice.
        EXPECT_EQ(split.below.size() + 1 + split.above.size(), stack.size());
        // Compares addresses, not ids: the split refers to the caller's own layers in stack order,
        // so the stack must outlive the split and must not be reallocated while it is in use.
        for (size_t i = 0; i < split.below.size(); ++i)
            EXPECT_EQ(split.below[i], &stack[i]);
    }
    // An empty stack has no active layer, whatever id is asked for.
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
    // Tiles are 256 texels wide. Tile 3 starts at 3 * 256 = 768, and a 1000-texel canvas leaves
    // 1000 - 768 = 232 of it; tile 1 on a 300-texel canvas keeps 300 - 256 = 44. A tile with
    // nothing left gives no rectangle at all, not an empty one. The extreme keys would overflow 32
    // bits when multiplied by 256, so the clipping has to cope with that too.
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
        // Fatal, so that a short result is not indexed past its end below.
        ASSERT_EQ(rects.size(), c.expected.size()) << "resolution " << c.resolution;
        for (size_t i = 0; i < rects.size(); ++i) {
            EXPECT_EQ(rects[i].x, c.expected[i].x);
            EXPECT_EQ(rects[i].y, c.expected[i].y);
            EXPECT_EQ(rects[i].width, c.expected[i].width);
            EXPECT_EQ(rects[i].height, c.expected[i].height);
        }
    }
}

// A stroke frame redoes each fresh tile whole, or the part its dabs changed, grown by the gutter band's
// reach for the band and the mips but kept inside its tile and the canvas.
TEST(CompositeCoordinatorTest, FreshPartsBecomeRectanglesInsideTheirTiles)
{
    using Part = tiles::DirtyTileSet::FreshPart;
    struct Case {
        const char* what;
        Part part;
        int resolution, grow;
        std::vector<CompositeCoordinator::PixRect> expected;
    };
    // Part texels are corner pairs with an exclusive end, while the results are origin and size:
    // {10, 20, 30, 25} becomes 20 x 5 at (10, 20). Growing by 2 gives {8, 18, 32, 27}, hence 24 x
    // 9. In tile (1, 0), {256, 250, 260, 256} grows to {254, 248, 262, 258}, and the tile's bounds
    // cut it to 6 x 8. An empty part must be dropped before it grows, or {5, 5, 5, 9} would turn
    // into a 4-texel wide rectangle.
    const Case cases[] = {
        {"whole tile", {{1, 0}, true, {}}, 1000, 2, {{256, 0, 256, 256}}},
        {"whole edge tile", {{1, 1}, true, {}}, 300, 2, {{256, 256, 44, 44}}},
        {"part as marked", {{0, 0}, false, {10, 20, 30, 25}}, 300, 0, {{10, 20, 20, 5}}},
        {"part grown", {{0, 0}, false, {10, 20, 30, 25}}, 300, 2, {{8, 18, 24, 9}}},
        {"grown part kept in its tile", {{1, 0}, false, {256, 250, 260, 256}}, 1000, 2, {{256, 248, 6, 8}}},
        {"grown part kept in the canvas", {{1, 1}, false, {290, 296, 300, 300}}, 300, 2, {{288, 294, 12, 6}}},
        {"part beyond its tile", {{0, 0}, false, {400, 400, 410, 410}}, 1000, 0, {}},
        {"empty part", {{0, 0}, false, {5, 5, 5, 9}}, 300, 2, {}},
        {"tile off the canvas", {{2, 0}, true, {}}, 300, 0, {}},
        {"hostile part", {{0, 0}, false, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}}, 64, 2, {{0, 0, 64, 64}}},
    };
    for (const Case& c : cases) {
        // One part goes in per call, so each case expects one rectangle or none.
        const auto rects = CompositeCoordinator::partRects({c.part}, c.resolution, c.grow);
        ASSERT_EQ(rects.size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < rects.size(); ++i) {
            EXPECT_EQ(rects[i].x, c.expected[i].x) << c.what;
            EXPECT_EQ(rects[i].y, c.expected[i].y) << c.what;
            EXPECT_EQ(rects[i].width, c.expected[i].width) << c.what;
            EXPECT_EQ(rects[i].height, c.expected[i].height) << c.what;
        }
    }
}

// Marks of texels unite within their tile until it is settled; a whole mark wins over parts; a mark
// of no texels counts the tile as touched, not as fresh.
TEST(CompositeCoordinatorTest, DirtyTilesKeepThePartsTheirMarksChanged)
{
    tiles::DirtyTileSet set;
    // The two marks of tile (0, 0) unite to their bounding box: the smaller starts (10, 5) and the
    // larger ends (40, 20). Texels between them that neither mark touched are included.
    set.markDirtyPart({0, 0}, {10, 10, 20, 20}, 1u);
    set.markDirtyPart({0, 0}, {30, 5, 40, 12}, 2u);
    // Empty texels: the tile counts towards size(), but neither the tile nor its channel bit 4
    // shows up as fresh.
    set.markDirtyPart({1, 0}, {}, 4u);
    // Tile (2, 0) is marked in part, then whole, then in part again, so the whole mark has to win
    // over parts that come before it and after it.
    set.markDirtyPart({2, 0}, {600, 0, 610, 10}, 1u);
    set.markDirty({2, 0}, 1u);
    set.markDirtyPart({2, 0}, {520, 0, 530, 10}, 1u);
    EXPECT_EQ(set.size(), 3u);
    // The fresh marks carry bits 1 and 2, which combine to 3; bit 4 came only with the empty mark.
    EXPECT_EQ(set.freshChannels(), 3u);
    auto parts = set.freshParts();
    // Sorted by key so that the checks by index do not depend on the order in which the set
    // returns its tiles.
    std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_FALSE(parts[0].whole);
    EXPECT_EQ(parts[0].texels, (TexelRect{10, 5, 40, 20}));
    EXPECT_TRUE(parts[1].whole);
    // Settling clears what is fresh but keeps the tiles in the set, as the size check further down
    // confirms.
    set.settleFresh();
    EXPECT_TRUE(set.freshParts().empty());
    // A rectangle over a tile corner, clipped to a 300-texel canvas: a part in each of four tiles.
    set.markDirtyTexels({250, 240, 310, 300}, 256, 300, 1u);
    parts = set.freshParts();
    std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    // The key order runs along a row first: tiles (0, 0), (1, 0), (0, 1), (1, 1). The right end
    // 310 is cut to the canvas edge at 300.
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].texels, (TexelRect{250, 240, 256, 256}));
    EXPECT_EQ(parts[1].texels, (TexelRect{256, 240, 300, 256}));
    EXPECT_EQ(parts[2].texels, (TexelRect{250, 256, 256, 300}));
    EXPECT_EQ(parts[3].texels, (TexelRect{256, 256, 300, 300}));
    set.settleFresh();
    // Tiles (0, 0), (1, 0) and (2, 0) from the first round plus (0, 1) and (1, 1) from the second;
    // (0, 0) and (1, 0) were marked in both and count once.
    EXPECT_EQ(set.size(), 5u);
    // Had the old part survived settling, this mark would unite with it and give a larger box than
    // {1, 1, 2, 2}.
    set.markDirtyPart({0, 0}, {1, 1, 2, 2}, 1u);
    ASSERT_EQ(set.freshParts().size(), 1u);
    EXPECT_EQ(set.freshParts()[0].texels, (TexelRect{1, 1, 2, 2})) << "a settled part starts again";
}

TEST(CompositeCoordinatorTest, BlendModesActOnBaseColorOnlyAndFoldersIsolateWhenTheyMust)
{
    // Only base colour keeps the layer's mode; the other channels tested fall back to Normal, so a
    // Multiply layer does not multiply roughness.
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
    // A pass-through folder stays open only while it has no mask and its opacity is practically 1:
    // 0.99995 still counts as opaque, 0.99 does not. With any other mode the folder is isolated
    // even at full opacity.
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
        // PassThrough is not a mode a pass can blend with, so it is expected as 0, which is
        // Normal.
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
    // Auto follows the channel: base colour and emissive decode as sRGB, roughness and normal do
    // not. An explicit setting wins over the channel, so sRGB applies even to roughness, and
    // Linear or Raw keep base colour undecoded.
    const Case cases[] = {
        {CS::Auto, ChannelKind::BaseColor, true}, {CS::Auto, ChannelKind::Emissive, true},
        {CS::Auto, ChannelKind::Roughness, false}, {CS::Auto, ChannelKind::Normal, false},
        {CS::sRGB, ChannelKind::Roughness, true},  {CS::Linear, ChannelKind::BaseColor, false},
        {CS::Raw, ChannelKind::BaseColor, false},
    };
    for (const Case& c : cases) {
        TextureRef ref;
        ref.colorSpace = c.space;
        // Set for the normal map case only, so the check of flipGreen sees both values of the
        // flag.
        ref.normalFlipGL = c.kind == ChannelKind::Normal;
        const ImageLibrary::DecodeRecipe recipe = decodeRecipeFor(ref, c.kind);
        EXPECT_EQ(recipe.srgb, c.srgb) << int(c.space) << " kind " << int(c.kind);
        EXPECT_EQ(recipe.flipGreen, ref.normalFlipGL);
    }

    // Indices 0 to 3 pick one component as a scalar source; every other index tried, negative or
    // huge, means the RGB source with channel 0.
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
    // The colour formats refused here are the wide ones, RGB16F and RGB16; scalar channels pass
    // even as floats.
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
    // States exist for channels 0 and 1 only, and 1 is switched off. Channel 2 lies past the end
    // of the list, which must read as enabled and not out of range.
    params.channelStates.resize(2);
    params.channelStates[1].enabled = false;
    fill.params = params;
    MaskEntry levels;
    levels.kind = MaskEntryKind::Filter;
    EffectStack stack;
    // The stack holds its own copies of the entries, so the visibility is changed through
    // stack.stack below and not through fill.
    stack.stack = {levels, fill};
    EXPECT_TRUE(effectsFillChannel(stack, 0));
    EXPECT_FALSE(effectsFillChannel(stack, 1)); // disabled there
    EXPECT_TRUE(effectsFillChannel(stack, 2));  // no state: fills
    stack.stack[1].visible = false;
    EXPECT_FALSE(effectsFillChannel(stack, 0));
    // A filter alone changes content but does not fill a channel.
    stack.stack = {levels};
    EXPECT_FALSE(effectsFillChannel(stack, 0));
}

TEST(CompositeCoordinatorTest, SampleParametersBecomeATransformUnlessTheyAreTheIdentity)
{
    // The hardness and the tiling lock are set away from a plain default on purpose: neither may
    // switch the transform on while the projection is left alone.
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
    // Rotation is stored in degrees and handed to the renderer in radians: 90 becomes pi / 2.
    EXPECT_NEAR(x.rotation, 1.5707963f, 1e-6f);
    // The numbers are the shader's codes: wrap 4 is Mirror, filter 1 is Nearest and projection 1
    // is triplanar.
    EXPECT_EQ(x.wrap, 4);
    EXPECT_EQ(x.filter, 1);
    EXPECT_EQ(x.projection, 1);
    EXPECT_FLOAT_EQ(x.triplanarHardness, 0.6f);

    // Each entry moves one field away from its default, and each alone must switch the transform
    // on. The unary plus turns every lambda into a plain function pointer; without it the lambdas
    // have different types and cannot share one initializer list.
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
