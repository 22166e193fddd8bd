// Layers with colour effects and pre-lit fills inside the coordinator's composites: content fills paint
// channels the layer has no paint on, stroke composites (effects once per channel) match full composites
// and give every work texture back, and pre-lit fills blend their buffer on BaseColor only.
#include "CompositeCoordinatorFixture.h"

#include "render/MaskRenderer.h"
#include "support/LayerTexturesProbe.h"
#include "support/MeshFixtures.h"

namespace tsln::render {
namespace {

using test::firstDifference;
using test::StackBuilder;
using test::TestRng;

class CompositeCoordinatorEffectsGlTest : public test::MaskedCompositeCoordinatorGlTest
{
protected:
    static MaskEntry contentFill(std::vector<std::array<float, 4>> colors)
    {
        MaskEntry entry;
        entry.id = 1;
        entry.kind = MaskEntryKind::ContentFill;
        ContentFillParams params;
        params.channelFills = std::move(colors);
        params.channelStates.resize(params.channelFills.size());
        entry.params = params;
        return entry;
    }
};

// A content fill reaches a channel the layer never painted; without the effect that channel would show
// the set's fill colour only.
TEST_F(CompositeCoordinatorEffectsGlTest, ContentFillPaintsChannelsWithoutPaint)
{
    constexpr int n = 16;
    Layer paint;
    paint.id = 1;
    paint.channelStates.resize(2);
    paint.channelFills.resize(2);
    paint.effects = EffectStack{};
    paint.effects->stack = {contentFill({{0.9f, 0.1f, 0.2f, 1.0f}, {0.3f, 0.0f, 0.0f, 1.0f}})};
    const int set = addSet(n, {paint}, 1);
    sync();
    TestRng rng(4);
    uploadPaint(set, 1, 0, rng, {0, 0, n, n}); // BaseColor only
    fullRebuild();
    const std::vector<uint8_t> base = composite(set, 0), rough = composite(set, 1);
    EXPECT_LE(test::oracle::stepsOff(&base[0], {0.9f, 0.1f, 0.2f, 1.0f}), 1.0f) << test::oracle::texelText(&base[0]);
    EXPECT_LE(test::oracle::stepsOff(&rough[0], {0.3f, 0.3f, 0.3f, 1.0f}), 1.0f) << test::oracle::texelText(&rough[0]);
}

// On a stroke the effects of the painted layer run once per channel with the stroke's paint; the tiles then
// equal a full composite, and every folder buffer the effects took is back in the pool.
TEST_F(CompositeCoordinatorEffectsGlTest, StrokeCompositesWithEffectsEqualFullComposites)
{
    constexpr int n = 64;
    m_coordinator.setMesh(test::makeTwoMaterialCube());
    StackBuilder builder(17);
    std::vector<Layer> layers = builder.stack(4);
    Layer active = builder.leaf(LayerKind::Paint);
    active.visible = true;
    active.mask.reset();
    FilterHSLParams hsl;
    hsl.hue = 0.7f;
    hsl.saturation = 0.3f;
    FilterLevelsParams levels;
    levels.inMid = 0.3f;
    levels.affectedChannelKind = int32_t(ChannelKind::Roughness);
    active.effects = EffectStack{};
    active.effects->stack = {filter(FilterType::HSL, hsl, 1), filter(FilterType::Levels, levels, 2)};
    layers.push_back(active);
    const int set = addSet(n, std::move(layers), active.id);
    sync();
    uploadRandomContent(set, 8);
    fullRebuild(true);
    const std::vector<uint8_t> before = composite(set, 0);

    TestRng rng(12);
    for (int c = 0; c < test::kChannels; ++c)
        uploadPaint(set, active.id, c, rng, {0, 0, n, n});
    FrameState stroke;
    stroke.dirtyTiles.markDirty({0, 0});
    episode(stroke);
    std::vector<std::vector<uint8_t>> during;
    for (int c = 0; c < test::kChannels; ++c)
        during.push_back(composite(set, c));
    test::LayerTexturesProbe probe(m_textures);
    EXPECT_EQ(probe.freeFolderBuffers()[set].size(), probe.folderBuffers()[set].size());

    fullRebuild(false);
    const QImage* mask = m_gbuffers.gbufferFor(set, test::makeTwoMaterialCube(), n).cpuUvMask;
    ASSERT_NE(mask, nullptr);
    auto island = [&](size_t i) { return mask->constScanLine(int(i) / n)[i % n] >= 128; };
    for (int c = 0; c < test::kChannels; ++c)
        EXPECT_EQ(firstDifference(during[size_t(c)], composite(set, c), 0, island), "") << "channel " << c;
    EXPECT_NE(firstDifference(during[0], before, 0, island), "");
    EXPECT_EQ(probe.freeFolderBuffers()[set].size(), probe.folderBuffers()[set].size());
}

// A pre-lit fill blends its generated buffer with its mode and opacity on BaseColor and nothing elsewhere.
TEST_F(CompositeCoordinatorEffectsGlTest, PreLitFillsBlendTheirBufferOnBaseColorOnly)
{
    constexpr int n = 16;
    Layer fill = test::fillLayer(1, {0.0f, 1.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f});
    fill.prelit = PreLitDiffuseParams{};
    fill.blendMode = BlendMode::Multiply;
    fill.opacity = 0.75f;
    const auto mesh = test::makeTwoMaterialCube();
    m_coordinator.setMesh(mesh);
    const int set = addSet(n, {fill}, 1);
    sync();
    fullRebuild();

    const GBufferBuilder::View view = m_gbuffers.gbufferFor(set, mesh, n);
    const GLuint buffer = m_textures.ensurePreLitTex(set, 1);
    ASSERT_NE(buffer, 0u);
    const GLuint expected = texture(GL_RGBA8, n);
    const float clear[4] = {0.1f, 0.2f, 0.3f, 1.0f};
    gl()->glClearTexImage(expected, 0, GL_RGBA, GL_FLOAT, clear);
    m_compositeRenderer.dispatch(expected, buffer, 0, view.uvMaskTex, 0.75f, false, n, int(BlendMode::Multiply),
                                 CompositeRenderer::kSourcePaint, 0, {});
    const std::vector<uint8_t> base = composite(set, 0), rough = composite(set, 1);
    EXPECT_EQ(firstDifference(base, readRgba8(expected, n), 0, [](size_t) { return true; }), "");
    int shows = 0;
    for (size_t i = 0; i < size_t(n) * n; ++i) {
        shows += std::abs(int(base[i * 4]) - 26) + std::abs(int(base[i * 4 + 1]) - 51) > 2;
        EXPECT_LE(test::oracle::stepsOff(&rough[i * 4], {0.45f, 0.0f, 0.0f, 1.0f}), 1.0f)
            << test::oracle::texelText(&rough[i * 4]);
    }
    EXPECT_GT(shows, n * n / 4) << "the buffer shows on the islands";
}

} // namespace
} // namespace tsln::render
