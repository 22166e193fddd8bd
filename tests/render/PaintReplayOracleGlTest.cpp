// Replay against live painting: strokes are painted frame by frame through the paint coordinator
// and recorded as the viewport records them; the layer is then scribbled over and rebuilt from its
// records, and every target must come back texel for texel.

#include "PaintStrokeCases.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace tsln::test {
namespace {

class PaintReplayOracleGlTest : public PaintStrokeCaseTest, public ::testing::WithParamInterface<StrokeCase>
{
protected:
    void replayEqualsLive();
    void replayEqualsLiveDrawnInSlices();
};

// The same strokes painted live with 16-texel tiles: each masked target's snapshot and coverage are
// taken a tile at a time as the dabs reach them, against replay's whole-texture snapshots.
class PaintReplayOracleTiledGlTest : public PaintReplayOracleGlTest
{
public:
    PaintReplayOracleTiledGlTest() { liveTileSize = 16; }
};

TEST_P(PaintReplayOracleGlTest, ReplayEqualsLive)
{
    replayEqualsLive();
}

TEST_P(PaintReplayOracleTiledGlTest, ReplayEqualsLive)
{
    replayEqualsLive();
}

void PaintReplayOracleGlTest::replayEqualsLive()
{
    const std::vector<LiveStroke> strokes = GetParam().strokes(*this);
    for (const LiveStroke& s : strokes) {
        paintLive(s);
        if (HasFatalFailure())
            return;
    }
    ASSERT_EQ(layer().strokes.size(), [&] {
        size_t n = 0;
        for (const LiveStroke& s : strokes)
            n += s.ops.size();
        return n;
    }());
    const auto painted = readLayer();
    bool somethingPainted = false;
    for (const auto& [name, texels] : painted)
        somethingPainted = somethingPainted || anyNonZero(texels);
    ASSERT_TRUE(somethingPainted) << "the live strokes left every target empty";

    scribble();
    ASSERT_TRUE(replayLayer());
    const auto replayed = readLayer();
    for (const auto& [name, texels] : painted)
        EXPECT_EQ(firstDifference(texels, replayed.at(name), GetParam().tolerance), "") << name;
}

// Live painting from a frame's allowance: each stroke is handed over in one frame and every frame
// has no time left, so brush-path batches stop after their first slice and go on in later frames.
// The layer must still replay texel for texel, and a batch of more than one brush-path dab must
// have been cut.
TEST_P(PaintReplayOracleGlTest, ReplayEqualsLiveDrawnInSlices)
{
    replayEqualsLiveDrawnInSlices();
}

TEST_P(PaintReplayOracleTiledGlTest, ReplayEqualsLiveDrawnInSlices)
{
    replayEqualsLiveDrawnInSlices();
}

void PaintReplayOracleGlTest::replayEqualsLiveDrawnInSlices()
{
    std::vector<LiveStroke> strokes = GetParam().strokes(*this);
    bool brushBatch = false;
    bool cut = false;
    const auto runFrame = [&] {
        for (const auto& [begin, end] : render::liveDraws(state.paintOps, state.paintOpGroups))
            brushBatch = brushBatch || (end - begin > 1 && state.paintOps[begin].doMasking);
        render::FrameAllowance none(0);
        live->run(frame, state, &project, true, &none);
        cut = cut || !state.paintOps.empty();
    };
    for (LiveStroke& s : strokes) {
        s.perFrame = s.ops.size();
        paintLive(s, runFrame);
        if (HasFatalFailure())
            return;
        for (int frames = 0; frames < 1000 && (!state.paintOps.empty() || !state.strokeEvents.empty()); ++frames)
            runFrame();
        ASSERT_TRUE(state.paintOps.empty()) << "the sliced stroke never finished";
    }
    if (brushBatch)
        EXPECT_TRUE(cut) << "no brush-path batch was drawn in slices";
    const auto painted = readLayer();
    scribble();
    ASSERT_TRUE(replayLayer());
    const auto replayed = readLayer();
    for (const auto& [name, texels] : painted)
        EXPECT_EQ(firstDifference(texels, replayed.at(name), GetParam().tolerance), "") << name;
}

// Replay spread over calls that have no time at all: every call paints one batch (a live frame's
// dabs) and stops, also between two batches of one stroke, where the stroke's masked deposit (its
// snapshot, accumulation and smoothing source) must carry over to the next call. The layer must
// end texel for texel as its replay in one go, and the case's longer strokes must have been cut.
// So must the replay a reader finishes at once, without a deadline, which paints its batches
// without ever timing them.
TEST_P(PaintReplayOracleGlTest, ReplayInSlicesEqualsReplayInOneGo)
{
    for (const LiveStroke& s : GetParam().strokes(*this)) {
        paintLive(s);
        if (HasFatalFailure())
            return;
    }
    scribble();
    replay->setFrameBudget(std::chrono::hours(1));
    ASSERT_TRUE(replayLayer());
    const auto oneGo = readLayer();

    scribble();
    ASSERT_TRUE(replayLayerAtOnce());
    const auto atOnce = readLayer();
    for (const auto& [name, texels] : oneGo)
        EXPECT_EQ(firstDifference(texels, atOnce.at(name)), "") << name << " (finished at once)";

    const std::vector<uint32_t> strokes = batchStrokes();
    bool longStroke = false;
    for (size_t b = 1; b < strokes.size(); ++b)
        longStroke = longStroke || strokes[b - 1] == strokes[b];
    scribble();
    replay->setFrameBudget(std::chrono::nanoseconds(0));
    state.replayRequested = true;
    state.replayLayers.insert({0, kLayer});
    bool insideAStroke = false;
    int calls = 1;
    for (; !replay->run(frame, state, &project) && calls < 10000; ++calls) {
        ASSERT_FALSE(state.replayLayerJobs.empty());
        const size_t next = size_t(state.replayLayerStrokeCursor);
        ASSERT_LT(next, strokes.size());
        insideAStroke = insideAStroke || (next > 0 && strokes[next - 1] == strokes[next]);
    }
    EXPECT_EQ(size_t(calls), strokes.size()) << "a batch a call";
    EXPECT_EQ(insideAStroke, longStroke) << "a stroke of more than one batch is cut between its batches";
    const auto sliced = readLayer();
    for (const auto& [name, texels] : oneGo)
        EXPECT_EQ(firstDifference(texels, sliced.at(name)), "") << name;
}

// Box-smoothing dabs drawn a piece at a time, with and without the mesh's reach (without it every
// dab goes by every piece of the canvas), each piece reading the box averages its cell keeps for
// the stroke. Live, from frames with no time left: each draws one 16-texel piece and leaves the dab
// open; once the last dab is open, a frame that may not wait finishes it. In replay, from calls
// with no time left: each paints one piece; in slices of many pieces; and the replay a reader
// finishes at once. All must leave the layer as dabs drawn whole do, each texel taking its own
// average of the snapshot, texel for texel; and the cells (of sixteen blocks, made as dabs reach
// them) must have served more than one piece each.
class DabsInPiecesGlTest : public PaintStrokeCaseTest,
                           public ::testing::WithParamInterface<std::tuple<StrokeCase, bool>>
{
protected:
    static constexpr int kPiece = 16;

    void SetUp() override
    {
        PaintStrokeCaseTest::SetUp();
        if (HasFatalFailure())
            return;
        const bool reached = std::get<1>(GetParam());
        live = std::make_unique<render::PaintCoordinator>(services(reached), &bvh, liveTileSize);
        replay = std::make_unique<render::RecipeReplayCoordinator>(services(reached));
        live->setDabPieces(1, kPiece);
        replay->setDabPieces(1, kPiece);
        paint.boxAverages().setBlockSide(kPiece / 4);
    }

    // Each stroke handed over in one frame, then frames run until it is painted.
    void paintInFrames(std::vector<LiveStroke> strokes, const std::function<void()>& runFrame)
    {
        for (LiveStroke& s : strokes) {
            s.perFrame = s.ops.size();
            paintLive(s, runFrame);
            ASSERT_FALSE(HasFatalFailure());
            for (int n = 0; n < 10000 && (!state.paintOps.empty() || !state.strokeEvents.empty()); ++n)
                runFrame();
            ASSERT_TRUE(state.paintOps.empty()) << "the stroke never finished";
        }
    }
};

TEST_P(DabsInPiecesGlTest, LiveAndReplayInPiecesEqualTheWholeDabs)
{
    const StrokeCase& c = std::get<0>(GetParam());
    int piecesDrawn = 0;
    bool openFramesTold = true;
    bool finishedOpen = false;
    const auto runFrame = [&] {
        if (!finishedOpen && live->dabLeftOpen() && state.paintOps.size() == 1) {
            live->run(frame, state, &project);
            finishedOpen = !live->dabLeftOpen() && state.paintOps.empty();
            return;
        }
        // A frame that drew only pieces of a dab tells the frame what any drawn batch tells it; one
        // that only made box averages drew nothing.
        state.compositeDirty = false;
        state.skipMaskEvaluation = state.lightDirtyMarks = true;
        const int64_t blocksBefore = paint.boxAverages().blocksMade();
        render::FrameAllowance none(0);
        live->run(frame, state, &project, true, &none);
        if (live->dabLeftOpen()) {
            ++piecesDrawn;
            const bool told = state.compositeDirty && !state.skipMaskEvaluation && !state.lightDirtyMarks;
            const bool averagesOnly = !state.compositeDirty && paint.boxAverages().blocksMade() > blocksBefore;
            openFramesTold = openFramesTold && (told || averagesOnly);
        }
    };
    const std::vector<LiveStroke> strokes = c.strokes(*this);
    paintInFrames(strokes, runFrame);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GT(piecesDrawn, int(strokes.back().ops.size())) << "the dabs were not drawn in pieces";
    EXPECT_TRUE(finishedOpen) << "no frame that may not wait finished an open dab";
    EXPECT_TRUE(openFramesTold) << "a frame that drew pieces left the composite, masks or lighting as they were";
    const auto painted = readLayer();

    const int64_t cellsMade = paint.boxAverages().cellsMade();
    EXPECT_GT(cellsMade, 0) << "no piece read the averages of its cell";
    EXPECT_LT(cellsMade, piecesDrawn) << "no cell served a second piece";

    // Every dab whole, below the canvas side pieces start from.
    scribble();
    replay->setDabPieces(std::numeric_limits<int>::max(), kPiece);
    ASSERT_TRUE(replayLayerAtOnce());
    const auto whole = readLayer();
    replay->setDabPieces(1, kPiece);
    ASSERT_EQ(paint.boxAverages().cellsMade(), cellsMade) << "whole dabs read cells";
    for (const auto& [name, texels] : painted)
        EXPECT_EQ(firstDifference(texels, whole.at(name), c.tolerance), "") << name << " (live)";

    scribble();
    ASSERT_TRUE(replayLayerAtOnce());
    const auto oneGo = readLayer();
    EXPECT_GT(paint.boxAverages().cellsMade(), cellsMade) << "the reader's replay read no cell";
    for (const auto& [name, texels] : whole)
        EXPECT_EQ(firstDifference(texels, oneGo.at(name)), "") << name << " (finished at once)";

    scribble();
    replay->setFrameBudget(std::chrono::nanoseconds(0));
    state.replayRequested = true;
    state.replayLayers.insert({0, kLayer});
    size_t calls = 1;
    for (; !replay->run(frame, state, &project) && calls < 10000; ++calls) {
    }
    EXPECT_GT(calls, batchStrokes().size() + strokes.back().ops.size()) << "the replay drew no dab in pieces";
    const auto inPieces = readLayer();
    for (const auto& [name, texels] : whole)
        EXPECT_EQ(firstDifference(texels, inPieces.at(name)), "") << name << " (replay)";

    // A budgeted replay with time to spare: its slices hold many pieces, and a piece that lacks
    // blocks of averages after the first of its slice leads the next one.
    scribble();
    const int64_t waitedBefore = paint.dispatchesWaited();
    replay->setFrameBudget(std::chrono::hours(1));
    ASSERT_TRUE(replayLayer());
    const auto inSlices = readLayer();
    EXPECT_GT(paint.dispatchesWaited(), waitedBefore) << "no piece waited for its averages";
    for (const auto& [name, texels] : whole)
        EXPECT_EQ(firstDifference(texels, inSlices.at(name)), "") << name << " (slices of pieces)";
}

// Live frames with time to spare: a dab's pieces go in slices of many, and a piece that lacks
// blocks of averages after the first of its slice leads the next. The layer must be as dabs drawn
// whole leave it.
TEST_P(DabsInPiecesGlTest, LiveSlicesOfManyPiecesEqualTheWholeDabs)
{
    const StrokeCase& c = std::get<0>(GetParam());
    const int64_t waitedBefore = paint.dispatchesWaited();
    const auto runFrame = [&] {
        render::FrameAllowance ample(int64_t(3600) * 1000 * 1000 * 1000);
        live->run(frame, state, &project, true, &ample);
    };
    paintInFrames(c.strokes(*this), runFrame);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GT(paint.dispatchesWaited(), waitedBefore) << "no piece waited for its averages";
    const auto painted = readLayer();

    scribble();
    replay->setDabPieces(std::numeric_limits<int>::max(), kPiece);
    ASSERT_TRUE(replayLayerAtOnce());
    for (const auto& [name, texels] : readLayer())
        EXPECT_EQ(firstDifference(painted.at(name), texels, c.tolerance), "") << name;
}

std::vector<StrokeCase> boxSmoothingCases()
{
    std::vector<StrokeCase> out;
    for (const StrokeCase& c : strokeCases())
        if (std::string(c.name).rfind("SmoothBox", 0) == 0)
            out.push_back(c);
    return out;
}

// Strokes that end and begin again before a frame (a double click on a busy machine) are still
// separate strokes: each lays its masked deposit over what the one before it left, and smooths
// that, as their records replay; so does a stroke whose last dabs wait for that frame with the next
// stroke.
struct OneFrameCase
{
    const char* name;
    bool smooth;
    size_t earlierOps;   // dabs of the first stroke painted in a frame before
    bool airbrush = false; // the second stroke deposits through the airbrush path
    int secondChannel = 0;
};

void PrintTo(const OneFrameCase& c, std::ostream* os)
{
    *os << c.name;
}

class StrokesInOneFrameGlTest : public PaintStrokeCaseTest, public ::testing::WithParamInterface<OneFrameCase>
{
protected:
    void replayAsPainted();
};

// The same with 16-texel tiles: the second stroke takes its tiles afresh over what the first left.
class StrokesInOneFrameTiledGlTest : public StrokesInOneFrameGlTest
{
public:
    StrokesInOneFrameTiledGlTest() { liveTileSize = 16; }
};

TEST_P(StrokesInOneFrameGlTest, ReplayAsPainted)
{
    replayAsPainted();
}

TEST_P(StrokesInOneFrameTiledGlTest, ReplayAsPainted)
{
    replayAsPainted();
}

void StrokesInOneFrameGlTest::replayAsPainted()
{
    paintLive(base(1));
    ASSERT_FALSE(HasFatalFailure());
    // Two strokes over the same texels, the second one dab long, as each click of a double click.
    LiveStroke first = stroke(2, 3, -0.4f, -0.5f, true);
    LiveStroke second = stroke(3, 1, -0.32f, -0.39f, !GetParam().airbrush, GetParam().secondChannel);
    for (LiveStroke* s : {&first, &second})
        for (PaintOperation& op : s->ops)
            op.opacity = 0.6f;
    if (GetParam().smooth) {
        first = smoothing(first, 3);
        if (!GetParam().airbrush)
            second = smoothing(second, 3);
    }
    paintLiveInOneFrame({first, second}, GetParam().earlierOps);
    ASSERT_FALSE(HasFatalFailure());
    const auto painted = readLayer();
    scribble();
    ASSERT_TRUE(replayLayer());
    const auto replayed = readLayer();
    for (const auto& [name, texels] : painted)
        EXPECT_EQ(firstDifference(texels, replayed.at(name)), "") << name;
}

const auto kOneFrameCases =
    ::testing::Values(OneFrameCase{"MaskedDeposit", false, 0}, OneFrameCase{"Smoothing", true, 0},
                      OneFrameCase{"MaskedDepositTail", false, 2}, OneFrameCase{"SmoothingTail", true, 2},
                      OneFrameCase{"SmoothingThenAirbrush", true, 2, true},
                      OneFrameCase{"MaskedDepositsOnTwoChannels", false, 0, false, 1});
std::string oneFrameCaseName(const ::testing::TestParamInfo<OneFrameCase>& info)
{
    return info.param.name;
}
INSTANTIATE_TEST_SUITE_P(Deposits, StrokesInOneFrameGlTest, kOneFrameCases, oneFrameCaseName);
INSTANTIATE_TEST_SUITE_P(Deposits, StrokesInOneFrameTiledGlTest, kOneFrameCases, oneFrameCaseName);

// What a stroke paints with (its brush tip, the Fill tool's circle and island clip, painting into
// the selection, the selection that clips it, the camera its dabs were handed over with) is its own:
// neither a brush, selection or view change nor the next stroke's start before the frame that paints
// its dabs changes it, as its records replay.
struct SettingsCase
{
    const char* name;
    std::vector<LiveStroke> (*strokes)();
    const char* tipBeforeFrame = nullptr; // the brush's tip changes after the hand-over
    bool selectionChangesBeforeFrame = false; // the strokes begin under a selection that then goes
    bool cameraMovesBeforeFrame = false;      // the view turns and resizes after the hand-over
};

void PrintTo(const SettingsCase& c, std::ostream* os)
{
    *os << c.name;
}

class StrokeSettingsInOneFrameGlTest : public PaintStrokeCaseTest, public ::testing::WithParamInterface<SettingsCase>
{
public:
    static LiveStroke airbrush(uint32_t id)
    {
        LiveStroke s = stroke(id, 5, -0.4f, -0.5f, false);
        s.tip = "alpha/dirt_01";
        return s;
    }

    // Half opacity: what the Fill covers of the stroke before it still shows.
    static LiveStroke fill()
    {
        LiveStroke s = fillStroke(false);
        s.ops[0].opacity = 0.5f;
        s.tip = "procedural/square";
        return s;
    }

    static LiveStroke underSelection(uint32_t id)
    {
        LiveStroke s = airbrush(id);
        s.useSelection = true;
        return s;
    }

    static LiveStroke paintSelect(uint32_t id)
    {
        LiveStroke s = stroke(id, 4, -0.3f, -0.4f, false);
        s.intoSelection = true;
        s.tip = "procedural/square";
        return s;
    }
};

TEST_P(StrokeSettingsInOneFrameGlTest, ReplayAsPainted)
{
    const SettingsCase& c = GetParam();
    textures.ensureSelectionTex(0);
    if (c.selectionChangesBeforeFrame)
        select(region(-0.5f, 50.0f));
    paintLiveInOneFrame(c.strokes(), 0, [&] {
        if (c.tipBeforeFrame)
            project.brush.stampRef = c.tipBeforeFrame;
        if (c.selectionChangesBeforeFrame)
            select(std::vector<uint8_t>(size_t(kRes) * kRes, 0));
        if (c.cameraMovesBeforeFrame)
            moveFrameCamera();
    });
    ASSERT_FALSE(HasFatalFailure());
    const auto painted = readLayer();
    ASSERT_TRUE(anyNonZero(painted.at("channel 0")));
    scribble();
    ASSERT_TRUE(replayLayer());
    const auto replayed = readLayer();
    for (const auto& [name, texels] : painted)
        EXPECT_EQ(firstDifference(texels, replayed.at(name)), "") << name;
}

using Settings = StrokeSettingsInOneFrameGlTest;
INSTANTIATE_TEST_SUITE_P(
    Strokes, StrokeSettingsInOneFrameGlTest,
    ::testing::Values(
        SettingsCase{"TipChangedBeforeTheFrame", [] { return std::vector<LiveStroke>{Settings::airbrush(2)}; },
                     "procedural/square"},
        SettingsCase{"FillThenStroke", [] { return std::vector<LiveStroke>{Settings::fill(), Settings::airbrush(2)}; }},
        SettingsCase{"StrokeThenFill", [] { return std::vector<LiveStroke>{Settings::airbrush(2), Settings::fill()}; }},
        SettingsCase{"SelectionThenStroke",
                     [] { return std::vector<LiveStroke>{Settings::paintSelect(3), Settings::airbrush(2)}; }},
        SettingsCase{"StrokeThenSelection",
                     [] { return std::vector<LiveStroke>{Settings::airbrush(2), Settings::paintSelect(3)}; }},
        SettingsCase{"SelectionChangedBeforeTheFrame",
                     [] { return std::vector<LiveStroke>{Settings::underSelection(2)}; }, nullptr,
                     true},
        SettingsCase{"CameraMovedBeforeTheFrame",
                     [] { return std::vector<LiveStroke>{Settings::airbrush(2), Settings::airbrush(4)}; }, nullptr,
                     false, true}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

std::string strokeCaseName(const ::testing::TestParamInfo<StrokeCase>& info)
{
    return info.param.name;
}
INSTANTIATE_TEST_SUITE_P(Cases, PaintReplayOracleGlTest, ::testing::ValuesIn(strokeCases()), strokeCaseName);
INSTANTIATE_TEST_SUITE_P(Cases, PaintReplayOracleTiledGlTest, ::testing::ValuesIn(strokeCases()), strokeCaseName);
INSTANTIATE_TEST_SUITE_P(BoxSmoothing, DabsInPiecesGlTest,
                         ::testing::Combine(::testing::ValuesIn(boxSmoothingCases()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<StrokeCase, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Reached" : "WholeMesh");
                         });

} // namespace
} // namespace tsln::test
