// Layer records: the defaults a new layer and its nested records start from, deep copies of a
// subtree, and the walk over every texture reference that the project writer relies on.
#include "model/Layer.h"

#include <gtest/gtest.h>

using namespace tsln;

// Numbers and widths that files, drag-and-drop payloads and GPU passes rely on.
static_assert(int(LayerKind::Paint) == 0 && int(LayerKind::Fill) == 1 && int(LayerKind::Folder) == 2);
// Both the numbers and the one-byte width are fixed at compile time, so reordering the enumerators
// or widening the underlying type stops the build instead of failing a test run.
static_assert(int(TextureRef::Kind::Bake) == 0 && int(TextureRef::Kind::Image) == 1
              && sizeof(TextureRef::Kind) == 1);
static_assert(int(TextureRef::ColorSpace::Auto) == 0 && int(TextureRef::ColorSpace::sRGB) == 1
              && int(TextureRef::ColorSpace::Linear) == 2 && int(TextureRef::ColorSpace::Raw) == 3
              && sizeof(TextureRef::ColorSpace) == 1);
// The count is held next to the last number: MaterialID is 6, so kBakedMapCount must be 7. A map
// added at the end has to raise the count, and this line with it.
static_assert(int(BakedMap::Normal) == 0 && int(BakedMap::WorldNormal) == 1 && int(BakedMap::AO) == 2
              && int(BakedMap::Curvature) == 3 && int(BakedMap::Position) == 4 && int(BakedMap::Thickness) == 5
              && int(BakedMap::MaterialID) == 6 && kBakedMapCount == 7 && sizeof(BakedMap) == 1);
static_assert(int(BakedMapStatus::NotBaked) == 0 && int(BakedMapStatus::Baked) == 1
              && sizeof(BakedMapStatus) == 1);
// Compared without a cast, so these constants must also stay comparable with a plain int; making
// them a scoped enumeration would break the build here.
static_assert(ChannelLayerState::Constant == 0 && ChannelLayerState::Texture == 1);
static_assert(int(SampleParams::Projection::UV) == 0 && int(SampleParams::Projection::Triplanar) == 1
              && int(SampleParams::Projection::Planar) == 2 && int(SampleParams::Projection::Spherical) == 3
              && int(SampleParams::Projection::Cylindrical) == 4 && int(SampleParams::Projection::Warp) == 5
              && sizeof(SampleParams::Projection) == 1);
static_assert(SampleParams::Repeat == 0 && SampleParams::RepeatH == 1 && SampleParams::RepeatV == 2
              && SampleParams::Clamp == 3 && SampleParams::Mirror == 4 && SampleParams::Clip == 5);
static_assert(SampleParams::Bilinear == 0 && SampleParams::Nearest == 1);

// Builds each record with no arguments and compares it with literal values. Where a positional
// initialiser is used, swapping two fields of different default is caught as well as a changed
// value.
TEST(LayerTest, NestedRecordsStartFromTheirDefaults)
{
    const TextureRef ref;
    // A new reference is not an empty one: it is of kind Bake and points at the Curvature map.
    // Code that walks references therefore meets a usable bake reference even where nobody has
    // chosen a texture.
    EXPECT_EQ(ref, (TextureRef{TextureRef::Kind::Bake, 0, TextureRef::ColorSpace::Auto, false,
                               BakedMap::Curvature, 0}));

    const ChannelLayerState state;
    // A new state is enabled and takes its constant, yet it still carries a default texture
    // reference. Having a reference does not mean that the texture is the source in use.
    EXPECT_TRUE(state.enabled);
    EXPECT_EQ(state.source, ChannelLayerState::Constant);
    EXPECT_EQ(state.texture, TextureRef{});

    const SampleParams sample;
    EXPECT_EQ(sample, (SampleParams{SampleParams::Projection::UV, {1.0f, 1.0f}, {0.0f, 0.0f}, 0.0f,
                                    SampleParams::Repeat, SampleParams::Bilinear, false, 0.75f}));
    // isIdentity is tested from both sides below, since it is not the same question as equality
    // with a new SampleParams: some members may change without making it false.
    EXPECT_TRUE(sample.isIdentity());
    // Lock and hardness are changed together, the latter from 0.75 to 0.2, so the record no longer
    // equals its default while isIdentity must still hold.
    SampleParams locked = sample;
    locked.tilingLock = true;
    locked.triHardness = 0.2f;
    EXPECT_TRUE(locked.isIdentity()) << "lock and hardness move no texel";
    // Here the wrap mode is the one change. Scale, offset and projection are untouched, so a check
    // that looked at those alone would wrongly answer true.
    SampleParams clipped = sample;
    clipped.wrap = SampleParams::Clip;
    EXPECT_FALSE(clipped.isIdentity());

    // Positional initialiser: pins the field order and every default value.
    const PreLitDiffuseParams expected{0,
                                       {0.55f, 0.42f, 0.22f},
                                       {0.3f, 0.08f, 0.12f},
                                       0.5f,
                                       0.5f,
                                       {0.35f, 0.06f, 0.06f},
                                       0.89f,
                                       0.5f,
                                       0.25f,
                                       {1.0f, 1.0f, 1.0f},
                                       36.0f,
                                       0.0f,
                                       {1.0f, 0.78f, 0.45f},
                                       0.15f,
                                       0.17f,
                                       2,
                                       false,
                                       155.0f,
                                       35.0f,
                                       {1.0f, 0.0f, 0.0f},
                                       1.0f,
                                       0.2f,
                                       1,
                                       true,
                                       false,
                                       {0.45f, 0.18f, 0.95f},
                                       {1.0f, 0.6f, 0.0f},
                                       0.75f,
                                       0.25f,
                                       0.0f,
                                       0.0f,
                                       1.0f};
    EXPECT_EQ(PreLitDiffuseParams{}, expected);

    // The active id starts at 0 and the counter at 1, for masks and effect stacks alike. An entry
    // numbered from the counter can therefore never match the starting active id by accident.
    const LayerMask mask;
    EXPECT_FALSE(mask.initialBlack);
    EXPECT_TRUE(mask.stack.empty());
    EXPECT_EQ(mask.activeEntryId, 0u);
    EXPECT_EQ(mask.nextEntryId, 1u);
    const EffectStack effects;
    EXPECT_EQ(effects.activeEntryId, 0u);
    EXPECT_EQ(effects.nextEntryId, 1u);

    const Layer layer;
    EXPECT_EQ(layer.id, 0u);
    EXPECT_EQ(layer.kind, LayerKind::Paint);
    EXPECT_EQ(layer.blendMode, BlendMode::Normal);
    EXPECT_EQ(layer.opacity, 1.0f);
    EXPECT_TRUE(layer.visible);
    EXPECT_TRUE(layer.expanded);
    EXPECT_EQ(layer.colorTag, 0u);
    EXPECT_FALSE(layer.baked);
    // The three optional parts are all absent in a new layer, so code must test each for presence
    // before it reaches into it.
    EXPECT_FALSE(layer.mask || layer.prelit || layer.effects);
}

// Copies a folder, then empties lists in the source. If the copy shared a mask or stroke list with
// the source, the clears would show up in it. Ids are carried over unchanged, so a copy that is to
// live beside its source starts out with the same numbers.
TEST(LayerTest, CopyingASubtreeIsDeepAndKeepsEveryId)
{
    Layer child;
    child.id = 5;
    child.mask = LayerMask{};
    child.mask->stack.push_back(makeMaskPaintEntry());
    child.mask->stack.back().id = 3;
    // One past the entry id 3 set above. The counter has to travel with the stack: a copy that
    // restarted it at 1 could later hand out 3 a second time.
    child.mask->nextEntryId = 4;
    child.strokes.push_back(StrokeRecord{});
    Layer folder;
    folder.id = 2;
    folder.kind = LayerKind::Folder;
    // Stores a copy of the child, so the edits below have to go through folder.children[0];
    // changing the local child would prove nothing.
    folder.children.push_back(child);

    Layer copy = folder;
    folder.children[0].mask->stack.clear();
    folder.children[0].strokes.clear();

    // ASSERT rather than EXPECT, because the lines below index into the list and must not run if
    // it is empty.
    ASSERT_EQ(copy.children.size(), 1u);
    EXPECT_EQ(copy.id, 2u);
    EXPECT_EQ(copy.children[0].id, 5u);
    ASSERT_EQ(copy.children[0].mask->stack.size(), 1u);
    EXPECT_EQ(copy.children[0].mask->stack[0].id, 3u);
    EXPECT_EQ(copy.children[0].mask->nextEntryId, 4u);
    EXPECT_EQ(copy.children[0].strokes.size(), 1u);
}

// Gives every image reference its own id and records the ids as they are visited, so one list
// comparison proves order, completeness and the absence of repeats.
TEST(LayerTest, ForEachTextureRefVisitsStatesEffectsMaskThenChildren)
{
    auto imageRef = [](uint32_t id) {
        TextureRef ref;
        ref.kind = TextureRef::Kind::Image;
        ref.imageAssetId = id;
        return ref;
    };

    Layer layer;
    layer.channelStates.resize(2);
    layer.channelStates[0].texture = imageRef(1);
    layer.channelStates[0].enabled = false; // visited whatever the flag or source
    layer.channelStates[1].texture = imageRef(2);

    // The mask is filled before the effects although the walk reports it after them. The expected
    // order thus comes from the walk and not from the order of setup.
    layer.mask = LayerMask{};
    MaskEntry sample = makeMaskGeneratorEntry(GeneratorType::TextureSample);
    std::get<GenTextureSampleParams>(sample.params).texture = imageRef(5);
    layer.mask->stack.push_back(sample);
    layer.mask->stack.push_back(makeMaskGeneratorEntry(GeneratorType::Slope)); // holds none

    layer.effects = EffectStack{};
    layer.effects->stack.push_back(makeMaskFilterEntry(FilterType::Blur)); // holds none
    // Two colours give two channel states. Only the second gets an image, so the first is reported
    // with image id 0.
    MaskEntry fill = makeContentFillEntry({{0, 0, 0, 1}, {1, 1, 1, 1}});
    std::get<ContentFillParams>(fill.params).channelStates[1].texture = imageRef(4);
    layer.effects->stack.push_back(fill);
    // Pushed after the fill but numbered lower, so 3 must follow 4 in the result; a walk that
    // sorted by id would fail.
    MaskEntry selection = makeMaskGeneratorEntry(GeneratorType::ColorSelection);
    std::get<GenColorSelectionParams>(selection.params).texture = imageRef(3);
    layer.effects->stack.push_back(selection);

    Layer child;
    child.channelStates.resize(1);
    child.channelStates[0].texture = imageRef(6);
    Layer grandChild;
    grandChild.channelStates.resize(1);
    grandChild.channelStates[0].texture = imageRef(7);
    // The grandchild has to go in before the child is copied into the layer, or the layer's own
    // copy would lack it.
    child.children.push_back(grandChild);
    layer.children.push_back(child);

    // Effect entries before mask entries; the fill's first state is the default bake reference.
    std::vector<uint32_t> seen;
    // The const reference selects the read-only form of the walk, which hands out const
    // references.
    const Layer& constLayer = layer;
    forEachTextureRef(constLayer, [&](const TextureRef& ref) { seen.push_back(ref.imageAssetId); });
    // States give 1 and 2, the fill 0 and 4, the colour selection 3, the mask sample 5, the child
    // 6 and the grandchild 7. Blur and Slope add nothing.
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 0, 4, 3, 5, 6, 7}));

    // The changeable form lets a caller rewrite references in place (image id remapping).
    forEachTextureRef(layer, [](TextureRef& ref) {
        // The kind is tested first because bake references are visited too, and their image id has
        // no image behind it to remap.
        if (ref.kind == TextureRef::Kind::Image)
            ref.imageAssetId += 100;
    });
    // 7 becomes 107 two levels down and 5 becomes 105 in the mask. A reference visited twice would
    // end 200 higher, so this also shows that each was visited once.
    EXPECT_EQ(layer.children[0].children[0].channelStates[0].texture.imageAssetId, 107u);
    EXPECT_EQ(std::get<GenTextureSampleParams>(layer.mask->stack[0].params).texture.imageAssetId, 105u);
}
