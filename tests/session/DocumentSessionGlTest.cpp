// The document session with no view attached: its own GL context, the document's work run from
// the event loop in slices (a bake, a replay of every layer), and what a step of that work says
// about the views (a bake's slice asks none of them for a frame).
#include "session/DocumentSession.h"

#include "commands/LayerCommands.h"
#include "model/BakedMap.h"
#include "model/DocTextureKey.h"
#include "model/Project.h"
#include "render/BakeSettings.h"
#include "render/FrameBudget.h"
#include "render/FrameDirtyMarks.h"
#include "render/FrameState.h"
#include "render/FreedMemory.h"
#include "render/LayerTextures.h"
#include "render/PaintCoordinator.h"
#include "render/PboRing.h"
#include "render/StrokeContext.h"
#include "render/StrokeRecording.h"
#include "renderer/Renderer.h"
#include "support/HeadlessSessionHost.h"
#include "support/MeshFixtures.h"
#include "support/RendererProbe.h"
#include "support/SessionProbe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace tsln {
namespace {

constexpr int kRes = 32;
constexpr int kBakeRes = 16;
constexpr int kAo = int(BakedMap::AO);

class DocumentSessionGlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_project = std::make_unique<Project>();
        m_project->textureSets = {TextureSet::makeWithChannels("Set", kRes, {ChannelKind::BaseColor})};
        m_project->textureSets[0].bakeResolution = kBakeRes;
        m_view = std::make_unique<test::HeadlessSessionHost>(test::makeQuad(), false);
        m_session = &m_view->session();
        m_session->setProject(m_project.get());
        ASSERT_TRUE(m_view->initializeGpu());
        // One slice of the least work per step, so that long work takes many steps, and few rays.
        probe().frameBudget().setSliceNs(1, 1);
        render::BakeSettings settings = m_session->bakeSettings();
        settings.aoRays = 8;
        m_session->setBakeSettings(settings);
    }

    void TearDown() override
    {
        if (m_view)
            m_session->setProject(nullptr);
        m_view.reset();
    }

    test::RendererProbe probe() { return test::RendererProbe(*m_session->renderer()); }
    const render::FrameState& frame() { return probe().frameState(); }

    // Turns the event loop until the session's work is over (a hang guard, not a time limit).
    bool workOver()
    {
        const WorkScheduler& s = test::SessionProbe(*m_session).workScheduler();
        return QTest::qWaitFor([&] { return !s.workPending() && !s.longWorkRunning(); }, 60000);
    }

    // Steps run by hand until one has nothing left and changes nothing shown.
    void settleByHand()
    {
        for (int i = 0; i < 500; ++i) {
            const WorkScheduler::Step step = test::SessionProbe(*m_session).runWorkStep(1);
            if (!step.more && !step.shownChanged)
                return;
        }
        FAIL() << "the session's work did not settle";
    }

    std::uint32_t layerId() const { return m_project->textureSets[0].layerStack.activeLayerId; }

    // Dabs by UV distance along the middle of the quad, recorded on the active layer as a stroke.
    void recordStroke(std::uint32_t strokeId = 7, bool masked = false)
    {
        std::vector<PaintOperation> ops = strokeDabs(strokeId, masked);
        StrokeRecordingInputs in;
        RecordedTargets recorded;
        ASSERT_EQ(recordPaintOperations(m_project.get(), ops, in, recorded), ops.size());
    }

    std::vector<PaintOperation> strokeDabs(std::uint32_t strokeId = 7, bool masked = false) const
    {
        std::vector<PaintOperation> ops;
        for (int i = 0; i < 8; ++i) {
            PaintOperation op;
            op.layerId = layerId();
            op.channel = 0;
            op.useUvDistance = 1;
            op.uv = {0.2f + 0.08f * float(i), 0.5f};
            op.radiusUV = 0.08f;
            op.color = {0.9f, 0.2f, 0.1f, 1.0f};
            op.hardness = 0.5f;
            op.opacity = 1.0f;
            op.strokeId = strokeId;
            op.doMasking = masked;
            ops.push_back(op);
        }
        return ops;
    }

    int paintedTexels()
    {
        const QImage paint = m_session->readTexture(DocTextureKey::layerPaint(0, layerId(), 0));
        int painted = 0;
        for (int y = 0; y < paint.height(); ++y)
            for (int x = 0; x < paint.width(); ++x)
                painted += qAlpha(paint.pixel(x, y)) > 0 ? 1 : 0;
        return painted;
    }

    std::unique_ptr<Project> m_project;
    std::unique_ptr<test::HeadlessSessionHost> m_view; // the session and a view without a window
    DocumentSession* m_session = nullptr;
};

TEST_F(DocumentSessionGlTest, ABakeAndAReplayOfEveryLayerRunToTheirEndWithNoView)
{
    m_session->detachView(*m_view);
    ASSERT_TRUE(workOver());

    // A bake, from the request to the finished undo step, in steps of the event loop.
    const std::uint64_t bakeSteps = frame().work.bakeSteps;
    m_session->requestBake(0, 1u << kAo);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return m_session->bakeRunOver() && !m_session->bakeUndoRecorder().hasPending(); }, 60000));
    EXPECT_EQ(m_project->textureSets[0].status[kAo], BakedMapStatus::Baked);
    EXPECT_GT(frame().work.bakeSteps, bakeSteps + 1) << "the bake ran in one step";
    EXPECT_EQ(m_project->undoStack.undoText(), QByteArray("Bake Mesh Maps"));
    EXPECT_FALSE(m_session->readTextureRaw(DocTextureKey::meshMap(0, kAo)).isEmpty());

    // A replay of every layer, in steps, gives what a redraw of the layer in one go gives.
    recordStroke();
    const std::uint64_t replaySteps = frame().work.replaySteps;
    m_session->markRecipeReplayPending();
    ASSERT_TRUE(workOver());
    EXPECT_FALSE(m_session->fullReplayRunning());
    EXPECT_FALSE(m_session->renderer()->pendingReplays().full) << "the event loop did not finish the replay";
    EXPECT_GT(frame().work.replaySteps, replaySteps) << "no step replayed";
    const DocTextureKey paint = DocTextureKey::layerPaint(0, layerId(), 0);
    const QImage stepped = m_session->readTexture(paint);
    ASSERT_FALSE(stepped.isNull());
    int painted = 0;
    for (int y = 0; y < stepped.height(); ++y)
        for (int x = 0; x < stepped.width(); ++x)
            painted += qAlpha(stepped.pixel(x, y)) > 0 ? 1 : 0;
    EXPECT_GT(painted, 0) << "the replay drew none of the stroke";
    m_session->markRecipeReplayPending(0, layerId());
    EXPECT_TRUE(m_session->readTexture(paint) == stepped) << "the stepped replay differs from one in one go";
}

// What only a load or a replay needs is given back once it is over: the upload ring's slots after
// the step that applied the uploads, the replay's canvas-sized snapshot and accumulation after the
// replay. Both are made again, and work, the next time they are needed.
TEST_F(DocumentSessionGlTest, UploadSlotsAndReplayScratchAreFreedOnceDrainedAndMadeAgainWhenNeeded)
{
    settleByHand();
    const render::tiles::PboRing* ring = probe().uploadRing();
    ASSERT_NE(ring, nullptr);
    const DocTextureKey paint = DocTextureKey::layerPaint(0, layerId(), 0);
    const auto uploadAndSettle = [&](int seed) {
        QImage image(kRes, kRes, QImage::Format_RGBA8888);
        for (int y = 0; y < kRes; ++y)
            for (int x = 0; x < kRes; ++x)
                image.setPixel(x, y, qRgba((x * 7 + seed) & 255, (y * 5 + seed) & 255, (x + y) & 255, 255));
        m_session->queuePendingUpload(PendingTextureUpload(paint, image));
        test::SessionProbe(*m_session).runWorkStep(1);
        EXPECT_GT(ring->heldBytes(), 0u) << "the upload did not go through the ring";
        settleByHand();
        EXPECT_EQ(ring->heldBytes(), 0u) << "the ring kept its slots after the uploads landed";
        EXPECT_TRUE(m_session->readTexture(paint).convertToFormat(QImage::Format_RGBA8888) == image)
            << "upload " << seed << " did not land";
    };
    uploadAndSettle(1);
    uploadAndSettle(2);

    // A replay of every layer in steps, two masked strokes so that it spans more than one.
    recordStroke(7, true);
    recordStroke(8, true);
    render::LayerTextures& textures = probe().layerTextures();
    m_session->markRecipeReplayPending();
    bool scratchHeld = false;
    for (int i = 0; i < 500 && (i == 0 || m_session->renderer()->pendingReplays().full); ++i) {
        test::SessionProbe(*m_session).runWorkStep(1);
        scratchHeld = scratchHeld || textures.replaySnapshotTex(0) != 0;
    }
    ASSERT_FALSE(m_session->renderer()->pendingReplays().full);
    EXPECT_TRUE(scratchHeld) << "no step held the replay's snapshot";
    EXPECT_EQ(textures.replaySnapshotTex(0), 0u) << "the snapshot outlived the replay";
    EXPECT_EQ(textures.replayMaskAccumTex(0), 0u) << "the accumulation outlived the replay";
    const QImage stepped = m_session->readTexture(paint);
    ASSERT_FALSE(stepped.isNull());

    // The layer again in one go makes the scratch afresh and draws what the stepped replay drew.
    m_session->markRecipeReplayPending(0, layerId());
    EXPECT_TRUE(m_session->readTexture(paint) == stepped) << "a replay with remade scratch differs";
    EXPECT_EQ(textures.replaySnapshotTex(0), 0u);
    EXPECT_EQ(textures.replayMaskAccumTex(0), 0u);
}

// After a replacement the heap's freed pages go back to the system at the drain, and again once the
// work that follows the drain (here a bake in many steps) is over; steps and frames
// after that hand nothing back (a return walks the whole heap: never per frame).
TEST_F(DocumentSessionGlTest, AReplacementHandsFreedMemoryBackWhenItsWorkIsOverAndNotAfter)
{
    settleByHand();
    m_session->requestBake(0, 1u << kAo);
    m_session->setLoadDrainPending(true);
    test::SessionProbe session(*m_session);
    bool drainedWithWorkLeft = false, returnedWhenOver = false, settled = false;
    for (int i = 0; i < 500 && !settled; ++i) {
        const bool draining = session.loadDrainPending();
        const unsigned long long before = render::freedMemoryReturns();
        const WorkScheduler::Step step = session.runWorkStep(1);
        const bool returned = render::freedMemoryReturns() > before;
        if (draining && !session.loadDrainPending()) {
            drainedWithWorkLeft = step.more;
            EXPECT_TRUE(returned) << "nothing handed back at the drain";
        } else if (returned) {
            EXPECT_FALSE(step.more) << "memory handed back while work was left";
            returnedWhenOver = true;
        }
        settled = !step.more && !step.shownChanged;
    }
    ASSERT_TRUE(settled) << "the session's work did not settle";
    ASSERT_TRUE(drainedWithWorkLeft) << "the fixture drained with no work left after it";
    EXPECT_TRUE(returnedWhenOver) << "nothing handed back when the work after the drain was over";
    const unsigned long long settledReturns = render::freedMemoryReturns();

    // More steps, frames and a stroke's work: nothing more is handed back.
    for (int i = 0; i < 20; ++i)
        session.runWorkStep(1);
    ASSERT_TRUE(m_view->settle());
    m_session->markRecipeReplayPending(0, layerId());
    settleByHand();
    EXPECT_EQ(render::freedMemoryReturns(), settledReturns) << "memory was handed back without a replacement";
}

TEST_F(DocumentSessionGlTest, ABakeSliceAsksNoViewForAFrame)
{
    settleByHand();
    m_session->requestBake(0, 1u << kAo);
    const int askedByRequest = m_view->frameRequests;

    // Each step by hand: the steps in which no map landed change nothing the views show.
    int slicesWithoutLanding = 0, landings = 0;
    for (int i = 0; i < 2000 && !(m_session->bakeRunOver() && i > 0); ++i) {
        const int doneBefore = frame().bakeMapsDone;
        const bool wasRunning = frame().bakeRunning;
        const WorkScheduler::Step step = test::SessionProbe(*m_session).runWorkStep(1);
        const bool landed = frame().bakeMapsDone != doneBefore || (wasRunning && !frame().bakeRunning);
        if (landed) {
            ++landings;
            EXPECT_TRUE(step.shownChanged) << "a landed map is shown";
        } else if (wasRunning) {
            ++slicesWithoutLanding;
            EXPECT_FALSE(step.shownChanged) << "step " << i << ": a bake slice changed what the views show";
        }
    }
    ASSERT_TRUE(m_session->bakeRunOver());
    EXPECT_GE(landings, 1);
    EXPECT_GE(slicesWithoutLanding, 3) << "the bake took too few slices to tell";
    EXPECT_EQ(m_view->frameRequests, askedByRequest)
        << "steps run by hand ask the views for nothing themselves";
}

// A view's frame draws what is there: long work waiting for the session (a queued bake, a replay
// of a layer after an undo or of every layer, a composite an edit asked for) runs in none of its
// frames, and in the step of the work that the frame leaves asked for.
TEST_F(DocumentSessionGlTest, AViewsFrameLeavesLongWorkToTheStepsOfTheWork)
{
    using Counts = render::FrameState::WorkCounts;
    struct Case
    {
        const char* name;
        std::function<void()> queue;
        std::function<std::uint64_t(const Counts&)> moved; // the counter a step moves
    };
    const std::vector<Case> cases = {
        {"a queued bake", [&] { m_session->requestBake(0, 1u << kAo); }, [](const Counts& c) { return c.bakeSteps; }},
        {"an undo's replay of a layer", [&] { m_session->markRecipeReplayPending(0, layerId()); },
         [](const Counts& c) { return c.replaySteps; }},
        {"a replay of every layer", [&] { m_session->markRecipeReplayPending(); },
         [](const Counts& c) { return c.replaySteps; }},
        {"a composite an edit asked for", [&] { m_session->mark(render::FrameDirtyMarks::compositeOf(0, true, true)); },
         [](const Counts& c) { return c.compositeEpisodes; }},
    };
    recordStroke();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settleByHand();
        // The last case's notices (a bake's undo step reads the store) come before this one's work.
        QCoreApplication::sendPostedEvents(m_session, QEvent::MetaCall);
        c.queue();
        const Counts before = frame().work;
        for (int i = 0; i < 3; ++i)
            m_view->drawFrame();
        const Counts drawn = frame().work;
        EXPECT_EQ(drawn.frames, before.frames + 3);
        EXPECT_EQ(drawn.replaySteps, before.replaySteps) << "a frame replayed";
        EXPECT_EQ(drawn.bakeSteps, before.bakeSteps) << "a frame baked";
        EXPECT_EQ(drawn.bakeSlices, before.bakeSlices) << "a frame baked";
        EXPECT_EQ(drawn.compositeEpisodes, before.compositeEpisodes) << "a frame composited";
        EXPECT_EQ(drawn.compositeSlices, before.compositeSlices) << "a frame composited";
        ASSERT_TRUE(m_view->workStep()) << "the work asked for no step";
        EXPECT_GT(c.moved(frame().work), c.moved(drawn)) << "the step did not run the work";
    }
    settleByHand();
}

// What comes before the work is the work's too: a view's frame after a layer is added (the store
// reconciled with the project), a canvas resized or another mesh set (the surface rebuilt and
// uploaded) leaves it pending, draws what the store holds, and asks for the step that does it.
TEST_F(DocumentSessionGlTest, AViewsFrameLeavesTheSetupBeforeTheWorkToTheStep)
{
    struct Case
    {
        const char* name;
        std::function<void()> change;
        std::function<bool()> pending;
    };
    const auto storeBehind = [&] { return frame().layersDirty; };
    const auto surfaceBehind = [&] {
        return frame().gbufferRebuildPending || probe().gbufferBuilder().rasterPending();
    };
    const std::vector<Case> cases = {
        {"a layer added",
         [&] {
             m_project->undoStack.push(
                 std::make_unique<AddLayerCommand>(m_project.get(), m_session, 0, LayerKind::Paint, false));
         },
         storeBehind},
        {"a fill layer added",
         [&] {
             m_project->undoStack.push(
                 std::make_unique<AddLayerCommand>(m_project.get(), m_session, 0, LayerKind::Fill, false));
         },
         storeBehind},
        {"the canvas resized", [&] { m_project->textureSets[0].resolution = 2 * kRes; }, surfaceBehind},
        {"another mesh", [&] { m_session->setMesh(test::makeTwoMaterialCube()); }, surfaceBehind},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settleByHand();
        QCoreApplication::sendPostedEvents(m_session, QEvent::MetaCall);
        c.change();
        const std::uint64_t frames = frame().work.frames;
        for (int i = 0; i < 3; ++i)
            m_view->drawFrame();
        EXPECT_EQ(frame().work.frames, frames + 3);
        EXPECT_TRUE(c.pending()) << "a frame did the setup";
        ASSERT_TRUE(m_view->workStep()) << "the frame asked for no step";
        EXPECT_FALSE(c.pending()) << "the step left the setup";
    }
    settleByHand();
}

// A stroke's dabs handed over to a frame are painted and composited in it, while a bake waits.
TEST_F(DocumentSessionGlTest, AViewsFramePaintsAndCompositesTheDabsItHandsOver)
{
    settleByHand();
    ASSERT_EQ(paintedTexels(), 0);
    m_session->requestBake(0, 1u << kAo);
    const render::FrameState::WorkCounts before = frame().work;
    m_session->renderer()->enqueuePaintOperations(strokeDabs());
    m_view->drawFrame();
    EXPECT_TRUE(frame().paintOps.empty()) << "the frame left its dabs";
    EXPECT_GT(frame().work.compositeEpisodes, before.compositeEpisodes) << "the frame left its dabs' composite";
    EXPECT_FALSE(frame().compositeDirty) << "the frame left its dabs' composite";
    EXPECT_EQ(frame().work.bakeSteps, before.bakeSteps) << "the frame baked";
    EXPECT_GT(paintedTexels(), 0) << "the dabs were not painted";
    settleByHand();
}

// From a large canvas on (here lowered to the test's), the textures a stroke's start makes anew
// (its snapshot and coverage) are made by the steps of the work, one a step while a step's slice
// is spent, never by the view's frame that hands its dabs over: the dabs wait for them. The stroke
// paints the same bytes as one whose start made them in that frame, its replay paints them again,
// and a read while the start waits paints the stroke at once.
TEST_F(DocumentSessionGlTest, AStrokesStartMakesItsTexturesInTheStepsAndPaintsTheSameBytes)
{
    enum class Path { InTheFrame, InTheSteps, ReadWhileWaiting };
    const auto paintStroke = [&](Path path) {
        // A fresh session: the snapshots of an earlier stroke would be kept for this one.
        TearDown();
        SetUp();
        settleByHand();
        QCoreApplication::sendPostedEvents(m_session, QEvent::MetaCall);
        if (path != Path::InTheFrame)
            probe().paintCoordinator().setPreparedStartFrom(kRes);
        render::Renderer& renderer = *m_session->renderer();
        EXPECT_TRUE(m_session->makeCurrent());
        render::StrokeContext context;
        context.doMasking = true;
        context.maskedTextures = {probe().layerTextures().ensurePaintTex(0, layerId(), 0)};
        context.resolution = kRes;
        renderer.beginStroke(std::move(context));
        std::vector<PaintOperation> ops = strokeDabs(7, true);
        renderer.enqueuePaintOperations(ops);
        StrokeRecordingInputs in;
        RecordedTargets recorded;
        EXPECT_EQ(recordPaintOperations(m_project.get(), ops, in, recorded), ops.size());
        renderer.endStroke();

        m_view->drawFrame();
        if (path == Path::InTheFrame) {
            EXPECT_EQ(frame().maskingRecords.size(), 1u) << "the frame did not apply the start";
        } else {
            EXPECT_EQ(frame().paintOps.size(), ops.size()) << "the frame painted while the start waited";
            EXPECT_TRUE(frame().maskingRecords.empty()) << "the frame applied the start";
            EXPECT_EQ(probe().paintCoordinator().keptTextureCount(), 0u) << "the frame made a texture";
        }
        if (path == Path::ReadWhileWaiting)
            return m_session->readTexture(DocTextureKey::layerPaint(0, layerId(), 0));
        if (path == Path::InTheSteps) {
            // A step of a spent slice makes the snapshot alone; the next the coverage, and applies
            // the start.
            EXPECT_TRUE(m_view->workStep()) << "the frame asked for no step";
            EXPECT_EQ(probe().paintCoordinator().keptTextureCount(), 1u) << "the step made other than one texture";
            EXPECT_TRUE(frame().maskingRecords.empty()) << "one step made both textures";
            EXPECT_EQ(frame().paintOps.size(), ops.size()) << "the dabs did not wait for the textures";
            EXPECT_TRUE(m_view->workStep());
            EXPECT_EQ(frame().maskingRecords.size(), 1u) << "the start was not applied";
        }
        settleByHand();
        return m_session->readTexture(DocTextureKey::layerPaint(0, layerId(), 0));
    };

    const QImage inFrame = paintStroke(Path::InTheFrame);
    ASSERT_FALSE(inFrame.isNull());
    ASSERT_GT(paintedTexels(), 0);
    const QImage inSteps = paintStroke(Path::InTheSteps);
    EXPECT_EQ(inSteps, inFrame) << "the stroke whose start waited painted other bytes";
    // Its replay (as an undo's of a later stroke) paints the same bytes; with no record, none.
    m_session->markRecipeReplayPending(0, layerId());
    settleByHand();
    EXPECT_EQ(m_session->readTexture(DocTextureKey::layerPaint(0, layerId(), 0)), inFrame);
    m_project->textureSets[0].layerStack.findLayer(layerId())->strokes.clear();
    m_session->markRecipeReplayPending(0, layerId());
    settleByHand();
    EXPECT_EQ(paintedTexels(), 0) << "the undone stroke left texels";
    EXPECT_EQ(paintStroke(Path::ReadWhileWaiting), inFrame) << "a read while the start waited missed the stroke";
    settleByHand();
}

// The session as the port of the undo commands, with and without a view.
TEST_F(DocumentSessionGlTest, WithNoViewTheSessionWritesTheSelectionAndAViewTakesItWhenAttached)
{
    const std::vector<std::uint8_t> mask(size_t(kRes) * kRes, 200);
    int size = 0;
    m_session->detachView(*m_view);
    m_session->applySelectionState(0, true, mask, kRes);
    EXPECT_EQ(m_view->selectionBytes(0, size), mask) << "the store took no selection";
    EXPECT_EQ(size, kRes);
    m_session->applySelectionState(0, true, std::vector<std::uint8_t>(7, 255), kRes);
    EXPECT_TRUE(m_view->selectionBytes(0, size).empty()) << "a mask of the wrong length clears the selection";
    EXPECT_TRUE(m_view->selectionCues.empty()) << "a detached view saw the selection";

    m_session->attachView(*m_view);
    m_session->applySelectionState(0, true, mask, kRes);
    EXPECT_EQ(m_view->selectionCues, (std::vector<std::pair<int, bool>>{{0, true}}))
        << "the view's tool took it";
}

TEST_F(DocumentSessionGlTest, AnotherProjectDropsWhatWasQueuedForTheOldOne)
{
    ASSERT_TRUE(m_view->settle());
    m_session->queuePendingUpload(PendingTextureUpload(DocTextureKey::layerPaint(0, layerId(), 0),
                                                       QImage(kRes, kRes, QImage::Format_RGBA8888)));
    m_session->requestBake(0, 1u << kAo);
    ASSERT_FALSE(m_session->pendingUploads().empty());
    ASSERT_FALSE(test::SessionProbe(*m_session).bakeRequests().empty());

    // The new project reuses set indices and layer ids: nothing queued for the old one may land.
    Project other;
    other.textureSets = {TextureSet::makeWithChannels("Other", kRes, {ChannelKind::BaseColor})};
    m_session->setProject(&other);
    EXPECT_TRUE(m_session->pendingUploads().empty());
    EXPECT_TRUE(test::SessionProbe(*m_session).bakeRequests().empty());
    EXPECT_TRUE(m_view->settle());
    EXPECT_TRUE(other.undoStack.undoCommands.empty()) << "the old project's bake left a step on the new one";
    m_session->setProject(nullptr);
}

TEST_F(DocumentSessionGlTest, ASessionThatGoesBeforeItsProjectTakesTheUndoStepsThatActThroughItWithIt)
{
    m_project->undoStack.push(
        std::make_unique<AddLayerCommand>(m_project.get(), m_session, 0, LayerKind::Paint, false));
    ASSERT_TRUE(m_view->settle());
    ASSERT_FALSE(m_project->undoStack.undoCommands.empty());
    m_view.reset();
    m_session = nullptr;
    EXPECT_TRUE(m_project->undoStack.undoCommands.empty())
        << "an undo step would act through a session that is gone";
    EXPECT_TRUE(m_project->undoStack.redoCommands.empty());
}

// A bake's progress, as it is reported after each step, moves within a map drawn over many slices:
// the first map's share rises from its first slices on, and never goes back within a map.
TEST_F(DocumentSessionGlTest, ABakesReportedProgressRisesWithinItsFirstMap)
{
    ASSERT_TRUE(workOver());
    probe().bakeCoordinator().setFixedSliceWork(64);
    struct Report
    {
        int done, map;
        double share;
    };
    std::vector<Report> reports;
    QObject listener;
    QObject::connect(m_session, &DocumentSession::bakeProgress, &listener,
                     [&](int done, int, int, int, int map) { reports.push_back({done, map, m_session->bakeMapFraction()}); });
    m_session->requestBake(0, 1u << kAo);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return m_session->bakeRunOver() && !m_session->bakeUndoRecorder().hasPending(); }, 60000));
    probe().bakeCoordinator().setFixedSliceWork(0);

    int risesInFirstMap = 0, back = 0;
    for (size_t i = 1; i < reports.size(); ++i) {
        const Report& a = reports[i - 1];
        const Report& b = reports[i];
        if (a.done != b.done || a.map != b.map)
            continue;
        risesInFirstMap += b.done == 0 && b.share > a.share ? 1 : 0;
        back += b.share < a.share ? 1 : 0;
    }
    EXPECT_GE(risesInFirstMap, 3) << "the first map's progress stood still (" << reports.size() << " reports)";
    EXPECT_EQ(back, 0) << "a map's progress went back";
}

} // namespace
} // namespace tsln
