// The GPU texture store: formats, sizes, levels, sampling and swizzles per texture family, initial
// contents, lookups by key, pooling and the channel-removal bookkeeping.
#include "render/LayerTextures.h"

#include "GlTextureTestUtil.h"
#include "support/GlTestContext.h"
#include "support/LayerTexturesProbe.h"

#include <QOpenGLFunctions_4_5_Core>

#include <functional>
#include <optional>

#ifndef GL_TEXTURE_MAX_ANISOTROPY
// Anisotropic filtering became core OpenGL only in 4.6, so a header written for 4.5 may lack this
// token and the next one. Each is defined only when absent, with the value the extension and the
// core version share.
#define GL_TEXTURE_MAX_ANISOTROPY 0x84FE
#endif
#ifndef GL_MAX_TEXTURE_MAX_ANISOTROPY
#define GL_MAX_TEXTURE_MAX_ANISOTROPY 0x84FF
#endif

namespace tsln::render {
namespace {

using Swizzle = std::array<GLint, 4>;
// The three swizzles a store texture may carry. The default suits four-component formats. kRRR1
// makes a one-component texture sample as opaque grey. kRRRG belongs to paint pairs, where red
// holds the value and green its coverage, so a shader sees grey with the coverage as alpha.
const Swizzle kDefault = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
const Swizzle kRRR1 = {GL_RED, GL_RED, GL_RED, GL_ONE};
const Swizzle kRRRG = {GL_RED, GL_RED, GL_RED, GL_GREEN};

// Fields start at zero and GL leaves the output alone when a query fails, so a bad texture name
// shows up as zeros in the comparisons rather than as garbage.
struct TexInfo {
    GLint internalFormat = 0, width = 0, height = 0, levels = 0, maxLevel = 0, minFilter = 0, magFilter = 0,
          wrapS = 0, wrapT = 0;
    Swizzle swizzle{};
    float anisotropy = 0;
};

// Queries go by texture name and not through a binding, so checking a texture leaves the bindings
// the store may rely on as they were. Format and size are those of level 0; levels is the
// immutable count fixed at allocation, while maxLevel is the sampling limit set separately.
TexInfo describe(QOpenGLFunctions_4_5_Core* gl, GLuint tex)
{
    TexInfo i;
    gl->glGetTextureLevelParameteriv(tex, 0, GL_TEXTURE_INTERNAL_FORMAT, &i.internalFormat);
    gl->glGetTextureLevelParameteriv(tex, 0, GL_TEXTURE_WIDTH, &i.width);
    gl->glGetTextureLevelParameteriv(tex, 0, GL_TEXTURE_HEIGHT, &i.height);
    gl->glGetTextureParameteriv(tex, GL_TEXTURE_IMMUTABLE_LEVELS, &i.levels);
    gl->glGetTextureParameteriv(tex, GL_TEXTURE_MAX_LEVEL, &i.maxLevel);
    gl->glGetTextureParameteriv(tex, GL_TEXTURE_MIN_FILTER, &i.minFilter);
    gl->glGetTextureParameteriv(tex, GL_TEXTURE_MAG_FILTER, &i.magFilter);
    gl->glGetTextureParameteriv(tex, GL_TEXTURE_WRAP_S, &i.wrapS);
    gl->glGetTextureParameteriv(tex, GL_TEXTURE_WRAP_T, &i.wrapT);
    gl->glGetTextureParameteriv(tex, GL_TEXTURE_SWIZZLE_RGBA, i.swizzle.data());
    gl->glGetTextureParameterfv(tex, GL_TEXTURE_MAX_ANISOTROPY, &i.anisotropy);
    return i;
}

// Every texel of `level`, as stored (no swizzle), RGBA floats.
std::vector<float> texels(QOpenGLFunctions_4_5_Core* gl, GLuint tex, int level = 0)
{
    GLint w = 0, h = 0;
    gl->glGetTextureLevelParameteriv(tex, level, GL_TEXTURE_WIDTH, &w);
    gl->glGetTextureLevelParameteriv(tex, level, GL_TEXTURE_HEIGHT, &h);
    // Filled with -1, which no normalized texture can yield here, so a read that fails cannot pass
    // for black. GL completes the components a format lacks: an R8 texel of 0.5 arrives as (0.5,
    // 0, 0, 1), which is why expected contents for one- and two-component textures end in 1.
    std::vector<float> out(size_t(w) * h * 4, -1.0f);
    gl->glGetTextureImage(tex, level, GL_RGBA, GL_FLOAT, GLsizei(out.size() * sizeof(float)), out.data());
    return out;
}

// True when every texel of every level equals `v` (to 8-bit precision).
bool allTexelsAre(QOpenGLFunctions_4_5_Core* gl, GLuint tex, const std::array<float, 4>& v)
{
    // Stays 1 if the query writes nothing, so level 0 is compared in any case.
    GLint levels = 1;
    gl->glGetTextureParameteriv(tex, GL_TEXTURE_IMMUTABLE_LEVELS, &levels);
    for (int level = 0; level < levels; ++level) {
        const std::vector<float> t = texels(gl, tex, level);
        // The floats are interleaved RGBA, so i % 4 picks the component to compare. The tolerance
        // absorbs rounding to 8 bits: 0.5 is stored as 128/255, about 0.002 away and within the
        // allowed 0.0039.
        for (size_t i = 0; i < t.size(); ++i)
            if (std::abs(t[i] - v[i % 4]) > 1.0f / 255.0f)
                return false;
    }
    return true;
}

// Every test gets a new, initialized store with set 0 described directly through the probe, so no
// document or sync step is involved. Tests that need another set add its records themselves.
class LayerTexturesGlTest : public test::GlTest
{
protected:
    // Odd and small on purpose for the checks: it differs from the bake size of 8 used below, and
    // a full mip chain from 5 has three levels (5, 2, 1).
    static constexpr int kCanvas = 5;

    // The base class goes first because the store is built on gl(). Kinds and formats are parallel
    // lists: the format at an index belongs to the kind at the same index, so the two must be
    // changed together unless a test wants them apart.
    void SetUp() override
    {
        test::GlTest::SetUp();
        store = std::make_unique<LayerTextures>(gl());
        store->initialize();
        probe().canvasResolutions()[0] = kCanvas;
        probe().channelKinds()[0] = {ChannelKind::BaseColor, ChannelKind::Roughness, ChannelKind::Height,
                                     ChannelKind::Normal};
        probe().channelFormats()[0] = {ChannelFormat::sRGB8, ChannelFormat::L8, ChannelFormat::L16F,
                                       ChannelFormat::RGB16};
    }
    // Shutdown deletes GL textures, so it has to run before the base class takes the context down.
    void TearDown() override
    {
        store->shutdown();
        test::GlTest::TearDown();
    }

    // A new probe is made on each call around the same store. Assignments through its accessors
    // therefore reach the store itself and remain visible to later probes.
    test::LayerTexturesProbe probe() { return test::LayerTexturesProbe(*store); }

    std::unique_ptr<LayerTextures> store;
};

// Storage and paint formats of every channel format, legacy values and one beyond the table included.
TEST_F(LayerTexturesGlTest, EveryChannelFormatAllocatesItsStorageAndPaintFormatWithItsSwizzle)
{
    // The format is a plain int so that the table can also hold a value with no enumerator; it is
    // cast just before use. `single` marks formats with one value component, the ones whose
    // swizzle depends on whether they are allocated for painting.
    struct Row {
        int format;
        GLenum storage;
        GLenum paint;
        bool single;
    };
    // Single-component formats gain a second component when painted, for the coverage: R16F
    // becomes RG16F. Four-component formats already have alpha, so storage and paint agree.
    // Formats 9 and 10 share the storage of 0 and 2, while 11 and the out-of-table 12 both give
    // RGBA8.
    const Row rows[] = {
        {0, GL_R8, GL_RG8, true},           {1, GL_R16, GL_RG16, true},
        {2, GL_R16F, GL_RG16F, true},       {3, GL_R32F, GL_RG32F, true},
        {4, GL_RGBA8, GL_RGBA8, false},     {5, GL_RGBA16, GL_RGBA16, false},
        {6, GL_RGBA16F, GL_RGBA16F, false}, {7, GL_RGBA32F, GL_RGBA32F, false},
        {8, GL_SRGB8_ALPHA8, GL_SRGB8_ALPHA8, false}, {9, GL_R8, GL_RG8, true},
        {10, GL_R16F, GL_RG16F, true},      {11, GL_RGBA8, GL_RGBA8, false},
        {12, GL_RGBA8, GL_RGBA8, false},
    };
    for (const Row& r : rows) {
        const auto format = ChannelFormat(r.format);
        for (bool paint : {false, true}) {
            SCOPED_TRACE("format " + std::to_string(r.format) + (paint ? " paint" : " storage"));
            // Both functions return a texture that the store does not keep track of by key, so the
            // loop deletes each one after checking it.
            const GLuint tex = paint ? store->allocateForPaintFormat(7, format) : store->allocateForFormat(7, format);
            ASSERT_NE(tex, 0u);
            const TexInfo i = describe(gl(), tex);
            EXPECT_EQ(GLenum(i.internalFormat), paint ? r.paint : r.storage);
            EXPECT_EQ(i.width, 7);
            EXPECT_EQ(i.height, 7);
            EXPECT_EQ(i.levels, 1);
            EXPECT_EQ(i.minFilter, GL_LINEAR);
            EXPECT_EQ(i.magFilter, GL_LINEAR);
            EXPECT_EQ(i.wrapS, GL_CLAMP_TO_EDGE);
            EXPECT_EQ(i.wrapT, GL_CLAMP_TO_EDGE);
            // Four-component formats keep the default swizzle either way. A single-component
            // format reads its alpha from green when it is a paint pair, and as a constant one
            // when it is plain storage.
            EXPECT_EQ(i.swizzle, !r.single ? kDefault : paint ? kRRRG : kRRR1);
            gl()->glDeleteTextures(1, &tex);
        }
    }
    // A size of zero yields no texture, and a store built without GL functions returns 0 as well
    // instead of calling through the null pointer.
    EXPECT_EQ(store->allocateForFormat(0, ChannelFormat::L8), 0u);
    EXPECT_EQ(LayerTextures(nullptr).allocateRgba8(4), 0u);
}

// Each family created on demand: format, size, levels, swizzle and first content.
TEST_F(LayerTexturesGlTest, TextureFamiliesAreCreatedInTheirFormatSizeAndContent)
{
    // Unlike the canvas size of 5, so a family that takes the wrong one of the two resolutions
    // fails the size check. It also fixes the chain at four levels: 8, 4, 2, 1.
    probe().bakeResolutions()[0] = 8;
    LayerTextures& s = *store;
    // One row per texture family. `make` both creates the texture and returns its name, and it is
    // run again later to see whether the name is stable.
    struct Row {
        const char* what;
        std::function<GLuint()> make;
        GLenum format;
        int size, levels;
        Swizzle swizzle;
        // Left empty where the family's initial pixels are not checked. Values are raw storage
        // without the swizzle, so they differ from what a shader would sample.
        std::optional<std::array<float, 4>> content; // as stored, read as RGBA
        GLint minFilter;
    };
    const GLint mip = GL_LINEAR_MIPMAP_LINEAR;
    // Order matters: "ping 1" and "smooth-blur scratch" merely look up textures that the row
    // before them created. The expected contents show the completion by GL: an untouched L8 paint
    // pair has value 0 and coverage 0 yet reads (0, 0, 0, 1), whereas sRGB8 paint has a real alpha
    // and reads 0 there.
    const Row rows[] = {
        {"paint sRGB8", [&] { return s.ensurePaintTex(0, 1, 0); }, GL_SRGB8_ALPHA8, 5, 1, kDefault,
         std::array<float, 4>{0, 0, 0, 0}, GL_LINEAR},
        {"paint L8", [&] { return s.ensurePaintTex(0, 1, 1); }, GL_RG8, 5, 1, kRRRG,
         std::array<float, 4>{0, 0, 0, 1}, GL_LINEAR},
        {"paint L16F", [&] { return s.ensurePaintTex(0, 1, 2); }, GL_RG16F, 5, 1, kRRRG,
         std::array<float, 4>{0, 0, 0, 1}, GL_LINEAR},
        {"paint RGB16", [&] { return s.ensurePaintTex(0, 1, 3); }, GL_RGBA16, 5, 1, kDefault,
         std::array<float, 4>{0, 0, 0, 0}, GL_LINEAR},
        {"mask-entry paint", [&] { return s.ensureMaskEntryPaintTex(0, 1, 4); }, GL_R8, 5, 1, kRRR1,
         std::array<float, 4>{128.0f / 255.0f, 0, 0, 1}, GL_LINEAR},
        {"ping 0", [&] { s.ensurePingTextures(0); return s.pingTex(0, 0); }, GL_R8, 5, 1, kRRR1,
         std::array<float, 4>{0, 0, 0, 1}, GL_LINEAR},
        {"ping 1", [&] { return s.pingTex(0, 1); }, GL_R8, 5, 1, kRRR1, std::array<float, 4>{0, 0, 0, 1}, GL_LINEAR},
        {"replay mask accumulator", [&] { s.ensureReplayScratch(0); return s.replayMaskAccumTex(0); }, GL_R8, 5, 1,
         kRRR1, std::array<float, 4>{0, 0, 0, 1}, GL_LINEAR},
        {"mask-filter scratch", [&] { s.ensureMaskFilterScratch(0); return s.maskFilterScratchTex(0); }, GL_R8, 5, 1,
         kRRR1, std::array<float, 4>{0, 0, 0, 1}, GL_LINEAR},
        {"mask-filter cache", [&] { return s.ensureMaskFilterCacheTex(0, 1, 2); }, GL_R8, 5, 1, kRRR1,
         std::array<float, 4>{0, 0, 0, 1}, GL_LINEAR},
        {"selection", [&] { s.ensureSelectionTex(0); return s.selectionTex(0); }, GL_R8, 5, 1, kRRR1,
         std::array<float, 4>{0, 0, 0, 1}, GL_LINEAR},
        {"replay smooth blur", [&] { s.ensureSmoothBlurScratch(0); return s.replaySmoothBlurTex(0); }, GL_RGBA8, 5,
         1, kDefault, std::array<float, 4>{0, 0, 0, 0}, GL_LINEAR},
        {"smooth-blur scratch", [&] { return s.smoothBlurScratchTex(0); }, GL_RGBA8, 5, 1, kDefault,
         std::array<float, 4>{0, 0, 0, 0}, GL_LINEAR},
        {"pre-lit", [&] { return s.ensurePreLitTex(0, 1); }, GL_RGBA8, 5, 1, kDefault, std::nullopt, GL_LINEAR},
        {"effect", [&] { return s.ensureEffectTex(0, 1, 2); }, GL_RGBA8, 5, 1, kDefault, std::nullopt, GL_LINEAR},
        {"below cache", [&] { return s.ensureBelowCacheTex(0, 1); }, GL_RGBA8, 5, 1, kDefault, std::nullopt,
         GL_LINEAR},
        {"above cache", [&] { return s.ensureAboveCacheTex(0, 1); }, GL_RGBA8, 5, 1, kDefault, std::nullopt,
         GL_LINEAR},
        {"folder buffer", [&] { return s.acquireFolderBuf(0); }, GL_RGBA8, 5, 1, kDefault, std::nullopt, GL_LINEAR},
        {"snapshot", [&] { s.ensureReplaySnapshotFormat(0, GL_RGBA16F); return s.replaySnapshotTex(0); },
         GL_RGBA16F, 5, 1, kDefault, std::nullopt, GL_LINEAR},
        {"mipped RGBA8", [&] { return s.allocateMippedRgba8(5); }, GL_RGBA8, 5, 3, kDefault, std::nullopt, mip},
        {"bake Normal", [&] { return s.ensureBakeTex(0, BakedMap::Normal); }, GL_RGBA16F, 8, 4, kDefault,
         std::array<float, 4>{0, 0, 0, 1}, mip},
        {"bake WorldNormal", [&] { return s.ensureBakeTex(0, BakedMap::WorldNormal); }, GL_RGBA16F, 8, 4, kDefault,
         std::array<float, 4>{0, 0, 0, 1}, mip},
        {"bake Position", [&] { return s.ensureBakeTex(0, BakedMap::Position); }, GL_RGBA16F, 8, 4, kDefault,
         std::array<float, 4>{0, 0, 0, 1}, mip},
        {"bake beyond MaterialID", [&] { return s.ensureBakeTex(0, BakedMap(9)); }, GL_RGBA16F, 8, 4, kDefault,
         std::array<float, 4>{0, 0, 0, 1}, mip},
        {"bake AO", [&] { return s.ensureBakeTex(0, BakedMap::AO); }, GL_R16, 8, 4, kRRR1,
         std::array<float, 4>{0, 0, 0, 1}, mip},
        {"bake Curvature", [&] { return s.ensureBakeTex(0, BakedMap::Curvature); }, GL_R16, 8, 4, kRRR1,
         std::array<float, 4>{0, 0, 0, 1}, mip},
        {"bake Thickness", [&] { return s.ensureBakeTex(0, BakedMap::Thickness); }, GL_R16, 8, 4, kRRR1,
         std::array<float, 4>{0, 0, 0, 1}, mip},
        {"bake MaterialID", [&] { return s.ensureBakeTex(0, BakedMap::MaterialID); }, GL_RGBA8, 8, 1, kDefault,
         std::array<float, 4>{0, 0, 0, 1}, GL_NEAREST},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Created here rather than while the table is built, so a failure is reported under the
        // row's trace.
        const GLuint tex = r.make();
        ASSERT_NE(tex, 0u);
        const TexInfo i = describe(gl(), tex);
        EXPECT_EQ(GLenum(i.internalFormat), r.format);
        EXPECT_EQ(i.width, r.size);
        EXPECT_EQ(i.height, r.size);
        EXPECT_EQ(i.levels, r.levels);
        // 1000 is GL's initial GL_TEXTURE_MAX_LEVEL, so single-level families are expected to
        // leave it alone. Mipped ones must lower it to the last level that exists, for example 3
        // for four levels.
        EXPECT_EQ(i.maxLevel, r.levels > 1 ? r.levels - 1 : 1000);
        EXPECT_EQ(i.swizzle, r.swizzle);
        EXPECT_EQ(i.minFilter, r.minFilter);
        // Magnification has no mipmap modes, so a trilinear texture still expects GL_LINEAR here;
        // only the material-ID map is nearest in both directions.
        EXPECT_EQ(i.magFilter, r.minFilter == GL_NEAREST ? GL_NEAREST : GL_LINEAR);
        EXPECT_EQ(i.wrapS, GL_CLAMP_TO_EDGE);
        // 1.0 is GL's initial value, expected wherever there is no mip chain to sample.
        EXPECT_EQ(i.anisotropy, r.levels > 1 ? probe().maxAnisotropy() : 1.0f);
        if (r.content) {
            EXPECT_TRUE(allTexelsAre(gl(), tex, *r.content));
        }
        // A second request hands out the same texture (pool and plain allocation aside).
        const std::string what = r.what;
        // These two rows return a different texture on each request: a folder buffer stays taken
        // until it is released, and allocateMippedRgba8 allocates anew. A new family without a key
        // must be excluded here too.
        if (what != "folder buffer" && what != "mipped RGBA8") {
            EXPECT_EQ(r.make(), tex);
        }
    }
}

// Levels follow the size alone: halve and round down until one texel is left, and count the sizes
// on the way.
TEST_F(LayerTexturesGlTest, AnisotropyIsTheDriverLimitClampedAndMipChainsGoDownToOneTexel)
{
    float limit = 0;
    gl()->glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &limit);
    // The upper bound of 16 holds even if the driver offers more, and the lower bound of 1 covers
    // a query that reports nothing.
    EXPECT_EQ(probe().maxAnisotropy(), std::clamp(limit, 1.0f, 16.0f));
    // Shares the context but is never initialized, which shows that the limit is read in
    // initialize() and not in the constructor.
    LayerTextures fresh(gl());
    EXPECT_EQ(test::LayerTexturesProbe(fresh).maxAnisotropy(), 1.0f); // before initialize

    // Mipped sampling holds down to a single level: trilinear, anisotropic, maximum level levels - 1.
    auto expectMipped = [&](GLuint tex, int levels) {
        // A one-level texture is expected to have the mipped settings as well, since the filter
        // follows the kind of texture and not its level count. Its maxLevel is then 0, not the GL
        // default of 1000.
        const TexInfo i = describe(gl(), tex);
        EXPECT_EQ(i.levels, levels);
        EXPECT_EQ(i.maxLevel, levels - 1);
        EXPECT_EQ(i.minFilter, GL_LINEAR_MIPMAP_LINEAR);
        EXPECT_EQ(i.anisotropy, probe().maxAnisotropy());
    };
    // 37 shows the rounding down: 37, 18, 9, 4, 2, 1 makes six levels. 64 halves evenly and needs
    // seven.
    for (const auto& [size, levels] : {std::pair{1, 1}, std::pair{2, 2}, std::pair{37, 6}, std::pair{64, 7}}) {
        SCOPED_TRACE(size);
        const GLuint tex = store->allocateMippedRgba8(size);
        expectMipped(tex, levels);
        gl()->glDeleteTextures(1, &tex);
    }
    // Bake textures of one texel have one level; the material-ID map stays nearest and unmipped.
    probe().bakeResolutions()[1] = 1;
    // Larger than the bake size of 1, so a bake map that took the canvas size would come out with
    // three levels and fail.
    probe().canvasResolutions()[1] = 4;
    for (BakedMap map : {BakedMap::Normal, BakedMap::AO}) {
        SCOPED_TRACE(int(map));
        expectMipped(store->ensureBakeTex(1, map), 1);
    }
    // Interpolating between two IDs would produce an ID that neither texel has, so this map has to
    // stay unfiltered at every size.
    const TexInfo id = describe(gl(), store->ensureBakeTex(1, BakedMap::MaterialID));
    EXPECT_EQ(id.minFilter, GL_NEAREST);
    EXPECT_EQ(id.anisotropy, 1.0f);
}

// Paint textures are stored by set, layer and channel kind, while callers pass a channel index.
// The index is translated through the set's list of kinds at each lookup, which is what the
// reordering below exercises.
TEST_F(LayerTexturesGlTest, PaintLookupsFollowTheChannelKindAndRefuseUnknownIndices)
{
    const GLuint base = store->ensurePaintTex(0, 7, 0);
    const GLuint rough = store->ensurePaintTex(0, 7, 1);
    ASSERT_NE(base, 0u);
    ASSERT_NE(rough, base);
    EXPECT_EQ(store->paintTex(0, 7, 0), base);
    EXPECT_EQ(store->paintTex(0, 7, 1), rough);
    // The extra parentheses keep the preprocessor from splitting the macro argument at the commas
    // inside the braces.
    EXPECT_EQ((probe().paintTextures()[{0, 7, ChannelKind::Roughness}]), rough);
    // Indices the set does not have never land on the BaseColor texture, and create nothing.
    const size_t before = probe().paintTextures().size();
    // The set has four channels, so 4 is the first index past the end. A refusal matters because
    // kindForChannelIdx answers BaseColor for such an index, and layer 7 does have a BaseColor
    // texture that could be returned by mistake.
    for (int channel : {-1, 4, 99}) {
        EXPECT_EQ(store->paintTex(0, 7, channel), 0u) << channel;
        EXPECT_EQ(store->ensurePaintTex(0, 7, channel), 0u) << channel;
        EXPECT_EQ(store->paintTex(5, 7, 0), 0u);
    }
    // The probe's map is compared as well as the return values, since a lookup with operator[]
    // could leave an empty entry behind and still return 0.
    EXPECT_EQ(probe().paintTextures().size(), before);
    // Reordering the channels moves the lookup with the kind.
    probe().channelKinds()[0] = {ChannelKind::Roughness, ChannelKind::BaseColor};
    // Index 0 now means Roughness, so it finds the texture that index 1 created earlier. No pixels
    // move and no texture is created.
    EXPECT_EQ(store->paintTex(0, 7, 0), rough);
    EXPECT_EQ(store->paintTex(0, 7, 1), base);

    // For an unknown index or set these two return a usable default, BaseColor or RGBA8, and no
    // sign of failure. Callers that must tell the difference have to check the index first.
    EXPECT_EQ(store->kindForChannelIdx(0, 9), ChannelKind::BaseColor);
    EXPECT_EQ(store->kindForChannelIdx(3, 0), ChannelKind::BaseColor);
    EXPECT_EQ(store->formatForChannelIdx(0, 9), ChannelFormat::RGBA8);
    EXPECT_EQ(store->formatForChannelIdx(3, 0), ChannelFormat::RGBA8);
    // The list of formats was not reordered with the kinds, so index 2 still gives the format
    // recorded in SetUp even though the set now has only two kinds.
    EXPECT_EQ(store->formatForChannelIdx(0, 2), ChannelFormat::L16F);
}

// Set 2 has channels but no resolution recorded; set 3 has a resolution of zero. Both must behave
// the same: 0 as the texture name and no allocation.
TEST_F(LayerTexturesGlTest, NothingIsCreatedForASetWithoutCanvasResolution)
{
    probe().channelKinds()[2] = {ChannelKind::BaseColor};
    probe().channelFormats()[2] = {ChannelFormat::RGBA8};
    probe().canvasResolutions()[3] = 0;
    for (int32_t set : {2, 3}) {
        EXPECT_EQ(store->ensurePaintTex(set, 1, 0), 0u);
        EXPECT_EQ(store->ensureMaskEntryPaintTex(set, 1, 1), 0u);
        EXPECT_EQ(store->ensureBakeTex(set, BakedMap::AO), 0u);
        EXPECT_EQ(store->acquireFolderBuf(set), 0u);
        // Starts as true so that the check below proves the refused call wrote false, and did not
        // merely leave the flag alone.
        bool created = true;
        EXPECT_EQ(store->ensurePreLitTex(set, 1, &created), 0u);
        EXPECT_FALSE(created);
        // These return nothing, so the refusal is observed through the lookups that follow.
        store->ensurePingTextures(set);
        store->ensureSelectionTex(set);
        store->ensureReplaySnapshotFormat(set, GL_RGBA8);
        EXPECT_EQ(store->pingTex(set, 0), 0u);
        EXPECT_EQ(store->selectionTex(set), 0u);
        EXPECT_EQ(store->replaySnapshotTex(set), 0u);
    }
    EXPECT_EQ(store->canvasResolution(9), 0);
    // A missing bake resolution and one of zero both fall back to the canvas size; a positive one
    // takes over, as 16 does at the end.
    EXPECT_EQ(store->bakeResolution(0), kCanvas); // no bake resolution recorded
    probe().bakeResolutions()[0] = 0;
    EXPECT_EQ(store->bakeResolution(0), kCanvas);
    probe().bakeResolutions()[0] = 16;
    EXPECT_EQ(store->bakeResolution(0), 16);
}

// The flag is written on both outcomes, so one variable can serve several calls. A caller that
// ignores a true value would show undefined pixels, because effect textures have no promised
// initial content.
TEST_F(LayerTexturesGlTest, CreatedFlagSaysWhenAFreshTextureNeedsFilling)
{
    bool created = false;
    const GLuint t = store->ensureEffectTex(0, 3, 1, &created);
    EXPECT_TRUE(created);
    EXPECT_EQ(store->ensureEffectTex(0, 3, 1, &created), t);
    EXPECT_FALSE(created);
    // The entry id is part of the key: same set and layer, another entry, another texture.
    EXPECT_NE(store->ensureEffectTex(0, 3, 2, &created), t);
    EXPECT_TRUE(created);
}

TEST_F(LayerTexturesGlTest, ClearsWriteValueAndCoverageIntoPaintPairs)
{
    const GLuint rough = store->ensurePaintTex(0, 1, 1); // L8 -> RG8
    // Only red and alpha of the colour matter for a pair: red 0.4 becomes the value and alpha 0.6
    // the coverage in green. The two 0.9 components differ from both, so a mix-up of components
    // would be noticed.
    store->clearPaintTextureToValue(rough, ChannelFormat::L8, {0.4f, 0.9f, 0.9f, 0.6f});
    EXPECT_TRUE(allTexelsAre(gl(), rough, {0.4f, 0.6f, 0, 1}));
    const GLuint normal = store->ensurePaintTex(0, 1, 3); // RGB16 -> RGBA16
    // With four components nothing is rearranged, and alpha remains the coverage.
    store->clearPaintTextureToValue(normal, ChannelFormat::RGB16, {0.5f, 0.25f, 1.0f, 0.75f});
    EXPECT_TRUE(allTexelsAre(gl(), normal, {0.5f, 0.25f, 1.0f, 0.75f}));

    const GLuint grey = store->allocateForFormat(3, ChannelFormat::L8);
    // Plain storage has no coverage, so alpha is dropped along with green and blue and only 0.2
    // survives.
    store->clearTextureToValue(grey, ChannelFormat::L8, {0.2f, 0.9f, 0.9f, 0.9f});
    EXPECT_TRUE(allTexelsAre(gl(), grey, {0.2f, 0, 0, 1}));
    const GLuint colour = store->allocateRgba8(3);
    store->clearTextureToColor(colour, 3, {0.1f, 0.2f, 0.3f, 0.4f});
    EXPECT_TRUE(allTexelsAre(gl(), colour, {0.1f, 0.2f, 0.3f, 0.4f}));
    // A mipped texture (a new composite) is cleared on every level: its other levels would otherwise
    // show what the driver left there (llvmpipe zero-fills, so they are filled with 0.7 here first).
    const GLuint mipped = store->allocateMippedRgba8(8);
    // A value unlike either clear below, written to all four levels of the 8-texel texture, so any
    // level a clear skips is caught.
    const float stale[4] = {0.7f, 0.7f, 0.7f, 0.7f};
    for (int level = 0; level < 4; ++level)
        gl()->glClearTexImage(mipped, level, GL_RGBA, GL_FLOAT, stale);
    store->clearTextureToColor(mipped, 8, {0.1f, 0.2f, 0.3f, 0.4f});
    EXPECT_TRUE(allTexelsAre(gl(), mipped, {0.1f, 0.2f, 0.3f, 0.4f}));
    store->clearTextureToValue(mipped, ChannelFormat::RGBA8, {0, 0, 0, 0});
    EXPECT_TRUE(allTexelsAre(gl(), mipped, {0, 0, 0, 0}));
    // These three came from the plain allocate calls and belong to the test. The two paint
    // textures above belong to the store and must not be deleted here.
    gl()->glDeleteTextures(1, &grey);
    gl()->glDeleteTextures(1, &colour);
    gl()->glDeleteTextures(1, &mipped);

    // reseedMask rewrites the evaluated mask only; the painted base keeps its pixels.
    const GLuint mask = store->allocateForFormat(kCanvas, ChannelFormat::R8);
    // The painted base has the same set and layer key as the mask but lives in its own map, so a
    // reseed that touched both would show in the 0.6 written next.
    const GLuint base = store->allocateForFormat(kCanvas, ChannelFormat::R8);
    store->clearTextureToValue(base, ChannelFormat::R8, {0.6f, 0, 0, 0});
    probe().maskTextures()[{0, 4}] = mask;
    probe().maskBasePaintTextures()[{0, 4}] = base;
    // False fills the mask with 1, which reveals the layer, and true fills it with 0, which hides
    // it.
    store->reseedMask(0, 4, false);
    EXPECT_TRUE(allTexelsAre(gl(), mask, {1, 0, 0, 1}));
    store->reseedMask(0, 4, true);
    EXPECT_TRUE(allTexelsAre(gl(), mask, {0, 0, 0, 1}));
    EXPECT_TRUE(allTexelsAre(gl(), base, {0.6f, 0, 0, 1}));
    store->reseedMask(0, 5, true); // no mask: nothing to do
}

TEST_F(LayerTexturesGlTest, FolderBuffersAreReusedLastReleasedFirst)
{
    const GLuint a = store->acquireFolderBuf(0);
    const GLuint b = store->acquireFolderBuf(0);
    ASSERT_NE(a, b);
    store->releaseFolderBuf(0, a);
    store->releaseFolderBuf(0, b);
    // Zero is what a failed acquire returns. If it were put on the free list, the next acquire
    // would hand it out as if it were a texture.
    store->releaseFolderBuf(0, 0);
    // The free list is a stack: after the releases it holds a, b, so b comes back first, then a,
    // and the third request finds it empty and creates c.
    EXPECT_EQ(store->acquireFolderBuf(0), b);
    EXPECT_EQ(store->acquireFolderBuf(0), a);
    const GLuint c = store->acquireFolderBuf(0);
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
    // Holds each buffer once, in order of creation, whether in use or not; reuse adds nothing to
    // it. The free list is separate and contains only what has been released.
    EXPECT_EQ(probe().folderBuffers()[0], (std::vector<GLuint>{a, b, c}));
    EXPECT_TRUE(probe().freeFolderBuffers()[0].empty());
}

TEST_F(LayerTexturesGlTest, SnapshotKeepsItsNameForTheSameFormatAndIsReplacedForAnother)
{
    store->ensureReplaySnapshotFormat(0, GL_RGBA8);
    const GLuint first = store->replaySnapshotTex(0);
    ASSERT_NE(first, 0u);
    store->ensureReplaySnapshotFormat(0, GL_RGBA8);
    EXPECT_EQ(store->replaySnapshotTex(0), first);
    // The format is part of what the snapshot must match, so a change of format cannot reuse the
    // immutable storage and needs a new texture.
    store->ensureReplaySnapshotFormat(0, GL_RG16F);
    const GLuint second = store->replaySnapshotTex(0);
    ASSERT_NE(second, 0u);
    EXPECT_EQ(GLenum(describe(gl(), second).internalFormat), GLenum(GL_RG16F));
    // GL may hand out a deleted name again, so this check and the glIsTexture check below hold
    // together only if the replacement gets a name of its own.
    EXPECT_NE(second, first);
    EXPECT_FALSE(gl()->glIsTexture(first));
}

TEST_F(LayerTexturesGlTest, MaskFilterCacheKeyIsKeptForAnExistingTextureAndForgottenForANewOne)
{
    // The key is recorded with no texture in place, which the store accepts. It acts as a
    // fingerprint of the inputs: validity requires an exact match, while maskFilterCacheHasResult
    // asks only whether any key is recorded.
    store->markMaskFilterCacheValid(0, 1, 2, 42);
    EXPECT_TRUE(store->maskFilterCacheValid(0, 1, 2, 42));
    EXPECT_FALSE(store->maskFilterCacheValid(0, 1, 2, 43));
    EXPECT_TRUE(store->maskFilterCacheHasResult(0, 1, 2));
    // No texture yet: making one forgets the key recorded before.
    const GLuint tex = store->ensureMaskFilterCacheTex(0, 1, 2);
    ASSERT_NE(tex, 0u);
    // A new texture holds no filter result, so keeping key 42 would let a caller skip the filter
    // and use blank pixels.
    EXPECT_FALSE(store->maskFilterCacheHasResult(0, 1, 2));
    store->markMaskFilterCacheValid(0, 1, 2, 7);
    // Asking again for an existing texture must not reset the key, or each frame would run the
    // filter anew.
    EXPECT_EQ(store->ensureMaskFilterCacheTex(0, 1, 2), tex);
    EXPECT_TRUE(store->maskFilterCacheValid(0, 1, 2, 7));
    EXPECT_FALSE(store->maskFilterCacheHasResult(0, 1, 3));
}

TEST_F(LayerTexturesGlTest, OrphanedKindsAndDroppingPaintTexturesOfOneKind)
{
    // Set 1 is a copy of set 0's description, so a drop that ignored the set would also remove its
    // Roughness texture.
    probe().canvasResolutions()[1] = kCanvas;
    probe().channelKinds()[1] = probe().channelKinds()[0];
    probe().channelFormats()[1] = probe().channelFormats()[0];
    const GLuint rough0 = store->ensurePaintTex(0, 1, 1);
    const GLuint rough0b = store->ensurePaintTex(0, 2, 1);
    const GLuint base0 = store->ensurePaintTex(0, 1, 0);
    const GLuint rough1 = store->ensurePaintTex(1, 1, 1);
    // Removes the kind from every layer of the set, here layers 1 and 2, and frees the GL textures
    // along with the map entries.
    store->dropPaintTexturesForKind(0, ChannelKind::Roughness);
    EXPECT_EQ(store->paintTex(0, 1, 1), 0u);
    EXPECT_EQ(store->paintTex(0, 2, 1), 0u);
    EXPECT_FALSE(gl()->glIsTexture(rough0));
    EXPECT_FALSE(gl()->glIsTexture(rough0b));
    EXPECT_EQ(store->paintTex(0, 1, 0), base0);
    EXPECT_EQ(store->paintTex(1, 1, 1), rough1);

    store->markPaintKindOrphaned(0, ChannelKind::Height);
    store->markPaintKindOrphaned(0, ChannelKind::Normal);
    store->clearPaintKindOrphan(0, ChannelKind::Height);
    EXPECT_EQ(probe().orphanedPaintKinds()[0], std::set<ChannelKind>{ChannelKind::Normal});
    // Removing the last kind erases the set's entry and does not leave an empty set of kinds
    // behind.
    store->clearPaintKindOrphan(0, ChannelKind::Normal);
    EXPECT_EQ(probe().orphanedPaintKinds().count(0), 0u);
    store->clearPaintKindOrphan(4, ChannelKind::Normal); // nothing recorded: nothing to do
}

TEST_F(LayerTexturesGlTest, ShutdownDeletesEveryTextureAndKeepsChannelRecordsAndOrphans)
{
    // The names are collected up front because after shutdown the lookups return 0, and only the
    // saved names can show whether the GL objects are gone.
    std::vector<GLuint> made = {store->ensurePaintTex(0, 1, 0), store->ensureMaskEntryPaintTex(0, 1, 1),
                                store->ensureBakeTex(0, BakedMap::AO), store->ensurePreLitTex(0, 1),
                                store->ensureMaskFilterCacheTex(0, 1, 1), store->acquireFolderBuf(0)};
    store->ensurePingTextures(0);
    store->ensureSelectionTex(0);
    store->ensureSmoothBlurScratch(0);
    store->ensureReplayScratch(0);
    store->ensureReplaySnapshotFormat(0, GL_RGBA8);
    made.push_back(store->selectionTex(0));
    made.push_back(store->pingTex(0, 1));
    // A released buffer is known to both the full list and the free list, while the one acquired
    // above is still out. Shutdown must delete both kinds.
    const GLuint released = store->acquireFolderBuf(0);
    store->releaseFolderBuf(0, released);
    made.push_back(released);
    // State without a texture of its own, which would be stale in a restarted store if it outlived
    // the pixels it describes.
    store->setHasSelection(0, true);
    store->markSelectionChanged(0);
    store->markMaskFilterCacheValid(0, 1, 1, 5);
    store->markPaintKindOrphaned(0, ChannelKind::Metallic);

    // TearDown calls shutdown again after this, so a second call on an emptied store has to be
    // harmless.
    store->shutdown();
    EXPECT_FALSE(store->isInitialized());
    for (GLuint t : made)
        EXPECT_FALSE(gl()->glIsTexture(t)) << t;
    EXPECT_EQ(store->paintTex(0, 1, 0), 0u);
    EXPECT_EQ(store->maskEntryPaintTex(0, 1, 1), 0u);
    EXPECT_EQ(store->bakeTex(0, BakedMap::AO), 0u);
    EXPECT_EQ(store->pingTex(0, 1), 0u);
    EXPECT_EQ(store->selectionTex(0), 0u);
    EXPECT_EQ(store->replaySnapshotTex(0), 0u);
    EXPECT_EQ(store->replayMaskAccumTex(0), 0u);
    EXPECT_EQ(store->replaySmoothBlurTex(0), 0u);
    EXPECT_EQ(store->smoothBlurScratchTex(0), 0u);
    EXPECT_EQ(store->maskFilterCacheTex(0, 1, 1), 0u);
    EXPECT_FALSE(store->hasSelection(0));
    EXPECT_FALSE(store->maskFilterCacheHasResult(0, 1, 1));
    EXPECT_TRUE(probe().folderBuffers().empty());
    EXPECT_TRUE(probe().freeFolderBuffers().empty());
    EXPECT_TRUE(probe().selectionGeneration().empty());
    // Resolutions are forgotten, so nothing can be allocated for the set until they are recorded
    // again.
    EXPECT_EQ(store->canvasResolution(0), 0);
    // The four kinds from SetUp and the orphan mark describe the document and not GPU objects, so
    // they remain after the textures are gone.
    EXPECT_EQ(probe().channelKinds()[0].size(), 4u);
    EXPECT_EQ(probe().orphanedPaintKinds()[0], std::set<ChannelKind>{ChannelKind::Metallic});
}

} // namespace
} // namespace tsln::render
