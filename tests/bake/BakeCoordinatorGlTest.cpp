// The bake coordinator end to end on a 32-texel cube: every map against its pass run directly (at
// factor 1) or against a CPU resolve of the pass at render size (at factor 2), gutters and mip
// levels, and the faults it must not repeat: a world normal nobody asked for overwritten, another
// set's surface baked, render sizes beyond the GPU, GL state left changed.
#include "BakeTestUtil.h"

#include "bake/BakeCoordinator.h"
#include "bake/GlBakeBackend.h"
#include "model/Project.h"
#include "render/DilationRenderer.h"
#include "render/FrameState.h"
#include "render/LayerTextures.h"
#include "support/LogCapture.h"
#include "support/MeshFixtures.h"

#include <QSemaphore>
#include <QThread>

#include <atomic>

namespace tsln::render {
namespace {

constexpr int kRes = 32;
constexpr uint32_t kAllMaps = 0x7F;

const char* const kMapNames[kBakedMapCount] = {"normal",   "world_normal", "ao",         "curvature",
                                               "position", "thickness",    "material_id"};

GLenum storeFormat(BakedMap map)
{
    switch (map) {
    case BakedMap::AO:
    case BakedMap::Curvature:
    case BakedMap::Thickness:
        return GL_R16;
    case BakedMap::MaterialID:
        return GL_RGBA8;
    default:
        return GL_RGBA16F;
    }
}

class BakeCoordinatorGlTest : public test::BakeGlTest
{
protected:
    void SetUp() override
    {
        test::BakeGlTest::SetUp();
        auto cube = test::makeTwoMaterialCube();
        for (Mesh::Vertex& v : cube->vertices) {
            v.color[0] = 0.5f + 0.25f * v.position[0];
            v.color[1] = 0.5f + 0.25f * v.position[1];
            v.color[2] = 0.5f - 0.25f * v.position[2];
        }
        mesh = cube;
        bake->setLowPolyMesh(mesh);
        textures.initialize();
        dilation.initialize();
        project.textureSets = {TextureSet::makeDefault("A", kRes), TextureSet::makeDefault("B", kRes)};
        textures.syncToProject(&project);
        ASSERT_TRUE(textures.holdsChannelTextures());
        ASSERT_TRUE(gbuffer->gbufferFor(0, mesh, kRes).valid);
        settings.aoRays = 16;
        settings.thicknessRays = 16;
        coordinator = std::make_unique<BakeCoordinator>(gl(), bake.get(), gbuffer.get(), &textures, &dilation,
                                                        &settings, [this](int set, int size) {
                                                            return !hook || hook(set, size);
                                                        });
        hook = [this](int set, int size) { return gbuffer->gbufferFor(set, mesh, size).valid; };
    }
    void TearDown() override
    {
        coordinator.reset();
        textures.shutdown();
        dilation.shutdown();
        test::BakeGlTest::TearDown();
    }

    GlBakeBackend& backend() { return static_cast<GlBakeBackend&>(coordinator->backend()); }

    // Calls run until the run ends; `afterCall` sees every call.
    void bakeAll(FrameState& state, const std::function<void()>& afterCall = {})
    {
        bool ended = false;
        for (int call = 0; call < 5000 && !ended; ++call) {
            ended = coordinator->run(state, &project);
            if (afterCall)
                afterCall();
        }
        ASSERT_TRUE(ended);
    }

    // The map's pass run directly into a fresh texture of `format` from set 0's G-buffer at `size`,
    // with the settings the coordinator was given.
    std::vector<float> direct(BakedMap map, int size, GLenum format)
    {
        const GBufferBuilder::View view = gbufferOf(mesh, size);
        const GLuint out = target(format, size, 0.0f);
        bool drew = false;
        const float diagonal = [&] {
            float d = 0.0f;
            for (int a = 0; a < 3; ++a)
                d += std::pow(gbuffer->meshBoundsMax()[a] - gbuffer->meshBoundsMin()[a], 2.0f);
            return std::sqrt(d);
        }();
        switch (map) {
        case BakedMap::Normal: {
            BakeRenderer::NormalInputs in;
            fillCommon(in, view, out);
            in.worldTangent = view.worldTangentTex;
            in.cageOffset = settings.cageOffset;
            drew = bake->dispatchNormal(in);
            break;
        }
        case BakedMap::WorldNormal: {
            BakeRenderer::WorldNormalInputs in;
            fillCommon(in, view, out);
            in.cageOffset = settings.cageOffset;
            drew = bake->dispatchWorldNormal(in);
            break;
        }
        case BakedMap::AO:
        case BakedMap::Thickness: {
            const bool ao = map == BakedMap::AO;
            BakeRenderer::AOThicknessInputs in;
            fillCommon(in, view, out);
            in.mode = ao ? 0 : 1;
            in.sampleCount = ao ? settings.aoRays : settings.thicknessRays;
            in.maxDistance = (ao ? settings.aoMaxDistance : settings.thicknessMaxDistance) * diagonal;
            in.cageOffset = settings.cageOffset;
            in.ignoreBackfaces = ao ? settings.aoIgnoreBackfaces : settings.thicknessIgnoreBackfaces;
            in.spreadDegrees = 180.0f;
            in.minOccluder = 0.001f;
            in.worldNormalBake = worldNormalForDirect ? worldNormalForDirect : textures.bakeTex(0, BakedMap::WorldNormal);
            drew = bake->dispatchAOThickness(in) &&
                   (ao || bake->dispatchThicknessNormalize(out, view.uvMaskTex, size));
            break;
        }
        case BakedMap::Curvature: {
            BakeRenderer::CurvatureInputs in;
            fillCommon(in, view, out);
            in.cageOffset = settings.cageOffset;
            drew = bake->dispatchCurvature(in);
            break;
        }
        case BakedMap::Position: {
            BakeRenderer::PositionInputs in;
            fillCommon(in, view, out);
            drew = bake->dispatchPosition(in);
            break;
        }
        case BakedMap::MaterialID: {
            BakeRenderer::ColorIdInputs in;
            in.target = out;
            in.colorPlane = gbuffer->ensureColorPlane(0);
            in.uvMask = view.uvMaskTex;
            in.renderSize = size;
            drew = bake->dispatchColorId(in);
            break;
        }
        }
        EXPECT_TRUE(drew) << kMapNames[int(map)];
        return readRgba(out, size);
    }

    // Level 0 of set 0's map as the store holds it, byte for byte.
    std::vector<uint8_t> storedBytes(BakedMap map)
    {
        const GLuint tex = textures.bakeTex(0, map);
        EXPECT_NE(tex, 0u) << kMapNames[int(map)];
        switch (storeFormat(map)) {
        case GL_R16:
            return test::readTight(gl(), tex, kRes, kRes, GL_RED, GL_UNSIGNED_SHORT, 2);
        case GL_RGBA8:
            return test::readTight(gl(), tex, kRes, kRes, GL_RGBA, GL_UNSIGNED_BYTE, 4);
        default:
            return test::readTight(gl(), tex, kRes, kRes, GL_RGBA, GL_HALF_FLOAT, 8);
        }
    }

    // Fills level 0 of set 0's map with a value no bake writes.
    void plant(BakedMap map)
    {
        const float planted[4] = {0.125f, 0.375f, 0.625f, 0.875f};
        gl()->glClearTexImage(textures.ensureBakeTex(0, map), 0, GL_RGBA, GL_FLOAT, planted);
    }

    std::vector<float> stored(BakedMap map, int level = 0, int baseSize = kRes)
    {
        const GLuint tex = textures.bakeTex(0, map);
        EXPECT_NE(tex, 0u) << kMapNames[int(map)];
        const int size = baseSize >> level;
        std::vector<float> out(size_t(size) * size * 4);
        gl()->glPixelStorei(GL_PACK_ALIGNMENT, 1);
        gl()->glGetTextureImage(tex, level, GL_RGBA, GL_FLOAT, GLsizei(out.size() * sizeof(float)), out.data());
        gl()->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        return out;
    }


    // Every map of `mask` in set 0 against the coverage-aware box resolve (renormalised for the normal
    // maps; the top-left sub-sample for the ID map) of its pass at factor x size, on the texels the
    // dilation keeps: those most of whose sub-samples are covered.
    void expectResolvedPasses(int size, int factor, uint32_t mask)
    {
        const int big = factor * size;
        const GBufferBuilder::View view = gbufferOf(mesh, big);
        for (int m = 0; m < kBakedMapCount; ++m) {
            if ((mask & (1u << m)) == 0)
                continue;
            SCOPED_TRACE(kMapNames[m]);
            const BakedMap map = BakedMap(m);
            const std::vector<float> got = stored(map, 0, size);
            const std::vector<float> pass = direct(map, big, GL_RGBA16F);
            const bool renormalise = map == BakedMap::Normal || map == BakedMap::WorldNormal;
            const float tolerance = map == BakedMap::MaterialID ? 0.5f / 255.0f + 1e-4f : 2e-3f;
            int compared = 0;
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    float want[4] = {0, 0, 0, 0};
                    int coveredSubSamples = 0;
                    for (int s = 0; s < factor * factor; ++s) {
                        const int i = (factor * y + s / factor) * big + factor * x + s % factor;
                        if (!covered(view, i))
                            continue;
                        ++coveredSubSamples;
                        for (int k = 0; k < 4; ++k)
                            want[k] += pass[size_t(i) * 4 + k];
                    }
                    if (2 * coveredSubSamples <= factor * factor)
                        continue;
                    if (map == BakedMap::MaterialID) {
                        std::copy_n(pass.data() + (size_t(factor * y) * big + factor * x) * 4, 4, want);
                    } else {
                        for (float& w : want)
                            w /= float(coveredSubSamples);
                    }
                    if (renormalise) {
                        test::Vec3 v{want[0] * 2 - 1, want[1] * 2 - 1, want[2] * 2 - 1};
                        v = test::normalized(v);
                        for (int k = 0; k < 3; ++k)
                            want[k] = v[size_t(k)] * 0.5f + 0.5f;
                    }
                    const int channels = storeFormat(map) == GL_R16 ? 1 : 4;
                    for (int k = 0; k < channels; ++k)
                        ASSERT_NEAR(got[(size_t(y) * size + x) * 4 + k], want[k], tolerance)
                            << x << "," << y << " channel " << k;
                    ++compared;
                }
            }
            EXPECT_GT(compared, size * size / 3);
        }
    }

    std::shared_ptr<const Mesh> mesh;
    LayerTextures textures{gl()};
    DilationRenderer dilation{gl()};
    Project project;
    BakeSettings settings;
    std::function<bool(int, int)> hook;
    std::unique_ptr<BakeCoordinator> coordinator;
    GLuint worldNormalForDirect = 0;
};

// At factor 1 the covered texels are the pass's own output; the gutters take island values, the
// filtered maps carry a mip chain built from level 0 and the ID map has one level.
TEST_F(BakeCoordinatorGlTest, FactorOneBakesEqualTheDirectPassesWithGuttersAndMips)
{
    settings.antiAliasing = {1, 1, 1, 1, 1, 1, 1};
    FrameState state;
    state.bakeQueue[0] = kAllMaps;
    bakeAll(state);
    EXPECT_EQ(state.completedBakes, (std::map<int, uint32_t>{{0, kAllMaps}}));
    EXPECT_FALSE(state.bakeEnded);
    EXPECT_EQ(state.bakeMapsDone, 7);
    EXPECT_EQ(backend().scratchTextureCount(), 0);

    const GBufferBuilder::View view = gbufferOf(mesh, kRes);
    for (int m = 0; m < kBakedMapCount; ++m) {
        SCOPED_TRACE(kMapNames[m]);
        const BakedMap map = BakedMap(m);
        const std::vector<float> got = stored(map);
        const std::vector<float> want = direct(map, kRes, storeFormat(map));
        std::vector<std::array<float, 4>> islandValues;
        for (int i = 0; i < kRes * kRes; ++i) {
            if (!covered(view, i))
                continue;
            std::array<float, 4> v;
            for (int k = 0; k < 4; ++k) {
                v[size_t(k)] = got[size_t(i) * 4 + k];
                ASSERT_EQ(v[size_t(k)], want[size_t(i) * 4 + k]) << "texel " << i << " channel " << k;
            }
            islandValues.push_back(v);
        }
        ASSERT_FALSE(islandValues.empty());
        for (int i = 0; i < kRes * kRes; ++i) {
            if (covered(view, i))
                continue;
            std::array<float, 4> v;
            std::copy_n(got.data() + size_t(i) * 4, 4, v.begin());
            ASSERT_NE(std::find(islandValues.begin(), islandValues.end(), v), islandValues.end())
                << "gutter texel " << i << " holds no island value";
        }
        GLint levels = 0;
        gl()->glGetTextureParameteriv(textures.bakeTex(0, map), GL_TEXTURE_IMMUTABLE_LEVELS, &levels);
        if (map == BakedMap::MaterialID) {
            EXPECT_EQ(levels, 1);
        } else {
            ASSERT_GT(levels, 1);
            const std::vector<float> level1 = stored(map, 1);
            const int half = kRes / 2;
            for (int y = 0; y < half; ++y)
                for (int x = 0; x < half; ++x)
                    for (int k = 0; k < 4; ++k) {
                        float mean = 0.0f;
                        for (int s = 0; s < 4; ++s)
                            mean += got[((size_t(2 * y + s / 2) * kRes) + 2 * x + s % 2) * 4 + k] / 4.0f;
                        ASSERT_NEAR(level1[(size_t(y) * half + x) * 4 + k], mean, 2e-3f) << x << "," << y;
                    }
        }
        std::vector<float> picture = got;
        if (storeFormat(map) == GL_R16)
            for (size_t i = 0; i < picture.size(); i += 4)
                picture[i + 1] = picture[i + 2] = picture[i];
        savePng(picture, kRes, QStringLiteral("bake_coordinator_cube_%1.png").arg(QLatin1String(kMapNames[m])));
    }
}

// At factor 2 every map is the coverage-aware box resolve of its pass at twice the size (normals
// renormalised), the ID map the top-left sub-sample; each call leaves the framebuffer, viewport and
// error state as it found them.
TEST_F(BakeCoordinatorGlTest, FactorTwoBakesEqualACpuResolveOfThePassAndRestoreGlState)
{
    settings.antiAliasing = {2, 2, 2, 2, 2, 2, 2};
    coordinator->setFixedSliceWork(int64_t(1) << 40); // one slice, so one call, per map
    const GLuint colour = target(GL_RGBA8, 8);
    GLuint fbo = 0;
    gl()->glCreateFramebuffers(1, &fbo);
    gl()->glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, colour, 0);
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl()->glViewport(3, 5, 17, 9);
    while (gl()->glGetError() != GL_NO_ERROR) {
    }
    FrameState state;
    state.bakeQueue[0] = kAllMaps;
    int calls = 0;
    bakeAll(state, [&] {
        ++calls;
        GLint draw = 0, read = 0, viewport[4] = {0, 0, 0, 0};
        gl()->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
        gl()->glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        gl()->glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(GLuint(draw), fbo) << "call " << calls;
        EXPECT_EQ(GLuint(read), fbo) << "call " << calls;
        EXPECT_EQ(viewport[0], 3);
        EXPECT_EQ(viewport[1], 5);
        EXPECT_EQ(viewport[2], 17);
        EXPECT_EQ(viewport[3], 9);
        EXPECT_EQ(gl()->glGetError(), GLenum(GL_NO_ERROR)) << "call " << calls;
    });
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl()->glDeleteFramebuffers(1, &fbo);
    EXPECT_EQ(calls, 7);
    EXPECT_EQ(state.completedBakes, (std::map<int, uint32_t>{{0, kAllMaps}}));
    EXPECT_EQ(gbuffer->cpuWorldPosTexSize(), 2 * kRes);

    expectResolvedPasses(kRes, 2, kAllMaps);
}

// A map drawn in slices of a few rows, partial rows included, is the map drawn in one slice, texel
// for texel, for every map and at factors 1 and 2; every call draws one slice and its work is the
// progress within the map.
TEST_F(BakeCoordinatorGlTest, SlicedBakesEqualOneSliceBakes)
{
    for (const int factor : {1, 2}) {
        SCOPED_TRACE(factor);
        settings.antiAliasing.fill(factor);
        auto bakeAllMaps = [&](int64_t sliceWork, int& calls, const std::function<void()>& betweenCalls) {
            coordinator->setFixedSliceWork(sliceWork);
            FrameState state;
            state.bakeQueue[0] = kAllMaps;
            bool ended = false;
            calls = 0;
            int mapsDone = 0;
            int64_t workDone = 0;
            while (!ended && calls < 20000) {
                const uint64_t slices = state.work.bakeSlices;
                ended = coordinator->run(state, &project);
                ++calls;
                EXPECT_EQ(state.work.bakeSlices, slices + 1) << "call " << calls;
                if (state.bakeMapsDone > mapsDone) {
                    EXPECT_EQ(state.bakeMapWorkDone, state.bakeMapWorkTotal) << "call " << calls;
                    mapsDone = state.bakeMapsDone;
                } else {
                    EXPECT_EQ(state.bakeMapWorkDone, std::min(workDone + sliceWork, state.bakeMapWorkTotal))
                        << "call " << calls;
                }
                workDone = state.bakeMapWorkDone == state.bakeMapWorkTotal ? 0 : state.bakeMapWorkDone;
                if (betweenCalls)
                    betweenCalls();
            }
            ASSERT_TRUE(ended);
            EXPECT_EQ(state.completedBakes, (std::map<int, uint32_t>{{0, kAllMaps}}));
            EXPECT_EQ(backend().scratchTextureCount(), 0);
        };
        int wholeCalls = 0, slicedCalls = 0;
        bakeAllMaps(int64_t(1) << 40, wholeCalls, {});
        EXPECT_EQ(wholeCalls, kBakedMapCount);
        std::vector<std::vector<uint8_t>> whole;
        for (int m = 0; m < kBakedMapCount; ++m) {
            whole.push_back(storedBytes(BakedMap(m)));
            plant(BakedMap(m)); // so that a map the sliced run leaves alone shows
        }
        // A covered texel is 64 units of work: this is a few texels up to a few rows. The gutters'
        // flood is spread over the calls too; between them the frame dilates other textures with
        // the same dilation stage, at another size, as a composite does.
        const GBufferBuilder::View other = gbuffer->gbufferFor(1, mesh, kRes / 2);
        ASSERT_TRUE(other.valid);
        const GLuint composite = target(GL_RGBA8, kRes / 2, 0.25f);
        bakeAllMaps(1500, slicedCalls, [&] {
            dilation.dispatchJFA(composite, other.uvMaskTex, kRes / 2, DilationRenderer::JfaResolveFormat::Rgba8);
        });
        EXPECT_GT(slicedCalls, 20 * kBakedMapCount);
        for (int m = 0; m < kBakedMapCount; ++m) {
            SCOPED_TRACE(kMapNames[m]);
            EXPECT_TRUE(storedBytes(BakedMap(m)) == whole[size_t(m)]);
        }
    }
}

// Where every step of setting a map up spends a call's budget (a clock that runs ahead by seconds at
// every reading), each goes in a call of its own, and each call after them draws one small slice;
// between the calls another set's surface is made current. Every map is the map of one call each,
// byte for byte, and the calls that set maps up drew no slice.
TEST_F(BakeCoordinatorGlTest, SetupStepsInCallsOfTheirOwnBakeAsOneCall)
{
    auto bakeAllMaps = [&](const std::function<void()>& betweenCalls, int& setupCalls) {
        FrameState state;
        state.bakeQueue[0] = kAllMaps;
        bool ended = false;
        setupCalls = 0;
        for (int call = 0; call < 100000 && !ended; ++call) {
            const uint64_t slices = state.work.bakeSlices;
            const int maps = state.bakeMapsDone;
            ended = coordinator->run(state, &project);
            setupCalls += int(state.work.bakeSlices == slices && state.bakeMapsDone == maps);
            if (betweenCalls)
                betweenCalls();
        }
        ASSERT_TRUE(ended);
        EXPECT_EQ(state.completedBakes, (std::map<int, uint32_t>{{0, kAllMaps}}));
        EXPECT_EQ(backend().scratchTextureCount(), 0);
    };
    int setupCalls = 0;
    coordinator->setFixedSliceWork(int64_t(1) << 40); // one slice, so one call, per map
    bakeAllMaps({}, setupCalls);
    EXPECT_EQ(setupCalls, 0);
    std::vector<std::vector<uint8_t>> whole;
    for (int m = 0; m < kBakedMapCount; ++m) {
        whole.push_back(storedBytes(BakedMap(m)));
        plant(BakedMap(m));
    }

    coordinator->setFixedSliceWork(0);
    int64_t now = 1;
    coordinator->setClock([&now] { return now += int64_t(10) * 1000 * 1000 * 1000; });
    bakeAllMaps([&] { ASSERT_TRUE(gbuffer->gbufferFor(1, mesh, kRes / 2).valid); }, setupCalls);
    // Each map: its surface made current, then its targets; the normal map's tangents and the ID
    // map's vertex colours besides.
    EXPECT_GE(setupCalls, 2 * kBakedMapCount + 2);
    for (int m = 0; m < kBakedMapCount; ++m) {
        SCOPED_TRACE(kMapNames[m]);
        EXPECT_TRUE(storedBytes(BakedMap(m)) == whole[size_t(m)]);
    }
}

// A bake whose curvature smoothing differs from the held one has its ray hierarchy built on a
// worker: the run waits call by call without drawing or blocking on it, and once the build is
// uploaded bakes the bytes a build made at once gives.
TEST_F(BakeCoordinatorGlTest, ASmoothingChangeIsBuiltOffTheThreadAndBakesAsABuildAtOnce)
{
    // Edges and corners curve, face interiors do not: smoothing moves the values.
    mesh = test::makeGridCube(3);
    bake->setLowPolyMesh(mesh);
    ASSERT_TRUE(gbuffer->gbufferFor(0, mesh, kRes).valid);
    constexpr uint32_t kCurvature = 1u << int(BakedMap::Curvature);
    const auto bakeCurvature = [&](int smoothing) {
        settings.curvatureSmoothness = smoothing;
        FrameState state;
        state.bakeQueue[0] = kCurvature;
        bakeAll(state);
        EXPECT_EQ(state.completedBakes, (std::map<int, uint32_t>{{0, kCurvature}}));
        return storedBytes(BakedMap::Curvature);
    };
    const std::vector<uint8_t> unsmoothed = bakeCurvature(0);
    bake->ensureCurvatureSmoothing(4);
    const std::vector<uint8_t> atOnce = bakeCurvature(4);
    ASSERT_NE(atOnce, unsmoothed);

    bake->ensureCurvatureSmoothing(0);
    plant(BakedMap::Curvature);
    const std::vector<uint8_t> planted = storedBytes(BakedMap::Curvature);
    QSemaphore gate;
    std::atomic<int> builds{0};
    std::atomic<bool> onTheWindowThread{false};
    QThread* const window = QThread::currentThread();
    bake->setBuildStartHook([&] {
        ++builds;
        if (QThread::currentThread() == window)
            onTheWindowThread = true;
        gate.tryAcquire(1, 10000); // a window thread that waited for the build would stall this long
    });
    settings.curvatureSmoothness = 4;
    FrameState state;
    state.bakeQueue[0] = kCurvature;
    for (int call = 1; call <= 3; ++call) {
        EXPECT_FALSE(coordinator->run(state, &project));
        EXPECT_EQ(state.work.bakeSlices, 0u) << "call " << call;
        EXPECT_EQ(state.bakeMapsDone, 0);
        EXPECT_TRUE(bake->hierarchiesBuilding());
    }
    EXPECT_TRUE(storedBytes(BakedMap::Curvature) == planted);
    gate.release();
    // Calls go on while the worker builds; they are cheap, so they are spaced out.
    for (int i = 0; i < 20000 && bake->hierarchiesBuilding(); ++i) {
        EXPECT_FALSE(coordinator->run(state, &project));
        QThread::msleep(1);
    }
    bakeAll(state);
    bake->setBuildStartHook(nullptr);
    EXPECT_EQ(state.completedBakes, (std::map<int, uint32_t>{{0, kCurvature}}));
    EXPECT_EQ(builds.load(), 1);
    EXPECT_FALSE(onTheWindowThread.load());
    EXPECT_EQ(bake->curvatureSmoothing(), 4);
    EXPECT_TRUE(storedBytes(BakedMap::Curvature) == atOnce);
}

// A cancel between two slices ends the run in that call; the map being drawn keeps its old texels
// and stamp, and the scratch is gone. Thickness (remapped over the whole map once it is drawn) and
// the normal map (supersampled) take the other two routes to the store.
TEST_F(BakeCoordinatorGlTest, CancelBetweenSlicesKeepsTheOldMap)
{
    const BakedMap maps[] = {BakedMap::Position, BakedMap::Thickness, BakedMap::Normal};
    for (const BakedMap map : maps) {
        SCOPED_TRACE(kMapNames[int(map)]);
        settings.antiAliasing = {2, 1, 1, 1, 1, 1, 1};
        plant(map);
        const std::vector<uint8_t> before = storedBytes(map);
        const uint64_t stamp = textures.bakeStamp(0, map);
        coordinator->setFixedSliceWork(1000);
        FrameState state;
        state.bakeQueue[0] = 1u << int(map);
        // To the first slice of the map (Thickness comes after the world normal it reads).
        for (int call = 0; call < 2000 && (state.bakeCurrentMap != int(map) || state.bakeMapWorkDone == 0); ++call)
            ASSERT_FALSE(coordinator->run(state, &project));
        ASSERT_LT(state.bakeMapWorkDone, state.bakeMapWorkTotal);
        EXPECT_TRUE(storedBytes(map) == before);
        EXPECT_GT(backend().scratchTextureCount(), 0);

        state.bakeCancelRequested = true;
        EXPECT_TRUE(coordinator->run(state, &project));
        EXPECT_FALSE(state.bakeRunning);
        EXPECT_TRUE(state.bakeEnded);
        EXPECT_TRUE(state.completedBakes.empty());
        EXPECT_EQ(coordinator->landedSet(), -1);
        EXPECT_TRUE(storedBytes(map) == before);
        EXPECT_EQ(textures.bakeStamp(0, map), stamp);
        EXPECT_EQ(backend().scratchTextureCount(), 0);

        // The next run bakes the map whole.
        coordinator->setFixedSliceWork(0);
        FrameState again;
        again.bakeQueue[0] = 1u << int(map);
        bakeAll(again);
        EXPECT_EQ(again.completedBakes, (std::map<int, uint32_t>{{0, 1u << int(map)}}));
        EXPECT_NE(storedBytes(map), before);
    }
}

// On a coarse sphere a bake texel at factor 4 averages normals far apart, so only a renormalised
// resolve matches.
TEST_F(BakeCoordinatorGlTest, SupersampledWorldNormalIsRenormalised)
{
    auto sphere = test::makeUvSphere(1.0f, 6, 4);
    mesh = sphere;
    bake->setLowPolyMesh(mesh);
    project.textureSets[0].bakeResolution = 8;
    textures.syncToProject(&project);
    ASSERT_TRUE(gbuffer->gbufferFor(0, mesh, kRes).valid);
    settings.antiAliasing = {4, 4, 1, 1, 1, 1, 1};
    FrameState state;
    state.bakeQueue[0] = 0x03;
    bakeAll(state);
    EXPECT_EQ(state.completedBakes, (std::map<int, uint32_t>{{0, 0x03u}}));
    expectResolvedPasses(8, 4, 0x03);
}

// A world normal baked earlier survives a run that only needs one: AO reads a fresh world normal
// from the coordinator's scratch, which is gone when the run ends.
TEST_F(BakeCoordinatorGlTest, UnrequestedWorldNormalIsNotOverwritten)
{
    settings.antiAliasing = {1, 1, 1, 1, 1, 1, 1};
    const GLuint earlier = textures.ensureBakeTex(0, BakedMap::WorldNormal);
    const float planted[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    gl()->glClearTexImage(earlier, 0, GL_RGBA, GL_FLOAT, planted);
    const std::vector<uint8_t> before = test::readTight(gl(), earlier, kRes, kRes, GL_RGBA, GL_HALF_FLOAT, 8);

    FrameState state;
    state.bakeQueue[0] = 0x04; // AO
    bakeAll(state);
    EXPECT_EQ(state.completedBakes, (std::map<int, uint32_t>{{0, 0x04u}}));
    EXPECT_EQ(test::readTight(gl(), earlier, kRes, kRes, GL_RGBA, GL_HALF_FLOAT, 8), before);
    EXPECT_EQ(backend().scratchTextureCount(), 0);

    // The oracle: AO over a world normal baked and dilated directly.
    const GBufferBuilder::View view = gbufferOf(mesh, kRes);
    const GLuint fresh = target(GL_RGBA16F, kRes, 0.0f);
    BakeRenderer::WorldNormalInputs wn;
    fillCommon(wn, view, fresh);
    wn.cageOffset = settings.cageOffset;
    ASSERT_TRUE(bake->dispatchWorldNormal(wn));
    gl()->glMemoryBarrier(GL_ALL_BARRIER_BITS);
    dilation.dispatchJFA(fresh, view.uvMaskTex, kRes, DilationRenderer::JfaResolveFormat::Rgba16f);
    worldNormalForDirect = fresh;
    const std::vector<float> want = direct(BakedMap::AO, kRes, GL_R16);
    const std::vector<float> got = stored(BakedMap::AO);
    for (int i = 0; i < kRes * kRes; ++i) {
        if (covered(view, i)) {
            ASSERT_EQ(got[size_t(i) * 4], want[size_t(i) * 4]) << "texel " << i;
        }
    }
}

// The surface current after the G-buffer request must be this set's at the render size; anything
// else skips the set, and nothing completes.
TEST_F(BakeCoordinatorGlTest, AnotherSurfaceThanTheSetsAtRenderSizeSkipsTheSet)
{
    struct Case {
        const char* what;
        std::function<bool(int, int)> hook;
    };
    const Case cases[] = {
        {"hook builds nothing while set 1 is current", [](int, int) { return true; }},
        {"hook builds set 0 at its canvas size", [this](int set, int) { return gbuffer->gbufferFor(set, mesh, kRes).valid; }},
        {"no hook", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(gbuffer->gbufferFor(1, mesh, kRes).valid);
        hook = c.hook;
        FrameState state;
        state.bakeQueue[0] = 0x01; // Normal, at factor 2
        test::LogCapture log;
        bakeAll(state);
        EXPECT_TRUE(state.completedBakes.empty());
        EXPECT_TRUE(state.bakeEnded);
        EXPECT_EQ(state.bakeMapsDone, 0);
        EXPECT_EQ(log.warningCount(QStringLiteral("G-buffer not ready after resize to 32 for set 0")), 1);
        EXPECT_EQ(textures.bakeTex(0, BakedMap::Normal), 0u);
    }
}

// A GPU that cannot hold the render size gets a lower factor; one that cannot hold the bake size
// gets no bake of that set.
TEST_F(BakeCoordinatorGlTest, TextureLimitLowersTheFactorOrSkipsTheSet)
{
    struct Case {
        int limit;
        uint32_t completed;
        int gbufferSize;
    };
    const Case cases[] = {{64, 0x01, 64}, {32, 0x01, 32}, {16, 0, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        backend().setTextureSizeLimit(c.limit);
        ASSERT_TRUE(gbuffer->gbufferFor(0, mesh, kRes).valid);
        FrameState state;
        state.bakeQueue[0] = 0x01; // Normal, factor 2 by default
        bakeAll(state);
        EXPECT_EQ(state.completedBakes[0], c.completed);
        EXPECT_EQ(state.bakeEnded, c.completed == 0);
        EXPECT_EQ(gbuffer->cpuWorldPosTexSize(), c.gbufferSize);
    }
}

} // namespace
} // namespace tsln::render
