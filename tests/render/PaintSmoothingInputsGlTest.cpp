// The smoothing inputs of a large canvas (seam partners, surface grid, local widths) are built on
// the G-buffer builder's worker while the frames go on: a live smoothing stroke's dabs wait queued,
// with the camera they were handed over with, and a budgeted replay stops at the smoothing stroke
// and resumes there. Either ends texel for texel as with the inputs built in place. The canvas here
// is small; the builder is told to treat it as large.

#include "PaintStrokeCases.h"

#include <QThread>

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
    // for the smoothing inputs; the view moves after the first frame, so dabs painted later must
    // keep the camera they were handed over with. Then frames run until nothing waits. Returns the
    // frames that left dabs waiting.
    int paintInFramesThatWait(const std::vector<LiveStroke>& strokes)
    {
        int waited = 0;
        const auto runFrame = [&] {
            live->run(frame, state, &project, true);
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

    // Two colour and scalar bases, then smoothing strokes over them on both channels.
    static std::vector<LiveStroke> smoothingStrokes()
    {
        return {smoothing(stroke(3, 5, -0.4f, -0.5f, true), 3),
                smoothing(stroke(4, 5, -0.3f, -0.45f, true, 1), 2, 0.05f)};
    }

    void paintBases()
    {
        paintLive(base(1));
        paintLive(base(2, 1));
    }
};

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

    // The whole strokes, with their records, from an entry whose inputs are built again.
    freshEntryBuiltOnTheWorker();
    setupFrame();
    EXPECT_GT(paintInFramesThatWait(strokes), 0);
    ASSERT_FALSE(HasFatalFailure());
    const auto worker = readLayer();
    for (const auto& [name, texels] : inPlace)
        EXPECT_EQ(firstDifference(texels, worker.at(name)), "") << name;

    scribble();
    ASSERT_TRUE(replayLayer());
    const auto replayed = readLayer();
    for (const auto& [name, texels] : worker)
        EXPECT_EQ(firstDifference(texels, replayed.at(name)), "") << "replay of " << name;
}

TEST_F(PaintSmoothingInputsGlTest, ABudgetedReplayStopsAtTheSmoothingStrokeUntilItsInputsAreBuiltAndEndsAsInOneGo)
{
    paintBases();
    for (const LiveStroke& s : smoothingStrokes())
        paintLive(s);
    ASSERT_FALSE(HasFatalFailure());

    // One go: the layer redrawn by a reader, with no budget.
    scribble();
    state.replayRequested = true;
    state.replayLayers = {{0, kLayer}};
    render::RecipeReplayCoordinator::takeUpLayerRequests(state, &project);
    ASSERT_TRUE(replay->finishLayerJobs(frame, state, &project));
    state.replayRequested = false;
    const auto oneGo = readLayer();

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

} // namespace
} // namespace tsln::test
