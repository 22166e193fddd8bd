// Mesh-map bakes and slot changes through the 3D viewport, with the real bake engine on a quad:
// every run or slot change is one "Bake Mesh Maps" step that gives back states, resolution and
// texels exactly.
#include "viewport/Viewport3D.h"

#include "commands/BakeCommand.h"
#include "model/BakedMap.h"
#include "model/Project.h"
#include "render/FrameState.h"
#include "renderer/Renderer.h"
#include "session/DocumentSession.h"
#include "support/MeshFixtures.h"
#include "support/RendererProbe.h"
#include "viewport/ViewportTestEvents.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <iterator>
#include <map>

namespace tsln {
namespace {

constexpr int kBakeRes = 16;
constexpr int kAo = int(BakedMap::AO);

class ViewportBakesGlWidgetTest : public ::testing::Test
{
protected:
    static std::unique_ptr<Project> makeProject()
    {
        auto project = std::make_unique<Project>();
        project->textureSets = {TextureSet::makeWithChannels("Set", kBakeRes, {ChannelKind::BaseColor})};
        project->textureSets[0].bakeResolution = kBakeRes;
        return project;
    }

    void open(Viewport3D& v)
    {
        v.session().setProject(m_project.get());
        v.setMesh(test::makeQuad());
        v.resize(64, 48);
        v.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
        frame(v);
        ASSERT_TRUE(v.isGlInitialised()) << "no OpenGL 4.5 core context for the viewport";
        QCoreApplication::sendPostedEvents();
    }

    // A frame, then the step of the work it asked for.
    static void frame(Viewport3D& v)
    {
        v.grabFramebuffer();
        test::events::workStep(v);
    }

    // Frames and posted work until the bake run is over and its step decided.
    static void runBake(Viewport3D& v)
    {
        for (int i = 0; i < 60; ++i) {
            frame(v);
            QCoreApplication::sendPostedEvents();
            if (v.session().bakeRunOver() && !v.session().bakeUndoRecorder().hasPending())
                return;
        }
        ADD_FAILURE() << "the bake did not end";
    }

    std::size_t steps() const { return m_project->undoStack.undoCommands.size(); }

    std::unique_ptr<Project> m_project = makeProject();
};

TEST_F(ViewportBakesGlWidgetTest, BakeAndResolutionChangeUndoToTheExactTexels)
{
    Viewport3D v;
    open(v);
    TextureSet& ts = m_project->textureSets[0];
    v.session().requestBake(0, 1u << kAo);
    runBake(v);
    ASSERT_EQ(steps(), 1u);
    EXPECT_EQ(m_project->undoStack.undoText(), QByteArray("Bake Mesh Maps"));
    ASSERT_EQ(ts.status[kAo], BakedMapStatus::Baked);
    const QByteArray first = v.session().readTextureRaw(DocTextureKey::meshMap(0, kAo));
    ASSERT_FALSE(first.isEmpty());

    // A new resolution resets the map at once; the bake that follows is one step with the reset.
    v.session().setBakeResolution(0, 8);
    EXPECT_EQ(ts.status[kAo], BakedMapStatus::NotBaked);
    EXPECT_EQ(ts.bakeResolution, 8);
    v.session().requestBake(0, 1u << kAo);
    runBake(v);
    ASSERT_EQ(steps(), 2u);
    const QByteArray second = v.session().readTextureRaw(DocTextureKey::meshMap(0, kAo));
    EXPECT_EQ(second.size(), first.size() / 4);

    m_project->undoStack.undo();
    EXPECT_EQ(ts.bakeResolution, kBakeRes);
    EXPECT_EQ(ts.status[kAo], BakedMapStatus::Baked);
    EXPECT_EQ(v.session().readTextureRaw(DocTextureKey::meshMap(0, kAo)), first);
    m_project->undoStack.redo();
    EXPECT_EQ(ts.bakeResolution, 8);
    EXPECT_EQ(v.session().readTextureRaw(DocTextureKey::meshMap(0, kAo)), second);

    // The same value changes nothing; a resolution change followed by a cancel is still a step.
    v.session().setBakeResolution(0, 8);
    EXPECT_EQ(ts.status[kAo], BakedMapStatus::Baked);
    v.session().setBakeResolution(0, kBakeRes);
    v.session().cancelBake();
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(steps(), 3u);
    m_project->undoStack.undo();
    EXPECT_EQ(ts.bakeResolution, 8);
    EXPECT_EQ(ts.status[kAo], BakedMapStatus::Baked);
}

TEST_F(ViewportBakesGlWidgetTest, AssigningAndClearingSlots)
{
    Viewport3D v;
    open(v);
    TextureSet& ts = m_project->textureSets[0];
    const int normal = int(BakedMap::Normal);
    QImage image(kBakeRes, kBakeRes, QImage::Format_RGBA8888);
    image.fill(QColor(10, 200, 30, 255));

    // Clearing a slot that holds nothing makes no step.
    v.session().clearMeshMapSlot(0, normal);
    EXPECT_EQ(steps(), 0u);

    v.session().assignMeshMapImage(0, normal, image, 42, true);
    ASSERT_EQ(steps(), 1u);
    EXPECT_EQ(ts.status[normal], BakedMapStatus::Baked);
    EXPECT_EQ(ts.meshMapSource[normal], 1);
    EXPECT_EQ(ts.meshMapImageId[normal], 42u);
    EXPECT_TRUE(ts.meshMapFlipY[normal]);
    const QImage shown = v.session().readTexture(DocTextureKey::meshMap(0, normal));
    ASSERT_FALSE(shown.isNull());
    const QColor texel = shown.pixelColor(3, 3);
    EXPECT_EQ(texel.red(), 10);
    EXPECT_EQ(texel.green(), 55);
    EXPECT_EQ(texel.blue(), 30);

    // Undoing over a slot that was never baked restores the fields and uploads nothing.
    m_project->undoStack.undo();
    EXPECT_EQ(ts.status[normal], BakedMapStatus::NotBaked);
    EXPECT_EQ(ts.meshMapImageId[normal], 0u);
    EXPECT_TRUE(v.session().pendingUploads().empty());
    m_project->undoStack.redo();
    EXPECT_EQ(ts.meshMapImageId[normal], 42u);
    ASSERT_EQ(v.session().pendingUploads().size(), 1u);

    // Clearing keeps Flip Y; undo brings the assigned image back. Generators that read the map see
    // the change: the set's mask change counter advances though no texture was written.
    frame(v);
    const std::uint64_t counterBefore = test::RendererProbe(*v.session().renderer()).frameState().changeCounters[0];
    v.session().clearMeshMapSlot(0, normal);
    frame(v);
    EXPECT_GT(test::RendererProbe(*v.session().renderer()).frameState().changeCounters[0], counterBefore);
    ASSERT_EQ(steps(), 2u);
    EXPECT_EQ(ts.status[normal], BakedMapStatus::NotBaked);
    EXPECT_FALSE(ts.linked[normal]);
    EXPECT_EQ(ts.meshMapImageId[normal], 0u);
    EXPECT_TRUE(ts.meshMapFlipY[normal]);
    m_project->undoStack.undo();
    EXPECT_EQ(ts.meshMapImageId[normal], 42u);
    EXPECT_EQ(v.session().readTexture(DocTextureKey::meshMap(0, normal)).pixelColor(3, 3).green(), 55);

    // Invalid targets and a null image do nothing.
    v.session().assignMeshMapImage(0, 7, image, 1, false);
    v.session().assignMeshMapImage(1, normal, image, 1, false);
    v.session().assignMeshMapImage(0, normal, QImage(), 1, false);
    v.session().clearMeshMapSlot(0, -1);
    EXPECT_EQ(steps(), 1u);
}

TEST_F(ViewportBakesGlWidgetTest, AnotherProjectMidBakeReceivesNoStep)
{
    Viewport3D v;
    open(v);
    v.session().requestBake(0, (1u << kAo) | (1u << int(BakedMap::Curvature)));
    frame(v);
    auto other = makeProject();
    v.session().setProject(other.get());
    EXPECT_FALSE(v.session().bakeUndoRecorder().hasPending());
    m_project.reset(); // the old project is gone for good
    for (int i = 0; i < 10; ++i) {
        frame(v);
        QCoreApplication::sendPostedEvents();
    }
    EXPECT_TRUE(other->undoStack.undoCommands.empty());
    EXPECT_EQ(other->textureSets[0].status[kAo], BakedMapStatus::NotBaked);
    v.session().setProject(nullptr);
}

// Cancel before a run has started (its requests still wait for the next frame, or wait in the
// renderer's queue): nothing is baked, no step is made, and the end is reported once with no maps.
TEST_F(ViewportBakesGlWidgetTest, CancelBeforeTheRunStartsBakesNothing)
{
    for (bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "queued in the renderer" : "waiting for a frame");
        m_project = makeProject();
        Viewport3D v;
        open(v);
        QSignalSpy finished(&v.session(), &DocumentSession::bakeFinished);
        if (queued)
            v.session().renderer()->enqueueBake(0, 1u << kAo);
        else
            v.session().requestBake(0, 1u << kAo);
        v.session().cancelBake();
        EXPECT_TRUE(v.session().bakeRunOver());
        for (int i = 0; i < 10; ++i) {
            frame(v);
            QCoreApplication::sendPostedEvents();
        }
        EXPECT_EQ(m_project->textureSets[0].status[kAo], BakedMapStatus::NotBaked);
        EXPECT_EQ(steps(), 0u);
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished.at(0).at(0).toUInt(), 0u);
        v.session().setProject(nullptr);
    }
}

// A layout change that resizes the view mid-bake draws a frame inside the resize: that frame takes no
// step of the bake, so that the event loop turns before the next one, and the bake goes on and lands
// in the frames after it.
TEST_F(ViewportBakesGlWidgetTest, AFrameDrawnInsideAResizeLeavesTheBakeToTheNextFrame)
{
    QWidget host;
    host.resize(200, 100);
    auto* v = new Viewport3D(&host);
    host.show();
    open(*v);
    const render::FrameState& state = test::RendererProbe(*v->session().renderer()).frameState();
    v->session().requestBake(0, 1u << kAo);
    frame(*v);
    ASSERT_TRUE(state.bakeRunning);
    const std::uint32_t drawn = v->frameCounter();
    const uint64_t steps = state.work.bakeSteps;
    v->resize(v->width() + 16, v->height());
    EXPECT_EQ(v->frameCounter(), drawn + 1) << "the resize drew no frame";
    EXPECT_EQ(state.work.bakeSteps, steps);
    EXPECT_TRUE(v->session().renderer()->moreFramesWanted());
    frame(*v);
    EXPECT_EQ(state.work.bakeSteps, steps + 1);
    runBake(*v);
    EXPECT_EQ(m_project->textureSets[0].status[kAo], BakedMapStatus::Baked);
    v->session().setProject(nullptr);
}

// A run's maps are read for its step a few at a time, in the steps after the run ended: the step
// is pushed whole once the last is read, and undo and redo give back exactly what was baked, as
// they do when every map is read at once.
TEST_F(ViewportBakesGlWidgetTest, ARunsMapsAreReadForItsStepOverSeveralStepsAndTheStepIsWhole)
{
    const int maps[] = {kAo, int(BakedMap::Curvature), int(BakedMap::MaterialID)};
    std::uint32_t mask = 0;
    for (int map : maps)
        mask |= 1u << map;
    std::map<int, QByteArray> readAtOnce;
    for (const bool smallSlices : {false, true}) {
        SCOPED_TRACE(smallSlices ? "slices of 1 ns" : "default slices");
        m_project = makeProject();
        Viewport3D v;
        open(v);
        v.session().requestBake(0, mask);
        int stepsAfterTheRun = 0;
        for (int i = 0; i < 200; ++i) {
            frame(v);
            // The maps are read from the end of the run on, in slices as short as can be.
            if (smallSlices && v.session().bakeRunOver())
                test::RendererProbe(*v.session().renderer()).frameBudget().setSliceNs(1, 1);
            QCoreApplication::sendPostedEvents();
            if (!v.session().bakeRunOver())
                continue;
            if (!v.session().bakeUndoRecorder().hasPending())
                break;
            EXPECT_EQ(steps(), 0u) << "a step was pushed before its maps were read";
            ++stepsAfterTheRun;
        }
        ASSERT_FALSE(v.session().bakeUndoRecorder().hasPending());
        ASSERT_EQ(steps(), 1u);
        const auto* step = dynamic_cast<const BakeCommand*>(m_project->undoStack.undoCommands.back().get());
        ASSERT_NE(step, nullptr);
        EXPECT_EQ(step->entries().size(), std::size(maps));
        if (smallSlices) {
            EXPECT_GE(stepsAfterTheRun, 2) << "every map was read in one call";
        }
        std::map<int, QByteArray> baked;
        for (int map : maps) {
            baked[map] = v.session().readTextureRaw(DocTextureKey::meshMap(0, map));
            if (map != int(BakedMap::MaterialID)) {
                ASSERT_FALSE(baked[map].isEmpty());
            }
        }
        if (smallSlices) {
            EXPECT_EQ(baked, readAtOnce);
        } else {
            readAtOnce = baked;
        }

        m_project->undoStack.undo();
        for (int map : maps)
            EXPECT_EQ(m_project->textureSets[0].status[size_t(map)], BakedMapStatus::NotBaked) << map;
        m_project->undoStack.redo();
        for (int map : maps) {
            EXPECT_EQ(m_project->textureSets[0].status[size_t(map)], BakedMapStatus::Baked) << map;
            EXPECT_EQ(v.session().readTextureRaw(DocTextureKey::meshMap(0, map)), baked[map]) << map;
        }
        v.session().setProject(nullptr);
    }
}

// A bake asked for while the last run's maps are still to be read for its step (before the run's
// end was delivered, or while the steps read them): that step is finished first, whole, and the
// new bake makes a step of its own.
TEST_F(ViewportBakesGlWidgetTest, ABakeAskedForWhileTheLastRunsMapsAreReadGetsAStepOfItsOwn)
{
    for (const bool endDelivered : {false, true}) {
        SCOPED_TRACE(endDelivered ? "while the steps read" : "before the run's end is delivered");
        m_project = makeProject();
        Viewport3D v;
        open(v);
        v.session().requestBake(0, (1u << kAo) | (1u << int(BakedMap::Curvature)) |
                                       (1u << int(BakedMap::Thickness)));
        for (int i = 0; i < 200 && !v.session().bakeRunOver(); ++i)
            frame(v);
        ASSERT_TRUE(v.session().bakeRunOver());
        test::RendererProbe(*v.session().renderer()).frameBudget().setSliceNs(1, 1);
        if (endDelivered)
            QCoreApplication::sendPostedEvents();
        ASSERT_TRUE(v.session().bakeUndoRecorder().capturesLeft(m_project.get()));
        ASSERT_EQ(steps(), 0u);

        v.session().requestBake(0, 1u << kAo);
        ASSERT_EQ(steps(), 1u);
        const auto* first = dynamic_cast<const BakeCommand*>(m_project->undoStack.undoCommands.back().get());
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->entries().size(), 3u);
        test::RendererProbe(*v.session().renderer()).frameBudget().setSliceNs(0, 0);
        runBake(v);
        ASSERT_EQ(steps(), 2u);
        const auto* second = dynamic_cast<const BakeCommand*>(m_project->undoStack.undoCommands.back().get());
        ASSERT_NE(second, nullptr);
        ASSERT_EQ(second->entries().size(), 1u);
        EXPECT_EQ(second->entries()[0].map, kAo);
        v.session().setProject(nullptr);
    }
}

} // namespace
} // namespace tsln
