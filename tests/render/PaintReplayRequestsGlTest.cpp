// The two kinds of replay request: listed layers and every layer, both spread over frames within a
// time budget, resumed where they stopped (also inside a stroke), ending as a replay in one go, and
// leaving composites equal to a fresh composite once finished.

#include "PaintReplayFixture.h"

#include "render/CompositeCoordinator.h"
#include "render/CompositeRenderer.h"
#include "render/PaintBatching.h"
#include "support/LayerTexturesProbe.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>

namespace tsln::test {
namespace {

constexpr uint32_t kUpper = 2;
constexpr uint32_t kBaked = 3;

class PaintReplayRequestsGlTest : public PaintReplayTest
{
protected:
    void SetUp() override
    {
        PaintReplayTest::SetUp();
        if (HasFatalFailure())
            return;
        addPaintLayer(kUpper);
        addPaintLayer(kBaked, true);
        project.textureSets[0].layerStack.activeLayerId = kUpper;
    }

    // Brush strokes of four dabs on `layerId`, two dabs a frame, each stroke somewhere else.
    void paintStrokes(uint32_t layerId, uint32_t firstStroke, int count, int channel = 0)
    {
        for (int i = 0; i < count; ++i) {
            LiveStroke s;
            s.ops = line(firstStroke + uint32_t(i), 4, -0.7f + 0.3f * float(i), -0.6f + 0.2f * float(i), 0.1f, 0.12f);
            for (PaintOperation& op : s.ops) {
                op.layerId = layerId;
                op.channel = channel;
                op.doMasking = true;
                op.color = {0.2f + 0.2f * float(i), 0.9f - 0.1f * float(layerId), 0.3f, 1.0f};
            }
            s.perFrame = 2;
            paintLive(s);
            if (HasFatalFailure())
                return;
        }
    }

    // As after a composite episode, with a full request pending.
    void startFullReplay()
    {
        state.compositeDirty = false;
        state.dirtySets.clear();
        state.staleCacheSets.clear();
        state.replayRequested = true;
        state.replayLayers.clear();
        state.fullReplayActive = false;
    }

    // After a frame that stopped inside a layer, whether the next batch to paint goes on with the
    // stroke of the one before it.
    bool stoppedInsideAStroke()
    {
        if (!state.fullReplayActive || state.replayStrokeCursor <= 0)
            return false;
        const std::vector<uint32_t> strokes = batchStrokes(state.replayWorkList[state.replayCursor].layerId);
        const size_t next = size_t(state.replayStrokeCursor);
        EXPECT_LT(next, strokes.size());
        return next < strokes.size() && strokes[next - 1] == strokes[next];
    }

    // The distinct red values of a texture.
    std::set<float> reds(GLuint texture)
    {
        const std::vector<float> texels = readStored(texture);
        std::set<float> out;
        for (size_t i = 0; i < texels.size(); i += 4)
            out.insert(texels[i]);
        return out;
    }

    std::map<uint32_t, std::map<std::string, std::vector<float>>> readAll()
    {
        std::map<uint32_t, std::map<std::string, std::vector<float>>> out;
        for (uint32_t id : {kLayer, kUpper, kBaked})
            out[id] = readLayer(id);
        return out;
    }

    void expectEqual(const std::map<uint32_t, std::map<std::string, std::vector<float>>>& expected,
                     const std::map<uint32_t, std::map<std::string, std::vector<float>>>& actual)
    {
        for (const auto& [id, targets] : expected)
            for (const auto& [name, texels] : targets)
                EXPECT_EQ(firstDifference(texels, actual.at(id).at(name)), "") << "layer " << id << " " << name;
    }
};

TEST_F(PaintReplayRequestsGlTest, BudgetedFullReplayResumesBetweenBatchesAndEqualsTheUnbudgetedOne)
{
    paintStrokes(kLayer, 1, 4);
    paintStrokes(kUpper, 10, 3);
    paintStrokes(kBaked, 20, 1); // stencil-like pixels no record reproduces
    ASSERT_FALSE(HasFatalFailure());
    const auto live = readAll();

    // Unbudgeted: one frame rebuilds everything but the baked layer.
    scribble(kLayer);
    scribble(kUpper);
    scribble(kBaked);
    const auto bakedScribble = readLayer(kBaked);
    startFullReplay();
    replay->setFrameBudget(std::chrono::hours(1));
    EXPECT_TRUE(replay->run(frame, state, &project));
    EXPECT_FALSE(state.fullReplayActive);
    auto unbudgeted = readAll();
    unbudgeted[kBaked] = live.at(kBaked);
    expectEqual(live, unbudgeted);
    EXPECT_EQ(readLayer(kBaked), bakedScribble) << "a baked layer is neither cleared nor replayed";

    // Budgeted: no time at all, so every frame paints one batch (a live frame's dabs) and stops,
    // also between two batches of one stroke.
    scribble(kLayer);
    scribble(kUpper);
    startFullReplay();
    replay->setFrameBudget(std::chrono::nanoseconds(0));
    int frames = 0;
    bool done = false;
    bool insideAStroke = false;
    while (!done && frames < 100) {
        done = replay->run(frame, state, &project);
        ++frames;
        EXPECT_TRUE(state.compositeDirty);
        EXPECT_EQ(state.staleCacheSets, (std::set<int>{0})) << "every frame that repaints names its set";
        EXPECT_TRUE(state.dirtySets.empty()) << "replay composites every set";
        state.staleCacheSets.clear();
        state.compositeDirty = false;
        if (!done) {
            EXPECT_TRUE(state.fullReplayActive);
            insideAStroke = insideAStroke || stoppedInsideAStroke();
        }
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(frames, 14) << "one batch a frame: four strokes of two batches on one layer, three on the other";
    EXPECT_TRUE(insideAStroke);
    EXPECT_FALSE(state.fullReplayActive);
    EXPECT_TRUE(state.replayWorkList.empty());
    auto budgeted = readAll();
    budgeted[kBaked] = live.at(kBaked);
    expectEqual(live, budgeted);
}

// A replay of two layers over many calls, every layer or the two asked for one by one: its progress
// rises with every batch, through the end of the first layer, and keeps its total.
TEST_F(PaintReplayRequestsGlTest, TheProgressRisesWithEveryBatchThroughEveryLayer)
{
    paintStrokes(kLayer, 1, 4);
    paintStrokes(kUpper, 10, 3);
    ASSERT_FALSE(HasFatalFailure());
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "every layer" : "listed layers");
        startFullReplay();
        if (!full)
            state.replayLayers = {{0, kLayer}, {0, kUpper}};
        replay->setFrameBudget(std::chrono::nanoseconds(0));
        int64_t done = -1, total = 0;
        int calls = 0;
        for (; !replay->run(frame, state, &project) && calls < 100; ++calls) {
            const auto [nowDone, nowTotal] = render::RecipeReplayCoordinator::progress(state);
            if (calls > 0)
                EXPECT_EQ(nowTotal, total) << "call " << calls;
            EXPECT_GT(nowDone, done) << "call " << calls;
            EXPECT_LT(nowDone, nowTotal) << "call " << calls;
            done = nowDone;
            total = nowTotal;
        }
        EXPECT_EQ(calls, 13) << "one batch a call, fourteen in all";
        state.replayRequested = false;
    }
}

TEST_F(PaintReplayRequestsGlTest, AOneLayerRequestDuringAFullReplayIsServedFirstAndTheFullReplayCarriesOn)
{
    paintStrokes(kLayer, 1, 3);
    paintStrokes(kUpper, 10, 2);
    ASSERT_FALSE(HasFatalFailure());
    const auto live = readAll();
    scribble(kLayer);
    scribble(kUpper);

    startFullReplay();
    replay->setFrameBudget(std::chrono::nanoseconds(0));
    ASSERT_FALSE(replay->run(frame, state, &project));
    ASSERT_TRUE(state.fullReplayActive);
    const uint64_t fullCursor = state.replayCursor;
    const int32_t fullStrokeCursor = state.replayStrokeCursor;

    state.replayLayers.insert({0, kUpper});
    // As the renderer's frame does: run while a replay is pending; completion clears the request.
    const auto rendererFrame = [&]() {
        if (state.replayRequested && replay->run(frame, state, &project)) {
            state.replayRequested = false;
            state.replayLayers.clear();
        }
    };
    int frames = 0;
    do {
        rendererFrame();
        ++frames;
        EXPECT_EQ(state.replayCursor, fullCursor) << "the full replay waits for the requested layer";
        EXPECT_EQ(state.replayStrokeCursor, fullStrokeCursor);
    } while (!state.replayLayerJobs.empty() && frames < 100);
    EXPECT_EQ(frames, 4) << "a batch a frame, two a stroke";
    EXPECT_EQ(readLayer(kUpper), live.at(kUpper));
    EXPECT_TRUE(state.replayRequested) << "the running full replay still needs frames";
    EXPECT_TRUE(state.fullReplayActive);
    EXPECT_TRUE(state.replayLayers.empty()) << "and the explicit request is not served again";
    for (frames = 0; state.replayRequested && frames < 100; ++frames)
        rendererFrame();
    EXPECT_FALSE(state.replayRequested);
    EXPECT_FALSE(state.fullReplayActive) << "cleared by the full replay's own completion";
    auto replayed = readAll();
    replayed[kBaked] = live.at(kBaked);
    expectEqual(live, replayed);
}

// A layer asked for one by one is redrawn a batch a call when no time is left, and ends bit for bit
// as its redraw in one go: also when undos and redos change its records mid-way (asked for again, it
// starts over), when a reader finishes it mid-way, and when an edit bakes it after it was asked for.
TEST_F(PaintReplayRequestsGlTest, ALayerRedrawnOverCallsEndsAsItsRedrawInOneGo)
{
    paintStrokes(kLayer, 1, 4);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<StrokeRecord>& records = layer(kLayer).strokes;
    const std::vector<StrokeRecord> all = records;
    const auto strokesUpTo = [&](uint32_t last) {
        std::vector<StrokeRecord> out;
        std::copy_if(all.begin(), all.end(), std::back_inserter(out),
                     [&](const StrokeRecord& r) { return r.strokeId <= last; });
        return out;
    };
    // As the renderer asks: a job of the layer under way is dropped, and the request taken up.
    const auto ask = [&]() {
        state.replayRequested = true;
        render::RecipeReplayCoordinator::supersedeLayerJob(state, 0, kLayer);
        state.replayLayers.insert({0, kLayer});
        render::RecipeReplayCoordinator::takeUpLayerRequests(state, &project);
    };
    const auto oneGo = [&](std::vector<StrokeRecord> recipe) {
        records = std::move(recipe);
        scribble();
        ask();
        replay->setFrameBudget(std::chrono::hours(1));
        EXPECT_TRUE(replay->run(frame, state, &project));
        return readLayer();
    };
    const auto whole = oneGo(all);
    const auto firstTwo = oneGo(strokesUpTo(2));

    struct Case
    {
        const char* what;
        int callsBefore;
        std::function<void()> midway;
        const std::map<std::string, std::vector<float>>* expected;
    };
    const Case cases[] = {
        {"no edit", 0, [] {}, &whole},
        {"two undos, one of a stroke already redrawn", 3,
         [&] {
             records = strokesUpTo(3);
             ask();
             records = strokesUpTo(2);
             ask();
         },
         &firstTwo},
        {"an undo, a call, its redo", 2,
         [&] {
             records = strokesUpTo(3);
             ask();
             EXPECT_FALSE(replay->run(frame, state, &project));
             records = all;
             ask();
         },
         &whole},
        {"a reader finishes it", 1,
         [&] {
             EXPECT_TRUE(replay->finishLayerJobs(frame, state, &project));
             EXPECT_TRUE(state.replayLayerJobs.empty());
         },
         &whole},
        {"baked after it was asked for", 0, [&] { layer(kLayer).baked = true; }, &whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        records = all;
        layer(kLayer).baked = false;
        scribble();
        replay->setFrameBudget(std::chrono::nanoseconds(0));
        ask();
        for (int call = 0; call < c.callsBefore; ++call)
            ASSERT_FALSE(replay->run(frame, state, &project)) << "call " << call;
        c.midway();
        int calls = 0;
        while (state.replayRequested && !replay->run(frame, state, &project) && calls < 100)
            ++calls;
        state.replayRequested = false;
        if (c.callsBefore == 0 && c.expected == &whole)
            EXPECT_EQ(calls, 7) << "a batch a call, two a stroke, four strokes in all";
        EXPECT_TRUE(state.replayLayerJobs.empty());
        const auto replayed = readLayer();
        for (const auto& [name, texels] : *c.expected)
            EXPECT_EQ(firstDifference(texels, replayed.at(name)), "") << name;
    }
    layer(kLayer).baked = false;
}

TEST_F(PaintReplayRequestsGlTest, CompositesDuringABudgetedReplayEndEqualToAFreshComposite)
{
    GLuint sampler = 0;
    gl()->glCreateSamplers(1, &sampler);
    gl()->glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl()->glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl()->glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl()->glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    render::CompositeRenderer compositeRenderer(gl());
    compositeRenderer.initialize();
    compositeRenderer.setSampler(sampler);
    render::CompositeCoordinator compositor(gl(), &compositeRenderer, &dilation, &gbuffers, &textures, &masks,
                                            &images);
    compositor.setMesh(mesh);
    const auto episode = [&](render::FrameState& s) {
        compositor.runComposite(frame, s, &project);
        s.compositeDirty = false;
        s.dirtySets.clear();
        if (s.endedStrokeSet >= 0) {
            s.endedStrokeSet = -1;
            s.dirtyTiles.clear();
        }
        s.staleCacheSets.clear();
        s.allCachesStale = false;
    };
    const auto composites = [&]() {
        std::vector<std::vector<float>> out;
        for (int c = 0; c < 3; ++c)
            out.push_back(readStored(textures.compositeTex(0, c)));
        return out;
    };

    // The layer below the active one is what the below cache holds.
    paintStrokes(kLayer, 1, 4);
    paintStrokes(kUpper, 10, 1);
    ASSERT_FALSE(HasFatalFailure());
    scribble(kLayer);
    episode(state); // the cache now holds the scribbled lower layer

    startFullReplay();
    replay->setFrameBudget(std::chrono::nanoseconds(0));
    bool done = false;
    for (int frames = 0; !done && frames < 100; ++frames) {
        done = replay->run(frame, state, &project);
        episode(state);
    }
    ASSERT_TRUE(done);
    const auto afterReplay = composites();

    render::FrameState fresh;
    fresh.allCachesStale = true;
    compositor.runComposite(frame, fresh, &project);
    const auto expected = composites();
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(firstDifference(expected[size_t(c)], afterReplay[size_t(c)]), "") << "channel " << c;

    gl()->glUseProgram(0);
    compositeRenderer.shutdown();
    gl()->glDeleteSamplers(1, &sampler);
}

TEST_F(PaintReplayRequestsGlTest, AFreshStartResetsMasksToTheirInitialValuesAndCreatesEntriesOnlyForRecords)
{
    layer(kLayer).mask->initialBlack = true;
    scribble(kLayer);
    LayerTexturesProbe probe(textures);
    const auto entryTextures = probe.maskEntryPaintTextures();
    ASSERT_TRUE(replayLayer());
    EXPECT_EQ(reds(textures.maskBasePaintTex(0, kLayer)), std::set<float>{0.0f}) << "a black mask starts black";
    EXPECT_FALSE(anyNonZero(readStored(textures.paintTex(0, kLayer, 0))));
    EXPECT_EQ(probe.maskEntryPaintTextures(), entryTextures) << "no record, no entry texture";

    layer(kLayer).mask->initialBlack = false;
    PaintOperation op = dab(1, 0.0f, 0.0f);
    op.toMask = true;
    op.maskEntryId = kEntry;
    op.color = {0.0f, 0.0f, 0.0f, 1.0f};
    RecordedTargets recorded;
    StrokeRecordingInputs in;
    in.camera = &camera;
    layer(kLayer).strokes.push_back(makeStrokeRecord(op, in, recorded));
    ASSERT_TRUE(replayLayer());
    EXPECT_EQ(reds(textures.maskBasePaintTex(0, kLayer)), std::set<float>{1.0f}) << "a white mask";
    const GLuint entry = textures.maskEntryPaintTex(0, kLayer, kEntry);
    ASSERT_NE(entry, 0u) << "the first record of an entry creates its texture";
    const std::set<float> entryValues = reds(entry);
    EXPECT_LT(*entryValues.begin(), 0.5f) << "the dab darkened the entry";
    EXPECT_NEAR(*entryValues.rbegin(), 0.5f, 0.01f) << "unpainted entry texels keep their neutral 0.5";
}

// Records a damaged file or smart material could carry, among valid ones.
TEST_F(PaintReplayRequestsGlTest, HostileRecordsCreateNoTexturesAndTheValidRecordsStillPaint)
{
    paintStrokes(kLayer, 1, 2);
    paintStrokes(kLayer, 5, 1, 1);
    ASSERT_FALSE(HasFatalFailure());
    const auto live = readLayer(kLayer);

    StrokeRecord valid = layer(kLayer).strokes.front();
    std::vector<StrokeRecord> hostile;
    for (uint32_t entry : {2u, 77u, 4000u, 0xFFFFFFFFu}) { // no such Paint entries
        StrokeRecord r = valid;
        r.toMask = true;
        r.maskEntryId = entry;
        hostile.push_back(r);
    }
    StrokeRecord channel = valid;
    channel.channel = 3;
    hostile.push_back(channel);
    StrokeRecord position = valid;
    position.worldPos[0] = std::numeric_limits<float>::quiet_NaN();
    hostile.push_back(position);
    StrokeRecord camera = valid;
    camera.viewProj[0] = std::numeric_limits<float>::infinity();
    hostile.push_back(camera);
    // A clip whose side squared wraps to 0 in 32 bits, and one whose bytes do not match its side:
    // no texture is made for them. Their dabs deposit nothing, so the layer still equals live.
    StrokeRecord wrapping = valid;
    wrapping.strokeId = 90;
    wrapping.doMasking = false;
    wrapping.opacity = 0.0f;
    wrapping.fillIslandMaskSize = 65536;
    wrapping.fillIslandMask.assign(1, 255);
    StrokeRecord mismatched = wrapping;
    mismatched.strokeId = 91;
    mismatched.fillIslandMaskSize = 3;
    mismatched.fillIslandMask.assign(10, 0);
    hostile.push_back(wrapping);
    hostile.push_back(mismatched);
    std::vector<StrokeRecord>& records = layer(kLayer).strokes;
    records.insert(records.begin() + 2, hostile.begin(), hostile.end());

    // The upper layer has no mask: a mask record there names nothing.
    StrokeRecord maskless = valid;
    maskless.toMask = true;
    layer(kUpper).strokes.push_back(maskless);

    LayerTexturesProbe probe(textures);
    const auto entryTextures = probe.maskEntryPaintTextures();
    const auto paintTextures = probe.paintTextures();
    const auto maskBases = probe.maskBasePaintTextures();
    scribble(kLayer);
    state.replayRequested = true;
    state.replayLayers = {{0, kLayer}, {0, kUpper}};
    replay->setFrameBudget(std::chrono::hours(1));
    EXPECT_TRUE(replay->run(frame, state, &project));
    EXPECT_EQ(probe.maskEntryPaintTextures(), entryTextures) << "no texture for entries the mask lacks";
    EXPECT_EQ(probe.paintTextures(), paintTextures) << "no texture for a channel the set lacks";
    EXPECT_EQ(probe.maskBasePaintTextures(), maskBases);
    const auto replayed = readLayer(kLayer);
    for (const auto& [name, texels] : live)
        EXPECT_EQ(firstDifference(texels, replayed.at(name)), "") << name;
}

} // namespace
} // namespace tsln::test
