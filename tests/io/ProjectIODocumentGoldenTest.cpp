// The document JSON of a project that sets every parameter field, compared byte for byte with the
// document saved files hold: any change to a key, an encoding or a conditional key shows here.
#include "io/ProjectIO.h"

#include "ProjectFixtures.h"

#include <gtest/gtest.h>

using namespace tsln;

namespace {

// The directory macro has to expand to a string literal, because it is joined to the file name at
// compile time. Both tests use this one file, so the bytes written and the bytes read are held to
// the same document.
const char* const kGoldenPath = TSLN_IO_GOLDEN_DIR "/every_param_document.json";

// Shifting the values by base makes each use recognisable in the document. A base of 0.4 gives
// about scale 1.9 and 2.65, offset -0.1 and 0.525 and rotation -5; a base of 0.6 gives rotation
// 15.
SampleParams everySampleField(float base)
{
    SampleParams s;
    s.projection = SampleParams::Projection::Cylindrical;
    s.scale = {base + 1.5f, base + 2.25f};
    s.offset = {base - 0.5f, base + 0.125f};
    s.rotation = base * 100.0f - 45.0f;
    s.wrap = SampleParams::Mirror;
    s.filter = SampleParams::Nearest;
    s.tilingLock = true;
    s.triHardness = base;
    return s;
}

// The id need not match an imported image: this project lists none, and the reference alone is
// what gets stored and compared.
TextureRef imageRef(uint32_t id, int32_t channel)
{
    TextureRef ref;
    ref.kind = TextureRef::Kind::Image;
    ref.imageAssetId = id;
    ref.channel = channel;
    ref.colorSpace = TextureRef::ColorSpace::Linear;
    ref.normalFlipGL = true;
    return ref;
}

// Blend, opacity and visibility come from the id, so neighbouring entries differ. Id 7 gives blend
// 1, opacity about 0.35 and hidden; id 12 gives blend 0, about 0.6 and visible. An id above 20
// would push the opacity past 1.
MaskEntry entry(uint32_t id, MaskEntryKind kind, MaskEntryParams params)
{
    MaskEntry e;
    e.id = id;
    e.name = "Entry " + std::to_string(id);
    e.kind = kind;
    e.blend = MaskBlend(id % 6);
    e.opacity = 0.05f * float(id);
    e.visible = id % 2 == 0;
    e.params = std::move(params);
    return e;
}

// The type and the parameter record are passed separately and nothing here checks that they agree,
// so a caller has to pair them correctly.
MaskEntry generator(uint32_t id, GeneratorType type, MaskEntryParams params)
{
    MaskEntry e = entry(id, MaskEntryKind::Generator, std::move(params));
    e.generatorType = type;
    return e;
}

MaskEntry filter(uint32_t id, FilterType type, MaskEntryParams params)
{
    MaskEntry e = entry(id, MaskEntryKind::Filter, std::move(params));
    e.filterType = type;
    return e;
}

// Every field of every generator and filter record away from its default.
std::vector<MaskEntry> everyMaskEntry()
{
    // The braced records are filled by position, in the order their fields are declared.
    // Reordering fields changes what is stored, and a field appended to a record keeps its default
    // here until a value is added. Ids run from 1 to 15 without gaps, generators first, and
    // fillEveryParam relies on that range.
    std::vector<MaskEntry> all;
    all.push_back(generator(1, GeneratorType::CurvatureWear,
                            GenCurvatureWearParams{0.61f, 0.13f, 0.27f, 0.07f, 0.93f, 2, 0.31f, true, 3, 6.5f, 0.71f, true, 0.17f, true}));
    all.push_back(generator(2, GeneratorType::AOCavity, GenAOCavityParams{0.23f, 0.77f, 2.5f, 0.35f, true}));
    all.push_back(generator(3, GeneratorType::Slope, GenSlopeParams{{-0.5f, 0.25f, 0.75f}, 0.19f, 0.83f, 0.44f, true}));
    all.push_back(generator(4, GeneratorType::Position, GenPositionParams{{0.3f, -0.6f, 0.9f}, 0.66f, 0.12f, true, 0.38f}));
    all.push_back(generator(5, GeneratorType::Fill, GenFillParams{0.29f}));
    all.push_back(generator(6, GeneratorType::TextureSample,
                            GenTextureSampleParams{imageRef(7, 2), 1.75f, -0.35f, true, everySampleField(0.4f)}));
    all.push_back(generator(7, GeneratorType::Thickness, GenThicknessParams{0.14f, 0.86f, 0.5f, true}));
    all.push_back(generator(8, GeneratorType::Light, GenLightParams{123.5f, 271.0f, 0.91f, 0.09f, 0.55f, true}));
    GenColorSelectionParams selection;
    selection.texture = imageRef(8, 1);
    // Several different colours, so that a lost or reordered pick changes the bytes.
    selection.picked = {{0.1f, 0.2f, 0.3f}, {0.9f, 0.8f, 0.7f}, {1.0f, 0.0f, 0.5f}};
    selection.tolerance = 0.123f;
    selection.invert = true;
    all.push_back(generator(9, GeneratorType::ColorSelection, selection));
    GenSandboxParams sandbox;
    sandbox.shaderPath = "/shaders/sand \xc3\xa9.comp";
    // Multiples of 0.125 are exact in binary floating point, so these values carry no rounding.
    // They are all different, which makes a swapped slot visible.
    sandbox.p = {0.0f, 0.125f, 0.25f, 0.375f, 0.625f, 0.75f, 0.875f, 1.0f};
    sandbox.invert = true;
    all.push_back(generator(10, GeneratorType::Sandbox, sandbox));
    all.push_back(filter(11, FilterType::Levels, FilterLevelsParams{0.05f, 0.45f, 0.95f, 0.15f, 0.85f, false, 4, 5, true}));
    all.push_back(filter(12, FilterType::HSL, FilterHSLParams{0.11f, 0.22f, 0.33f, 0.44f}));
    all.push_back(filter(13, FilterType::Blur, FilterBlurParams{12.5f, 4}));
    all.push_back(filter(14, FilterType::Sharpen, FilterSharpenParams{2.5f, 3.5f, 0.25f}));
    all.push_back(filter(15, FilterType::Kuwahara, FilterKuwaharaParams{7.0f, 6, 2.5f}));
    return all;
}

PreLitDiffuseParams everyPreLitField()
{
    PreLitDiffuseParams p;
    // Larger than a signed 32-bit integer can hold: a trip through one would typically come back
    // as -294967296.
    p.seed = 4000000000u;
    p.baseColor = {0.1f, 0.2f, 0.3f};
    p.shadowColor = {0.4f, 0.5f, 0.6f};
    p.shadowOpacity = 0.71f;
    p.shadowPower = 1.9f;
    p.aoColor = {0.7f, 0.8f, 0.9f};
    p.aoOpacity = 0.33f;
    p.aoPower = 2.75f;
    p.curvatureOpacity = 0.61f;
    p.curvatureColor = {0.25f, 0.5f, 0.75f};
    p.baseLightElevation = 72.5f;
    p.baseLightAzimuth = 190.0f;
    p.baseLightColor = {0.9f, 0.1f, 0.2f};
    p.baseLightOpacity = 0.45f;
    p.baseLightExponent = 0.66f;
    p.baseLightCount = 5;
    p.useSecondaryLight = true;
    p.secLightElevation = 12.0f;
    p.secLightAzimuth = 300.0f;
    p.secLightColor = {0.0f, 0.6f, 1.0f};
    p.secLightOpacity = 0.25f;
    p.secLightExponent = 0.85f;
    p.secLightCount = 7;
    // Off while the gradient colours and powers below are still set, so the read-back comparison
    // also covers values kept for a disabled feature.
    p.useGradient = false;
    p.invertGradient = true;
    p.gradientDarkColor = {0.05f, 0.15f, 0.25f};
    p.gradientLightColor = {0.95f, 0.85f, 0.75f};
    p.darkGradientPower = 0.15f;
    p.lightGradientPower = 0.95f;
    p.contrast = -0.4f;
    p.brightness = 0.3f;
    p.saturation = 1.6f;
    return p;
}

// Works on the brush it is given and leaves fields not named here as they were, so a new brush
// field needs a line here to be covered away from its default.
void setEveryBrushField(Brush& b)
{
    b.sizePixels = 123.0f;
    b.hardness = 0.21f;
    b.opacity = 0.82f;
    b.flow = 0.43f;
    b.spacing = 0.64f;
    b.rotation = 90.0f;
    b.rotationScatter = 45.0f;
    b.sizeScatter = 0.3f;
    b.flowScatter = 0.6f;
    b.scatterAxis = 2;
    b.scatterDistribution = 1;
    b.smoothStrength = 0.4f;
    b.smudgeStrength = 0.7f;
    b.smudgeMixMode = 3;
    b.color = {0.11f, 0.22f, 0.33f, 0.44f};
    b.roughness = 0.91f;
    b.metallic = 0.81f;
    b.emissive = {0.55f, 0.66f, 0.77f, 0.88f};
    b.aoValue = 0.26f;
    b.opacityValue = 0.37f;
    b.heightValue = 0.73f;
    b.maskValue = 0.19f;
    b.scatter = 0.58f;
    b.pressureSoftness = -0.35f;
    b.pressureThresholdMax = 0.45f;
    b.stabilizerEnabled = true;
    b.stabilizerRadius = 33.0f;
    b.stabilizerStrength = 0.85f;
    b.airbrushRate = 0.27f;
    b.falloffPreset = BrushFalloff::Pow4;
    // The four dynamics blocks each get a different mix of changes, so a block written under
    // another's key shows. One sensor gets a custom three-point curve, while another is enabled
    // with its curve untouched.
    b.dynamics.size.enabled = false;
    b.dynamics.size.strength = 0.25f;
    b.dynamics.size.minOutput = 0.5f;
    b.dynamics.size.combine = CombineMode::Max;
    b.dynamics.opacity.combine = CombineMode::Add;
    b.dynamics.opacity.sensors[1].enabled = true;
    b.dynamics.opacity.sensors[1].curve.setControlPoints({{0.0f, 0.1f}, {0.6f, 0.3f}, {1.0f, 0.9f}});
    b.dynamics.flow.combine = CombineMode::Min;
    b.dynamics.flow.strength = 0.6f;
    b.dynamics.scatter.minOutput = 0.2f;
    b.dynamics.scatter.sensors[4].enabled = true;
    b.strokeMode = StrokeMode::Droplet;
    b.zeroPressureRadius = 0.31f;
    b.channelMask = {ChannelKind::Roughness, ChannelKind::Emissive, ChannelKind::Normal};
    b.stampRef = "alpha/dots";
    b.constrainToUvIsland = true;
    b.fillMode = 3;
    b.angleSnapEnabled = true;
    b.angleSnapDegrees = 15;
    b.selectMode = 2;
    b.selectThrough = true;
}

void setEverySymmetryField(SymmetrySettings& s)
{
    s.enabled = true;
    s.type = 1;
    s.axis = 2;
    s.axisOffset = {0.125f, -0.25f, 0.5f};
    s.radialCount = 9;
    s.radialAngleSpan = 180.0f;
    s.flipCopy = true;
    s.showPlane = true;
    s.showIntersection = false;
    s.showCursor = false;
    s.hideWhilePainting = false;
    s.showManipulator = true;
    s.manipulatorSize = 2.5f;
}

// The values scale with the light's position, so no two lights are alike: the second gets
// direction about 0.2, -0.4, 0.6 and intensity 1.5. It is also the only one enabled, which ties
// the flag to its place in the list.
void setEveryLightingField(LightingConfig& l)
{
    for (size_t i = 0; i < l.lights.size(); ++i) {
        const float f = float(i + 1);
        l.lights[i].direction = {0.1f * f, -0.2f * f, 0.3f * f};
        l.lights[i].color = {0.2f * f, 0.15f * f, 0.1f * f};
        l.lights[i].intensity = 0.75f * f;
        l.lights[i].enabled = i == 1;
    }
    l.ambientTop = {0.41f, 0.42f, 0.43f};
    l.ambientBottom = {0.51f, 0.52f, 0.53f};
    l.ambientStrength = 1.35f;
    l.exposureEV = -2.5f;
    l.backgroundColor = {0.61f, 0.62f, 0.63f};
}

// A set whose paint layer's mask holds every generator and filter, and a pre-lit fill layer with
// moved sampling, a content fill and every filter as effects; the brush, symmetry and lighting
// off their defaults in every field.
void fillEveryParam(Project& p)
{
    TextureSet set = TextureSet::makeDefault("Every", 16);
    // Drops the default layers so that only the two added below are stored. The id counter is a
    // separate field and is not reset here, so the new layers are found through the ids returned,
    // not through assumed numbers.
    set.layerStack.layers.clear();
    const int channels = int(set.channels.size());
    const uint32_t painted = set.layerStack.addPaintLayer("Masked", channels);
    const uint32_t filled = set.layerStack.addFillLayer("Pre-lit", {0.5f, 0.25f, 0.125f, 1.0f}, channels);

    // Both layers are added before either is looked up, so no later insertion can move the layer
    // behind this pointer.
    Layer* masked = set.layerStack.findLayer(painted);
    LayerMask mask;
    mask.initialBlack = false;
    mask.stack = everyMaskEntry();
    mask.activeEntryId = 9;
    // One past the highest entry id, 15.
    mask.nextEntryId = 16;
    masked->mask = mask;

    Layer* fill = set.layerStack.findLayer(filled);
    fill->sample = everySampleField(0.3f);
    fill->prelit = everyPreLitField();
    EffectStack effects;
    ContentFillParams content;
    content.blendMode = BlendMode::SoftLight;
    // Slots alternate between disabled and enabled, starting with disabled, and the red value
    // grows by 0.1 per slot. Slot 2 alone takes a texture, so the set needs at least three
    // channels for that case to appear.
    for (int c = 0; c < channels; ++c) {
        content.channelFills.push_back({0.1f * float(c), 0.2f, 0.3f, 1.0f});
        ChannelLayerState state;
        state.enabled = c % 2 == 1;
        if (c == 2) {
            state.source = ChannelLayerState::Texture;
            state.texture = imageRef(9, 4);
        }
        content.channelStates.push_back(state);
    }
    content.sample = everySampleField(0.6f);
    effects.stack.push_back(entry(1, MaskEntryKind::ContentFill, content));
    // The loop keeps the temporary vector alive, so its entries can be edited in place. Filter ids
    // 11 to 15 become 21 to 25, clear of the content fill's id 1; opacity and blend keep the
    // values derived from the old ids.
    for (MaskEntry& e : everyMaskEntry()) {
        if (e.kind == MaskEntryKind::Filter) {
            e.id += 10;
            effects.stack.push_back(e);
        }
    }
    effects.activeEntryId = 1;
    // Leaves a gap above the highest id, 25, so a counter rebuilt from the entries as 26 would not
    // match the stored one.
    effects.nextEntryId = 30;
    fill->effects = effects;

    // The set is copied here, so everything above has to be in place first.
    p.textureSets = {set};
    setEveryBrushField(p.brush);
    setEverySymmetryField(p.symmetry);
    setEveryLightingField(p.lighting);
}

// Covers the writing side only: a reader that drops or misreads a field would still pass here.
TEST(ProjectIODocumentGoldenTest, EveryParameterFieldWritesTheStoredBytes)
{
    Project project;
    fillEveryParam(project);
    test::expectGoldenDocument(project, kGoldenPath);
}

// The set count is asserted before indexing, since a document without sets would make the access
// below invalid. Layers are compared as values; brush, symmetry, lighting and the rest of the set
// are covered by writing the project again and comparing bytes.
TEST(ProjectIODocumentGoldenTest, TheGoldenDocumentReadsBackToTheSameProject)
{
    Project expected;
    fillEveryParam(expected);
    Project read;
    ASSERT_TRUE(test::readGoldenDocument(kGoldenPath, read));
    ASSERT_EQ(read.textureSets.size(), 1u);
    EXPECT_EQ(read.textureSets[0].layerStack.layers, expected.textureSets[0].layerStack.layers);
    // Everything the document holds comes back: written again, the bytes are the golden's.
    EXPECT_EQ(test::documentBytes(read), test::documentBytes(expected));
}

} // namespace
