// Layer colour effects and pre-lit buffers: which channels a stack touches, the passes it runs
// against direct runs of the same passes or CPU formulas, sRGB handling, reuse and clean-up lists.
#include "render/LayerColorEffects.h"

#include "model/ImageAsset.h"
#include "model/Project.h"
#include "render/ImageLibrary.h"
#include "render/LayerTextures.h"
#include "render/MaskRenderer.h"

#include "SampledPassTestFixture.h"

#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>

#include <cmath>

namespace tsln::render {
namespace {

using test::kSize;
// SetUp creates the texture set with its channels in this order, so these values must follow the
// list passed to makeWithChannels.
constexpr int kBase = 0; // channel indices of the fixture's set
constexpr int kRough = 1;
constexpr int kMetal = 2;

// Turns an sRGB-encoded value in 0..1 into linear light, with a straight segment near black and a
// power curve above it. Byte 128 (0.502) becomes about 0.216.
float srgbDecode(float c)
{
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// Starts from the default entry of the given type and replaces its parameters. Nothing here checks
// that params holds the alternative belonging to type, so callers must pair the two.
MaskEntry filterEntry(FilterType type, MaskEntryParams params)
{
    MaskEntry entry = makeMaskFilterEntry(type);
    entry.params = std::move(params);
    return entry;
}

// Numbers the entries from the stack's own counter before moving them in, so ids are unique and
// nextEntryId stays ahead of them for entries added later.
EffectStack stackOf(std::vector<MaskEntry> entries)
{
    EffectStack stack;
    for (MaskEntry& entry : entries)
        entry.id = stack.nextEntryId++;
    stack.stack = std::move(entries);
    return stack;
}

// Sets up one texture set, a fully covered mask and a random RGBA source, then lets each test push
// a stack through run(). Buffers and views that a run hands out collect in m_folders and
// m_toDelete, which the tests inspect and the fixture gives back.
class LayerColorEffectsTest : public test::SampledPassTest
{
protected:
    void SetUp() override
    {
        SampledPassTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so without this check the
        // code below would go on with a fixture that is not ready.
        if (HasFatalFailure())
            return;
        m_project.textureSets = {TextureSet::makeWithChannels(
            "S", kSize, {ChannelKind::BaseColor, ChannelKind::Roughness, ChannelKind::Metallic})};
        // Set before syncToProject, which works from this project. run() reads the same field to
        // derive its srgb argument.
        m_project.textureSets[0].channels[kBase].format = ChannelFormat::sRGB8;
        m_textures.initialize();
        m_textures.syncToProject(&m_project);
        m_renderer.initialize();
        m_renderer.linearClampSampler = m_sampler;
        m_images.gl = gl();
        m_coverage = r8(kSize, std::vector<uint8_t>(kSize * kSize, 255));
        test::TestRng rng(7);
        m_sourceBytes = randomBytes(rng, kSize * kSize * 4);
        m_source = rgba8(kSize, m_sourceBytes);
    }
    void TearDown() override
    {
        // The views are owned by the test, so they are deleted here while the base fixture has not
        // yet been torn down.
        for (GLuint view : m_toDelete)
            gl()->glDeleteTextures(1, &view);
        m_images.invalidateAll();
        m_renderer.shutdown();
        m_textures.shutdown();
        SampledPassTest::TearDown();
    }

    // Runs the stack on one channel of set 0. A result equal to source means that the stack left
    // the channel alone; a source of 0 stands for a channel without paint. The srgb flag and
    // channel kind come from the project, so they cannot disagree with the set.
    GLuint run(const EffectStack& effects, int channel, GLuint source, bool reuse = false, bool scalar = false)
    {
        const TextureSet& set = m_project.textureSets[0];
        const bool srgb = set.channels[size_t(channel)].format == ChannelFormat::sRGB8;
        return runLayerColorEffects(gl(), &m_renderer, &m_textures, 0, kLayer, reuse, effects, source, kSize, srgb,
                                    scalar, int(set.channels[size_t(channel)].kind), set, channel, &m_images,
                                    &m_project, m_coverage, m_folders, m_toDelete);
    }
    // Hands the collected buffers back to the store and empties the list, so that no buffer is
    // released twice. Tests read the pixels they need before calling this.
    void releaseFolders()
    {
        for (GLuint buffer : m_folders)
            m_textures.releaseFolderBuf(0, buffer);
        m_folders.clear();
    }

    // Shared by all runs of a test, so that a reusing call asks for the same layer as the call
    // before it.
    static constexpr uint32_t kLayer = 42;
    Project m_project;
    LayerTextures m_textures{gl()};
    MaskRenderer m_renderer{gl()};
    ImageLibrary m_images;
    GLuint m_coverage = 0;
    GLuint m_source = 0;
    std::vector<uint8_t> m_sourceBytes;
    std::vector<unsigned> m_folders;
    std::vector<unsigned> m_toDelete;
};

TEST_F(LayerColorEffectsTest, KuwaharaFiltersOnlyBaseColourExactlyAsTheDirectPass)
{
    const EffectStack effects = stackOf({filterEntry(FilterType::Kuwahara, FilterKuwaharaParams{2.0f, 8, 8.0f})});
    // Roughness is outside this filter's reach: the source name comes back and no folder buffer is
    // taken.
    EXPECT_EQ(run(effects, kRough, m_source), m_source);
    EXPECT_TRUE(m_folders.empty());

    const GLuint result = run(effects, kBase, m_source);
    ASSERT_NE(result, m_source);
    EXPECT_EQ(m_folders.size(), 2u);

    const GLuint expected = texture(GL_RGBA8, kSize);
    MaskRenderer::FilterInputs in;
    in.outputTex = expected;
    in.srcMask = in.auxMask = m_source;
    in.uvCoverage = m_coverage;
    in.textureSize = kSize;
    // The same three numbers as in the stack entry, the integer one as a float. They must change
    // together, because the two outputs are compared byte for byte without tolerance.
    in.params = {2.0f, 8.0f, 8.0f};
    m_renderer.dispatchColorFilterKuwahara(in);
    const std::vector<uint8_t> want = readRgba8(expected, kSize);
    EXPECT_EQ(readRgba8(result, kSize), want);
    EXPECT_NE(want, m_sourceBytes); // the filter did change something
}

// Levels against the CPU curve on each channel: only the channel of the named kind changes.
TEST_F(LayerColorEffectsTest, LevelsActsOnlyOnTheNamedChannelKind)
{
    FilterLevelsParams levels;
    levels.inLow = 0.21f; // between two byte values: the steep curve is not probed at its foot
    levels.inHigh = 0.8f;
    levels.inMid = 0.0f; // treated as 0.0001: everything above inLow goes to the top
    levels.outLow = 0.1f;
    levels.outHigh = 0.9f;
    levels.invert = true;
    // This holds a channel kind, not an index into the set, hence the enum rather than kMetal.
    levels.affectedChannelKind = int32_t(ChannelKind::Metallic);
    const EffectStack effects = stackOf({filterEntry(FilterType::Levels, levels)});

    EXPECT_EQ(run(effects, kBase, m_source), m_source);
    EXPECT_EQ(run(effects, kRough, m_source), m_source);
    const GLuint result = run(effects, kMetal, m_source);
    ASSERT_NE(result, m_source);
    const std::vector<uint8_t> got = readRgba8(result, kSize);
    // The exponent ln(0.5) / ln(mid) sends the midpoint to one half; with mid at 0.0001 it is
    // about 0.075. Byte 128 then gives t = 0.495, raised to 0.948, and an output of 0.9 - 0.8 *
    // 0.948 = 0.141, or byte 36. Bytes up to 53 clamp to t = 0 and give 0.9.
    const float gamma = -0.6931472f / std::log(0.0001f);
    for (size_t i = 0; i < got.size(); ++i) {
        // Alpha is not part of the curve and must come through exactly.
        if (i % 4 == 3) {
            EXPECT_EQ(got[i], m_sourceBytes[i]);
            continue;
        }
        float t = std::clamp((m_sourceBytes[i] / 255.0f - 0.21f) / 0.59f, 0.0f, 1.0f);
        t = std::pow(t, gamma);
        const float want = 0.9f + (0.1f - 0.9f) * t; // outputs exchanged by invert
        ASSERT_NEAR(got[i], want * 255.0f, 1.01f) << "byte " << i << " from " << int(m_sourceBytes[i]);
    }
}

TEST_F(LayerColorEffectsTest, ConstantContentFillWorksWithoutPaintAndBroadcastsScalars)
{
    MaskEntry fill = makeContentFillEntry({{0.2f, 0.4f, 0.6f, 1.0f}, {0.7f, 0.1f, 0.1f, 1.0f}, {0.3f, 0.0f, 0.0f, 1.0f}});
    const EffectStack effects = stackOf({fill});
    struct Case { int channel; std::array<int, 4> want; };
    // Base colour is expected as given, 0.2 * 255 = 51, although the channel is sRGB8; encoding it
    // would give about 124. Roughness repeats its first component, 0.7 * 255 = 178.5, in all three
    // colours, so its 0.1 values must not appear.
    for (const Case& c : {Case{kBase, {51, 102, 153, 255}}, Case{kRough, {179, 179, 179, 255}}}) {
        const GLuint result = run(effects, c.channel, 0);
        ASSERT_NE(result, 0u);
        const std::vector<uint8_t> got = readRgba8(result, kSize);
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_NEAR(got[i], c.want[i % 4], 1) << "channel " << c.channel << " byte " << i;
        releaseFolders();
    }
    // A disabled channel state leaves the channel alone.
    fill.params = [&] {
        auto params = std::get<ContentFillParams>(fill.params);
        params.channelStates[kRough].enabled = false;
        return params;
    }();
    EXPECT_EQ(run(stackOf({fill}), kRough, m_source), m_source);
}

// A texture fill on an sRGB8 channel composites like the same image on a fill layer: decoded once.
TEST_F(LayerColorEffectsTest, ImageContentFillOnSrgbChannelDecodesOnce)
{
    QImage image(kSize, kSize, QImage::Format_RGBA8888);
    // The factor 16 keeps the components within QColor's 0..255 only while kSize is at most 16.
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            image.setPixelColor(x, y, QColor(x * 16, y * 16, 128 + x * 4, 255));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    ImageAsset asset;
    asset.id = 5;
    asset.width = asset.height = kSize;
    asset.bytes.assign(buffer.data().begin(), buffer.data().end());
    m_project.importedImages.push_back(asset);

    MaskEntry fill = makeContentFillEntry({{0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}});
    auto& params = std::get<ContentFillParams>(fill.params);
    params.channelStates[kBase].source = ChannelLayerState::Texture;
    // The trailing 5 matches asset.id above and ties the fill to the imported image.
    params.channelStates[kBase].texture = TextureRef{TextureRef::Kind::Image, 4, TextureRef::ColorSpace::Auto, false,
                                                     BakedMap::Curvature, 5};
    const GLuint view = run(stackOf({fill}), kBase, m_source);
    // The returned name is a view that the caller has to delete, which is why it is also in
    // m_toDelete.
    ASSERT_EQ(m_toDelete.size(), 1u);
    EXPECT_EQ(view, m_toDelete[0]);
    EXPECT_EQ(levelParam(view, GL_TEXTURE_INTERNAL_FORMAT), GL_SRGB8_ALPHA8);

    // The view decodes its stored bytes; a fill layer samples the image decoded to linear.
    const std::vector<uint8_t> stored = readRgba8(view, kSize);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const QColor c = image.pixelColor(x, y);
            const int channels[3] = {c.red(), c.green(), c.blue()};
            for (int k = 0; k < 3; ++k) {
                const float got = srgbDecode(stored[size_t((y * kSize + x) * 4 + k)] / 255.0f);
                const float want = srgbDecode(channels[k] / 255.0f);
                // One byte step at this brightness, measured in linear light: about 0.008 at 240
                // but only 0.0003 near black, where the 1/255 floor below takes over. The min
                // keeps the step from reading past 255.
                const float step = srgbDecode(std::min(channels[k] + 1, 255) / 255.0f) - want;
                ASSERT_LE(std::abs(got - want), std::max(step, 1.0f / 255.0f) + 1e-4f) << x << "," << y << " " << k;
            }
        }
    }
    // A second call makes a new view of the same result.
    releaseFolders();
    // The first view is still alive here, since only TearDown deletes it, so the new one must have
    // a different name.
    const GLuint again = run(stackOf({fill}), kBase, m_source);
    EXPECT_NE(again, view);
    EXPECT_EQ(m_toDelete.size(), 2u);
}

TEST_F(LayerColorEffectsTest, ReuseReturnsTheExistingResultWithoutRunningTheStack)
{
    FilterLevelsParams levels;
    levels.affectedChannelKind = int32_t(ChannelKind::Roughness);
    levels.outHigh = 0.5f;
    const GLuint first = run(stackOf({filterEntry(FilterType::Levels, levels)}), kRough, m_source);
    const std::vector<uint8_t> before = readRgba8(first, kSize);
    // Emptying the list first lets the check below show that a reusing call adds no buffers.
    releaseFolders();

    // Different parameters make an unwanted rerun visible: it would restore the full range instead
    // of the halved one.
    levels.outHigh = 1.0f;
    const GLuint reused = run(stackOf({filterEntry(FilterType::Levels, levels)}), kRough, m_source, true);
    EXPECT_EQ(reused, first);
    EXPECT_TRUE(m_folders.empty());
    EXPECT_EQ(readRgba8(reused, kSize), before);

    // Getting the source bytes back also shows that a full run starts from the source, not from
    // the halved result left by the first run.
    const GLuint rerun = run(stackOf({filterEntry(FilterType::Levels, levels)}), kRough, m_source, false);
    EXPECT_EQ(readRgba8(rerun, kSize), m_sourceBytes); // identity levels
}

TEST_F(LayerColorEffectsTest, ScalarSourceIsExpandedBeforeTheStack)
{
    // Value and coverage pairs: (v, v, v, coverage) after seeding; identity Levels keeps them.
    std::vector<uint8_t> pairs(kSize * kSize * 2);
    // The product wraps at 256. Value and coverage differ within each texel: texel 0 holds (0, 7)
    // and texel 1 holds (14, 21), so swapped components would be noticed.
    for (size_t i = 0; i < pairs.size(); ++i)
        pairs[i] = uint8_t(i * 7);
    const GLuint scalar = texture(GL_RG8, kSize);
    test::writeTight(gl(), scalar, kSize, kSize, GL_RG, GL_UNSIGNED_BYTE, pairs.data());
    const GLint swizzle[4] = {GL_RED, GL_RED, GL_RED, GL_GREEN}; // as the store swizzles scalar paint
    gl()->glTextureParameteriv(scalar, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    FilterLevelsParams levels;
    levels.affectedChannelKind = int32_t(ChannelKind::Roughness);
    const GLuint result = run(stackOf({filterEntry(FilterType::Levels, levels)}), kRough, scalar, false, true);
    const std::vector<uint8_t> got = readRgba8(result, kSize);
    // Texel 1 must read 14 in red and blue and 21 in alpha.
    for (size_t t = 0; t < size_t(kSize * kSize); ++t) {
        ASSERT_EQ(got[t * 4], pairs[t * 2]);
        ASSERT_EQ(got[t * 4 + 2], pairs[t * 2]);
        ASSERT_EQ(got[t * 4 + 3], pairs[t * 2 + 1]);
    }
}

// A wider paint format cannot be copied texel for texel into the 8-bit buffer; it is converted.
TEST_F(LayerColorEffectsTest, WideSourceFormatsAreConvertedIntoTheBuffer)
{
    std::vector<float> values(kSize * kSize * 4);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = float((i * 37) % 256) / 255.0f;
    std::vector<float> stored;
    const GLuint wide = rgba16f(kSize, values, stored);
    FilterLevelsParams identity;
    identity.affectedChannelKind = int32_t(ChannelKind::Metallic);
    const GLuint result = run(stackOf({filterEntry(FilterType::Levels, identity)}), kMetal, wide);
    const std::vector<uint8_t> got = readRgba8(result, kSize);
    // The reference is what rgba16f reports in stored, not the input values.
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], stored[i] * 255.0f, 1.01f) << "component " << i;
}

TEST_F(LayerColorEffectsTest, PreLitBuffersSkipHiddenSubtreesAndHonourReuse)
{
    TextureSet& set = m_project.textureSets[0];
    auto& layers = set.layerStack.layers;
    const uint32_t visibleId = set.layerStack.addFillLayer("lit", {1, 1, 1, 1}, 3);
    const uint32_t folderId = set.layerStack.addFolder("hidden", 0);
    set.layerStack.findLayer(visibleId)->prelit = PreLitDiffuseParams{};
    // Copied after prelit was set, so the hidden layer would qualify too. Its own id, 900, would
    // then show up as a second entry in the map.
    Layer inner = *set.layerStack.findLayer(visibleId);
    inner.id = 900;
    set.layerStack.findLayer(folderId)->children.push_back(inner);
    set.layerStack.findLayer(folderId)->visible = false;
    ASSERT_GE(layers.size(), 2u);
    // The layers were added after SetUp had synced, so the store has to see the project again.
    m_textures.syncToProject(&m_project);

    std::unordered_map<unsigned, unsigned> out;
    generatePreLitBufs(&m_renderer, &m_textures, 0, kSize, m_coverage, set, false, out);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_TRUE(out.count(visibleId));
    const GLuint buffer = out[visibleId];
    const std::vector<uint8_t> shaded = readRgba8(buffer, kSize);

    // A marker survives a reusing call and is overwritten by a full one.
    const std::vector<uint8_t> marker(kSize * kSize * 4, 7);
    test::writeTight(gl(), buffer, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, marker.data());
    // Cleared so that the entry checked next can only come from the reusing call.
    out.clear();
    generatePreLitBufs(&m_renderer, &m_textures, 0, kSize, m_coverage, set, true, out);
    EXPECT_EQ(out[visibleId], buffer);
    EXPECT_EQ(readRgba8(buffer, kSize), marker);
    generatePreLitBufs(&m_renderer, &m_textures, 0, kSize, m_coverage, set, false, out);
    EXPECT_EQ(readRgba8(buffer, kSize), shaded);
}

} // namespace
} // namespace tsln::render
