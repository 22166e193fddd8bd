// The smoothing inputs of a large canvas (seam partners, surface grid, local widths) are built on
// the G-buffer builder's worker while the frames go on, and a smoothing stroke's pre-blurred source
// is then made in slices of the frames' budget: a live smoothing stroke's dabs wait queued, with the
// camera they were handed over with, and a budgeted replay stops at the smoothing stroke and
// resumes there. Either ends texel for texel as with everything made in place. The canvas here is
// small; the builder is told to treat it as large, and the slices are a fixed number of blocks.

#include "PaintStrokeCases.h"

#include <QMatrix4x4>
#include <QThread>
#include <QVector3D>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace tsln::test {
namespace {

class PaintSmoothingInputsGlTest : public PaintStrokeCaseTest
{
protected:
    // Copies of the layer's existing targets, to start a second run from the same texels.
    std::map<GLuint, GLuint> keepCopies()
    {
        std::map<GLuint, GLuint> copies;
        for (const auto& [name, texture] : layerTargets()) {
            if (texture == 0)
                continue;
            GLint format = 0;
            gl()->glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
            GLuint copy = 0;
            gl()->glCreateTextures(GL_TEXTURE_2D, 1, &copy);
            gl()->glTextureStorage2D(copy, 1, GLenum(format), kRes, kRes);
            gl()->glCopyImageSubData(texture, GL_TEXTURE_2D, 0, 0, 0, 0, copy, GL_TEXTURE_2D, 0, 0, 0, 0, kRes, kRes,
                                     1);
            copies[texture] = copy;
        }
        return copies;
    }

    void putBack(std::map<GLuint, GLuint>& copies)
    {
        for (auto& [texture, copy] : copies) {
            gl()->glCopyImageSubData(copy, GL_TEXTURE_2D, 0, 0, 0, 0, texture, GL_TEXTURE_2D, 0, 0, 0, 0, kRes, kRes,
                                     1);
            gl()->glDeleteTextures(1, &copy);
        }
        copies.clear();
    }

    // The set's G-buffer entry anew, whose smoothing inputs are left to the worker.
    void freshEntryBuiltOnTheWorker()
    {
        gbuffers.invalidate(0);
        gbuffers.setBackgroundFrom(kRes);
    }

    // Hands the strokes over as the viewport does, `perFrame` dabs a frame, in frames that may wait
    // for the smoothing inputs and source, with no budget left; the view moves after the first
    // frame, so dabs painted later must keep the camera they were handed over with. Then frames run
    // until nothing waits. Returns the frames that left dabs waiting.
    int paintInFramesThatWait(const std::vector<LiveStroke>& strokes)
    {
        int waited = 0;
        const auto runFrame = [&] {
            render::FrameAllowance spent(0);
            live->run(frame, state, &project, true, &spent);
            EXPECT_EQ(gl()->glGetError(), GLenum(GL_NO_ERROR));
            if (state.paintOpsWaiting) {
                ++waited;
                moveFrameCamera();
            }
        };
        for (const LiveStroke& stroke : strokes)
            paintLive(stroke, runFrame);
        // A bounded wait, not a timing condition.
        for (int i = 0; i < 100000 && state.paintOpsWaiting; ++i) {
            if (gbuffers.smoothAuxBuilding(0))
                QThread::msleep(1);
            runFrame();
        }
        EXPECT_FALSE(state.paintOpsWaiting);
        EXPECT_TRUE(state.paintOps.empty());
        runFrame();
        return waited;
    }

    // Redraws the layer from its records as they are now, in one go, as a reader with no budget.
    void redrawInOneGo()
    {
        state.replayRequested = true;
        state.replayLayers = {{0, kLayer}};
        render::RecipeReplayCoordinator::takeUpLayerRequests(state, &project);
        EXPECT_TRUE(replay->finishLayerJobs(frame, state, &project));
        state.replayRequested = false;
    }

    // The layer's records as they are now, redrawn in one go over a scribbled layer.
    std::map<std::string, std::vector<float>> replayedInOneGo()
    {
        scribble();
        redrawInOneGo();
        return readLayer();
    }

    // Two colour and scalar bases, then smoothing strokes over them on both channels.
    static std::vector<LiveStroke> smoothingStrokes()
    {
        return {smoothing(stroke(3, 5, -0.4f, -0.5f, true), 3),
                smoothing(stroke(4, 5, -0.3f, -0.45f, true, 1), 2, 0.05f)};
    }

    void paintBases(const QVector3D& offset = {})
    {
        paintLive(moved(base(1), offset));
        paintLive(moved(base(2, 1), offset));
    }

    // The bases, then the smoothing strokes over them, all moved by `offset`.
    void paintBasesAndSmoothing(const QVector3D& offset = {})
    {
        paintBases(offset);
        for (const LiveStroke& s : smoothingStrokes())
            paintLive(moved(s, offset));
    }

    // The stroke's dabs moved by `offset` in world space.
    static LiveStroke moved(LiveStroke s, const QVector3D& offset)
    {
        for (PaintOperation& op : s.ops)
            for (int k = 0; k < 3; ++k) {
                op.worldPos[size_t(k)] += offset[k];
                op.prevWorldPos[size_t(k)] += offset[k];
            }
        return s;
    }

    // The paint mesh and the view move by `offset` in world space; the coordinators start again on
    // the moved mesh, and the layer is emptied (redrawn without records).
    void moveMeshAndView(const QVector3D& offset)
    {
        auto movedMesh = std::make_shared<Mesh>(*mesh);
        for (Mesh::Vertex& v : movedMesh->vertices)
            for (int k = 0; k < 3; ++k)
                v.position[k] += offset[k];
        finishMesh(*movedMesh);
        mesh = movedMesh;
        meshes.setMesh(mesh);
        meshes.uploadMeshIfPending();
        bvh.build(*mesh);
        bvh.buildTileLists(*mesh, kRes, render::PaintCoordinator::kTileSize);
        reach.build(mesh, bvh);
        live->cleanupGpuResources(state);
        live = std::make_unique<render::PaintCoordinator>(services(), &bvh);
        replay = std::make_unique<render::RecipeReplayCoordinator>(services());
        gbuffers.invalidate(0);

        QMatrix4x4 shift;
        shift.translate(-offset);
        frame.viewProj = frame.viewProj * shift;
        frame.invViewProj = frame.viewProj.inverted();
        frame.cameraPos += offset;
        frame.viewProj.copyDataTo(camera.viewProj.data());
        for (int k = 0; k < 3; ++k)
            camera.position[size_t(k)] += offset[k];

        layer().strokes.clear();
        redrawInOneGo();
    }
};

// Where the mesh sits in the world does not change what smoothing does. Far from the origin the
// G-buffer's half-float positions step by several texels (1.0 from 1024 on; a texel of this cube is
// about 0.1), as they do on large canvases nearer to it: the surface gather is still centred on each
// texel, so the strokes smooth as on the cube at the origin (up to rounding), without blocks, live
// and replayed alike.
TEST_F(PaintSmoothingInputsGlTest, SmoothingStrokesSmoothAlikeWhereverTheMeshSits)
{
    paintBasesAndSmoothing();
    ASSERT_FALSE(HasFatalFailure());
    const auto atOrigin = readLayer();

    const QVector3D offset(1500.0f, -1200.0f, 1100.0f);
    moveMeshAndView(offset);
    paintBasesAndSmoothing(offset);
    ASSERT_FALSE(HasFatalFailure());
    const auto far = readLayer();
    for (const auto& [name, texels] : atOrigin) {
        if (name == "channel 0" || name == "channel 1")
            ASSERT_TRUE(anyNonZero(texels)) << name << " holds the strokes";
        EXPECT_EQ(firstDifference(texels, far.at(name), 1.5f / 255.0f), "") << name;
    }

    const auto replayed = replayedInOneGo();
    for (const auto& [name, texels] : far)
        EXPECT_EQ(firstDifference(texels, replayed.at(name)), "") << name;
}

TEST_F(PaintSmoothingInputsGlTest, LiveDabsWaitForInputsBuiltOnTheWorkerAndPaintAsWithInputsBuiltInPlace)
{
    paintBases();
    ASSERT_FALSE(HasFatalFailure());
    const size_t baseRecords = layer().strokes.size();
    std::map<GLuint, GLuint> bases = keepCopies();
    const auto before = readLayer();

    // The inputs built in place, inside the frame that paints the first smoothing batch.
    for (const LiveStroke& s : smoothingStrokes()) {
        paintLive(s);
        ASSERT_FALSE(HasFatalFailure());
    }
    const auto inPlace = readLayer();
    ASSERT_NE(inPlace, before);

    putBack(bases);
    layer().strokes.resize(baseRecords);
    ASSERT_EQ(readLayer(), before);
    freshEntryBuiltOnTheWorker();
    const std::vector<LiveStroke> strokes = smoothingStrokes();
    // The first frame leaves the first smoothing batch and everything after it queued, and the
    // inputs to the worker.
    beginLive(strokes[0]);
    render::enqueuePaintOperations(state, {strokes[0].ops[0]}, &camera);
    state.compositeDirty = false;
    live->run(frame, state, &project, true);
    EXPECT_TRUE(state.paintOpsWaiting);
    EXPECT_TRUE(gbuffers.smoothAuxBuilding(0)) << "the inputs were not left to the worker";
    EXPECT_EQ(state.paintOps.size(), 1u);
    EXPECT_FALSE(state.compositeDirty) << "a frame that painted nothing asks for no composite";
    EXPECT_EQ(readLayer(), before) << "nothing is painted while the inputs are built";
    render::dropQueuedPaintOperations(state);
    render::endStroke(state, 0);
    live->run(frame, state, &project, true);
    live->run(frame, state, &project, true);
    EXPECT_EQ(readLayer(), before);

    // The whole strokes, with their records, from an entry whose inputs are built again, each
    // target's source made in slices of `blocks` of the canvas's 64 blocks (0: as the time left
    // buys, which here is the first slice) and its gutters in a frame of their own.
    for (int blocks : {0, 1, 7, 64}) {
        SCOPED_TRACE("blocks " + std::to_string(blocks));
        layer().strokes.resize(baseRecords);
        ASSERT_EQ(readLayer(), before);
        std::map<GLuint, GLuint> copies = keepCopies();
        live->setFixedBlurBlocks(blocks);
        freshEntryBuiltOnTheWorker();
        setupFrame();
        // Each of the two targets waits through a frame for each slice of its gather; the frame of
        // its gutters paints.
        const int slicesPerSource = blocks > 0 ? (64 + blocks - 1) / blocks : 1;
        EXPECT_GE(paintInFramesThatWait(strokes), 2 * slicesPerSource)
            << "each smoothing target's source is made over its frames";
        ASSERT_FALSE(HasFatalFailure());
        const auto worker = readLayer();
        for (const auto& [name, texels] : inPlace)
            EXPECT_EQ(firstDifference(texels, worker.at(name)), "") << name;

        scribble();
        ASSERT_TRUE(replayLayer());
        const auto replayed = readLayer();
        for (const auto& [name, texels] : worker)
            EXPECT_EQ(firstDifference(texels, replayed.at(name)), "") << "replay of " << name;
        putBack(copies);
    }
    live->setFixedBlurBlocks(0);
}

TEST_F(PaintSmoothingInputsGlTest, DabsWaitingForTheirSourceAreFinishedForAReaderAsIfMadeInPlace)
{
    paintBases();
    ASSERT_FALSE(HasFatalFailure());
    const size_t baseRecords = layer().strokes.size();
    std::map<GLuint, GLuint> bases = keepCopies();
    const LiveStroke smooth = smoothingStrokes()[0];
    paintLive(smooth);
    ASSERT_FALSE(HasFatalFailure());
    const auto inPlace = readLayer();

    putBack(bases);
    layer().strokes.resize(baseRecords);
    live->setFixedBlurBlocks(3);
    gbuffers.invalidate(0);
    gbuffers.setBackgroundFrom(kRes);
    // The inputs are there: only the source is made in slices.
    gbuffers.gbufferFor(0, mesh, kRes);
    gbuffers.ensureSmoothAux(0);
    const auto before = readLayer();
    int frames = 0;
    paintLive(smooth, [&] {
        render::FrameAllowance spent(0);
        live->run(frame, state, &project, true, &spent);
        EXPECT_TRUE(state.paintOpsWaiting) << "frame " << frames;
        ++frames;
    });
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(gbuffers.smoothAuxBuilding(0));
    EXPECT_EQ(readLayer(), before) << "nothing is painted while the source is made";
    // A reader (an export, a save) paints what waits, the source finished at once from where it got.
    live->run(frame, state, &project);
    EXPECT_FALSE(state.paintOpsWaiting);
    EXPECT_TRUE(state.paintOps.empty());
    live->run(frame, state, &project);
    const auto finished = readLayer();
    for (const auto& [name, texels] : inPlace)
        EXPECT_EQ(firstDifference(texels, finished.at(name)), "") << name;
    live->setFixedBlurBlocks(0);
}

TEST_F(PaintSmoothingInputsGlTest, ABudgetedReplayStopsAtTheSmoothingStrokeUntilItsInputsAreBuiltAndEndsAsInOneGo)
{
    paintBasesAndSmoothing();
    ASSERT_FALSE(HasFatalFailure());

    const auto oneGo = replayedInOneGo();
    ASSERT_FALSE(HasFailure());

    // Only the wait for the inputs stops a call.
    replay->setFrameBudget(std::chrono::hours(1));
    struct Case
    {
        const char* name;
        bool readerFinishes; // a reader finishes the replay while the worker builds
    };
    for (const Case& c : {Case{"frames", false}, Case{"reader", true}}) {
        SCOPED_TRACE(c.name);
        freshEntryBuiltOnTheWorker();
        scribble();
        state.replayRequested = true;
        state.replayLayers = {{0, kLayer}};
        EXPECT_FALSE(replay->run(frame, state, &project));
        EXPECT_TRUE(gbuffers.smoothAuxBuilding(0)) << "the inputs were not left to the worker";
        ASSERT_EQ(state.replayLayerJobs.size(), 1u);
        // It stops at the first batch of the first smoothing stroke, after the colour base.
        const std::vector<uint32_t> strokes = batchStrokes();
        const size_t cursor = size_t(state.replayLayerStrokeCursor);
        ASSERT_LT(cursor, strokes.size());
        ASSERT_GT(cursor, 0u);
        EXPECT_EQ(strokes[cursor - 1], 1u);
        EXPECT_EQ(strokes[cursor], 3u);
        if (c.readerFinishes) {
            EXPECT_TRUE(replay->finishLayerJobs(frame, state, &project));
        } else {
            bool done = false;
            for (int i = 0; i < 100000 && !done; ++i) {
                if (gbuffers.smoothAuxBuilding(0))
                    QThread::msleep(1);
                done = replay->run(frame, state, &project);
            }
            EXPECT_TRUE(done);
        }
        state.replayRequested = false;
        EXPECT_TRUE(state.replayLayerJobs.empty());
        EXPECT_FALSE(gbuffers.smoothAuxBuilding(0));
        const auto replayed = readLayer();
        for (const auto& [name, texels] : oneGo)
            EXPECT_EQ(firstDifference(texels, replayed.at(name)), "") << name;
    }
}

TEST_F(PaintSmoothingInputsGlTest, ABudgetedReplayMakesTheSmoothingSourceInSlicesAndEndsAsInOneGo)
{
    paintBasesAndSmoothing();
    ASSERT_FALSE(HasFatalFailure());

    const auto expected = replayedInOneGo();
    const std::vector<StrokeRecord> records = layer().strokes;

    // Only the inputs and the source's slices of 5 of the 64 blocks stop a call.
    replay->setFrameBudget(std::chrono::hours(1));
    replay->setFixedBlurBlocks(5);
    enum class Then { Frames, Reader, NewRequest, NewRequestTakenUp };
    struct Case
    {
        const char* name;
        Then then; // after the source's first slice
    };
    for (const Case& c :
         {Case{"frames", Then::Frames}, Case{"a reader finishes it", Then::Reader},
          Case{"the records change and the layer is asked for again", Then::NewRequest},
          Case{"the records change and the layer's redraw is taken up at once", Then::NewRequestTakenUp}}) {
        SCOPED_TRACE(c.name);
        layer().strokes = records;
        freshEntryBuiltOnTheWorker();
        scribble();
        state.replayRequested = true;
        state.replayLayers = {{0, kLayer}};
        bool done = replay->run(frame, state, &project);
        for (int i = 0; i < 100000 && !done && gbuffers.smoothAuxBuilding(0); ++i) {
            QThread::msleep(1);
            done = replay->run(frame, state, &project);
        }
        ASSERT_FALSE(done);
        // The inputs are taken up and the first slice made in one call; the source needs more.
        done = replay->run(frame, state, &project);
        ASSERT_FALSE(done);
        const std::vector<uint32_t> strokes = batchStrokes();
        ASSERT_LT(size_t(state.replayLayerStrokeCursor), strokes.size());
        EXPECT_EQ(strokes[size_t(state.replayLayerStrokeCursor)], 3u) << "it stops at the smoothing stroke";

        int calls = 0;
        if (c.then == Then::Reader) {
            EXPECT_TRUE(replay->finishLayerJobs(frame, state, &project));
            done = true;
        } else if (c.then != Then::Frames) {
            // The colour base in another colour.
            for (StrokeRecord& record : layer().strokes)
                if (record.strokeId == 1)
                    record.color[0] = 0.05f;
            state.replayLayers = {{0, kLayer}};
            if (c.then == Then::NewRequestTakenUp)
                render::RecipeReplayCoordinator::takeUpLayerRequests(state, &project);
        }
        for (; calls < 1000 && !done; ++calls)
            done = replay->run(frame, state, &project);
        EXPECT_TRUE(done);
        if (c.then == Then::Frames) {
            EXPECT_GE(calls, 2 * 13 - 2) << "each smoothing stroke's source is made over several calls";
        }
        state.replayRequested = false;
        EXPECT_TRUE(state.replayLayerJobs.empty());
        const auto replayed = readLayer();
        const bool changed = c.then == Then::NewRequest || c.then == Then::NewRequestTakenUp;
        const auto wanted = changed ? replayedInOneGo() : expected;
        if (changed) {
            ASSERT_NE(wanted, expected) << "the new colour shows";
        }
        for (const auto& [name, texels] : wanted)
            EXPECT_EQ(firstDifference(texels, replayed.at(name)), "") << name;
    }
    replay->setFixedBlurBlocks(0);
    layer().strokes = records;
}

} // namespace
} // namespace tsln::test
