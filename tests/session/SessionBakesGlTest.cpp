// A baked mesh map costs what reads it: the masks whose generators sample it are evaluated again and
// the channels those layers reach composited, nothing else of the set, and nothing at all when no
// layer reads the map. The oracle is a full rebuild of the same stack: every composite and mask a
// bake left must equal it, and what the bake had no reason to touch keeps the marker written into
// it before the bake.
#include "session/DocumentSession.h"

#include "model/BakedMap.h"
#include "model/Project.h"
#include "render/BakeSettings.h"
#include "render/FrameDirtyMarks.h"
#include "render/FrameState.h"
#include "render/LayerTextures.h"
#include "render/TextureTransfer.h"
#include "renderer/Renderer.h"
#include "support/HeadlessSessionHost.h"
#include "support/MeshFixtures.h"
#include "support/RendererProbe.h"
#include "support/SessionProbe.h"

#include <QImage>
#include <QOpenGLFunctions_4_5_Core>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tsln {
namespace {
// Named apart from the other files of the folder's unity build.
namespace bakes {

constexpr int kRes = 32;
constexpr int kBakeRes = 16;
constexpr int kChannels = 3; // base colour, roughness, metallic
constexpr std::uint32_t kAo = 1u << int(BakedMap::AO);
constexpr std::uint32_t kCurvature = 1u << int(BakedMap::Curvature);
constexpr std::uint32_t kPosition = 1u << int(BakedMap::Position);

// What a set shows: each channel's composite and each masked layer's evaluated mask.
struct Shown
{
    std::vector<QImage> composites;
    std::vector<QImage> masks; // in the order of the fixture's layers
};

class SessionBakesGlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_project = std::make_unique<Project>();
        m_project->textureSets = {TextureSet::makeWithChannels(
            "Set", kRes, {ChannelKind::BaseColor, ChannelKind::Roughness, ChannelKind::Metallic})};
        TextureSet& set = m_project->textureSets[0];
        set.bakeResolution = kBakeRes;
        // One fill layer a channel: its mask reads AO (inverted, so that a flat quad's unoccluded
        // AO shows as a white mask, not as the black the mask starts from), curvature, or nothing.
        m_aoLayer = addMaskedFill(set, "AO", 0, GeneratorType::AOCavity);
        if (auto* p = std::get_if<GenAOCavityParams>(&set.layerStack.findLayer(m_aoLayer)->mask->stack[0].params))
            p->invert = true;
        m_curvatureLayer = addMaskedFill(set, "Curvature", 1, GeneratorType::CurvatureWear);
        m_plainLayer = addMaskedFill(set, "Plain", 2, GeneratorType::Fill);
        m_view = std::make_unique<test::HeadlessSessionHost>(test::makeQuad(), false);
        m_session = &m_view->session();
        m_session->setProject(m_project.get());
        ASSERT_TRUE(m_view->initializeGpu());
        render::BakeSettings settings = m_session->bakeSettings();
        settings.aoRays = 8;
        m_session->setBakeSettings(settings);
        ASSERT_TRUE(workOver());
    }

    void TearDown() override
    {
        if (m_view)
            m_session->setProject(nullptr);
        m_view.reset();
    }

    // A fill layer of a mid grey on `channel` alone, with a black mask whose one generator is `type`.
    static std::uint32_t addMaskedFill(TextureSet& set, const std::string& name, int channel, GeneratorType type)
    {
        LayerStack& stack = set.layerStack;
        const std::uint32_t id = stack.addFillLayer(name, {0.6f, 0.3f, 0.8f, 1.0f}, kChannels);
        Layer& layer = *stack.findLayer(id);
        for (int c = 0; c < kChannels; ++c)
            layer.channelStates[std::size_t(c)].enabled = c == channel;
        stack.addMask(id, true);
        stack.addMaskGenerator(id, type);
        return id;
    }

    test::RendererProbe probe() { return test::RendererProbe(*m_session->renderer()); }
    std::vector<std::uint32_t> layers() const { return {m_aoLayer, m_curvatureLayer, m_plainLayer}; }

    bool workOver()
    {
        const WorkScheduler& s = test::SessionProbe(*m_session).workScheduler();
        return QTest::qWaitFor([&] { return !s.workPending() && !s.longWorkRunning(); }, 60000);
    }

    bool bake(std::uint32_t maps)
    {
        m_session->requestBake(0, maps);
        return QTest::qWaitFor(
                   [&] { return m_session->bakeRunOver() && !m_session->bakeUndoRecorder().hasPending(); }, 60000)
            && workOver();
    }

    // The textures as they are, read straight from the store (a read-back would finish pending work).
    Shown shown()
    {
        Shown out;
        if (!m_session->makeCurrent())
            return out;
        render::LayerTextures& store = probe().layerTextures();
        for (int c = 0; c < kChannels; ++c)
            out.composites.push_back(probe().textureTransfer().readTextureRGBA8(store.compositeTex(0, c), kRes));
        for (std::uint32_t id : layers())
            out.masks.push_back(probe().textureTransfer().readTextureR8(store.maskTex(0, id), kRes));
        return out;
    }

    // Every composite and mask of the set overwritten with a marker no pass writes; what it reads
    // back as.
    Shown mark()
    {
        if (!m_session->makeCurrent())
            return {};
        QOpenGLFunctions_4_5_Core* gl = probe().functions();
        render::LayerTextures& store = probe().layerTextures();
        const float marker[4] = {0.13f, 0.71f, 0.37f, 0.52f};
        for (int c = 0; c < kChannels; ++c)
            gl->glClearTexImage(store.compositeTex(0, c), 0, GL_RGBA, GL_FLOAT, marker);
        for (std::uint32_t id : layers())
            gl->glClearTexImage(store.maskTex(0, id), 0, GL_RGBA, GL_FLOAT, marker);
        gl->glFinish();
        return shown();
    }

    // Every mask evaluated and every composite made again from the stack.
    Shown rebuilt()
    {
        m_session->mark(render::FrameDirtyMarks::compositeOf(-1, true, true));
        EXPECT_TRUE(workOver());
        return shown();
    }

    std::uint64_t episodes() { return probe().frameState().work.compositeEpisodes; }
    void checkOnlyReadersChange();

    std::unique_ptr<Project> m_project;
    std::unique_ptr<test::HeadlessSessionHost> m_view;
    DocumentSession* m_session = nullptr;
    std::uint32_t m_aoLayer = 0;
    std::uint32_t m_curvatureLayer = 0;
    std::uint32_t m_plainLayer = 0;
};

bool same(const QImage& a, const QImage& b)
{
    return !a.isNull() && a.size() == b.size()
        && a.convertToFormat(QImage::Format_RGBA8888) == b.convertToFormat(QImage::Format_RGBA8888);
}

// A map baked for the first time is read from the end of its run on: the masks that read it and
// the channels they reach show it then, as a rebuild of the stack does.
TEST_F(SessionBakesGlTest, AMapBakedForTheFirstTimeShowsInWhatReadsIt)
{
    const Shown unbaked = shown();
    ASSERT_TRUE(bake(kAo | kCurvature));
    ASSERT_EQ(m_project->textureSets[0].status[int(BakedMap::AO)], BakedMapStatus::Baked);
    const Shown after = shown();
    const Shown full = rebuilt();
    EXPECT_FALSE(same(full.masks[0], unbaked.masks[0])) << "the AO generator changed nothing: no test";
    for (int c = 0; c < kChannels; ++c)
        EXPECT_TRUE(same(after.composites[std::size_t(c)], full.composites[std::size_t(c)])) << "channel " << c;
    for (std::size_t i = 0; i < layers().size(); ++i)
        EXPECT_TRUE(same(after.masks[i], full.masks[i])) << "mask of layer " << i;
}

// Baking AO again rewrites its texels: the AO-reading mask is evaluated again and its layer's one
// channel composited, equal to a rebuild; the curvature-reading and the plain layer's masks and the
// other channels keep the marker. A map no layer reads (position) composites and evaluates nothing.
void SessionBakesGlTest::checkOnlyReadersChange()
{
    ASSERT_TRUE(bake(kAo | kCurvature));
    const Shown marked = mark();

    ASSERT_TRUE(bake(kAo));
    const Shown afterAo = shown();
    const Shown full = rebuilt();
    EXPECT_TRUE(same(afterAo.composites[0], full.composites[0])) << "the AO-reading layer's channel";
    EXPECT_TRUE(same(afterAo.masks[0], full.masks[0])) << "the AO-reading mask";
    EXPECT_FALSE(same(full.composites[0], marked.composites[0])) << "the marker is a composite: no test";
    for (int c = 1; c < kChannels; ++c)
        EXPECT_TRUE(same(afterAo.composites[std::size_t(c)], marked.composites[std::size_t(c)]))
            << "channel " << c << ", which reads no AO, was composited";
    for (std::size_t i = 1; i < layers().size(); ++i)
        EXPECT_TRUE(same(afterAo.masks[i], marked.masks[i])) << "mask " << i << ", which reads no AO, was evaluated";

    const Shown markedAgain = mark();
    const std::uint64_t before = episodes();
    ASSERT_TRUE(bake(kPosition));
    EXPECT_EQ(m_project->textureSets[0].status[int(BakedMap::Position)], BakedMapStatus::Baked);
    EXPECT_EQ(episodes(), before) << "a map no layer reads led to a composite";
    const Shown afterPosition = shown();
    for (int c = 0; c < kChannels; ++c)
        EXPECT_TRUE(same(afterPosition.composites[std::size_t(c)], markedAgain.composites[std::size_t(c)]))
            << "channel " << c;
    for (std::size_t i = 0; i < layers().size(); ++i)
        EXPECT_TRUE(same(afterPosition.masks[i], markedAgain.masks[i])) << "mask " << i;
}

TEST_F(SessionBakesGlTest, ABakedMapRecompositesOnlyTheChannelsOfTheLayersThatReadIt)
{
    checkOnlyReadersChange();
}

// The same where masks and composites are open work done a layer and a tile at a time, as on a
// large canvas.
TEST_F(SessionBakesGlTest, ABakedMapRecompositesOnlyWhatReadsItInSlices)
{
    probe().maskEvaluationCoordinator().setFixedSliceWork(1);
    probe().compositeCoordinator().setFixedSliceWork(1);
    probe().compositeCoordinator().setSliceTile(16);
    checkOnlyReadersChange();
    EXPECT_GT(probe().compositeCoordinator().slicedTiles(), 0u) << "nothing was composited in slices";
}

} // namespace bakes
} // namespace
} // namespace tsln
