// Mask evaluation against a CPU evaluation of small stacks: seeding, generators with and without
// their mesh maps, filters on both blur paths, skipped kinds, the frame's gates and the surface
// filter cache's key rules; slices of a surface gather, and what a stroke finishes, against one go.
#include "render/MaskEvaluationCoordinator.h"

#include "model/Project.h"
#include "render/FrameState.h"
#include "render/GBufferBuilder.h"
#include "render/ImageLibrary.h"
#include "render/LayerTextures.h"
#include "render/MaskEvaluationRules.h"
#include "render/MaskRenderer.h"
#include "render/SmoothGatherRenderer.h"

#include "MaskOracle.h"
#include "SampledPassTestFixture.h"
#include "support/LayerTexturesProbe.h"
#include "support/MeshFixtures.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>

namespace tsln::render {
namespace {

using test::oracle::blendMask;
using test::oracle::histogramScan;

float q8(float v)
{
    return std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f) / 255.0f;
}

MaskEntry generator(GeneratorType type, MaskEntryParams params, MaskBlend blend = MaskBlend::Normal,
                    float opacity = 1.0f)
{
    MaskEntry e = makeMaskGeneratorEntry(type);
    e.params = std::move(params);
    e.blend = blend;
    e.opacity = opacity;
    return e;
}

MaskEntry filter(FilterType type, MaskEntryParams params, float opacity = 1.0f)
{
    MaskEntry e = makeMaskFilterEntry(type);
    e.params = std::move(params);
    e.opacity = opacity;
    return e;
}

class MaskEvaluationTest : public test::SampledPassTest
{
public: // the key-rule table edits the fixture through lambdas
    void SetUp() override
    {
        SampledPassTest::SetUp();
        if (HasFatalFailure())
            return;
        m_textures.initialize();
        m_renderer.initialize();
        m_renderer.linearClampSampler = m_sampler;
        ASSERT_TRUE(m_renderer.ready());
        m_builder.initialize();
        m_gather.initialize();
        m_images.gl = gl();
        m_coordinator.filterCacheDisabled = false;
    }
    void TearDown() override
    {
        m_images.invalidateAll();
        m_gather.shutdown();
        m_builder.shutdown();
        m_renderer.shutdown();
        m_textures.shutdown();
        SampledPassTest::TearDown();
    }

    // One set with a masked paint layer over the mesh; the mask has no painted base.
    void prepare(std::shared_ptr<const Mesh> mesh, int res, bool initialBlack, std::vector<MaskEntry> entries)
    {
        m_res = res;
        m_project.textureSets = {TextureSet::makeWithChannels("S", res, {ChannelKind::BaseColor})};
        Layer& layer = m_project.textureSets[0].layerStack.layers.back();
        m_layerId = layer.id;
        layer.mask = LayerMask{};
        layer.mask->initialBlack = initialBlack;
        setEntries(std::move(entries));
        m_textures.syncToProject(&m_project);
        dropMaskBase();
        m_mesh = std::move(mesh);
        m_coordinator.setMesh(m_mesh);
        m_view = m_builder.gbufferFor(0, m_mesh, res);
        ASSERT_TRUE(m_view.valid);
        m_cover = test::readTight(gl(), m_view.uvMaskTex, res, res, GL_RED, GL_UNSIGNED_BYTE, 1);
    }
    void setEntries(std::vector<MaskEntry> entries)
    {
        LayerMask& mask = *layer().mask;
        mask.stack.clear();
        mask.nextEntryId = 1;
        for (MaskEntry& e : entries) {
            e.id = mask.nextEntryId++;
            mask.stack.push_back(std::move(e));
        }
    }
    Layer& layer() { return *m_project.textureSets[0].layerStack.findLayer(m_layerId); }
    void dropMaskBase()
    {
        test::LayerTexturesProbe probe(m_textures);
        auto it = probe.maskBasePaintTextures().find({0, m_layerId});
        if (it != probe.maskBasePaintTextures().end()) {
            gl()->glDeleteTextures(1, &it->second);
            probe.maskBasePaintTextures().erase(it);
        }
    }
    // Random stored values of a mesh map, marked Baked; `values` receives what the texture holds.
    void bakePosition(std::vector<float>& values)
    {
        const GLuint tex = m_textures.ensureBakeTex(0, BakedMap::Position);
        test::TestRng rng(3);
        std::vector<float> raw(size_t(m_res) * m_res * 4);
        for (float& v : raw)
            v = float(rng.below(1000)) / 999.0f;
        test::writeTight(gl(), tex, m_res, m_res, GL_RGBA, GL_FLOAT, raw.data());
        values = test::readFloats(gl(), tex, m_res, 4);
        m_project.textureSets[0].status[size_t(BakedMap::Position)] = BakedMapStatus::Baked;
    }
    void bakeMaterialId(const std::vector<uint8_t>& rgba)
    {
        const GLuint tex = m_textures.ensureBakeTex(0, BakedMap::MaterialID);
        test::writeTight(gl(), tex, m_res, m_res, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        m_project.textureSets[0].status[size_t(BakedMap::MaterialID)] = BakedMapStatus::Baked;
    }
    void evaluate()
    {
        m_coordinator.run(MeshRenderer::FrameInputs{}, m_frame, &m_project);
    }
    std::vector<uint8_t> mask() { return readR8(m_textures.maskTex(0, m_layerId), m_res); }
    bool covered(size_t t) const { return m_cover[t] >= 128; }
    GLuint cacheOf(size_t entryIndex)
    {
        return m_textures.maskFilterCacheTex(0, m_layerId, layer().mask->stack[entryIndex].id);
    }

    // The generator, fill and per-texel filter part of the stack on the CPU, rounded to the stored
    // 8 bits after every entry as the ping-pong textures do.
    std::vector<float> cpuEvaluate(const std::vector<float>& position, const std::vector<uint8_t>& materialId)
    {
        const LayerMask& m = *layer().mask;
        std::vector<float> v(size_t(m_res) * m_res, m.initialBlack ? 0.0f : 1.0f);
        for (const MaskEntry& e : m.stack) {
            if (!e.visible)
                continue;
            for (size_t t = 0; t < v.size(); ++t) {
                float gen = -1.0f;
                if (e.kind == MaskEntryKind::Fill || (e.kind == MaskEntryKind::Generator && e.generatorType == GeneratorType::Fill)) {
                    const auto* f = std::get_if<GenFillParams>(&e.params);
                    gen = f ? f->value : (m.initialBlack ? 1.0f : 0.0f);
                } else if (e.kind == MaskEntryKind::Generator && e.generatorType == GeneratorType::Position
                           && !position.empty()) {
                    const auto& p = std::get<GenPositionParams>(e.params);
                    gen = histogramScan(position[t * 4 + size_t(maskeval::positionAxisIndex(p.axis))],
                                        1.0f - p.position, p.contrast);
                    if (p.invert)
                        gen = 1.0f - gen;
                } else if (e.kind == MaskEntryKind::Generator && e.generatorType == GeneratorType::ColorSelection
                           && !materialId.empty()) {
                    const auto& p = std::get<GenColorSelectionParams>(e.params);
                    gen = 0.0f;
                    for (size_t i = 0; i < std::min<size_t>(p.picked.size(), 4); ++i) {
                        float d2 = 0.0f;
                        for (size_t k = 0; k < 3; ++k) {
                            const float d = materialId[t * 4 + k] / 255.0f - p.picked[i][k];
                            d2 += d * d;
                        }
                        if (std::sqrt(d2) <= p.tolerance)
                            gen = 1.0f;
                    }
                } else if (e.kind == MaskEntryKind::Filter && e.filterType == FilterType::Levels) {
                    const auto& p = std::get<FilterLevelsParams>(e.params);
                    float x = (v[t] - p.inLow) / std::max(p.inHigh - p.inLow, 1e-6f);
                    if (p.clampIntermediate)
                        x = std::clamp(x, 0.0f, 1.0f);
                    x = std::pow(std::max(x, 0.0f), maskeval::levelsGamma(p.inMid));
                    const float out = p.outLow + (p.outHigh - p.outLow) * x;
                    v[t] = q8(v[t] + (out - v[t]) * e.opacity);
                    continue;
                } else if (e.kind == MaskEntryKind::Filter && e.filterType == FilterType::HSL) {
                    const auto& p = std::get<FilterHSLParams>(e.params);
                    const float c = 2.0f * (p.contrast - 0.5f);
                    const float out = std::clamp((1.0f + c) * v[t] + 2.0f * (p.lightness - 0.5f) - 0.5f * c, 0.0f, 1.0f);
                    v[t] = q8(v[t] + (out - v[t]) * e.opacity);
                    continue;
                }
                if (gen >= 0.0f && covered(t))
                    v[t] = q8(blendMask(v[t], gen, int(e.blend), e.opacity, false));
            }
        }
        return v;
    }
    // The gather fixture: the cube at kGatherRes with a Fill (0.2 at half opacity) and a surface Blur
    // of about 7 local texels over a random painted base; with `below`, a masked layer (a Fill of
    // its own) under it, whose id it receives.
    static constexpr int kGatherRes = 64;
    void prepareGather(int seed, uint32_t* below = nullptr)
    {
        prepare(test::makeTwoMaterialCube(), kGatherRes, false,
                {generator(GeneratorType::Fill, GenFillParams{0.2f}, MaskBlend::Normal, 0.5f),
                 filter(FilterType::Blur, FilterBlurParams{75.0f, 2}, 0.9f)});
        ASSERT_FALSE(HasFatalFailure());
        if (below) {
            LayerStack& stack = m_project.textureSets[0].layerStack;
            *below = stack.addPaintLayer("below", 1);
            stack.addMask(*below, true);
            stack.addMaskGenerator(*below, GeneratorType::Fill);
            stack.reorderLayer(*below, -1);
            ASSERT_EQ(stack.layers.back().id, m_layerId);
            ASSERT_EQ(stack.layers[stack.layers.size() - 2].id, *below);
        }
        m_textures.syncToProject(&m_project);
        test::TestRng rng(seed);
        const std::vector<uint8_t> base = randomBytes(rng, kGatherRes * kGatherRes);
        test::writeTight(gl(), m_textures.maskBasePaintTex(0, m_layerId), kGatherRes, kGatherRes, GL_RED,
                         GL_UNSIGNED_BYTE, base.data());
    }
    // Calls of the coordinator, counted in m_calls: a request, and up to `count` calls of open work.
    void request()
    {
        evaluate();
        ++m_calls;
    }
    void step(int count)
    {
        for (int i = 0; i < count && m_coordinator.hasOpenWork(); ++i) {
            m_coordinator.runOpenWork(m_frame, &m_project);
            ++m_calls;
        }
    }

    void expectMask(const std::vector<float>& want, const char* what)
    {
        const std::vector<uint8_t> got = mask();
        for (size_t t = 0; t < got.size(); ++t)
            ASSERT_NEAR(got[t] / 255.0f, want[t], 1.01f / 255.0f) << what << ": texel " << t;
    }

    Project m_project;
    LayerTextures m_textures{gl()};
    MaskRenderer m_renderer{gl()};
    GBufferBuilder m_builder{gl()};
    SmoothGatherRenderer m_gather{gl()};
    ImageLibrary m_images;
    MaskEvaluationCoordinator m_coordinator{gl(), &m_renderer, &m_textures, &m_builder, &m_gather, &m_images};
    FrameState m_frame;
    std::shared_ptr<const Mesh> m_mesh;
    GBufferBuilder::View m_view;
    std::vector<uint8_t> m_cover;
    uint32_t m_layerId = 0;
    int m_res = 0;
    int m_calls = 0;
};

TEST_F(MaskEvaluationTest, StacksMatchTheCpuEvaluation)
{
    GenPositionParams posZ;
    posZ.axis = {0.1f, -0.3f, 0.9f}; // Z dominates
    posZ.position = 0.4f;
    posZ.contrast = 0.2f;
    GenPositionParams posX = posZ;
    posX.axis = {-0.8f, 0.5f, 0.5f};
    posX.invert = true;
    FilterLevelsParams levels;
    levels.inLow = 0.1f;
    levels.inMid = 0.3f;
    levels.outHigh = 0.8f;
    FilterHSLParams hsl;
    hsl.lightness = 0.6f;
    hsl.contrast = 0.7f;
    MaskEntry hidden = generator(GeneratorType::Fill, GenFillParams{0.9f});
    hidden.visible = false;
    MaskEntry sandbox = generator(GeneratorType::Sandbox, GenSandboxParams{"/nonexistent/never-allowed.comp"});
    MaskEntry noParams = generator(GeneratorType::Fill, std::monostate{});
    MaskEntry anchor;
    anchor.kind = MaskEntryKind::AnchorPoint;
    MaskEntry content = makeContentFillEntry({{1, 0, 0, 1}});
    GenCurvatureWearParams wear;

    struct Case
    {
        const char* name;
        bool initialBlack;
        bool withPosition;
        std::vector<MaskEntry> entries;
    };
    const std::vector<Case> cases = {
        {"empty, initial black", true, false, {}},
        {"empty, initial white", false, false, {}},
        {"fill without parameters over black", true, false, {noParams}},
        {"fill without parameters over white", false, false, {noParams}},
        {"missing mesh map passes through", false, false,
         {generator(GeneratorType::Fill, GenFillParams{0.4f}), generator(GeneratorType::CurvatureWear, wear),
          generator(GeneratorType::Position, posZ)}},
        {"kuwahara, anchor and content fill do nothing", true, false,
         {generator(GeneratorType::Fill, GenFillParams{0.6f}), filter(FilterType::Kuwahara, FilterKuwaharaParams{}),
          anchor, content}},
        {"hidden and unallowed sandbox are skipped", false, false,
         {generator(GeneratorType::Fill, GenFillParams{0.25f}), hidden, sandbox}},
        {"position axes, blends, levels and hsl", true, true,
         {generator(GeneratorType::Position, posZ),
          generator(GeneratorType::Position, posX, MaskBlend::Multiply, 0.7f),
          generator(GeneratorType::Fill, GenFillParams{0.5f}, MaskBlend::Screen, 0.5f),
          filter(FilterType::Levels, levels, 0.8f), filter(FilterType::HSL, hsl)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(test::makeQuad(), 16, c.initialBlack, c.entries);
        ASSERT_FALSE(HasFatalFailure());
        std::vector<float> position;
        if (c.withPosition)
            bakePosition(position);
        evaluate();
        expectMask(cpuEvaluate(position, {}), c.name);
    }
}

TEST_F(MaskEvaluationTest, PaintedBaseSeedsTheStackAndPaintedEntriesCompose)
{
    prepare(test::makeQuad(), 16, false, {makeMaskPaintEntry()});
    ASSERT_FALSE(HasFatalFailure());
    m_textures.syncToProject(&m_project); // brings the painted base back
    test::TestRng rng(9);
    const std::vector<uint8_t> base = randomBytes(rng, 16 * 16);
    const std::vector<uint8_t> paint = randomBytes(rng, 16 * 16);
    test::writeTight(gl(), m_textures.maskBasePaintTex(0, m_layerId), 16, 16, GL_RED, GL_UNSIGNED_BYTE, base.data());
    const GLuint entryTex = m_textures.ensureMaskEntryPaintTex(0, m_layerId, layer().mask->stack[0].id);
    test::writeTight(gl(), entryTex, 16, 16, GL_RED, GL_UNSIGNED_BYTE, paint.data());
    evaluate();
    std::vector<float> want(base.size());
    for (size_t t = 0; t < want.size(); ++t)
        want[t] = q8(blendMask(base[t] / 255.0f, paint[t] / 255.0f, int(MaskBlend::LinearLight), 1.0f, true));
    expectMask(want, "linear light paint over the base");
}

// An allowed sandbox file runs with its eight values once the curvature map it reads is baked.
TEST_F(MaskEvaluationTest, AllowedSandboxRunsOnlyWithItsCurvatureMap)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("fifth.comp");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"(#version 450 core
layout(local_size_x = 8, local_size_y = 8) in;
layout(std140, binding = 0) uniform PC { ivec4 cfg; vec4 meta; vec4 params[4]; };
layout(binding = 0, r8) uniform image2D outputTex;
void main()
{
    ivec2 c = ivec2(gl_GlobalInvocationID.xy);
    if (c.x >= cfg.x || c.y >= cfg.x)
        return;
    float v = params[1].x; // P4
    imageStore(outputTex, c, vec4(v, v, v, 1.0));
}
)");
    file.close();
    GenSandboxParams params;
    params.shaderPath = path.toStdString();
    params.p[4] = 0.4f;
    m_renderer.allowSandboxPath(params.shaderPath);
    prepare(test::makeQuad(), 16, false, {generator(GeneratorType::Sandbox, params)});
    ASSERT_FALSE(HasFatalFailure());
    evaluate();
    EXPECT_EQ(mask(), std::vector<uint8_t>(256, 255)); // no curvature map: passed through

    m_textures.ensureBakeTex(0, BakedMap::Curvature);
    m_project.textureSets[0].status[size_t(BakedMap::Curvature)] = BakedMapStatus::Baked;
    evaluate();
    EXPECT_EQ(mask(), std::vector<uint8_t>(256, 102));
}

TEST_F(MaskEvaluationTest, ColorSelectionUsesTheFirstFourPicksAndSaysSo)
{
    GenColorSelectionParams sel;
    sel.tolerance = 0.05f;
    const std::array<std::array<float, 3>, 6> palette = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}}};
    sel.picked.assign(palette.begin(), palette.end());
    prepare(test::makeQuad(), 16, true, {generator(GeneratorType::ColorSelection, sel)});
    ASSERT_FALSE(HasFatalFailure());
    std::vector<uint8_t> ids(16 * 16 * 4, 255);
    for (size_t t = 0; t < 16 * 16; ++t)
        for (size_t k = 0; k < 3; ++k)
            ids[t * 4 + k] = uint8_t(palette[t % 6][k] * 255.0f);
    bakeMaterialId(ids);
    for (int round = 0; round < 2; ++round) {
        testing::internal::CaptureStderr();
        evaluate();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("[ColorSelection] 6 picked colours exceeds the ID-2d cap of 4; using the first 4 (an "
                           "SSBO is needed for more).\n"),
                  std::string::npos)
            << err;
    }
    expectMask(cpuEvaluate({}, ids), "colour selection");
    const std::vector<uint8_t> got = mask();
    EXPECT_EQ(got[4], 0);   // the fifth pick is not used
    EXPECT_EQ(got[3], 255); // the fourth is
}

// The UV-space Blur and Sharpen on the cube's atlas: each face blurs within its own island only.
TEST_F(MaskEvaluationTest, UvSpaceFiltersStayInsideEachIsland)
{
    constexpr int kRes = 32;
    struct Case
    {
        const char* name;
        MaskEntry entry;
        float radiusPx;
        int kernel;
    };
    // Radii past the surface gather's bound at this size take the UV path.
    const std::vector<Case> cases = {
        {"blur", filter(FilterType::Blur, FilterBlurParams{2000.0f, 2}, 0.75f), 2000.0f, 256},
        {"sharpen", filter(FilterType::Sharpen, FilterSharpenParams{1.2f, 800.0f, 0.02f}, 0.9f), 800.0f, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(maskeval::surfaceGatherRadius(c.radiusPx, kRes), maskeval::kMaxSurfaceGatherRadius);
        prepare(test::makeTwoMaterialCube(), kRes, false, {c.entry});
        ASSERT_FALSE(HasFatalFailure());
        test::TestRng rng(4);
        std::vector<uint8_t> base = randomBytes(rng, kRes * kRes);
        m_textures.syncToProject(&m_project);
        test::writeTight(gl(), m_textures.maskBasePaintTex(0, m_layerId), kRes, kRes, GL_RED, GL_UNSIGNED_BYTE,
                         base.data());
        evaluate();

        const std::vector<uint8_t> islandBytes =
            test::readTight(gl(), m_builder.ensureIslandPlane(0), kRes, kRes, GL_RED_INTEGER, GL_UNSIGNED_SHORT, 2);
        std::vector<uint16_t> island(size_t(kRes) * kRes);
        std::memcpy(island.data(), islandBytes.data(), islandBytes.size());
        const float sigma = c.radiusPx;
        // One axis of the blur, rounded to the 8 bits of the texture it lands in.
        auto pass = [&](const std::vector<float>& src, int dx, int dy) {
            std::vector<float> out(src.size());
            for (int y = 0; y < kRes; ++y) {
                for (int x = 0; x < kRes; ++x) {
                    const size_t t = size_t(y * kRes + x);
                    if (!covered(t)) {
                        out[t] = src[t];
                        continue;
                    }
                    double sum = 0, wsum = 0;
                    for (int i = -c.kernel; i <= c.kernel; ++i) {
                        const int qx = std::clamp(x + dx * i, 0, kRes - 1);
                        const int qy = std::clamp(y + dy * i, 0, kRes - 1);
                        const size_t q = size_t(qy * kRes + qx);
                        if (island[q] != island[t])
                            continue;
                        const double w = std::exp(-double(i * i) / (2.0 * sigma * sigma));
                        sum += w * src[q];
                        wsum += w;
                    }
                    out[t] = q8(float(sum / wsum));
                }
            }
            return out;
        };
        std::vector<float> cur(base.size());
        for (size_t t = 0; t < cur.size(); ++t)
            cur[t] = base[t] / 255.0f;
        const std::vector<float> blurred = pass(pass(cur, 1, 0), 0, 1);
        std::vector<float> want(cur.size());
        for (size_t t = 0; t < want.size(); ++t) {
            if (c.entry.filterType == FilterType::Blur) {
                want[t] = covered(t) ? q8(cur[t] + (blurred[t] - cur[t]) * c.entry.opacity) : cur[t];
            } else {
                const auto& p = std::get<FilterSharpenParams>(c.entry.params);
                float d = cur[t] - blurred[t];
                if (std::abs(d) < p.threshold)
                    d = 0.0f;
                const float sharp = std::clamp(cur[t] + d * p.amount, 0.0f, 1.0f);
                want[t] = q8(cur[t] + (sharp - cur[t]) * c.entry.opacity);
            }
        }
        // Wide kernels sum hundreds of 8-bit taps: allow two steps.
        const std::vector<uint8_t> got = mask();
        for (size_t t = 0; t < got.size(); ++t)
            ASSERT_NEAR(got[t] / 255.0f, want[t], 2.01f / 255.0f) << "texel " << t;
    }
}

// Surface Blur and Sharpen use the gather of the value below (kept in the entry's cache) as their
// blurred input.
TEST_F(MaskEvaluationTest, SurfaceFiltersApplyTheGatherBelowThem)
{
    constexpr int kRes = 32;
    constexpr float kRadiusPx = 150.0f; // about 7 local texels at this size
    ASSERT_LE(maskeval::surfaceGatherRadius(kRadiusPx, kRes), maskeval::kMaxSurfaceGatherRadius);
    struct Case
    {
        const char* name;
        MaskEntry entry;
        std::function<float(float orig, float gathered)> apply;
    };
    const FilterSharpenParams sharpen{1.5f, kRadiusPx, 0.05f};
    const std::vector<Case> cases = {
        {"blur", filter(FilterType::Blur, FilterBlurParams{kRadiusPx, 2}, 0.6f),
         [](float o, float g) { return o + (g - o) * 0.6f; }},
        {"sharpen", filter(FilterType::Sharpen, sharpen, 0.8f),
         [](float o, float g) {
             float d = o - g;
             if (std::abs(d) < 0.05f)
                 d = 0.0f;
             return o + (std::clamp(o + d * 1.5f, 0.0f, 1.0f) - o) * 0.8f;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(test::makeTwoMaterialCube(), kRes, false, {c.entry});
        ASSERT_FALSE(HasFatalFailure());
        m_textures.syncToProject(&m_project);
        test::TestRng rng(8);
        const std::vector<uint8_t> base = randomBytes(rng, kRes * kRes);
        test::writeTight(gl(), m_textures.maskBasePaintTex(0, m_layerId), kRes, kRes, GL_RED, GL_UNSIGNED_BYTE,
                         base.data());
        evaluate();

        const GLuint src = r8(kRes, base);
        const GLuint gathered = r8(kRes, std::vector<uint8_t>(kRes * kRes, 0));
        const GBufferBuilder::SmoothAux aux = m_builder.ensureSmoothAux(0);
        m_gather.dispatchMask(src, gathered, m_view.worldPosTex, m_view.worldNormalTex, m_view.uvMaskTex,
                              aux.localWidthTex, *aux.grid, maskeval::surfaceGatherRadius(kRadiusPx, kRes),
                              SmoothGatherRenderer::kSigmaRatio, kRes, 0, 0, 0, 0, 1);
        const std::vector<uint8_t> g = readR8(gathered, kRes);
        EXPECT_EQ(readR8(cacheOf(0), kRes), g);
        EXPECT_NE(g, base);
        std::vector<float> want(base.size());
        for (size_t t = 0; t < want.size(); ++t)
            want[t] = q8(c.apply(base[t] / 255.0f, g[t] / 255.0f));
        expectMask(want, c.name);
    }
}

// Whether a surface filter recomputes: a marker written into its cache survives a reuse and is
// overwritten by a recompute.
TEST_F(MaskEvaluationTest, SurfaceFilterCacheFollowsItsKey)
{
    struct Case
    {
        const char* name;
        std::function<void(MaskEvaluationTest&)> change;
        bool recomputes;
    };
    auto below = [](MaskEvaluationTest& t) -> MaskEntry& { return t.layer().mask->stack[0]; };
    auto own = [](MaskEvaluationTest& t) -> MaskEntry& { return t.layer().mask->stack[1]; };
    const std::vector<Case> cases = {
        {"nothing changed", [](MaskEvaluationTest&) {}, false},
        {"entry below: opacity", [&](MaskEvaluationTest& t) { below(t).opacity = 0.5f; }, true},
        {"entry below: visibility", [&](MaskEvaluationTest& t) { below(t).visible = false; }, true},
        {"entry below: parameter",
         [&](MaskEvaluationTest& t) { std::get<GenFillParams>(below(t).params).value = 0.9f; }, true},
        {"entry below: blend", [&](MaskEvaluationTest& t) { below(t).blend = MaskBlend::Multiply; }, true},
        {"own radius", [&](MaskEvaluationTest& t) { std::get<FilterBlurParams>(own(t).params).radiusPx = 3.0f; },
         true},
        {"own opacity", [&](MaskEvaluationTest& t) { own(t).opacity = 0.3f; }, false},
        {"own blend", [&](MaskEvaluationTest& t) { own(t).blend = MaskBlend::Screen; }, false},
        {"own quality", [&](MaskEvaluationTest& t) { std::get<FilterBlurParams>(own(t).params).quality = 4; }, false},
        {"mask change counter", [](MaskEvaluationTest& t) { ++t.m_frame.changeCounters[0]; }, true},
        {"initial black", [](MaskEvaluationTest& t) { t.layer().mask->initialBlack = true; }, true},
        {"drag keeps the result although the input changed",
         [&](MaskEvaluationTest& t) {
             t.m_frame.filterParamDragActive = true;
             below(t).opacity = 0.2f;
         },
         false},
        {"cache switched off, even while dragging",
         [](MaskEvaluationTest& t) {
             t.m_frame.filterParamDragActive = true;
             t.m_coordinator.filterCacheDisabled = true;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(test::makeQuad(), 16, false,
                {generator(GeneratorType::Fill, GenFillParams{0.4f}), filter(FilterType::Blur, FilterBlurParams{})});
        ASSERT_FALSE(HasFatalFailure());
        m_frame = FrameState{};
        m_coordinator.filterCacheDisabled = false;
        evaluate();
        const std::vector<uint8_t> marker(16 * 16, 7);
        test::writeTight(gl(), cacheOf(1), 16, 16, GL_RED, GL_UNSIGNED_BYTE, marker.data());
        c.change(*this);
        evaluate();
        EXPECT_EQ(readR8(cacheOf(1), 16) != marker, c.recomputes);
    }

    // An input below that cannot be hashed recomputes on every evaluation.
    MaskEntry selection = generator(GeneratorType::ColorSelection, GenColorSelectionParams{});
    prepare(test::makeQuad(), 16, false, {selection, filter(FilterType::Blur, FilterBlurParams{})});
    ASSERT_FALSE(HasFatalFailure());
    m_frame = FrameState{};
    evaluate();
    test::writeTight(gl(), cacheOf(1), 16, 16, GL_RED, GL_UNSIGNED_BYTE, std::vector<uint8_t>(256, 7).data());
    evaluate();
    EXPECT_NE(readR8(cacheOf(1), 16), std::vector<uint8_t>(256, 7));
}

// A surface gather in slices of a few blocks a call, against the evaluation of one go: the mask and
// the cache keep their last pixels until the gather is done and then hold exactly what one go
// makes. A request whose key holds goes on where the gather stopped (its layer first, though
// another masked layer lies below it), a change below starts it again, a reader finishes it, and a
// return to the cached key reuses the cache, which the half-done gather never touched.
TEST_F(MaskEvaluationTest, SurfaceGatherInSlicesEqualsOneGo)
{
    constexpr int kRes = kGatherRes;
    constexpr int kBlocks = 5;
    constexpr int kSlices = (kRes / 8 * kRes / 8 + kBlocks - 1) / kBlocks; // 13 calls of the gather
    uint32_t below = 0;
    prepareGather(21, &below); // the blur's layer over another masked layer
    ASSERT_FALSE(HasFatalFailure());
    auto setFill = [&](float v) { std::get<GenFillParams>(layer().mask->stack[0].params).value = v; };

    struct Result { std::vector<uint8_t> mask, cache; };
    auto read = [&] { return Result{mask(), readR8(cacheOf(1), kRes)}; };
    std::array<Result, 2> oneGo;
    for (int i = 0; i < 2; ++i) {
        setFill(i == 0 ? 0.2f : 0.9f);
        evaluate();
        ASSERT_FALSE(m_coordinator.hasOpenWork());
        oneGo[size_t(i)] = read();
    }
    ASSERT_NE(oneGo[0].mask, oneGo[1].mask);

    m_coordinator.setFixedSliceWork(1);
    m_coordinator.setFixedGatherBlocks(kBlocks);
    auto finish = [&] {
        step(200);
        EXPECT_FALSE(m_coordinator.hasOpenWork());
        EXPECT_FALSE(m_coordinator.gatherInProgress());
    };

    // Fill 0.2 anew (the cache holds 0.9): the layer below, then the gather a slice a call.
    setFill(0.2f);
    m_calls = 0;
    request();
    step(2);
    EXPECT_TRUE(m_coordinator.gatherInProgress());
    EXPECT_EQ(mask(), oneGo[1].mask) << "the mask keeps its last pixels";
    EXPECT_EQ(readR8(cacheOf(1), kRes), oneGo[1].cache) << "the cache keeps its last pixels";
    finish();
    EXPECT_EQ(m_calls, 1 + kSlices);
    EXPECT_EQ(read().mask, oneGo[0].mask);
    EXPECT_EQ(read().cache, oneGo[0].cache);

    // A gather interrupted after three slices by a request for the set, counting calls from the
    // first request. The cache holds 0.2 before the first row; each row leaves it as the next needs.
    struct Interruption { const char* what; float from, to; int calls; size_t result; };
    const Interruption interruptions[] = {
        {"the same key goes on: no slice is gathered twice", 0.9f, 0.9f, 2 + kSlices, 1},
        {"back to the cached key: the cache, which the gather never touched, is reused", 0.4f, 0.9f, 6, 1},
        {"a change below starts the gather again", 0.5f, 0.2f, 5 + kSlices, 0},
    };
    for (const Interruption& c : interruptions) {
        SCOPED_TRACE(c.what);
        setFill(c.from);
        m_calls = 0;
        request();
        // The progress counts the mask evaluated before and the two masks asked for again.
        const auto [belowWork, twoMasksWork] = m_coordinator.openProgress();
        step(3);
        ASSERT_TRUE(m_coordinator.gatherInProgress());
        setFill(c.to);
        request();
        EXPECT_EQ(m_coordinator.openProgress().second, belowWork + twoMasksWork);
        finish();
        EXPECT_EQ(m_calls, c.calls);
        EXPECT_EQ(read().mask, oneGo[c.result].mask);
        EXPECT_EQ(read().cache, oneGo[c.result].cache);
    }

    // A reader finishes a gather in progress at once.
    setFill(0.9f);
    request();
    step(4);
    ASSERT_TRUE(m_coordinator.gatherInProgress());
    m_coordinator.finishOpenWork(m_frame, &m_project);
    EXPECT_FALSE(m_coordinator.hasOpenWork());
    EXPECT_EQ(read().mask, oneGo[1].mask);
    EXPECT_EQ(read().cache, oneGo[1].cache);
}

// The progress of masks evaluated in slices moves with the blocks of a surface gather, not only
// with whole masks: every call raises it by about as much as the next (the same blocks a call),
// none takes it back, and it ends at its total.
TEST_F(MaskEvaluationTest, ProgressRisesWithTheBlocksOfASlicedGather)
{
    constexpr int kBlocks = 5;
    uint32_t below = 0;
    prepareGather(21, &below); // the blur's layer over another masked layer
    ASSERT_FALSE(HasFatalFailure());
    m_coordinator.setFixedSliceWork(1);
    m_coordinator.setFixedGatherBlocks(kBlocks);
    request(); // evaluates the layer below
    ASSERT_TRUE(m_coordinator.hasOpenWork());
    auto [done, total] = m_coordinator.openProgress();
    ASSERT_GT(total, done);
    std::vector<int64_t> rises;
    while (m_coordinator.hasOpenWork()) {
        ASSERT_LT(rises.size(), 100u) << "the work does not end";
        step(1);
        const auto [nowDone, nowTotal] = m_coordinator.openProgress();
        EXPECT_EQ(nowTotal, total) << "call " << rises.size();
        EXPECT_GT(nowDone, done) << "call " << rises.size() << " did not raise the progress";
        rises.push_back(nowDone - done);
        done = nowDone;
    }
    EXPECT_EQ(done, total);
    ASSERT_GE(rises.size(), 2u);
    const auto [least, most] = std::minmax_element(rises.begin(), rises.end());
    EXPECT_LE(*most, 2 * *least) << "the bar jumps rather than rises steadily";
}

// A stroke on another set whose mask must gather too puts that mask first: its gather takes the
// place of the one in progress, which starts again later. The progress holds meanwhile rather than
// going back, and ends at its total.
TEST_F(MaskEvaluationTest, ProgressHoldsWhenAnotherSetsGatherTakesThePlace)
{
    prepareGather(36);
    ASSERT_FALSE(HasFatalFailure());
    m_project.textureSets.push_back(TextureSet::makeWithChannels("T", kGatherRes, {ChannelKind::BaseColor}));
    Layer& other = m_project.textureSets[1].layerStack.layers.back();
    other.mask = LayerMask{};
    other.mask->stack = {generator(GeneratorType::Fill, GenFillParams{0.3f}),
                         filter(FilterType::Blur, FilterBlurParams{75.0f, 2})};
    other.mask->stack[0].id = 1;
    other.mask->stack[1].id = 2;
    other.mask->nextEntryId = 3;
    m_textures.syncToProject(&m_project);
    m_coordinator.setFixedSliceWork(1);
    m_coordinator.setFixedGatherBlocks(5);

    std::vector<int64_t> seen;
    auto note = [&] {
        const auto [done, total] = m_coordinator.openProgress();
        if (!seen.empty())
            EXPECT_GE(done, seen.back()) << "after report " << seen.size();
        seen.push_back(done);
        return total;
    };
    request();
    const int64_t total = note();
    for (int i = 0; i < 2; ++i) {
        step(1);
        note();
    }
    ASSERT_TRUE(m_coordinator.gatherInProgress());
    m_frame.strokeKeepsMasksLive = true;
    m_frame.stroke.keepsMasks = true;
    m_frame.dirtyTiles.markDirty(tiles::TileKey{0, 0});
    m_coordinator.finishForStroke(m_frame, &m_project, 1);
    m_frame.strokeKeepsMasksLive = false;
    m_frame.stroke.keepsMasks = false;
    m_frame.dirtyTiles.clear();
    note();
    for (int i = 0; i < 200 && m_coordinator.hasOpenWork(); ++i) {
        step(1);
        note();
    }
    EXPECT_FALSE(m_coordinator.hasOpenWork());
    EXPECT_EQ(seen.back(), total);
}

// What a stroke finishes before it composites its tiles: the open masks of its own set, with the
// surface filter results their caches hold, up to a gather that still has to run. Such a gather
// keeps its place and its mask its pixels, and goes on in the slices after the stroke; another
// set's open masks are left to the slices too. Every mask then ends as the evaluation of one go.
TEST_F(MaskEvaluationTest, AStrokeFinishesItsOwnSetsMasksUpToAGather)
{
    constexpr int kRes = kGatherRes;
    constexpr int kBlocks = 5;
    constexpr int kSlices = (kRes / 8 * kRes / 8 + kBlocks - 1) / kBlocks; // 13 calls of the gather
    uint32_t below = 0;
    prepareGather(34, &below);
    ASSERT_FALSE(HasFatalFailure());
    m_project.textureSets.push_back(TextureSet::makeWithChannels("T", kRes, {ChannelKind::BaseColor}));
    Layer& other = m_project.textureSets[1].layerStack.layers.back();
    const uint32_t otherId = other.id;
    other.mask = LayerMask{};
    other.mask->stack = {generator(GeneratorType::Fill, GenFillParams{0.3f})};
    other.mask->stack[0].id = 1;
    other.mask->nextEntryId = 2;
    m_textures.syncToProject(&m_project);

    struct State { float fill, blurOpacity, otherFill; };
    auto apply = [&](const State& s) {
        std::get<GenFillParams>(layer().mask->stack[0].params).value = s.fill;
        layer().mask->stack[1].opacity = s.blurOpacity;
        std::get<GenFillParams>(m_project.textureSets[1].layerStack.findLayer(otherId)->mask->stack[0].params).value =
            s.otherFill;
    };
    auto otherMask = [&] { return readR8(m_textures.maskTex(1, otherId), kRes); };
    struct Masks { std::vector<uint8_t> blurred, other; };
    auto read = [&] { return Masks{mask(), otherMask()}; };
    // 0: where the slices start; 1: the blur's own opacity changed (its cache holds); 2: a change below.
    const State states[] = {{0.2f, 0.9f, 0.3f}, {0.2f, 0.5f, 0.7f}, {0.6f, 0.5f, 0.7f}};
    std::array<Masks, 3> oneGo;
    for (int i : {2, 1, 0}) {
        apply(states[i]);
        evaluate();
        ASSERT_FALSE(m_coordinator.hasOpenWork());
        oneGo[size_t(i)] = read();
    }
    ASSERT_NE(oneGo[0].blurred, oneGo[1].blurred);
    ASSERT_NE(oneGo[1].blurred, oneGo[2].blurred);
    ASSERT_NE(oneGo[0].other, oneGo[1].other);

    m_coordinator.setFixedSliceWork(1);
    m_coordinator.setFixedGatherBlocks(kBlocks);
    // A content stroke on `set`, which paints a tile and finishes what it needs of the masks.
    auto stroke = [&](int set) {
        m_frame.strokeKeepsMasksLive = true;
        m_frame.stroke.keepsMasks = true;
        m_frame.dirtyTiles.markDirty(tiles::TileKey{0, 0});
        m_coordinator.finishForStroke(m_frame, &m_project, set);
        m_frame.strokeKeepsMasksLive = false;
        m_frame.stroke.keepsMasks = false;
        m_frame.dirtyTiles.clear();
    };

    // The layer below is evaluated by the request; the stroke applies the blur from its cache, and
    // leaves the other set to the slices.
    apply(states[1]);
    request();
    ASSERT_EQ(m_coordinator.openSets(), (std::set<int>{0, 1}));
    stroke(0);
    EXPECT_EQ(m_coordinator.openSets(), std::set<int>{1});
    EXPECT_EQ(mask(), oneGo[1].blurred) << "the cached blur applies under a stroke";
    EXPECT_EQ(otherMask(), oneGo[0].other) << "the other set's mask waits for its slice";
    step(200);
    EXPECT_FALSE(m_coordinator.hasOpenWork());
    EXPECT_EQ(read().other, oneGo[1].other);

    // A change below: the gather runs a slice, then strokes on both sets. The gather keeps its place
    // and its mask its pixels; the stroke on the other set finishes that set's mask alone.
    apply(states[2]);
    m_calls = 0;
    request();
    step(1);
    ASSERT_TRUE(m_coordinator.gatherInProgress());
    stroke(0);
    EXPECT_TRUE(m_coordinator.gatherInProgress());
    EXPECT_EQ(m_coordinator.openSets(), (std::set<int>{0, 1}));
    EXPECT_EQ(mask(), oneGo[1].blurred) << "the mask keeps its pixels while its gather is open";
    stroke(1);
    EXPECT_TRUE(m_coordinator.gatherInProgress());
    EXPECT_EQ(m_coordinator.openSets(), std::set<int>{0});
    EXPECT_EQ(otherMask(), oneGo[2].other);
    step(200);
    EXPECT_FALSE(m_coordinator.hasOpenWork());
    EXPECT_FALSE(m_coordinator.gatherInProgress());
    EXPECT_EQ(m_calls, 1 + kSlices) << "the strokes gathered no block, and none was gathered twice";
    EXPECT_EQ(read().blurred, oneGo[2].blurred);
    EXPECT_EQ(read().other, oneGo[2].other);
}

// On a large canvas the smoothing inputs are built on the G-buffer's worker: the first slice of the
// gather waits for them with the mask keeping its pixels, and the gather then gives what one go with
// inputs built in place gives, bit for bit.
TEST_F(MaskEvaluationTest, AGatherWaitsForSmoothingInputsBuiltOnAWorker)
{
    constexpr int kRes = kGatherRes;
    prepareGather(35);
    ASSERT_FALSE(HasFatalFailure());
    evaluate();
    const std::vector<uint8_t> oneGo = mask();
    const std::vector<uint8_t> oneGoCache = readR8(cacheOf(1), kRes);

    // A new entry for the set, whose inputs are not built yet.
    const std::vector<uint8_t> marker(size_t(kRes) * kRes, 7);
    test::writeTight(gl(), m_textures.maskTex(0, m_layerId), kRes, kRes, GL_RED, GL_UNSIGNED_BYTE, marker.data());
    m_builder.invalidate(0);
    m_builder.setBackgroundFrom(kRes);
    m_coordinator.setFixedSliceWork(1);
    m_coordinator.setFixedGatherBlocks(16);
    evaluate();
    ASSERT_TRUE(m_coordinator.gatherInProgress());
    EXPECT_TRUE(m_builder.smoothAuxBuilding(0)) << "the inputs were not left to the worker";
    EXPECT_EQ(mask(), marker) << "the mask keeps its pixels while the inputs are built";
    // Every call while the worker runs waits again; a bounded wait, not a timing condition.
    for (int i = 0; i < 100000 && m_coordinator.hasOpenWork(); ++i) {
        if (m_builder.smoothAuxBuilding(0)) {
            EXPECT_EQ(mask(), marker);
            QThread::msleep(1);
        }
        m_coordinator.runOpenWork(m_frame, &m_project);
    }
    EXPECT_FALSE(m_coordinator.hasOpenWork());
    EXPECT_EQ(mask(), oneGo);
    EXPECT_EQ(readR8(cacheOf(1), kRes), oneGoCache);
}

TEST_F(MaskEvaluationTest, FrameGatesLeaveMasksAlone)
{
    struct Case
    {
        const char* name;
        std::function<void(FrameState&)> set;
        bool evaluates;
    };
    const std::vector<Case> cases = {
        {"content stroke with dirty tiles",
         [](FrameState& f) {
             f.strokeKeepsMasksLive = true;
             f.stroke.keepsMasks = true;
             f.dirtyTiles.markDirty(tiles::TileKey{0, 0});
         },
         false},
        // A slow frame paints a content stroke's last dabs after its end was handed over.
        {"content stroke painting after its end was handed over",
         [](FrameState& f) {
             f.stroke.keepsMasks = true;
             f.dirtyTiles.markDirty(tiles::TileKey{0, 0});
         },
         false},
        {"mask stroke painting while a content stroke is handed over",
         [](FrameState& f) {
             f.strokeKeepsMasksLive = true;
             f.dirtyTiles.markDirty(tiles::TileKey{0, 0});
         },
         true},
        {"other set named", [](FrameState& f) { f.dirtySets = {3}; }, false},
        {"this set named", [](FrameState& f) { f.dirtySets = {0}; }, true},
        {"mask stroke with dirty tiles",
         [](FrameState& f) { f.dirtyTiles.markDirty(tiles::TileKey{0, 0}); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(test::makeQuad(), 16, true, {generator(GeneratorType::Fill, GenFillParams{0.5f})});
        ASSERT_FALSE(HasFatalFailure());
        m_frame = FrameState{};
        c.set(m_frame);
        const std::vector<uint8_t> marker(256, 7);
        test::writeTight(gl(), m_textures.maskTex(0, m_layerId), 16, 16, GL_RED, GL_UNSIGNED_BYTE, marker.data());
        evaluate();
        EXPECT_EQ(mask() != marker, c.evaluates);
    }
}

} // namespace
} // namespace tsln::render
