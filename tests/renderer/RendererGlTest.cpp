// The renderer facade: lifecycle and GL names, the debug log, project and mesh hand-over, the
// frame's rebuilds and reconciliation, document textures and overlays, listeners and settling.
#include "support/GlTestContext.h"
#include "render/GlTextureTestUtil.h"
#include "support/ImageFixtures.h"
#include "RendererTestTarget.h"
#include "support/LogCapture.h"
#include "support/MeshFixtures.h"

#include "model/DocTextureKey.h"
#include "model/Project.h"
#include "renderer/Renderer.h"
#include "support/RendererProbe.h"

#include <QDeadlineTimer>
#include <QOpenGLFunctions_4_5_Core>
#include <QThread>
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <numeric>
#include <ostream>
#include <utility>

namespace tsln::render {
namespace {

std::unique_ptr<Project> makeProject(std::vector<int> resolutions,
                                     const std::vector<ChannelKind>& kinds = TextureSet::defaultChannelKinds())
{
    auto project = std::make_unique<Project>();
    project->textureSets.clear();
    for (size_t i = 0; i < resolutions.size(); ++i)
        project->textureSets.push_back(TextureSet::makeWithChannels("Set" + std::to_string(i), resolutions[i], kinds));
    project->activeTextureSetIndex = 0;
    return project;
}

// A texel pattern that no cleared texture holds.
std::vector<uint8_t> pattern(int n)
{
    std::vector<uint8_t> bytes(size_t(n) * n * 4);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(37 + i * 13 % 200);
    return bytes;
}

class RendererGlTest : public test::RendererFrameTest
{
protected:
    // A fill layer over set 0 of `project`, of other values in each channel.
    static void addFillLayer(Project& project)
    {
        TextureSet& set = project.textureSets[0];
        Layer layer;
        layer.id = 7;
        layer.kind = LayerKind::Fill;
        for (size_t c = 0; c < set.channels.size(); ++c)
            layer.channelFills.push_back({0.3f, 0.6f - 0.1f * float(c), 0.2f, 1.0f});
        layer.channelStates.resize(set.channels.size());
        set.layerStack.layers.push_back(layer);
        set.layerStack.recomputeNextIdAfterLoad();
    }
    // Every channel composite of set 0.
    std::vector<QImage> readComposites(const Project& project)
    {
        std::vector<QImage> images;
        for (int c = 0; c < int(project.textureSets[0].channels.size()); ++c)
            images.push_back(m_renderer->readChannelComposite(0, c));
        return images;
    }
    // Frames until the renderer wants none, at most `most`.
    void settle(int most)
    {
        for (int i = 0; i < most && m_renderer->moreFramesWanted(); ++i)
            frame();
    }

    std::vector<uint8_t> read(GLuint tex, int n) { return test::readTight(gl(), tex, n, n, GL_RGBA, GL_UNSIGNED_BYTE, 4); }
    void write(GLuint tex, int n) { test::writeTight(gl(), tex, n, n, GL_RGBA, GL_UNSIGNED_BYTE, pattern(n).data()); }

    // The layer paint, mask base and mesh map of set 0 a project load writes into the store.
    std::vector<GLuint> documentTextures(uint32_t layerId)
    {
        LayerTextures& store = test::RendererProbe(*m_renderer).layerTextures();
        return {store.ensurePaintTex(0, layerId, 0), store.maskBasePaintTex(0, layerId),
                store.ensureBakeTex(0, BakedMap::AO)};
    }

    static uint32_t paintLayer(Project& project)
    {
        TextureSet& set = project.textureSets[0];
        Layer* layer = set.layerStack.activeLayer();
        layer->mask = LayerMask{};
        return layer->id;
    }
};

struct LiveNames
{
    int textures = 0, buffers = 0, programs = 0, samplers = 0, vertexArrays = 0, framebuffers = 0;
    bool operator==(const LiveNames&) const = default;
};

void PrintTo(const LiveNames& n, std::ostream* os)
{
    *os << "textures " << n.textures << ", buffers " << n.buffers << ", programs and shaders " << n.programs
        << ", samplers " << n.samplers << ", vertex arrays " << n.vertexArrays << ", framebuffers "
        << n.framebuffers;
}

// The software driver holds on to the programs of its last draw and last dispatch after their
// deletion, so what a count finds would depend on which pass happened to run last. A draw and a
// dispatch of programs of the test's own, made once and kept, make it let go of them.
class LastPassRelease
{
public:
    explicit LastPassRelease(QOpenGLFunctions_4_5_Core* gl) : m_gl(gl)
    {
        m_draw =
            link({{GL_VERTEX_SHADER, "#version 450 core\nvoid main() { gl_Position = vec4(0.0); }\n"},
                  {GL_FRAGMENT_SHADER, "#version 450 core\nout vec4 c;\nvoid main() { c = vec4(0.0); }\n"}});
        m_compute =
            link({{GL_COMPUTE_SHADER, "#version 450 core\nlayout(local_size_x = 1) in;\nvoid main() {}\n"}});
        gl->glGenVertexArrays(1, &m_vertexArray);
    }

    bool valid() const { return m_draw != 0 && m_compute != 0 && m_vertexArray != 0; }

    void run()
    {
        m_gl->glBindVertexArray(m_vertexArray);
        m_gl->glUseProgram(m_draw);
        m_gl->glDrawArrays(GL_POINTS, 0, 1);
        m_gl->glUseProgram(m_compute);
        m_gl->glDispatchCompute(1, 1, 1);
        m_gl->glUseProgram(0);
        m_gl->glBindVertexArray(0);
        m_gl->glFinish();
    }

private:
    GLuint link(std::initializer_list<std::pair<GLenum, const char*>> stages)
    {
        const GLuint program = m_gl->glCreateProgram();
        for (const auto& [type, source] : stages) {
            const GLuint shader = m_gl->glCreateShader(type);
            m_gl->glShaderSource(shader, 1, &source, nullptr);
            m_gl->glCompileShader(shader);
            m_gl->glAttachShader(program, shader);
        }
        m_gl->glLinkProgram(program);
        GLint linked = 0;
        m_gl->glGetProgramiv(program, GL_LINK_STATUS, &linked);
        return linked ? program : 0;
    }

    QOpenGLFunctions_4_5_Core* m_gl;
    GLuint m_draw = 0;
    GLuint m_compute = 0;
    GLuint m_vertexArray = 0;
};

LiveNames liveNames(QOpenGLFunctions_4_5_Core* gl, LastPassRelease& release)
{
    release.run();
    LiveNames live;
    for (GLuint name = 1; name <= 4096; ++name) {
        live.textures += gl->glIsTexture(name) ? 1 : 0;
        live.buffers += gl->glIsBuffer(name) ? 1 : 0;
        live.programs += gl->glIsProgram(name) || gl->glIsShader(name) ? 1 : 0;
        live.samplers += gl->glIsSampler(name) ? 1 : 0;
        live.vertexArrays += gl->glIsVertexArray(name) ? 1 : 0;
        live.framebuffers += gl->glIsFramebuffer(name) ? 1 : 0;
    }
    return live;
}

TEST_F(RendererGlTest, InitialiseTwiceKeepsNamesAndShutdownReleasesEverythingEveryCycle)
{
    frame(); // before initialize: nothing happens
    m_renderer->shutdown();

    LastPassRelease release(gl());
    ASSERT_TRUE(release.valid());
    const LiveNames before = liveNames(gl(), release);
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        m_renderer->initialize();
        ASSERT_TRUE(test::RendererProbe(*m_renderer).isInitialized());
        const GLuint sampler = test::RendererProbe(*m_renderer).sampler();
        const tiles::PboRing* ring = test::RendererProbe(*m_renderer).uploadRing();
        ASSERT_NE(ring, nullptr);
        EXPECT_EQ(ring->slotSize, test::RendererProbe::uploadRingSlotBytes());
        EXPECT_NE(sampler, 0u);
        EXPECT_EQ(test::RendererProbe(*m_renderer).maskRenderer().linearClampSampler, sampler);

        // Frames with a project and meshes make the stages create their objects.
        auto project = makeProject({16});
        paintLayer(*project);
        m_renderer->setMesh(test::makeQuad());
        m_renderer->setProject(project.get());
        frame();
        m_renderer->setHighPolyMesh(test::makeTwoMaterialCube());
        frame();
        // Work that spans frames ends where the machine's load puts it (frames spend a budget of
        // time; the bake's hierarchies are built on a worker): each cycle ends with it all done and
        // one idle frame, so that every cycle leaves the same objects.
        test::RendererProbe(*m_renderer).bakeRenderer().finishHierarchies();
        for (int frames = 0; frames < 100 && m_renderer->moreFramesWanted(); ++frames)
            frame();
        ASSERT_FALSE(m_renderer->moreFramesWanted());
        frame();

        const LiveNames initialised = liveNames(gl(), release);
        m_renderer->initialize();
        EXPECT_EQ(test::RendererProbe(*m_renderer).sampler(), sampler);
        EXPECT_EQ(test::RendererProbe(*m_renderer).uploadRing(), ring);
        EXPECT_EQ(liveNames(gl(), release), initialised);

        m_renderer->setProject(nullptr);
        m_renderer->shutdown();
        m_renderer->shutdown();
        EXPECT_FALSE(test::RendererProbe(*m_renderer).isInitialized());
        EXPECT_EQ(test::RendererProbe(*m_renderer).sampler(), 0u);
        EXPECT_EQ(test::RendererProbe(*m_renderer).uploadRing(), nullptr);
        EXPECT_EQ(liveNames(gl(), release), before);
    }
}

// The program makes 64 MiB slots; the variable only ever makes them smaller.
TEST(RendererUploadRingTest, TheSlotSizeVariableOnlyLowersTheProgramsSize)
{
    const QByteArray saved = qgetenv(Renderer::kUploadRingSlotBytesVariable);
    struct Case
    {
        const char* value; // null: unset
        uint64_t bytes;
    };
    const Case cases[] = {{nullptr, Renderer::kUploadRingSlotBytes},
                          {"4194304", 4194304},
                          {"1", 1},
                          {"0", Renderer::kUploadRingSlotBytes},
                          {"-5", Renderer::kUploadRingSlotBytes},
                          {"4 MiB", Renderer::kUploadRingSlotBytes},
                          {"134217728", Renderer::kUploadRingSlotBytes}};
    for (const Case& c : cases) {
        if (c.value)
            qputenv(Renderer::kUploadRingSlotBytesVariable, c.value);
        else
            qunsetenv(Renderer::kUploadRingSlotBytesVariable);
        EXPECT_EQ(test::RendererProbe::uploadRingSlotBytes(), c.bytes) << (c.value ? c.value : "unset");
    }
    qputenv(Renderer::kUploadRingSlotBytesVariable, saved);
    if (saved.isNull())
        qunsetenv(Renderer::kUploadRingSlotBytesVariable);
}

TEST_F(RendererGlTest, DebugMessagesAreLoggedByTypeAndNotificationsAreDropped)
{
    m_renderer->initialize();
    test::LogCapture log;
    gl()->glDebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_PERFORMANCE, 4711,
                               GL_DEBUG_SEVERITY_MEDIUM, -1, "slow path taken");
    gl()->glDebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_OTHER, 4712,
                               GL_DEBUG_SEVERITY_NOTIFICATION, -1, "just saying");
    EXPECT_EQ(log.warnings(), QStringList{"[GL GL][PERF][id=4711] slow path taken"});
    EXPECT_EQ(log.warningCount("4712"), 0);

    const std::vector<std::pair<GLenum, const char*>> names = {
        {GL_DEBUG_TYPE_ERROR, "ERROR"},           {GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR, "DEPRECATED"},
        {GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR, "UNDEF-BEHAV"}, {GL_DEBUG_TYPE_PORTABILITY, "PORTABILITY"},
        {GL_DEBUG_TYPE_PERFORMANCE, "PERF"},      {GL_DEBUG_TYPE_OTHER, "OTHER"},
        {GL_DEBUG_TYPE_MARKER, "MARKER"},         {GL_DEBUG_TYPE_PUSH_GROUP, "?"},
        {GL_DEBUG_TYPE_POP_GROUP, "?"},
    };
    for (const auto& [type, name] : names)
        EXPECT_STREQ(test::RendererProbe::debugTypeName(type), name);
}

TEST_F(RendererGlTest, StrokeBrushKeepsTheSnapshotUntilTheStrokeEnds)
{
    EXPECT_EQ(m_renderer->brush().stampRef, std::string(kCircleStampRef));
    EXPECT_EQ(m_renderer->strokeBrush().sizePixels, Brush().sizePixels);
    EXPECT_EQ(m_renderer->activeTextureSetIndex(), -1);
    EXPECT_EQ(m_renderer->activeTextureSet(), nullptr);

    auto project = makeProject({16});
    project->brush.sizePixels = 20.0f;
    m_renderer->setProject(project.get());
    m_renderer->beginStroke(StrokeContext{});
    project->brush.sizePixels = 90.0f;
    EXPECT_EQ(m_renderer->brush().sizePixels, 90.0f);
    EXPECT_EQ(m_renderer->strokeBrush().sizePixels, 20.0f);
    m_renderer->endStroke();
    EXPECT_EQ(m_renderer->strokeBrush().sizePixels, 90.0f);
}

TEST_F(RendererGlTest, StrokeBeginAndEndSetTheFrameStateFromTheContext)
{
    auto project = makeProject({16});
    m_renderer->setProject(project.get());
    FrameState& f = test::RendererProbe(*m_renderer).frameState();
    f.filterParamDragActive = true;

    StrokeContext ctx;
    ctx.maskTarget = true;
    ctx.selectionStroke = true;
    ctx.doMasking = true;
    ctx.maskedTextures = {7, 8};
    ctx.resolution = 16;
    ctx.hasIslandMask = true;
    ctx.islandMask.assign(16 * 16, 255);
    ctx.islandMaskSize = 16;
    project->brush.stampRef = "alpha/streak";
    m_renderer->beginStroke(std::move(ctx));
    EXPECT_FALSE(f.strokeKeepsMasksLive);
    EXPECT_FALSE(f.filterParamDragActive);
    ASSERT_EQ(f.strokeEvents.size(), 1u);
    const FrameState::StrokeSettings& s = f.strokeEvents[0].settings;
    EXPECT_TRUE(s.intoSelection);
    EXPECT_EQ(s.maskedTextures, (std::vector<uint32_t>{7, 8}));
    EXPECT_EQ(s.maskingResolution, 16);
    EXPECT_EQ(s.islandMask.size(), size_t(256));
    EXPECT_EQ(s.brushTip, "alpha/streak") << "the tip the stroke begins with";
    EXPECT_TRUE(m_renderer->paintsIntoSelection());

    // A stroke that may change masks has its end advance the active set's counter where the end is
    // applied, after its last dabs.
    const uint64_t counter = f.changeCounters[0];
    m_renderer->endStroke();
    EXPECT_EQ(f.changeCounters[0], counter);
    EXPECT_TRUE(m_renderer->strokeEndPending());
    ASSERT_EQ(f.strokeEvents.size(), 2u);
    EXPECT_FALSE(f.strokeEvents[1].keepsMasks);
    EXPECT_EQ(f.strokeEvents[1].maskSet, 0);

    // One that keeps masks does not.
    m_renderer->beginStroke(StrokeContext{});
    EXPECT_TRUE(f.strokeKeepsMasksLive);
    EXPECT_FALSE(m_renderer->paintsIntoSelection()) << "the stroke handed over last";
    m_renderer->endStroke();
    ASSERT_EQ(f.strokeEvents.size(), 4u);
    EXPECT_TRUE(f.strokeEvents[3].keepsMasks);
    EXPECT_EQ(f.strokeEvents[3].maskSet, -1);
}

TEST_F(RendererGlTest, SwitchingSetsRebuildsTheGbufferAndMarksOnlyASameSizeSetDirty)
{
    m_renderer->initialize();
    auto project = makeProject({32, 32});
    m_renderer->setMesh(test::makeTwoMaterialCube());
    m_renderer->setProject(project.get());
    frame();
    EXPECT_TRUE(m_renderer->resyncSettled());
    EXPECT_EQ(test::RendererProbe(*m_renderer).tileListResolution(), 32);
    test::RendererProbe(*m_renderer).gbufferBuilder().invalidateAll(); // so the switch's own build shows

    // The sync before uploads takes over the switch: the composite is asked for that set alone.
    project->setActiveTextureSetIndex(1);
    m_renderer->syncLayersIfDirty();
    const FrameState& f = test::RendererProbe(*m_renderer).frameState();
    EXPECT_EQ(f.dirtySets, std::set<int>{1});
    EXPECT_FALSE(f.gbufferRebuildPending);
    EXPECT_EQ(test::RendererProbe(*m_renderer).gbufferBuilder().cachedSets(), std::vector<int>{1});
    frame();
    EXPECT_TRUE(f.dirtySets.empty());

    // Another resolution rebuilds (G-buffer and tile lists) and composites without naming the set.
    project->textureSets[0].resolution = 16;
    test::RendererProbe(*m_renderer).frameState().layersDirty = true;
    project->setActiveTextureSetIndex(0);
    test::RendererProbe(*m_renderer).gbufferBuilder().invalidateAll();
    m_renderer->syncLayersIfDirty();
    EXPECT_TRUE(f.dirtySets.empty());
    EXPECT_TRUE(f.compositeDirty);
    EXPECT_EQ(test::RendererProbe(*m_renderer).lastResolution(), 16);
    EXPECT_EQ(test::RendererProbe(*m_renderer).tileListResolution(), 16);
    EXPECT_EQ(test::RendererProbe(*m_renderer).gbufferBuilder().cachedSets(), std::vector<int>{0});
    frame();
    EXPECT_TRUE(m_renderer->resyncSettled());
}

TEST_F(RendererGlTest, ListenersAreKeyedByOwnerAndHearEveryFrame)
{
    m_renderer->initialize();
    int first = 0, second = 0, other = 0;
    QRect seen(1, 2, 3, 4);
    int ownerA = 0, ownerB = 0;
    m_renderer->addDocumentChangedListener(&ownerA, [&](const QRect&) { ++first; });
    m_renderer->addDocumentChangedListener(&ownerB, [&](const QRect& r) { ++other, seen = r; });
    m_renderer->addDocumentChangedListener(&ownerA, [&](const QRect&) { ++second; });
    frame(); // no project: the mesh is drawn with fallbacks and listeners still hear the frame
    frame();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(other, 2);
    EXPECT_TRUE(seen.isNull());
    EXPECT_EQ(seen, QRect());

    m_renderer->removeDocumentChangedListener(&ownerA);
    frame();
    EXPECT_EQ(second, 2);
    EXPECT_EQ(other, 3);
}

TEST_F(RendererGlTest, SettledOnlyOnceTheFrameAfterAProjectHasRun)
{
    m_renderer->initialize();
    m_renderer->setMesh(test::makeQuad());
    auto project = makeProject({16});
    m_renderer->setProject(project.get());
    EXPECT_FALSE(m_renderer->resyncSettled());
    frame();
    EXPECT_TRUE(m_renderer->resyncSettled());

    m_renderer->setHighPolyMesh(test::makeQuad());
    EXPECT_FALSE(m_renderer->resyncSettled());
    frame();
    EXPECT_TRUE(m_renderer->resyncSettled());

    FrameDirtyMarks marks;
    marks.composite = true;
    marks.sets = {0};
    m_renderer->applyDirtyMarks(marks);
    EXPECT_FALSE(m_renderer->resyncSettled());
    frame();
    EXPECT_TRUE(m_renderer->resyncSettled());
}

// What an open asks of the renderer (a new mesh, the loaded project, its uploads marking every set
// and a full replay) is done once: one G-buffer raster, one replay, one composite and one gutter
// map. An entry a view asked for before the first frame is the one the frame keeps. While the
// raster runs on its worker, frames draw and do no document work.
TEST_F(RendererGlTest, AnOpenRastersReplaysCompositesAndDilatesOnce)
{
    m_renderer->initialize();
    test::RendererProbe probe(*m_renderer);
    GBufferBuilder& gbuffers = probe.gbufferBuilder();
    const GutterMaps& maps = probe.compositeCoordinator().gutterMaps();
    for (const bool viewAskedFirst : {true, false}) {
        SCOPED_TRACE(viewAskedFirst ? "a view asked for the G-buffer first" : "the raster runs ahead");
        gbuffers.setBackgroundFrom(viewAskedFirst ? GBufferBuilder::kBackgroundFrom : 1);
        auto project = makeProject({256});
        m_renderer->setMesh(test::makeUvSphere(1.0f, 48, 24));
        m_renderer->setProject(project.get());
        const uint64_t entriesBefore = gbuffers.entriesBuilt();
        const uint64_t mapsBefore = maps.built();
        if (viewAskedFirst) {
            ASSERT_TRUE(m_renderer->activeGbufferView().valid);
        }
        FrameDirtyMarks marks;
        marks.composite = true;
        marks.allSets = true;
        m_renderer->applyDirtyMarks(marks);
        m_renderer->requestFullReplay();

        const FrameState::WorkCounts before = probe.frameState().work;
        // Bounded by time, not by frames: frames with nothing to do are quick while the worker's raster
        // takes as long as the machine's load makes it.
        const QDeadlineTimer deadline(std::chrono::seconds(120));
        while (!deadline.hasExpired() && (m_renderer->moreFramesWanted() || !m_renderer->resyncSettled())) {
            if (gbuffers.building())
                QThread::msleep(1);
            const FrameState::WorkCounts prior = probe.frameState().work;
            frame();
            // Still rasterising after the frame: it was when the frame looked.
            if (gbuffers.building()) {
                EXPECT_EQ(probe.frameState().work.replaySteps, prior.replaySteps);
                EXPECT_EQ(probe.frameState().work.compositeEpisodes, prior.compositeEpisodes);
                EXPECT_TRUE(m_renderer->busy()) << "no stroke starts on a surface still being made";
            }
        }
        const FrameState::WorkCounts& after = probe.frameState().work;
        EXPECT_TRUE(m_renderer->resyncSettled());
        EXPECT_FALSE(m_renderer->moreFramesWanted());
        EXPECT_FALSE(m_renderer->pendingReplays().full);
        EXPECT_GE(after.replaySteps, before.replaySteps + 1);
        EXPECT_EQ(after.compositeEpisodes, before.compositeEpisodes + 1);
        EXPECT_EQ(gbuffers.entriesBuilt(), entriesBefore + 1);
        EXPECT_EQ(maps.built(), mapsBefore + 1);
        m_renderer->setProject(nullptr);
    }
}

// A full composite in slices runs over frames, each leaving a texture the view can show; a read-back
// in between finishes it and returns the pixels a composite in one go makes; once it is over, a frame
// with nothing to do runs no composite, slice, dilation or replay and asks for no further frame.
TEST_F(RendererGlTest, AFullCompositeInSlicesRunsOverFramesAndAReadBackFinishesIt)
{
    m_renderer->initialize();
    test::RendererProbe probe(*m_renderer);
    CompositeCoordinator& composites = probe.compositeCoordinator();
    constexpr int n = 128;
    auto project = makeProject({n});
    const uint32_t layer = paintLayer(*project);
    m_renderer->setMesh(test::makeUvSphere(1.0f, 48, 24));
    m_renderer->setProject(project.get());
    frame();
    write(probe.layerTextures().ensurePaintTex(0, layer, 0), n);
    const GLuint base = m_renderer->compositeTexture(0, 0);
    FrameDirtyMarks marks;
    marks.composite = true;
    marks.allSets = true;

    composites.setSliceTile(32);
    composites.setFixedSliceWork(3);
    const float planted[4] = {0.9f, 0.05f, 0.6f, 0.3f};
    gl()->glClearTexImage(base, 0, GL_RGBA, GL_FLOAT, planted);
    m_renderer->applyDirtyMarks(marks);
    const FrameState::WorkCounts before = probe.frameState().work;
    frame();
    frame();
    EXPECT_EQ(probe.frameState().work.compositeEpisodes, before.compositeEpisodes + 1);
    EXPECT_EQ(probe.frameState().work.compositeSlices, before.compositeSlices + 1);
    EXPECT_EQ(composites.slicedTiles(), 6u);
    EXPECT_TRUE(m_renderer->moreFramesWanted());
    const std::vector<uint8_t> open = read(base, n);
    const QImage readBack = m_renderer->readChannelComposite(0, 0);
    EXPECT_FALSE(composites.hasOpenWork());
    EXPECT_FALSE(m_renderer->moreFramesWanted());
    EXPECT_NE(read(base, n), open);

    composites.setFixedSliceWork(0);
    m_renderer->applyDirtyMarks(marks);
    frame();
    EXPECT_FALSE(composites.hasOpenWork()) << "a small canvas is composited in its frame";
    EXPECT_EQ(m_renderer->readChannelComposite(0, 0), readBack);

    // The gutters and mips of the last channel follow its last tile over frames of their own.
    composites.setFixedSliceWork(5);
    m_renderer->applyDirtyMarks(marks);
    const uint64_t tilesBefore = composites.slicedTiles();
    const uint64_t tiles = 16 * project->textureSets[0].channels.size();
    frame();
    int frames = 1;
    int framesAfterTheLastTile = 0;
    for (; frames < 100 && m_renderer->moreFramesWanted(); ++frames) {
        if (composites.slicedTiles() - tilesBefore == tiles)
            ++framesAfterTheLastTile;
        frame();
    }
    EXPECT_GT(frames, 2);
    EXPECT_EQ(framesAfterTheLastTile, 32 / 5);
    const FrameState::WorkCounts idle = probe.frameState().work;
    frame();
    const FrameState::WorkCounts& after = probe.frameState().work;
    EXPECT_EQ(after.frames, idle.frames + 1);
    EXPECT_EQ(after.compositeEpisodes, idle.compositeEpisodes);
    EXPECT_EQ(after.compositeSlices, idle.compositeSlices);
    EXPECT_EQ(after.replaySteps, idle.replaySteps);
    EXPECT_EQ(after.bakeSteps, idle.bakeSteps);
    EXPECT_FALSE(m_renderer->moreFramesWanted());
    EXPECT_EQ(m_renderer->readChannelComposite(0, 0), readBack);
    m_renderer->setProject(nullptr);
    frame();
}

// The long work of a frame spends the frame's one budget, not one of its own: with that budget at 1 ns
// (the floor, and no rest of the frame), each frame runs one step of a full composite of a large
// canvas, whatever its coordinator's own budget would allow.
TEST_F(RendererGlTest, TheLongWorkOfAFrameSpendsTheFramesOneBudget)
{
    m_renderer->initialize();
    test::RendererProbe probe(*m_renderer);
    CompositeCoordinator& composites = probe.compositeCoordinator();
    auto project = makeProject({768});
    m_renderer->setMesh(test::makeUvSphere(1.0f, 48, 24));
    m_renderer->setProject(project.get());
    frame();
    for (int frames = 0; frames < 500 && m_renderer->moreFramesWanted(); ++frames)
        frame();
    ASSERT_FALSE(m_renderer->moreFramesWanted());

    probe.frameBudget().setFloor(1);
    probe.frameBudget().setClock([] { return int64_t(1); });
    FrameDirtyMarks marks;
    marks.composite = true;
    marks.allSets = true;
    m_renderer->applyDirtyMarks(marks);
    const uint64_t before = composites.slicedSteps();
    for (uint64_t frames = 1; frames <= 4; ++frames) {
        frame();
        EXPECT_EQ(composites.slicedSteps(), before + frames);
    }
    EXPECT_TRUE(composites.hasOpenWork());
    m_renderer->readChannelComposite(0, 0);
    EXPECT_FALSE(composites.hasOpenWork());
    probe.frameBudget().setClock(nullptr);
    probe.frameBudget().setFloor(0);
    m_renderer->setProject(nullptr);
    frame();
}

// A frame drawn inside another event (a resize) draws what the store holds: it runs no composite,
// replay or bake step, asks for the frame that does, and that frame does it.
TEST_F(RendererGlTest, AFrameWithoutDocumentWorkLeavesItToTheNextFrame)
{
    m_renderer->initialize();
    test::RendererProbe probe(*m_renderer);
    auto project = makeProject({64});
    m_renderer->setMesh(test::makeUvSphere(1.0f, 24, 12));
    m_renderer->setProject(project.get());
    for (int frames = 0; frames < 100 && (frames == 0 || m_renderer->moreFramesWanted()); ++frames)
        frame();
    ASSERT_FALSE(m_renderer->moreFramesWanted());

    FrameDirtyMarks marks;
    marks.composite = true;
    marks.allSets = true;
    m_renderer->applyDirtyMarks(marks);
    m_renderer->requestFullReplay();
    m_renderer->enqueueBake(0, 1u << int(BakedMap::Position));
    const FrameState::WorkCounts before = probe.frameState().work;
    Renderer::FrameInputs inside = view();
    inside.documentWork = false;
    m_renderer->render(inside);
    const FrameState::WorkCounts& after = probe.frameState().work;
    EXPECT_EQ(after.frames, before.frames + 1);
    EXPECT_EQ(after.replaySteps, before.replaySteps);
    EXPECT_EQ(after.compositeEpisodes, before.compositeEpisodes);
    EXPECT_EQ(after.bakeSteps, before.bakeSteps);
    EXPECT_TRUE(m_renderer->moreFramesWanted());

    frame();
    EXPECT_EQ(after.replaySteps, before.replaySteps + 1);
    EXPECT_EQ(after.bakeSteps, before.bakeSteps + 1);
    for (int frames = 0; frames < 100 && m_renderer->moreFramesWanted(); ++frames)
        frame();
    EXPECT_FALSE(m_renderer->moreFramesWanted());
    EXPECT_GE(after.compositeEpisodes, before.compositeEpisodes + 1);

    // With nothing left to do, the frame inside a resize asks for one more frame, which does nothing.
    m_renderer->render(inside);
    EXPECT_TRUE(m_renderer->moreFramesWanted());
    const FrameState::WorkCounts idle = probe.frameState().work;
    frame();
    EXPECT_FALSE(m_renderer->moreFramesWanted());
    EXPECT_EQ(probe.frameState().work.compositeEpisodes, idle.compositeEpisodes);
    m_renderer->setProject(nullptr);
    frame();
}

// Masks of generators and filters evaluated a layer per frame (a surface blur's gather over several),
// and the composite of their stack
// (fill layers, one with colour effects) in tiles that wait for them, end in the masks and composites
// of an evaluation and composite in one go, in every channel.
// A large canvas's composites are made one a frame; nothing is composited until the last exists,
// then the set is composited once, and what it holds equals the composites of a store that made
// them all at once. A reader meanwhile gets the rest made at once.
TEST_F(RendererGlTest, ALargeCanvasMakesItsCompositesAFrameEachAndCompositesOnceTheyAllExist)
{
    m_renderer->initialize();
    test::RendererProbe probe(*m_renderer);
    LayerTextures& store = probe.layerTextures();
    constexpr int n = 48;
    m_renderer->setMesh(test::makeUvSphere(1.0f, 24, 12));
    auto made = [&](const Project& project) {
        int count = 0;
        for (int c = 0; c < int(project.textureSets[0].channels.size()); ++c)
            count += store.compositeTex(0, c) != 0 ? 1 : 0;
        return count;
    };

    auto oneGoProject = makeProject({n});
    addFillLayer(*oneGoProject);
    m_renderer->setProject(oneGoProject.get());
    frame();
    const int channels = int(oneGoProject->textureSets[0].channels.size());
    ASSERT_GE(channels, 2);
    EXPECT_EQ(made(*oneGoProject), channels) << "a small canvas makes every composite in its first frame";
    settle(50);
    const std::vector<QImage> oneGo = readComposites(*oneGoProject);
    m_renderer->setProject(nullptr);
    frame();

    store.setCompositesSlicedFrom(n);
    auto slicedProject = makeProject({n});
    addFillLayer(*slicedProject);
    m_renderer->setProject(slicedProject.get());
    const uint64_t episodes = probe.frameState().work.compositeEpisodes;
    for (int f = 1; f <= channels; ++f) {
        SCOPED_TRACE(f);
        frame();
        EXPECT_EQ(made(*slicedProject), f);
        if (f < channels) {
            EXPECT_EQ(probe.frameState().work.compositeEpisodes, episodes) << "composited before every composite existed";
            EXPECT_TRUE(m_renderer->moreFramesWanted());
            EXPECT_FALSE(m_renderer->resyncSettled());
        }
    }
    settle(50);
    EXPECT_EQ(probe.frameState().work.compositeEpisodes, episodes + 1);
    const std::vector<QImage> sliced = readComposites(*slicedProject);
    ASSERT_EQ(sliced.size(), oneGo.size());
    for (size_t i = 0; i < sliced.size(); ++i)
        EXPECT_EQ(sliced[i], oneGo[i]) << "channel " << i;
    m_renderer->setProject(nullptr);
    frame();

    auto readProject = makeProject({n});
    addFillLayer(*readProject);
    m_renderer->setProject(readProject.get());
    frame();
    EXPECT_EQ(made(*readProject), 1);
    const std::vector<QImage> read = readComposites(*readProject);
    EXPECT_EQ(made(*readProject), channels);
    EXPECT_FALSE(store.compositesMissing());
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_EQ(read[i], oneGo[i]) << "channel " << i << " read before the frames made it";
    m_renderer->setProject(nullptr);
}

// A large canvas whose surface raster finished while its composites were still being made (a frame
// each, and no plane of the surface is started beside one) composites only once the planes were
// uploaded by the frames after, band by band: the frame that makes the last composite does not also
// upload the whole surface for the composite. What it holds equals a composite made in one go.
TEST_F(RendererGlTest, ALargeCanvasCompositesOnlyOnceItsSurfaceLandedInBands)
{
    m_renderer->initialize();
    test::RendererProbe probe(*m_renderer);
    LayerTextures& store = probe.layerTextures();
    GBufferBuilder& gbuffers = probe.gbufferBuilder();
    constexpr int n = 48;

    auto oneGoProject = makeProject({n});
    addFillLayer(*oneGoProject);
    m_renderer->setMesh(test::makeUvSphere(1.0f, 24, 12));
    m_renderer->setProject(oneGoProject.get());
    settle(200);
    const std::vector<QImage> oneGo = readComposites(*oneGoProject);
    m_renderer->setProject(nullptr);
    frame();

    store.setCompositesSlicedFrom(n);
    gbuffers.setBackgroundFrom(n);
    gbuffers.setUploadBandBytes(size_t(n) * 8 * 4); // several bands a plane
    auto project = makeProject({n});
    addFillLayer(*project);
    m_renderer->setMesh(test::makeUvSphere(1.0f, 24, 12)); // another mesh: its surface is rasterised anew
    m_renderer->setProject(project.get());
    const int channels = int(project->textureSets[0].channels.size());
    ASSERT_GE(channels, 2);
    const uint64_t episodes = probe.frameState().work.compositeEpisodes;
    frame(); // starts the raster and makes the first composite
    ASSERT_TRUE(gbuffers.rasterPending());
    const QDeadlineTimer deadline(30000);
    while (gbuffers.building() && !deadline.hasExpired())
        QThread::msleep(1);
    ASSERT_FALSE(gbuffers.building()) << "the raster did not finish";
    for (int f = 2; f <= channels; ++f)
        frame();
    EXPECT_FALSE(store.compositesMissing());
    EXPECT_EQ(probe.frameState().work.compositeEpisodes, episodes)
        << "the frame that made the last composite composited, taking the whole surface at once";
    EXPECT_TRUE(gbuffers.rasterPending());
    int frames = 0;
    for (; frames < 200 && probe.frameState().work.compositeEpisodes == episodes; ++frames) {
        EXPECT_TRUE(gbuffers.rasterPending() || gbuffers.building()) << "frame " << frames;
        frame();
    }
    EXPECT_GT(frames, 1) << "the planes were uploaded in one frame";
    settle(200);
    EXPECT_EQ(probe.frameState().work.compositeEpisodes, episodes + 1);
    const std::vector<QImage> sliced = readComposites(*project);
    ASSERT_EQ(sliced.size(), oneGo.size());
    for (size_t i = 0; i < sliced.size(); ++i)
        EXPECT_EQ(sliced[i], oneGo[i]) << "channel " << i;
    m_renderer->setProject(nullptr);
    frame();
}

TEST_F(RendererGlTest, MasksAndCompositesInSlicesEqualThoseOfOneGo)
{
    m_renderer->initialize();
    test::RendererProbe probe(*m_renderer);
    CompositeCoordinator& composites = probe.compositeCoordinator();
    MaskEvaluationCoordinator& masks = probe.maskEvaluationCoordinator();
    constexpr int n = 96;
    auto project = makeProject({n});
    TextureSet& set = project->textureSets[0];
    const std::vector<GeneratorType> generators = {GeneratorType::Position, GeneratorType::Slope,
                                                   GeneratorType::Fill};
    for (size_t i = 0; i < generators.size(); ++i) {
        Layer layer;
        layer.id = uint32_t(10 + i);
        layer.kind = LayerKind::Fill;
        layer.opacity = 0.8f;
        for (size_t c = 0; c < set.channels.size(); ++c)
            layer.channelFills.push_back({0.2f + 0.2f * float(i), 0.7f - 0.1f * float(c), 0.3f, 1.0f});
        layer.channelStates.resize(set.channels.size());
        LayerMask mask;
        MaskEntry generator = makeMaskGeneratorEntry(generators[i]);
        generator.id = 1;
        MaskEntry levels = makeMaskFilterEntry(FilterType::Levels);
        levels.id = 2;
        mask.stack = {generator, levels};
        mask.nextEntryId = 3;
        if (i == 0) { // a surface blur of about 7 local texels, gathered in four slices below
            MaskEntry blur = makeMaskFilterEntry(FilterType::Blur);
            blur.id = mask.nextEntryId++;
            std::get<FilterBlurParams>(blur.params).radiusPx = 50.0f;
            mask.stack.push_back(blur);
        }
        layer.mask = mask;
        if (i == 1) {
            MaskEntry hsl = makeMaskFilterEntry(FilterType::HSL);
            hsl.id = 1;
            layer.effects = EffectStack{};
            layer.effects->stack = {hsl};
        }
        set.layerStack.layers.push_back(layer);
    }
    set.layerStack.recomputeNextIdAfterLoad();
    m_renderer->setMesh(test::makeUvSphere(1.0f, 48, 24));
    m_renderer->setProject(project.get());
    frame();
    FrameDirtyMarks marks;
    marks.composite = true;
    marks.allSets = true;
    auto readAll = [&] {
        std::vector<QImage> images;
        for (int c = 0; c < int(set.channels.size()); ++c)
            images.push_back(m_renderer->readChannelComposite(0, c));
        for (size_t i = 0; i < generators.size(); ++i)
            images.push_back(m_renderer->readLayerMaskEvaluated(0, uint32_t(10 + i)));
        return images;
    };
    m_renderer->applyDirtyMarks(marks);
    frame();
    ASSERT_FALSE(m_renderer->moreFramesWanted()) << "a small canvas is evaluated and composited in its frame";
    const std::vector<QImage> oneGo = readAll();

    masks.setFixedSliceWork(1);
    masks.setFixedGatherBlocks(40); // of 144
    composites.setSliceTile(32);
    composites.setFixedSliceWork(4);
    ++probe.frameState().changeCounters[0]; // new mask pixels: the blur gathers again
    m_renderer->applyDirtyMarks(marks);
    const uint64_t tilesBefore = composites.slicedTiles();
    frame();
    int frames = 1;
    for (; frames < 200 && m_renderer->moreFramesWanted(); ++frames) {
        if (masks.hasOpenWork()) {
            EXPECT_EQ(composites.slicedTiles(), tilesBefore) << "no tile is composited before its masks";
        }
        frame();
    }
    // Three frames of a layer each and three more of the blur's gather, the last of which runs the first
    // 4 steps, then 4 steps a frame: each tile composited, gathered and mipmapped.
    EXPECT_EQ(frames, 5 + (3 * 9 * int(set.channels.size()) + 3) / 4);
    EXPECT_EQ(composites.slicedTiles() - tilesBefore, uint64_t(9 * set.channels.size()));
    const std::vector<QImage> sliced = readAll();
    ASSERT_EQ(sliced.size(), oneGo.size());
    for (size_t i = 0; i < sliced.size(); ++i)
        EXPECT_EQ(sliced[i], oneGo[i]) << "image " << i;

    // A read-back while the masks are open evaluates and composites what is left first.
    m_renderer->applyDirtyMarks(marks);
    frame();
    ASSERT_TRUE(masks.hasOpenWork());
    const std::vector<QImage> early = readAll();
    for (size_t i = 0; i < early.size(); ++i)
        EXPECT_EQ(early[i], oneGo[i]) << "image " << i;
    EXPECT_FALSE(m_renderer->moreFramesWanted());
    m_renderer->setProject(nullptr);
    frame();
}

TEST_F(RendererGlTest, SymmetryOverlayFollowsTheProjectSettings)
{
    m_renderer->initialize();
    m_renderer->setMesh(test::makeTwoMaterialCube()); // bounds -1..1, centre at the origin
    auto project = makeProject({16, 16});
    m_renderer->setProject(project.get());
    SymmetrySettings& sym = project->symmetry;
    sym.enabled = true;
    sym.type = 1;
    sym.axis = 1;
    sym.axisOffset = {0.5f, 0.0f, 0.0f};
    sym.showIntersection = true;

    MeshRenderer::FrameInputs fi;
    fi.showSymmetryGizmo = true;
    tsln::test::RendererProbe(*m_renderer).completeDocumentInputs(fi);
    EXPECT_FALSE(fi.showSymmetryGizmo);
    ASSERT_EQ(fi.symmetryLinePoints.size(), size_t(2));
    EXPECT_EQ(fi.symmetryLinePoints[0], QVector3D(0.5f, -1.0f, 0.0f));
    EXPECT_EQ(fi.symmetryLinePoints[1], QVector3D(0.5f, 1.0f, 0.0f));
    EXPECT_EQ(fi.symmetryLineColor, QVector4D(0.25f, 0.95f, 0.25f, 0.95f));
    EXPECT_FALSE(fi.symmetryLineDepthTest);
    EXPECT_EQ(fi.setVisible, (std::vector<bool>{true, true}));

    // Mirror across x: the gizmo and the cut of the cube, which lies in the plane x = 0.5.
    sym.type = 0;
    sym.axis = 0;
    sym.showPlane = true;
    project->textureSets[1].visible = false;
    fi = {};
    tsln::test::RendererProbe(*m_renderer).completeDocumentInputs(fi);
    EXPECT_TRUE(fi.showSymmetryGizmo);
    EXPECT_EQ(fi.symmetryGizmoCenter, QVector3D(0.5f, 0.0f, 0.0f));
    EXPECT_EQ(fi.symmetryGizmoAxis, QVector3D(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(fi.symmetryGizmoHalfExtent, 1.0f);
    EXPECT_EQ(fi.symmetryGizmoColor, QVector4D(0.95f, 0.25f, 0.25f, 0.28f));
    EXPECT_TRUE(fi.symmetryLineDepthTest);
    ASSERT_FALSE(fi.symmetryLinePoints.empty());
    EXPECT_EQ(fi.symmetryLinePoints.size() % 2, size_t(0));
    for (const QVector3D& p : fi.symmetryLinePoints)
        EXPECT_NEAR(p.x(), 0.5f, 1e-5f);
    EXPECT_EQ(fi.setVisible, (std::vector<bool>{true, false}));
    EXPECT_EQ(test::RendererProbe(*m_renderer).symmetryLineCutCount(), 1);

    // The cut is reused until the mesh, axis or offset changes.
    const std::vector<QVector3D> line = fi.symmetryLinePoints;
    tsln::test::RendererProbe(*m_renderer).completeDocumentInputs(fi);
    EXPECT_EQ(fi.symmetryLinePoints, line);
    EXPECT_EQ(test::RendererProbe(*m_renderer).symmetryLineCutCount(), 1);
    sym.axisOffset = {-0.25f, 0.0f, 0.0f};
    tsln::test::RendererProbe(*m_renderer).completeDocumentInputs(fi);
    EXPECT_EQ(test::RendererProbe(*m_renderer).symmetryLineCutCount(), 2);
    m_renderer->setMesh(test::makeTwoMaterialCube());
    tsln::test::RendererProbe(*m_renderer).completeDocumentInputs(fi);
    EXPECT_EQ(test::RendererProbe(*m_renderer).symmetryLineCutCount(), 3);

    sym.enabled = false;
    tsln::test::RendererProbe(*m_renderer).completeDocumentInputs(fi);
    EXPECT_FALSE(fi.showSymmetryGizmo);
    EXPECT_TRUE(fi.symmetryLinePoints.empty());
}

TEST_F(RendererGlTest, DocumentTexturesGoToTheirShaderSlots)
{
    m_renderer->initialize();
    m_renderer->setMesh(test::makeTwoMaterialCube());
    const std::vector<ChannelKind> kinds = {ChannelKind::BaseColor, ChannelKind::Roughness, ChannelKind::Metallic,
                                            ChannelKind::Normal,    ChannelKind::Height,    ChannelKind::Emissive,
                                            ChannelKind::Opacity,   ChannelKind::AmbientOcclusion};
    auto project = makeProject({16, 16}, kinds);
    TextureSet& set = project->textureSets[1];
    set.linked[size_t(BakedMap::Normal)] = false;
    set.aoBakeMode = 1;
    set.heightDepth = 3.5f;
    const uint32_t layer = paintLayer(*project);
    project->textureSets[1].layerStack.activeLayer()->mask = LayerMask{};
    project->setActiveTextureSetIndex(1);
    m_renderer->setProject(project.get());
    m_renderer->syncLayersIfDirty();

    LayerTextures& store = test::RendererProbe(*m_renderer).layerTextures();
    const GLuint ao = store.ensureBakeTex(1, BakedMap::AO);
    store.ensureBakeTex(1, BakedMap::Normal); // unlinked: not shown
    store.ensureSelectionTex(0);
    store.setHasSelection(0, true);

    MeshRenderer::FrameInputs fi;
    tsln::test::RendererProbe(*m_renderer).populatePbrTextures(fi);
    ASSERT_EQ(fi.pbrTexturesPerSet.size(), size_t(2));
    const uint32_t activeLayer = project->textureSets[1].layerStack.activeLayerId;
    const std::vector<std::pair<int, GLuint>> unitTable = {
        {MeshRenderer::kUnitBaseColor, store.compositeTex(1, 0)},  {MeshRenderer::kUnitRoughness, store.compositeTex(1, 1)},
        {MeshRenderer::kUnitMetallic, store.compositeTex(1, 2)},   {MeshRenderer::kUnitNormal, store.compositeTex(1, 3)},
        {MeshRenderer::kUnitHeight, store.compositeTex(1, 4)},     {MeshRenderer::kUnitEmissive, store.compositeTex(1, 5)},
        {MeshRenderer::kUnitOpacity, store.compositeTex(1, 6)},    {MeshRenderer::kUnitAoPainted, store.compositeTex(1, 7)},
        {MeshRenderer::kUnitBakeAO, ao},                           {MeshRenderer::kUnitBakeNormalTangent, 0},
        {MeshRenderer::kUnitBakePosition, 0},                      {MeshRenderer::kUnitMask, store.maskTex(1, activeLayer)},
        {MeshRenderer::kUnitSelection, 0},
    };
    for (const auto& [slot, expected] : unitTable) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(fi.pbrTextures[size_t(slot)], expected);
    }
    for (int slot = 0; slot < 8; ++slot)
        EXPECT_NE(store.compositeTex(1, slot), 0u);
    EXPECT_NE(store.maskTex(1, activeLayer), 0u);
    EXPECT_EQ(fi.pbrTexturesPerSet[0][MeshRenderer::kUnitSelection], store.selectionTex(0));
    EXPECT_NE(fi.pbrTexturesPerSet[0][MeshRenderer::kUnitMask], 0u); // set 0's active layer has a mask
    EXPECT_EQ(fi.pbrTexturesPerSet[0][MeshRenderer::kUnitMask], store.maskTex(0, layer));
    EXPECT_TRUE(fi.selectionOverlay); // any set's selection counts
    EXPECT_EQ(fi.aoBakeMode, 1);
    EXPECT_EQ(fi.heightDepth, 3.5f);
    EXPECT_EQ(fi.aoBakeModePerSet, (std::vector<int>{0, 1}));

    // An active index out of range keeps the active fields as they were.
    project->activeTextureSetIndex = 5;
    MeshRenderer::FrameInputs kept;
    kept.aoBakeMode = 7;
    tsln::test::RendererProbe(*m_renderer).populatePbrTextures(kept);
    EXPECT_EQ(kept.aoBakeMode, 7);
    EXPECT_EQ(kept.pbrTextures[0], 0u);
}

TEST_F(RendererGlTest, ANewMeshReleasesDocumentTexturesAndTheSameFrameRecreatesThemCleared)
{
    m_renderer->initialize();
    auto project = makeProject({16});
    const uint32_t layer = paintLayer(*project);
    m_renderer->setMesh(test::makeQuad());
    m_renderer->setProject(project.get());
    frame();

    LayerTextures& store = test::RendererProbe(*m_renderer).layerTextures();
    const GLuint maskBase = store.maskBasePaintTex(0, layer);
    ASSERT_NE(maskBase, 0u);
    const std::vector<uint8_t> cleared = read(maskBase, 16);
    write(maskBase, 16);
    frame(); // the same mesh keeps the pixels
    EXPECT_NE(read(store.maskBasePaintTex(0, layer), 16), cleared);

    m_renderer->setMesh(test::makeQuad());
    frame();
    EXPECT_TRUE(m_renderer->resyncSettled());
    const GLuint recreated = store.maskBasePaintTex(0, layer);
    ASSERT_NE(recreated, 0u);
    EXPECT_EQ(read(recreated, 16), cleared);
    EXPECT_NE(store.compositeTex(0, 0), 0u);
}

// What a project load does: hand over the mesh and the project, sync, write the restored pixels of
// layers, mask bases and mesh maps, then draw. The first frame must not wipe them.
TEST_F(RendererGlTest, PixelsWrittenAfterTheSyncOfAProjectLoadSurviveItsFirstFrame)
{
    m_renderer->initialize();
    auto first = makeProject({16});
    m_renderer->setMesh(test::makeTwoMaterialCube());
    m_renderer->setProject(first.get());
    frame();

    auto loaded = makeProject({16});
    const uint32_t layer = paintLayer(*loaded);
    m_renderer->setMesh(test::makeQuad());
    m_renderer->setProject(loaded.get());
    m_renderer->syncLayersIfDirty();
    std::vector<std::vector<uint8_t>> written;
    for (GLuint tex : documentTextures(layer)) {
        ASSERT_NE(tex, 0u);
        write(tex, 16);
        written.push_back(read(tex, 16));
    }
    frame();
    frame();

    const std::vector<GLuint> after = documentTextures(layer);
    for (size_t i = 0; i < after.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read(after[i], 16), written[i]);
    }
}

// Every project numbers its layers from 1, so the old project's pixels would sit under the new
// project's layers of the same ids.
TEST_F(RendererGlTest, AnotherProjectStartsFromAnEmptyStore)
{
    m_renderer->initialize();
    auto first = makeProject({16});
    const uint32_t layer = paintLayer(*first);
    m_renderer->setMesh(test::makeQuad());
    m_renderer->setProject(first.get());
    frame();
    LayerTextures& store = test::RendererProbe(*m_renderer).layerTextures();
    const std::vector<uint8_t> cleared = read(store.maskBasePaintTex(0, layer), 16);
    write(store.maskBasePaintTex(0, layer), 16);

    auto second = makeProject({16});
    ASSERT_EQ(paintLayer(*second), layer);
    m_renderer->setProject(second.get());
    m_renderer->syncLayersIfDirty();
    EXPECT_EQ(read(store.maskBasePaintTex(0, layer), 16), cleared);

    // Handing over the same project again keeps its pixels.
    write(store.maskBasePaintTex(0, layer), 16);
    const std::vector<uint8_t> painted = read(store.maskBasePaintTex(0, layer), 16);
    m_renderer->setProject(second.get());
    frame();
    EXPECT_EQ(read(store.maskBasePaintTex(0, layer), 16), painted);
}

TEST_F(RendererGlTest, MaskCountersMoveWithPaintedMaskPixelsNotWithMarks)
{
    auto project = makeProject({16, 16, 16});
    m_renderer->setProject(project.get());
    FrameDirtyMarks marks;
    marks.composite = true;
    marks.reevaluateMasks = true;
    m_renderer->applyDirtyMarks(marks); // names no set: every set of the project
    auto& counters = test::RendererProbe(*m_renderer).frameState().changeCounters;
    const auto counter = [&counters](int set) { return counters.count(set) ? counters.at(set) : 0u; };
    for (int s = 0; s < 3; ++s)
        EXPECT_EQ(counter(s), 0u) << "a mark says what to evaluate, not that mask pixels changed";

    // A dropped texture a mask reads (a paint entry, a mask base, a mesh map) advances its set's
    // counter; a dropped layer paint texture does not.
    m_renderer->dropTexture(DocTextureKey::layerPaint(2, 7, 0));
    EXPECT_EQ(counter(2), 0u);
    m_renderer->dropTexture(DocTextureKey::maskEntryPaint(1, 7, 3));
    m_renderer->dropTexture(DocTextureKey::meshMap(2, 0));
    EXPECT_EQ(counter(0), 0u);
    EXPECT_EQ(counter(1), 1u);
    EXPECT_EQ(counter(2), 1u);
}

TEST_F(RendererGlTest, BakeQueueIgnoresEmptyRequestsAndMergesBits)
{
    m_renderer->enqueueBake(0, 0);
    EXPECT_TRUE(test::RendererProbe(*m_renderer).frameState().bakeQueue.empty());
    m_renderer->enqueueBake(1, 0b01);
    m_renderer->enqueueBake(1, 0b10);
    EXPECT_EQ(test::RendererProbe(*m_renderer).frameState().bakeQueue, (std::map<int, uint32_t>{{1, 0b11}}));
    test::RendererProbe(*m_renderer).frameState().completedBakes = {{0, 4}};
    EXPECT_EQ(m_renderer->drainCompletedBakes(), (std::map<int, uint32_t>{{0, 4}}));
    EXPECT_TRUE(test::RendererProbe(*m_renderer).frameState().completedBakes.empty());
}

} // namespace
} // namespace tsln::render

namespace tsln::render {
namespace {

TEST_F(RendererGlTest, TimedFramesLogThreePhasesOnlyWhenTheyStartWithAReplayRequest)
{
    m_renderer->initialize();
    test::RendererProbe(*m_renderer).setTimingEnabled(true);
    auto project = makeProject({16});
    m_renderer->setMesh(test::makeQuad());
    m_renderer->setProject(project.get());
    frame();

    auto timingLines = [](const test::LogCapture& log) {
        QStringList lines;
        for (const QString& m : log.messages())
            if (m.startsWith("[TSLN_TIMING] "))
                lines << m;
        return lines;
    };
    {
        test::LogCapture log;
        frame();
        EXPECT_TRUE(timingLines(log).isEmpty());
    }
    {
        test::LogCapture log;
        test::RendererProbe(*m_renderer).frameState().replayRequested =
            true; // a full replay of a project without strokes
        frame();
        const QStringList lines = timingLines(log);
        ASSERT_EQ(lines.size(), 3);
        EXPECT_TRUE(lines[0].startsWith("[TSLN_TIMING] pre-replay (sync+gbuffer+alloc) = "));
        EXPECT_TRUE(lines[1].startsWith("[TSLN_TIMING] replay run() = "));
        EXPECT_TRUE(lines[2].startsWith("[TSLN_TIMING] TOTAL resize frame = "));
        EXPECT_TRUE(lines[2].endsWith(" ms  (post-replay composite+draw = TOTAL - pre - replay)"));
        EXPECT_FALSE(test::RendererProbe(*m_renderer).frameState().replayRequested);
    }
    {
        test::LogCapture log;
        test::RendererProbe(*m_renderer).setTimingEnabled(false);
        test::RendererProbe(*m_renderer).frameState().replayRequested = true;
        frame();
        EXPECT_TRUE(timingLines(log).isEmpty());
    }
}

} // namespace
} // namespace tsln::render

namespace tsln::render {
namespace {

TEST_F(RendererGlTest, AQueuedBakeRunsOverFramesAndReportsItsMaps)
{
    EXPECT_EQ(m_renderer->bakeSettings().antiAliasing, (std::array<int, 7>{2, 1, 1, 1, 1, 1, 1}));

    m_renderer->initialize();
    auto project = makeProject({16, 16});
    m_renderer->setMesh(test::makeTwoMaterialCube());
    m_renderer->setProject(project.get());
    frame();
    FrameState& f = test::RendererProbe(*m_renderer).frameState();
    const uint64_t counter = f.changeCounters[1];

    const uint32_t position = 1u << uint32_t(BakedMap::Position);
    m_renderer->enqueueBake(1, position);
    frame();
    EXPECT_TRUE(f.bakeQueue.empty());
    // The bake waits while a worker builds what its map needs, however long the machine takes; the
    // bound only stops a bake that never ends.
    for (int i = 0; i < 5000 && f.bakeRunning; ++i) {
        frame();
        if (f.bakeRunning)
            QThread::msleep(1);
    }
    EXPECT_FALSE(f.bakeRunning);
    // No mask reads the map: the set's counter, which keys its masks' cached filter results, stays.
    EXPECT_EQ(f.changeCounters[1], counter);
    EXPECT_EQ(m_renderer->drainCompletedBakes(), (std::map<int, uint32_t>{{1, position}}));
    EXPECT_TRUE(m_renderer->resyncSettled());

    // The baked positions (the cube's corners at -1 and 1) landed in the set's mesh map.
    const GLuint baked = test::RendererProbe(*m_renderer).layerTextures().bakeTex(1, BakedMap::Position);
    ASSERT_NE(baked, 0u);
    const std::vector<uint8_t> texels = read(baked, 16);
    EXPECT_TRUE(std::any_of(texels.begin(), texels.end(), [](uint8_t v) { return v != 0; }));
}

// A bake whose surface at render size and whose tangent and colour planes are rasterised on workers
// waits for them, shown as preparing, and bakes the maps it bakes with all of them built in place.
// Its surfaces are its own: the canvas's stay, and the bake's go with its end.
TEST_F(RendererGlTest, ABakeWaitsForItsSurfaceAndPlanesFromWorkersAndBakesTheSameMaps)
{
    m_renderer->initialize();
    test::RendererProbe probe(*m_renderer);
    GBufferBuilder& gbuffers = probe.bakeSurfaces();
    FrameState& f = probe.frameState();
    auto project = makeProject({16, 16});
    m_renderer->setMesh(test::makeTwoMaterialCube());
    m_renderer->setProject(project.get());
    frame();
    probe.bakeRenderer().finishHierarchies(); // built on a worker, before either bake
    const uint64_t canvasEntries = probe.gbufferBuilder().entriesBuilt();
    const BakedMap baked[] = {BakedMap::Normal, BakedMap::MaterialID};
    const uint32_t maps = (1u << uint32_t(BakedMap::Normal)) | (1u << uint32_t(BakedMap::MaterialID));
    struct Run
    {
        std::vector<std::vector<uint8_t>> maps;
        int preparingFrames = 0, rasterFrames = 0, planeFrames = 0;
    };
    const auto bake = [&] {
        Run run;
        m_renderer->enqueueBake(1, maps);
        frame();
        // However long the machine takes the workers; the bound only stops a bake that never ends.
        for (int i = 0; i < 5000 && f.bakeRunning; ++i) {
            run.preparingFrames += f.bakePreparing ? 1 : 0;
            run.rasterFrames += gbuffers.building() ? 1 : 0;
            run.planeFrames += f.bakePreparing && !gbuffers.rasterPending() ? 1 : 0;
            frame();
            if (f.bakeRunning)
                QThread::msleep(1);
        }
        EXPECT_FALSE(f.bakeRunning);
        EXPECT_EQ(m_renderer->drainCompletedBakes(), (std::map<int, uint32_t>{{1, maps}}));
        for (const BakedMap map : baked) {
            const GLuint texture = probe.layerTextures().bakeTex(1, map);
            EXPECT_NE(texture, 0u);
            run.maps.push_back(test::readTight(gl(), texture, 16, 16, GL_RGBA, GL_FLOAT, 16));
        }
        return run;
    };
    const Run inPlace = bake();
    EXPECT_EQ(inPlace.rasterFrames, 0);
    EXPECT_EQ(inPlace.planeFrames, 0);
    EXPECT_TRUE(gbuffers.cachedSets().empty()) << "the bake's surfaces outlived it";
    // The canvas's surfaces were the canvas's throughout: none was rebuilt for the bake.
    EXPECT_EQ(probe.gbufferBuilder().entriesBuilt(), canvasEntries);

    gbuffers.setBackgroundFrom(16);
    const Run onWorkers = bake();
    EXPECT_GT(onWorkers.preparingFrames, 0);
    EXPECT_GT(onWorkers.rasterFrames, 0) << "the surface at render size was rasterised in place";
    EXPECT_GT(onWorkers.planeFrames, 0) << "the planes were rasterised in place";
    EXPECT_TRUE(gbuffers.cachedSets().empty());

    // A bake cancelled between steps leaves no surface behind either.
    m_renderer->enqueueBake(1, maps);
    for (int i = 0; i < 5000 && gbuffers.cachedSets().empty(); ++i) {
        frame();
        QThread::msleep(1);
    }
    ASSERT_FALSE(gbuffers.cachedSets().empty());
    (void)m_renderer->cancelBakes();
    settle(200);
    EXPECT_FALSE(f.bakeRunning);
    EXPECT_TRUE(gbuffers.cachedSets().empty()) << "a cancelled bake's surface stayed";
    ASSERT_EQ(onWorkers.maps.size(), inPlace.maps.size());
    for (size_t i = 0; i < inPlace.maps.size(); ++i)
        EXPECT_TRUE(onWorkers.maps[i] == inPlace.maps[i]) << "map " << int(baked[i]);
}

} // namespace
} // namespace tsln::render

namespace tsln::render {
namespace {

TEST_F(RendererGlTest, AnEmptyMeshReleasesTheGbufferHierarchyAndBakeMesh)
{
    m_renderer->initialize();
    auto project = makeProject({16});
    m_renderer->setMesh(test::makeQuad());
    m_renderer->setProject(project.get());
    frame();
    ASSERT_FALSE(test::RendererProbe(*m_renderer).gbufferBuilder().cachedSets().empty());
    ASSERT_FALSE(test::RendererProbe(*m_renderer).paintBvh().nodes.empty());
    test::RendererProbe(*m_renderer).bakeRenderer().finishHierarchies(); // built on a worker
    ASSERT_TRUE(test::RendererProbe(*m_renderer).bakeRenderer().lowPolySet().usable());

    m_renderer->setMesh(nullptr);
    frame();
    EXPECT_TRUE(test::RendererProbe(*m_renderer).gbufferBuilder().cachedSets().empty());
    EXPECT_TRUE(test::RendererProbe(*m_renderer).paintBvh().nodes.empty());
    EXPECT_FALSE(test::RendererProbe(*m_renderer).bakeRenderer().lowPolySet().usable());
    EXPECT_EQ(test::RendererProbe(*m_renderer).tileListResolution(), 0);
}

} // namespace
} // namespace tsln::render

namespace tsln::render {
namespace {

TEST_F(RendererGlTest, ABakeReplacesTheKeptThumbnailOfItsMap)
{
    m_renderer->initialize();
    auto project = makeProject({16, 16});
    m_renderer->setMesh(test::makeTwoMaterialCube());
    m_renderer->setProject(project.get());
    frame();
    const int position = int(BakedMap::Position);
    QImage white(16, 16, QImage::Format_RGBA8888);
    white.fill(Qt::white);
    m_renderer->uploadTexture(DocTextureKey::meshMap(1, position), white);
    const QImage before = m_renderer->readBakeThumbnail(1, position, 4);
    EXPECT_EQ(before, test::areaDownscale(white, 4));

    m_renderer->enqueueBake(1, 1u << uint32_t(position));
    for (int i = 0; i < 20 && (i == 0 || test::RendererProbe(*m_renderer).frameState().bakeRunning); ++i)
        frame();
    ASSERT_EQ(m_renderer->drainCompletedBakes(), (std::map<int, uint32_t>{{1, 1u << uint32_t(position)}}));
    const QImage baked = m_renderer->readTexture(DocTextureKey::meshMap(1, position));
    ASSERT_NE(baked, white);
    const QImage after = m_renderer->readBakeThumbnail(1, position, 4);
    EXPECT_LE(test::largestChannelDifference(after, test::areaDownscale(baked, 4)), 1);
}

} // namespace
} // namespace tsln::render
