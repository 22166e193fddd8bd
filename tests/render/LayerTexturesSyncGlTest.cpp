// Reconciling the texture store with a small project through add, remove and reorder edits of
// layers, masks, entries, channels and sets, and through resolution changes.
#include "render/LayerTextures.h"

#include "model/Project.h"

#include "GlTextureTestUtil.h"
#include "support/GlTestContext.h"
#include "support/LayerTexturesProbe.h"

#include <QImage>
#include <QOpenGLFunctions_4_5_Core>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <vector>

namespace tsln::render {
namespace {

using K = ChannelKind;
using LT = LayerTextures;

template <typename Map>
auto keysOf(const Map& map)
{
    std::set<typename Map::key_type> keys;
    for (const auto& entry : map)
        keys.insert(entry.first);
    return keys;
}

class LayerTexturesSyncGlTest : public test::GlTextureTest
{
protected:
    void SetUp() override
    {
        test::GlTextureTest::SetUp();
        store = std::make_unique<LayerTextures>(gl());
        store->initialize();
        // Set 0: BaseColor and Roughness (L8) at 16 texels, fill "Base" (1) and paint "Layer 1" (2).
        TextureSet set = TextureSet::makeWithChannels("A", 16, {K::BaseColor, K::Roughness});
        set.channels[1].format = ChannelFormat::L8;
        project.textureSets.push_back(std::move(set));
    }
    void TearDown() override
    {
        store->shutdown();
        test::GlTextureTest::TearDown();
    }

    test::LayerTexturesProbe probe() { return test::LayerTexturesProbe(*store); }
    TextureSet& set0() { return project.textureSets[0]; }
    LayerStack& stack0() { return project.textureSets[0].layerStack; }

    // Level 0 read as floats with `components` values per texel (GL_RED or GL_RGBA).
    std::vector<float> read(GLuint texture, int size, GLenum format)
    {
        const int components = format == GL_RED ? 1 : 4;
        std::vector<float> texels(size_t(size) * size * components, -1.0f);
        gl()->glGetTextureImage(texture, 0, format, GL_FLOAT, GLsizei(texels.size() * sizeof(float)), texels.data());
        return texels;
    }
    std::vector<uint8_t> readBytes(GLuint texture, int size)
    {
        return test::readTight(gl(), texture, size, size, GL_RED, GL_UNSIGNED_BYTE, 1);
    }
    void expectTexture(GLuint texture, GLenum format, int size, int levels)
    {
        ASSERT_NE(texture, 0u);
        EXPECT_EQ(levelParam(texture, GL_TEXTURE_INTERNAL_FORMAT), GLint(format));
        EXPECT_EQ(levelParam(texture, GL_TEXTURE_WIDTH), size);
        EXPECT_EQ(param(texture, GL_TEXTURE_IMMUTABLE_LEVELS), levels);
    }
    // Every texel of a texture's level 0 equals `value` in each of its first `components`.
    void expectFlat(GLuint texture, int size, GLenum format, std::array<float, 4> value)
    {
        const std::vector<float> texels = read(texture, size, format);
        const int components = format == GL_RED ? 1 : 4;
        for (size_t i = 0; i < texels.size(); ++i)
            ASSERT_NEAR(texels[i], value[i % components], 1.0f / 255.0f) << "texel " << i / components;
    }

    // Every texture name the store holds, in any family.
    std::set<GLuint> heldNames() const
    {
        std::set<GLuint> names;
        auto add = [&names](const auto& map) {
            for (const auto& entry : map)
                names.insert(entry.second);
        };
        test::LayerTexturesProbe s(*store);
        add(s.paintTextures()), add(s.fillConstants()), add(s.maskTextures()), add(s.preLitTextures()), add(s.effectTextures());
        add(s.belowCacheTextures()), add(s.aboveCacheTextures()), add(s.maskBasePaintTextures());
        add(s.maskEntryPaintTextures()), add(s.compositeTextures()), add(s.bakeTextures());
        add(s.pingTextures());
        add(s.replaySnapshotTextures()), add(s.replayMaskAccumTextures()), add(s.replaySmoothBlurTextures());
        add(s.smoothBlurScratchTextures()), add(s.selectionTextures()), add(s.maskFilterScratchTextures());
        add(s.maskFilterCacheTextures());
        for (const auto& [set, buffers] : s.folderBuffers())
            names.insert(buffers.begin(), buffers.end());
        return names;
    }
    // Reconciles, and checks that every texture the store let go of was deleted, not just
    // forgotten, and that everything it holds is a live texture.
    void sync()
    {
        const std::set<GLuint> before = heldNames();
        store->syncToProject(&project);
        const std::set<GLuint> after = heldNames();
        for (GLuint name : before) {
            if (!after.count(name)) {
                EXPECT_FALSE(gl()->glIsTexture(name)) << "texture " << name << " forgotten but not deleted";
            }
        }
        for (GLuint name : after)
            EXPECT_TRUE(name != 0 && gl()->glIsTexture(name)) << "held name " << name;
    }

    Project project;
    std::unique_ptr<LayerTextures> store;
};

// One step of editing the document, then a reconciliation, then the store's keys.
struct Step
{
    const char* what;
    std::function<void()> edit;
    std::set<LT::SetLayerKind> paint;
    std::set<LT::SetLayer> masks;
    std::set<LT::SetLayerEntry> entries;
    std::set<LT::SetLayerEntry> filterCaches;
    std::set<LT::SetLayer> preLit;
    std::set<LT::SetChannel> composites;
};

TEST_F(LayerTexturesSyncGlTest, KeysFollowLayerMaskAndEntryEdits)
{
    uint32_t paintEntry = 0, blurEntry = 0, folder = 0;
    // Stage work that only the on-demand operations create, so the steps can show what survives.
    auto touch = [&] {
        store->ensurePaintTex(0, 2, 0);
        store->ensurePaintTex(0, 2, 1);
        if (stack0().findLayer(3)) {
            store->ensurePaintTex(0, 3, 0);
            store->ensurePaintTex(0, 3, 1);
            store->ensureMaskEntryPaintTex(0, 3, paintEntry);
            store->ensureMaskFilterCacheTex(0, 3, blurEntry);
            store->ensureMaskFilterCacheTex(0, 3, 3); // a Levels entry: no cache may stay
            store->ensurePreLitTex(0, 3);
            store->ensureEffectTex(0, 3, 0);
        }
    };
    const std::set<LT::SetChannel> composites = {{0, 0}, {0, 1}};
    const Step steps[] = {
        {"first sync: flat fills and composites only", [] {}, {{0, 1, K::BaseColor}, {0, 1, K::Roughness}}, {}, {}, {}, {}, composites},
        {"paint layer 3 with a black mask, a Paint and a Blur entry",
         [&] {
             stack0().addPaintLayer("Masked", 2);
             stack0().addMask(3, true);
             paintEntry = stack0().addMaskPaint(3);
             blurEntry = stack0().addMaskFilter(3, FilterType::Blur);
             stack0().addMaskFilter(3, FilterType::Levels);
         },
         {{0, 1, K::BaseColor}, {0, 1, K::Roughness}, {0, 2, K::BaseColor}, {0, 2, K::Roughness}},
         {{0, 3}}, {}, {}, {}, composites},
        {"on-demand textures survive a reconciliation", [] {},
         {{0, 1, K::BaseColor}, {0, 1, K::Roughness}, {0, 2, K::BaseColor}, {0, 2, K::Roughness}, {0, 3, K::BaseColor}, {0, 3, K::Roughness}},
         {{0, 3}}, {{0, 3, 1}}, {{0, 3, 2}}, {{0, 3}}, composites},
        {"reordering layers keeps everything", [&] { stack0().reorderLayer(3, -2); },
         {{0, 1, K::BaseColor}, {0, 1, K::Roughness}, {0, 2, K::BaseColor}, {0, 2, K::Roughness}, {0, 3, K::BaseColor}, {0, 3, K::Roughness}},
         {{0, 3}}, {{0, 3, 1}}, {{0, 3, 2}}, {{0, 3}}, composites},
        {"a Blur entry turned Levels loses its cache; a removed Paint entry its texture",
         [&] {
             stack0().findLayer(3)->mask->stack[1].filterType = FilterType::Levels;
             stack0().removeMaskEntry(3, paintEntry);
         },
         {{0, 1, K::BaseColor}, {0, 1, K::Roughness}, {0, 2, K::BaseColor}, {0, 2, K::Roughness}, {0, 3, K::BaseColor}, {0, 3, K::Roughness}},
         {{0, 3}}, {}, {}, {{0, 3}}, composites},
        {"a folder with a white mask gets a mask and base, no paint",
         [&] {
             folder = stack0().addFolder("Folder", 0);
             stack0().addMask(folder, false);
             stack0().reparentLayer(2, folder, 0);
         },
         {{0, 1, K::BaseColor}, {0, 1, K::Roughness}, {0, 2, K::BaseColor}, {0, 2, K::Roughness}, {0, 3, K::BaseColor}, {0, 3, K::Roughness}},
         {{0, 3}, {0, 4}}, {}, {}, {{0, 3}}, composites},
        {"removing a mask and layers drops their textures",
         [&] {
             stack0().removeMask(3);
             stack0().removeLayer(folder); // takes layer 2 with it
         },
         {{0, 1, K::BaseColor}, {0, 1, K::Roughness}, {0, 3, K::BaseColor}, {0, 3, K::Roughness}}, {}, {}, {}, {{0, 3}}, composites},
        {"removing the last paint layer leaves the fill", [&] { stack0().removeLayer(3); },
         {{0, 1, K::BaseColor}, {0, 1, K::Roughness}}, {}, {}, {}, {}, composites},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.edit();
        sync();
        // Layer 1, the fill, holds its channels as constants, never as canvas-sized paint.
        std::set<LT::SetLayerKind> painted, constants;
        for (const LT::SetLayerKind& key : step.paint)
            (std::get<1>(key) == 1 ? constants : painted).insert(key);
        EXPECT_EQ(keysOf(probe().paintTextures()), painted);
        EXPECT_EQ(keysOf(probe().fillConstants()), constants);
        EXPECT_EQ(keysOf(probe().maskTextures()), step.masks);
        EXPECT_EQ(keysOf(probe().maskBasePaintTextures()), step.masks);
        EXPECT_EQ(keysOf(probe().maskEntryPaintTextures()), step.entries);
        EXPECT_EQ(keysOf(probe().maskFilterCacheTextures()), step.filterCaches);
        EXPECT_EQ(keysOf(probe().preLitTextures()), step.preLit);
        std::set<LT::SetLayer> effectLayers;
        for (const auto& [key, texture] : probe().effectTextures())
            effectLayers.insert({std::get<0>(key), std::get<1>(key)});
        EXPECT_EQ(effectLayers, step.preLit);
        EXPECT_EQ(keysOf(probe().compositeTextures()), step.composites);
        touch();
    }
}

// Formats and first contents of what the reconciliation itself creates.
TEST_F(LayerTexturesSyncGlTest, CreatesFlatFillsMasksAndCompositesInTheirFormats)
{
    set0().channels[0].format = ChannelFormat::sRGB8;
    stack0().findLayer(1)->channelFills = {{0.2f, 0.4f, 0.6f, 1.0f}, {0.8f, 0.0f, 0.0f, 1.0f}};
    set0().channels[1].fill = {0.3f, 0.0f, 0.0f, 1.0f};
    stack0().addMask(2, true);
    const uint32_t white = stack0().addPaintLayer("White", 2);
    stack0().addMask(white, false);
    sync();

    EXPECT_EQ(probe().canvasResolutions(), (std::map<int32_t, int32_t>{{0, 16}}));
    EXPECT_EQ(probe().bakeResolutions(), (std::map<int32_t, int32_t>{{0, 16}}));
    EXPECT_EQ(probe().channelKinds().at(0), (std::vector<K>{K::BaseColor, K::Roughness}));
    EXPECT_EQ(probe().channelFormats().at(0),
              (std::vector<ChannelFormat>{ChannelFormat::sRGB8, ChannelFormat::L8}));

    const GLuint colour = store->paintTex(0, 1, 0);
    expectTexture(colour, GL_SRGB8_ALPHA8, 16, 1);
    expectFlat(colour, 16, GL_RGBA, {0.2f, 0.4f, 0.6f, 1.0f});
    const GLuint rough = store->paintTex(0, 1, 1);
    expectTexture(rough, GL_R8, 16, 1);
    expectFlat(rough, 16, GL_RED, {0.8f, 0, 0, 0});
    EXPECT_EQ(param(rough, GL_TEXTURE_SWIZZLE_A), GL_ONE); // a fill covers everything

    expectTexture(store->maskTex(0, 2), GL_R8, 16, 1);
    expectFlat(store->maskTex(0, 2), 16, GL_RED, {0, 0, 0, 0});
    expectFlat(store->maskBasePaintTex(0, 2), 16, GL_RED, {0, 0, 0, 0});
    expectFlat(store->maskTex(0, white), 16, GL_RED, {1, 0, 0, 0});
    expectTexture(store->maskBasePaintTex(0, white), GL_R8, 16, 1);
    expectFlat(store->maskBasePaintTex(0, white), 16, GL_RED, {1, 0, 0, 0});

    // A new composite holds its channel's fill until it is first composited (a view drawn before
    // then shows the base values, not black), whatever the fill layers above it hold.
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        expectTexture(store->compositeTex(0, c), GL_RGBA8, 16, 5);
        expectFlat(store->compositeTex(0, c), 16, GL_RGBA, set0().channels[size_t(c)].fill);
    }

    // Existing masks are not re-seeded when the mask's start colour changes.
    stack0().findLayer(2)->mask->initialBlack = false;
    const GLuint mask = store->maskTex(0, 2);
    sync();
    EXPECT_EQ(store->maskTex(0, 2), mask);
    expectFlat(mask, 16, GL_RED, {0, 0, 0, 0});
}

// Flat fills are rewritten at every reconciliation; painted pixels and textured channels are not.
TEST_F(LayerTexturesSyncGlTest, FillValuesReachTheGpuAtEveryReconciliation)
{
    sync();
    const GLuint painted = store->ensurePaintTex(0, 2, 1);
    store->clearPaintTextureToValue(painted, ChannelFormat::L8, {0.5f, 0, 0, 1.0f});
    const GLuint flatRough = store->paintTex(0, 1, 1);

    Layer* base = stack0().findLayer(1);
    base->channelFills[1] = {0.25f, 0, 0, 1};
    sync();
    EXPECT_EQ(store->paintTex(0, 1, 1), flatRough);
    expectFlat(flatRough, 16, GL_RED, {0.25f, 0, 0, 0});
    expectFlat(painted, 16, GL_RGBA, {0.5f, 1.0f, 0, 1.0f}); // RG: value and painted coverage

    // A channel sampled from a texture keeps its flat texture but no longer follows the fill.
    base->channelStates[1].source = ChannelLayerState::Texture;
    base->channelFills[1] = {0.75f, 0, 0, 1};
    sync();
    EXPECT_EQ(store->paintTex(0, 1, 1), flatRough);
    expectFlat(flatRough, 16, GL_RED, {0.25f, 0, 0, 0});
}

TEST_F(LayerTexturesSyncGlTest, ChannelEditsFollowKindsAndIndicesAndKeepOrphans)
{
    sync();
    store->ensurePaintTex(0, 2, 0);
    store->ensurePaintTex(0, 2, 1);
    const GLuint paintRough = store->paintTex(0, 2, 1);

    // A new channel: a composite at its index and a flat texture for the fill, in its format.
    Channel metal = makeDefaultChannel(K::Metallic);
    metal.format = ChannelFormat::L16F;
    ASSERT_EQ(set0().addChannel(metal, 0), 0);
    sync();
    EXPECT_EQ(probe().channelKinds().at(0), (std::vector<K>{K::Metallic, K::BaseColor, K::Roughness}));
    EXPECT_EQ(keysOf(probe().compositeTextures()), (std::set<LT::SetChannel>{{0, 0}, {0, 1}, {0, 2}}));
    expectTexture(store->paintTex(0, 1, 0), GL_R16F, 16, 1);
    EXPECT_EQ(store->paintTex(0, 2, 2), paintRough); // looked up by kind, wherever the channel moved

    // Reordering moves kinds between indices; paint textures follow their kind.
    set0().reorderChannel(2, 0);
    sync();
    EXPECT_EQ(probe().channelKinds().at(0), (std::vector<K>{K::Roughness, K::Metallic, K::BaseColor}));
    EXPECT_EQ(store->paintTex(0, 2, 0), paintRough);
    EXPECT_EQ(store->formatForChannelIdx(0, 0), ChannelFormat::L8);

    // Removing Roughness while it is orphaned keeps every paint layer's Roughness texture; a fill's
    // constant is the document's value, made again when the channel comes back.
    ASSERT_TRUE(probe().fillConstants().count({0, 1, K::Roughness}));
    set0().removeChannel(0);
    store->markPaintKindOrphaned(0, K::Roughness);
    sync();
    EXPECT_EQ(keysOf(probe().compositeTextures()), (std::set<LT::SetChannel>{{0, 0}, {0, 1}}));
    EXPECT_TRUE(probe().paintTextures().count({0, 2, K::Roughness}));
    EXPECT_FALSE(probe().fillConstants().count({0, 1, K::Roughness}));
    EXPECT_EQ(probe().paintTextures().at({0, 2, K::Roughness}), paintRough);

    // Without the mark they go.
    store->clearPaintKindOrphan(0, K::Roughness);
    sync();
    EXPECT_FALSE(probe().paintTextures().count({0, 2, K::Roughness}));
    EXPECT_FALSE(gl()->glIsTexture(paintRough));
    // The fill's Metallic was expanded when its texels were asked for above.
    EXPECT_EQ(keysOf(probe().paintTextures()), (std::set<LT::SetLayerKind>{{0, 1, K::Metallic}, {0, 2, K::BaseColor}}));
    EXPECT_EQ(keysOf(probe().fillConstants()), (std::set<LT::SetLayerKind>{{0, 1, K::Metallic}, {0, 1, K::BaseColor}}));
}

// A canvas resolution change drops what was sized by it, resamples an active selection and
// re-creates what the document defines at the new size.
TEST_F(LayerTexturesSyncGlTest, ResolutionChangeResamplesTheSelectionAndRecreatesTextures)
{
    stack0().addMask(2, false);
    project.textureSets.push_back(TextureSet::makeWithChannels("B", 8, {K::BaseColor}));
    project.textureSets[1].bakeResolution = 64;
    sync();
    std::vector<uint8_t> selection(16 * 16, 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x)
            selection[y * 16 + x] = 255;
    ASSERT_TRUE(store->writeSelection(0, selection, 16));
    store->setHasSelection(0, true);
    std::vector<uint8_t> clip;
    int clipSize = 0;
    ASSERT_TRUE(store->selectionClip(0, 0, clip, clipSize));
    const uint64_t generation = probe().selectionGeneration()[0];
    const GLuint paint = store->ensurePaintTex(0, 2, 0);
    const GLuint folderBuf = store->acquireFolderBuf(0);
    const GLuint bake = store->ensureBakeTex(0, BakedMap::AO);
    store->ensurePingTextures(0);
    store->ensureReplayScratch(0);
    const GLuint otherBake = store->ensureBakeTex(1, BakedMap::Normal);
    const GLuint otherPaint = store->ensurePaintTex(1, 2, 0);
    const GLuint oldComposite = store->compositeTex(0, 0);

    set0().resolution = 32;
    sync();
    EXPECT_EQ(probe().canvasResolutions(), (std::map<int32_t, int32_t>{{0, 32}, {1, 8}}));
    EXPECT_EQ(probe().bakeResolutions(), (std::map<int32_t, int32_t>{{0, 32}, {1, 64}}));
    for (GLuint gone : {paint, folderBuf, bake, oldComposite})
        EXPECT_FALSE(gl()->glIsTexture(gone));
    EXPECT_FALSE(probe().paintTextures().count({0, 2, K::BaseColor}));
    EXPECT_TRUE(probe().folderBuffers().empty());
    EXPECT_EQ(store->pingTex(0, 0), 0u);
    EXPECT_EQ(store->replayMaskAccumTex(0), 0u);
    EXPECT_EQ(store->bakeTex(0, BakedMap::AO), 0u);
    // The other set is untouched.
    EXPECT_EQ(store->bakeTex(1, BakedMap::Normal), otherBake);
    EXPECT_EQ(store->paintTex(1, 2, 0), otherPaint);

    expectTexture(store->compositeTex(0, 0), GL_RGBA8, 32, 6);
    expectTexture(store->maskTex(0, 2), GL_R8, 32, 1);
    expectTexture(store->paintTex(0, 1, 0), channelGlInternalFormat(set0().channels[0].format), 32, 1);
    // Paint re-created on demand comes at the new size (a colour channel paints in its own format).
    expectTexture(store->ensurePaintTex(0, 2, 0), channelGlInternalFormat(set0().channels[0].format), 32, 1);

    // The selection is the old one scaled up: the left half still selected, the right half not.
    const GLuint sel = store->selectionTex(0);
    expectTexture(sel, GL_R8, 32, 1);
    EXPECT_TRUE(store->hasSelection(0));
    const std::vector<uint8_t> scaled = readBytes(sel, 32);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 13; ++x)
            ASSERT_EQ(scaled[y * 32 + x], 255) << x << "," << y;
        for (int x = 19; x < 32; ++x)
            ASSERT_EQ(scaled[y * 32 + x], 0) << x << "," << y;
        ASSERT_GT(scaled[y * 32 + 15], 0);
        ASSERT_LT(scaled[y * 32 + 16], 255);
    }
    EXPECT_EQ(probe().selectionGeneration()[0], generation + 1);
    EXPECT_FALSE(probe().clipCache().count(0));

    // With the selection switched off, a further change drops the selection texture.
    store->setHasSelection(0, false);
    set0().resolution = 8;
    sync();
    EXPECT_EQ(store->selectionTex(0), 0u);
    EXPECT_FALSE(gl()->glIsTexture(sel));
    EXPECT_FALSE(probe().selectionPresent().count(0));
    EXPECT_EQ(probe().selectionGeneration()[0], generation + 2);

    // A bake resolution change alone drops only the bakes.
    const GLuint keptPaint = store->ensurePaintTex(1, 2, 0);
    project.textureSets[1].bakeResolution = 128;
    sync();
    EXPECT_EQ(store->bakeTex(1, BakedMap::Normal), 0u);
    EXPECT_FALSE(gl()->glIsTexture(otherBake));
    EXPECT_EQ(store->paintTex(1, 2, 0), keptPaint);
}

// The carried-over selection is the old one smoothly rescaled, texel for texel, for sizes up and
// down and for rows that are not a multiple of four bytes long.
TEST_F(LayerTexturesSyncGlTest, SelectionFollowsTheCanvasAsItsSmoothRescale)
{
    const std::pair<int, int> sizes[] = {{16, 32}, {6, 10}, {10, 3}, {32, 8}};
    for (const auto& [from, to] : sizes) {
        SCOPED_TRACE(testing::Message() << from << " -> " << to);
        set0().resolution = from;
        sync();
        // Brightness rising along one diagonal, plus a hard-edged block.
        std::vector<uint8_t> pattern(size_t(from) * from);
        for (int y = 0; y < from; ++y)
            for (int x = 0; x < from; ++x)
                pattern[size_t(y) * from + x] =
                    (x < from / 3 && y >= from / 2) ? 255 : uint8_t((x * 2 + y) * 255 / (3 * (from - 1)));
        ASSERT_TRUE(store->writeSelection(0, pattern, from));
        store->setHasSelection(0, true);

        set0().resolution = to;
        sync();
        ASSERT_TRUE(store->hasSelection(0));
        const QImage expected = QImage(pattern.data(), from, from, from, QImage::Format_Grayscale8)
                                    .scaled(to, to, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                    .convertToFormat(QImage::Format_Grayscale8);
        const std::vector<uint8_t> texels = readBytes(store->selectionTex(0), to);
        for (int y = 0; y < to; ++y)
            for (int x = 0; x < to; ++x)
                ASSERT_EQ(int(texels[size_t(y) * to + x]), int(expected.constScanLine(y)[x])) << x << "," << y;
    }
}

TEST_F(LayerTexturesSyncGlTest, RemovedSetsEmptyProjectsAndNullProjects)
{
    project.textureSets.push_back(TextureSet::makeWithChannels("B", 8, {K::BaseColor, K::Height}));
    sync();
    for (int32_t set : {0, 1}) {
        store->ensurePingTextures(set);
        store->ensureReplayScratch(set);
        store->ensureSmoothBlurScratch(set);
        store->ensureMaskFilterScratch(set);
        store->ensureReplaySnapshotFormat(set, GL_RGBA16F);
        store->ensureSelectionTex(set);
        store->setHasSelection(set, true);
        store->markSelectionChanged(set);
        store->releaseFolderBuf(set, store->acquireFolderBuf(set));
        store->ensureBakeTex(set, BakedMap::Curvature);
        store->ensurePaintTex(set, 2, 0);
    }
    const GLuint removedBuffer = probe().folderBuffers().at(1).front();

    project.textureSets.pop_back();
    sync();
    auto setsOf = [](const auto& map) {
        std::set<int32_t> sets;
        for (const auto& entry : map) {
            if constexpr (std::is_integral_v<std::decay_t<decltype(entry.first)>>)
                sets.insert(entry.first);
            else
                sets.insert(std::get<0>(entry.first));
        }
        return sets;
    };
    const std::set<int32_t> onlyFirst = {0};
    EXPECT_EQ(setsOf(probe().pingTextures()), onlyFirst);
    EXPECT_EQ(setsOf(probe().replayMaskAccumTextures()), onlyFirst);
    EXPECT_EQ(setsOf(probe().replaySmoothBlurTextures()), onlyFirst);
    EXPECT_EQ(setsOf(probe().smoothBlurScratchTextures()), onlyFirst);
    EXPECT_EQ(setsOf(probe().maskFilterScratchTextures()), onlyFirst);
    EXPECT_EQ(setsOf(probe().replaySnapshotTextures()), onlyFirst);
    EXPECT_EQ(setsOf(probe().selectionTextures()), onlyFirst);
    EXPECT_EQ(setsOf(probe().selectionPresent()), onlyFirst);
    EXPECT_EQ(setsOf(probe().selectionGeneration()), onlyFirst);
    EXPECT_EQ(setsOf(probe().folderBuffers()), onlyFirst);
    EXPECT_EQ(setsOf(probe().freeFolderBuffers()), onlyFirst);
    EXPECT_EQ(setsOf(probe().bakeTextures()), onlyFirst);
    EXPECT_EQ(setsOf(probe().paintTextures()), onlyFirst);
    EXPECT_EQ(setsOf(probe().compositeTextures()), onlyFirst);
    EXPECT_EQ(setsOf(probe().canvasResolutions()), onlyFirst);
    EXPECT_EQ(setsOf(probe().channelKinds()), onlyFirst);
    EXPECT_FALSE(gl()->glIsTexture(removedBuffer));

    // No sets: every document and per-set texture goes.
    project.textureSets.clear();
    sync();
    EXPECT_TRUE(probe().canvasResolutions().empty());
    EXPECT_TRUE(probe().bakeResolutions().empty());
    EXPECT_TRUE(probe().channelKinds().empty());
    for (const std::set<int32_t>& sets :
         {setsOf(probe().paintTextures()), setsOf(probe().compositeTextures()),
          setsOf(probe().pingTextures()), setsOf(probe().selectionTextures()),
          setsOf(probe().folderBuffers()), setsOf(probe().bakeTextures()),
          setsOf(probe().replaySnapshotTextures()), setsOf(probe().maskFilterScratchTextures())})
        EXPECT_TRUE(sets.empty());

    // A null project clears the store as clearAll does; channel records and orphans stay.
    project.textureSets.push_back(TextureSet::makeWithChannels("C", 4, {K::Opacity}));
    sync();
    store->markPaintKindOrphaned(0, K::Height);
    const GLuint composite = store->compositeTex(0, 0);
    ASSERT_NE(composite, 0u);
    store->syncToProject(nullptr);
    EXPECT_FALSE(gl()->glIsTexture(composite));
    EXPECT_TRUE(probe().compositeTextures().empty());
    EXPECT_TRUE(probe().paintTextures().empty());
    EXPECT_TRUE(probe().canvasResolutions().empty());
    EXPECT_EQ(probe().channelKinds().at(0), std::vector<K>{K::Opacity});
    EXPECT_TRUE(probe().orphanedPaintKinds().at(0).count(K::Height));
}

// A limited reconciliation makes that many composites and leaves the rest to later calls; a set is
// reported once, by the call that made its last composite, whichever call that is (a limited one,
// the store's own catching up, or a reader's unlimited one). A set resized or removed meanwhile is
// never reported half made.
TEST_F(LayerTexturesSyncGlTest, ALimitedSyncMakesThatManyCompositesAndReportsASetWhenItsLastIsMade)
{
    project.textureSets.push_back(TextureSet::makeWithChannels("B", 8, {K::BaseColor, K::Height, K::Roughness}));
    store->setCompositesSlicedFrom(8);
    using Sets = std::set<int32_t>;
    struct Step
    {
        const char* what;
        std::function<Sets()> run;
        size_t composites; // made after the step
        Sets reported;
        bool missing;
    };
    const Step steps[] = {
        {"sync, one", [&] { return store->syncToProject(&project, 1); }, 1, {}, true},
        {"catch up, one", [&] { return store->makeMissingComposites(1); }, 2, {0}, true},
        {"sync, two", [&] { return store->syncToProject(&project, 2); }, 4, {}, true},
        {"catch up, none", [&] { return store->makeMissingComposites(0); }, 4, {}, true},
        {"sync, every one", [&] { return store->syncToProject(&project); }, 5, {1}, false},
        {"nothing left", [&] { return store->makeMissingComposites(3); }, 5, {}, false},
        {"resize set 1, sync one", [&] {
             project.textureSets[1].resolution = 32;
             return store->syncToProject(&project, 1);
         }, 3, {}, true},
        {"remove set 1, sync one", [&] {
             project.textureSets.pop_back();
             return store->syncToProject(&project, 1);
         }, 2, {}, false},
        {"add it again, sync every one", [&] {
             project.textureSets.push_back(TextureSet::makeWithChannels("B", 8, {K::BaseColor, K::Height}));
             return store->syncToProject(&project);
         }, 4, {1}, false},
        // Canvases below the threshold are made whole whatever the limit.
        {"a third set at 4, sync none", [&] {
             project.textureSets.push_back(TextureSet::makeWithChannels("C", 4, {K::BaseColor, K::Opacity}));
             return store->syncToProject(&project, 0);
         }, 6, {2}, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(step.run(), step.reported);
        EXPECT_EQ(probe().compositeTextures().size(), step.composites);
        EXPECT_EQ(store->compositesMissing(), step.missing);
    }
    // Every composite made, by a sync or a catch-up, at its set's size and holding its channel's
    // fill until it is first composited.
    for (const auto& [key, texture] : probe().compositeTextures()) {
        SCOPED_TRACE(testing::Message() << "set " << std::get<0>(key) << " channel " << std::get<1>(key));
        const TextureSet& set = project.textureSets[size_t(std::get<0>(key))];
        expectFlat(texture, set.resolution, GL_RGBA, set.channels[size_t(std::get<1>(key))].fill);
    }
}

// Change stamps, which the histogram read-backs are kept by: after each store operation, the paint
// and mask stamps of exactly the layers whose pixels it may have changed move, and a store that
// replaces this one repeats none of them.
TEST_F(LayerTexturesSyncGlTest, ChangeStampsMoveForTheLayersAnOperationWrites)
{
    project.textureSets.push_back(TextureSet::makeWithChannels("B", 8, {K::BaseColor, K::Height}));
    stack0().addPaintLayer("Masked", 2); // layer 3
    stack0().addMask(3, false);
    sync();
    const std::vector<LT::SetLayer> watched = {{0, 1}, {0, 2}, {0, 3}, {1, 1}, {1, 2}};
    using Stamps = std::map<LT::SetLayer, std::pair<uint64_t, uint64_t>>;
    auto stamps = [&](const LayerTextures& s) {
        Stamps out;
        for (const auto& [set, layer] : watched)
            out[{set, layer}] = {s.paintStamp(set, layer), s.maskStamp(set, layer)};
        return out;
    };
    struct StampStep
    {
        const char* what;
        std::function<void()> operation;
        std::set<LT::SetLayer> paintMoved;
        std::set<LT::SetLayer> maskMoved;
    };
    const StampStep steps[] = {
        {"a paint texture asked for to be written", [&] { store->ensurePaintTex(0, 3, 0); }, {{0, 3}}, {}},
        {"the same texture again (the next dab)", [&] { store->ensurePaintTex(0, 3, 0); }, {{0, 3}}, {}},
        {"a reconciliation that changes nothing", [&] { sync(); }, {}, {}},
        {"a fill value edited",
         [&] {
             stack0().findLayer(1)->channelFills[0][0] += 0.25f;
             sync();
         },
         {{0, 1}},
         {}},
        {"a mask reseeded", [&] { store->reseedMask(0, 3, true); }, {}, {{0, 3}}},
        {"a mask evaluated", [&] { store->noteMaskChanged(0, 3); }, {}, {{0, 3}}},
        {"a paint texture dropped",
         [&] { store->dropTexture(DocTextureKey::layerPaint(0, 3, 0)); },
         {{0, 3}},
         {}},
        {"a paint texture that is not there dropped",
         [&] { store->dropTexture(DocTextureKey::layerPaint(0, 2, 0)); },
         {},
         {}},
        {"a mask removed",
         [&] {
             stack0().removeMask(3);
             sync();
         },
         {},
         {{0, 3}}},
        {"a new canvas size moves every layer of its set",
         [&] {
             set0().resolution = 32;
             sync();
         },
         {{0, 1}, {0, 2}, {0, 3}},
         {{0, 1}, {0, 2}, {0, 3}}},
        {"a channel kind's paint dropped",
         [&] { store->dropPaintTexturesForKind(1, K::Height); },
         {{1, 1}, {1, 2}},
         {{1, 1}, {1, 2}}},
        {"the store cleared",
         [&] { store->clearAll(); },
         {watched.begin(), watched.end()},
         {watched.begin(), watched.end()}},
    };
    std::set<uint64_t> seen;
    for (const StampStep& step : steps) {
        SCOPED_TRACE(step.what);
        const Stamps before = stamps(*store);
        step.operation();
        const Stamps after = stamps(*store);
        for (const LT::SetLayer& key : watched) {
            EXPECT_EQ(after.at(key).first != before.at(key).first, step.paintMoved.count(key) == 1)
                << "paint of " << std::get<0>(key) << "/" << std::get<1>(key);
            EXPECT_EQ(after.at(key).second != before.at(key).second, step.maskMoved.count(key) == 1)
                << "mask of " << std::get<0>(key) << "/" << std::get<1>(key);
            seen.insert({after.at(key).first, after.at(key).second});
        }
    }
    // A context replacement brings a new store: none of its stamps is one a kept histogram holds.
    LayerTextures replacement(gl());
    for (const auto& [key, pair] : stamps(replacement)) {
        EXPECT_FALSE(seen.count(pair.first));
        EXPECT_FALSE(seen.count(pair.second));
    }
}

} // namespace
} // namespace tsln::render
