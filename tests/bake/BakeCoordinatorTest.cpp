// The bake coordinator's bookkeeping against a recording GPU side: which maps are baked in which
// order and at which render size, the progress counters, the completed maps and the end of a run.
#include "bake/BakeCoordinator.h"

#include "model/Project.h"
#include "render/FrameState.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <vector>

namespace tsln::render {
namespace {

constexpr uint32_t kNormal = 0x01, kWorldNormal = 0x02, kAO = 0x04, kCurvature = 0x08, kPosition = 0x10,
                   kMaterialId = 0x40;

// Records every map it is asked to bake as "set:map@renderSize", and the slices drawn. Each map has
// `mapWork` of work that costs `nsPerWork` per unit.
class RecordingBackend : public BakeBackend
{
public:
    bool gbufferReady() const override { return gbuffer; }
    bool programsReady() const override { return programs; }
    bool storeSynced() const override { return synced; }
    int renderSizeLimit() override { return limit; }
    int storeBakeSize(int set) const override
    {
        if (const auto it = storeSizes.find(set); it != storeSizes.end())
            return it->second;
        const TextureSet& ts = project->textureSets[size_t(set)];
        return ts.bakeResolution > 0 ? ts.bakeResolution : ts.resolution;
    }
    void beginCall(bool sidePasses) override
    {
        EXPECT_FALSE(inCall);
        inCall = true;
        ++calls;
        sidePassDue = sidePasses && sidePassesLeft > 0;
    }
    void endCall() override
    {
        EXPECT_TRUE(inCall);
        inCall = false;
    }
    SurfaceState makeGbufferCurrent(int set, int renderSize) override
    {
        if (surfaceBuildingCalls > 0) {
            --surfaceBuildingCalls;
            return SurfaceState::Building;
        }
        // A surface of another size is rasterised anew.
        if (clock && (renderSize != currentSurface || surfaceEveryCall))
            *clock += surfaceCostNs;
        currentSurface = renderSize;
        steps.push_back('s');
        return gbufferFails.count(set) == 0 ? SurfaceState::Current : SurfaceState::Failed;
    }
    PlanesState prepareMapPlanes(const BakeMapJob&, const BakeSettings&) override
    {
        EXPECT_TRUE(inCall);
        EXPECT_FALSE(open);
        if (planesBuilt == planesPerMap)
            return PlanesState::Ready;
        if (planeBuildingCalls > 0) {
            --planeBuildingCalls;
            return PlanesState::Building;
        }
        ++planesBuilt;
        if (clock)
            *clock += planeCostNs;
        steps.push_back('p');
        return PlanesState::Built;
    }
    bool mapInputsReady(const BakeSettings& settings) override
    {
        EXPECT_TRUE(inCall);
        EXPECT_FALSE(open);
        readyAsked.push_back(settings.curvatureSmoothness);
        if (notReadyCalls > 0) {
            --notReadyCalls;
            return false;
        }
        return true;
    }
    int64_t beginMap(const BakeMapJob& job, const BakeSettings&) override
    {
        EXPECT_TRUE(inCall);
        EXPECT_FALSE(open);
        EXPECT_EQ(job.renderSize, job.factor * job.bakeSize);
        baked += (baked.empty() ? "" : " ") + std::to_string(job.set) + ":" + std::to_string(int(job.map)) + "@" +
                 std::to_string(job.renderSize);
        current = job;
        open = true;
        drawnTo = 0;
        planesBuilt = 0;
        steps.push_back('b');
        if (clock)
            *clock += beginCostNs;
        return mapWork;
    }
    BakeSliceResult drawSlice(int64_t first, int64_t end) override
    {
        EXPECT_TRUE(inCall);
        EXPECT_TRUE(open);
        EXPECT_EQ(first, drawnTo); // slices follow one another
        EXPECT_GT(end, first);
        EXPECT_LE(end, mapWork);
        drawnTo = end;
        slices.push_back(end - first);
        if (steps.empty() || steps.back() != 'd')
            steps.push_back('d');
        if (sliceFails.count({current.set, int(current.map)}))
            return {false, 0};
        // Work from `denseFrom` on costs `denseFactor` times as much (a band of dense geometry).
        const int64_t dense = std::max<int64_t>(0, end - std::max(first, denseFrom));
        const int64_t cost = int64_t(double(end - first - dense) * nsPerWork + double(dense) * nsPerWork * denseFactor);
        costs.push_back(cost);
        // A side pass (a gutter's seeds) runs with the first slice of a call that has room for it.
        if (sidePassDue) {
            sidePassDue = false;
            --sidePassesLeft;
            costs.push_back(sidePassNs);
            return {true, cost, sidePassNs};
        }
        return {true, cost};
    }
    bool finishMap() override
    {
        EXPECT_TRUE(open);
        EXPECT_EQ(drawnTo, mapWork);
        open = false;
        ++finished;
        return noDraw.count({current.set, int(current.map)}) == 0;
    }
    void dropMap() override
    {
        EXPECT_TRUE(open);
        open = false;
        ++dropped;
    }
    void releaseScratch() override
    {
        open = false;
        ++releases;
    }

    const Project* project = nullptr;
    bool gbuffer = true, programs = true, synced = true;
    int limit = 16384;
    std::set<int> gbufferFails;
    std::set<std::pair<int, int>> noDraw;     // (set, map): the finish fails
    std::set<std::pair<int, int>> sliceFails; // (set, map): every slice fails
    std::map<int, int> storeSizes;
    int64_t mapWork = 1;
    double nsPerWork = 0.0;
    int64_t denseFrom = std::numeric_limits<int64_t>::max();
    double denseFactor = 1.0;
    std::vector<int64_t> costs; // of each slice drawn
    int64_t* clock = nullptr; // advanced by what each step of a map's setup costs
    int64_t beginCostNs = 0;
    int64_t surfaceCostNs = 0; // a G-buffer of another render size
    int currentSurface = 0;
    bool surfaceEveryCall = false; // something else takes the surface between calls
    int planesPerMap = 0; // planes a map reads beside the G-buffer, each costing planeCostNs
    int planesBuilt = 0;
    int64_t planeCostNs = 0;
    std::string steps; // s: surface made current, p: a plane built, b: map begun, d: slices drawn
    int sidePassesLeft = 0; // side passes the map still has, each costing sidePassNs
    int64_t sidePassNs = 0;
    bool sidePassDue = false;
    int notReadyCalls = 0;       // calls whose mapInputsReady answers "not yet"
    int surfaceBuildingCalls = 0; // calls whose surface is still rasterised off the thread
    int planeBuildingCalls = 0;   // calls whose next plane is still rasterised off the thread
    std::vector<int> readyAsked; // the curvature smoothing of each mapInputsReady
    std::string baked;
    std::vector<int64_t> slices;
    BakeMapJob current;
    bool open = false;
    int64_t drawnTo = 0;
    int calls = 0, releases = 0, finished = 0, dropped = 0;
    bool inCall = false;
};

struct Row
{
    const char* what;
    std::vector<int> resolutions = {}; // one texture set per entry, bake resolution 0
    std::map<int, uint32_t> queue = {};
    // GPU side.
    int limit = 16384;
    std::set<int> gbufferFails = {};
    std::set<std::pair<int, int>> noDraw = {};
    std::map<int, int> storeSizes = {};
    int normalFactor = 2;
    // Events before call n (1-based).
    int cancelBefore = 0;
    int dropProjectBefore = 0;
    int enqueueSetBefore = 0; // Position of set 0 queued then
    // Expected.
    std::string baked = {};
    int total = 0, done = 0, setCount = 0, ordinal = 0, currentMap = -1;
    std::map<int, uint32_t> completed = {};
    bool ended = false;
};

TEST(BakeCoordinatorTest, ScriptedRuns)
{
    // clang-format off
    const Row rows[] = {
        {.what = "AO alone bakes the world normal first and reports AO only", .resolutions = {64},
         .queue = {{0, kAO}}, .baked = "0:1@64 0:2@64", .total = 2, .done = 2, .setCount = 1, .ordinal = 1,
         .currentMap = 2, .completed = {{0, kAO}}},
        {.what = "Normal and Curvature: Normal supersampled, then world normal, then curvature", .resolutions = {64},
         .queue = {{0, kNormal | kCurvature}}, .baked = "0:0@128 0:1@64 0:3@64", .total = 3, .done = 3,
         .setCount = 1, .ordinal = 1, .currentMap = 3, .completed = {{0, kNormal | kCurvature}}},
        {.what = "sets in ascending order, each set's maps in ascending order", .resolutions = {32, 64},
         .queue = {{1, kPosition}, {0, kMaterialId | kPosition}}, .baked = "0:4@32 0:6@32 1:4@64", .total = 3,
         .done = 3, .setCount = 2, .ordinal = 2, .currentMap = 4,
         .completed = {{0, kMaterialId | kPosition}, {1, kPosition}}},
        {.what = "cancel right after the inserted pass ends with nothing", .resolutions = {64},
         .queue = {{0, kAO}}, .cancelBefore = 2, .baked = "0:1@64", .total = 2, .done = 1, .setCount = 1,
         .ordinal = 1, .currentMap = 1, .ended = true},
        {.what = "cancel after a completed map keeps it", .resolutions = {64},
         .queue = {{0, kNormal | kPosition}}, .cancelBefore = 2, .baked = "0:0@128", .total = 2, .done = 1,
         .setCount = 1, .ordinal = 1, .currentMap = 0, .completed = {{0, kNormal}}},
        {.what = "a zero-resolution set is skipped and not counted", .resolutions = {64, 0},
         .queue = {{0, kPosition}, {1, kPosition}}, .baked = "0:4@64", .total = 1, .done = 1, .setCount = 2,
         .ordinal = 2, .currentMap = 4, .completed = {{0, kPosition}}},
        {.what = "an invalid set index is skipped and not counted", .resolutions = {64},
         .queue = {{0, kPosition}, {5, kPosition}}, .baked = "0:4@64", .total = 1, .done = 1, .setCount = 2,
         .ordinal = 2, .currentMap = 4, .completed = {{0, kPosition}}},
        {.what = "a set whose G-buffer is not ready is counted, so done ends below total", .resolutions = {64, 64},
         .queue = {{0, kPosition | kCurvature}, {1, kPosition}}, .gbufferFails = {0}, .baked = "1:4@64",
         .total = 4, .done = 1, .setCount = 2, .ordinal = 2, .currentMap = 4, .completed = {{1, kPosition}}},
        {.what = "a request during the run waits for the next run", .resolutions = {64},
         .queue = {{0, kAO}}, .enqueueSetBefore = 2, .baked = "0:1@64 0:2@64", .total = 2, .done = 2,
         .setCount = 1, .ordinal = 1, .currentMap = 2, .completed = {{0, kAO}}},
        {.what = "a project that vanishes ends the run", .resolutions = {64}, .queue = {{0, kAO}},
         .dropProjectBefore = 2, .baked = "0:1@64", .total = 2, .done = 1, .setCount = 1, .ordinal = 1,
         .currentMap = 1, .ended = true},
        {.what = "a map that draws nothing is done but not completed", .resolutions = {64},
         .queue = {{0, kNormal | kPosition}}, .noDraw = {{0, 0}}, .baked = "0:0@128 0:4@64", .total = 2,
         .done = 2, .setCount = 1, .ordinal = 1, .currentMap = 4, .completed = {{0, kPosition}}},
        {.what = "a run whose only map draws nothing ends with nothing", .resolutions = {64},
         .queue = {{0, kAO}}, .noDraw = {{0, 2}}, .baked = "0:1@64 0:2@64", .total = 2, .done = 2,
         .setCount = 1, .ordinal = 1, .currentMap = 2, .ended = true},
        {.what = "an inserted world normal never counts as completed", .resolutions = {64},
         .queue = {{0, kCurvature}}, .noDraw = {{0, 3}}, .baked = "0:1@64 0:3@64", .total = 2, .done = 2,
         .setCount = 1, .ordinal = 1, .currentMap = 3, .ended = true},
        {.what = "mask bits above the seven maps are ignored", .resolutions = {64},
         .queue = {{0, 0xFF80u | kPosition}}, .baked = "0:4@64", .total = 1, .done = 1, .setCount = 1,
         .ordinal = 1, .currentMap = 4, .completed = {{0, kPosition}}},
        {.what = "only bits above the seven maps: nothing to bake", .resolutions = {64}, .queue = {{0, 0x100u}},
         .total = 0, .done = 0, .setCount = 1, .ordinal = 1, .ended = true},
        {.what = "factor 8 on a 4096 set falls to 4 under 16384", .resolutions = {4096}, .queue = {{0, kNormal}},
         .normalFactor = 8, .baked = "0:0@16384", .total = 1, .done = 1, .setCount = 1, .ordinal = 1,
         .currentMap = 0, .completed = {{0, kNormal}}},
        {.what = "factor 8 on a 4096 set falls to 2 under 8192", .resolutions = {4096}, .queue = {{0, kNormal}},
         .limit = 8192, .normalFactor = 8, .baked = "0:0@8192", .total = 1, .done = 1, .setCount = 1, .ordinal = 1,
         .currentMap = 0, .completed = {{0, kNormal}}},
        {.what = "a bake size beyond the GPU's limit skips the set", .resolutions = {8192, 64},
         .queue = {{0, kNormal}, {1, kNormal}}, .limit = 4096, .baked = "1:0@128", .total = 2, .done = 1,
         .setCount = 2, .ordinal = 2, .currentMap = 0, .completed = {{1, kNormal}}},
        {.what = "a store holding the maps at another size skips the set", .resolutions = {64},
         .queue = {{0, kPosition}}, .storeSizes = {{0, 32}}, .total = 1, .done = 0, .setCount = 1, .ordinal = 1,
         .ended = true},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Project project;
        for (int resolution : row.resolutions) {
            project.textureSets.emplace_back();
            project.textureSets.back().resolution = resolution;
        }
        auto backend = std::make_unique<RecordingBackend>();
        RecordingBackend& fake = *backend;
        fake.project = &project;
        fake.limit = row.limit;
        fake.gbufferFails = row.gbufferFails;
        fake.noDraw = row.noDraw;
        fake.storeSizes = row.storeSizes;
        BakeSettings settings;
        settings.antiAliasing[0] = row.normalFactor;
        BakeCoordinator coordinator(std::move(backend), &settings);

        FrameState state;
        state.bakeQueue = row.queue;
        const Project* given = &project;
        bool ended = false;
        int call = 0;
        while (!ended && call < 40) {
            ++call;
            if (call == row.cancelBefore)
                state.bakeCancelRequested = true;
            if (call == row.dropProjectBefore)
                given = nullptr;
            if (call == row.enqueueSetBefore)
                state.bakeQueue[0] |= kPosition;
            ended = coordinator.run(state, given);
            EXPECT_EQ(state.bakeRunning, !ended);
            EXPECT_FALSE(fake.inCall);
        }
        EXPECT_TRUE(ended);
        EXPECT_EQ(fake.baked, row.baked);
        EXPECT_EQ(state.bakeMapsTotal, row.total);
        EXPECT_EQ(state.bakeMapsDone, row.done);
        EXPECT_EQ(state.bakeSetCount, row.setCount);
        EXPECT_EQ(state.bakeSetOrdinal, row.ordinal);
        EXPECT_EQ(state.bakeCurrentMap, row.currentMap);
        EXPECT_EQ(state.completedBakes, row.completed);
        EXPECT_EQ(state.bakeEnded, row.ended);
        EXPECT_TRUE(state.bakeJobs.empty());
        EXPECT_FALSE(state.bakeCancelRequested);
        // Cancel and a vanished project end the run without a GPU call but the scratch release.
        if (row.cancelBefore || row.dropProjectBefore) {
            EXPECT_EQ(fake.calls, call - 1);
        }
        // The scratch goes when each entry is left and when the run ends.
        EXPECT_GE(fake.releases, int(row.queue.size()));
        if (row.enqueueSetBefore) {
            EXPECT_EQ(state.bakeQueue, (std::map<int, uint32_t>{{0, kPosition}}));
            // The next call starts the waiting run in that same frame.
            state.completedBakes.clear();
            EXPECT_TRUE(coordinator.run(state, &project));
            EXPECT_EQ(fake.baked, row.baked + " 0:4@64");
            EXPECT_EQ(state.bakeMapsTotal, 1);
            EXPECT_EQ(state.completedBakes, (std::map<int, uint32_t>{{0, kPosition}}));
            EXPECT_TRUE(state.bakeQueue.empty());
        }
    }
}

// A queued bake that cannot start drops the whole queue with one warning naming the reason.
TEST(BakeCoordinatorTest, DroppedQueues)
{
    struct Case {
        const char* reason;
        bool project, gbuffer, programs, synced;
    };
    const Case cases[] = {
        {"no project set", false, true, true, true},
        {"GBuffer not ready (no mesh imported?)", true, false, true, true},
        {"BakeRenderer programs failed to link", true, true, false, true},
        {"LayerTextures not synced yet", true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        Project project;
        project.textureSets.emplace_back();
        auto backend = std::make_unique<RecordingBackend>();
        RecordingBackend& fake = *backend;
        fake.project = &project;
        fake.gbuffer = c.gbuffer;
        fake.programs = c.programs;
        fake.synced = c.synced;
        BakeCoordinator coordinator(std::move(backend), nullptr);
        FrameState state;
        state.bakeQueue = {{0, kAO}, {3, kNormal}};
        test::LogCapture log;
        EXPECT_TRUE(coordinator.run(state, c.project ? &project : nullptr));
        EXPECT_EQ(log.warningCount(QStringLiteral("BakeDispatch: %1; dropping 2 pending set(s).")
                                       .arg(QLatin1String(c.reason))),
                  1);
        EXPECT_TRUE(state.bakeQueue.empty());
        EXPECT_TRUE(state.bakeEnded);
        EXPECT_FALSE(state.bakeRunning);
        EXPECT_EQ(fake.calls, 0);
        EXPECT_TRUE(fake.baked.empty());
    }
    // Idle with an empty queue: nothing happens.
    auto backend = std::make_unique<RecordingBackend>();
    RecordingBackend& fake = *backend;
    BakeCoordinator coordinator(std::move(backend), nullptr);
    FrameState state;
    EXPECT_TRUE(coordinator.run(state, nullptr));
    EXPECT_FALSE(state.bakeEnded);
    EXPECT_EQ(fake.calls, 0);
}

std::unique_ptr<Project> oneSetProject(int resolution)
{
    auto project = std::make_unique<Project>();
    project->textureSets.emplace_back();
    project->textureSets.back().resolution = resolution;
    return project;
}

// A frame draws slices of a map until its GPU budget is spent, each sized from what the last one
// cost; the map is finished in the frame that draws its last slice, and the work drawn is progress.
// Each call spends the frame budget, or half as long as the rest of the last frame took (up to the
// most a call may take): the time between calls is what the window spent drawing and answering input.
TEST(BakeCoordinatorTest, SlicesFillTheFrameBudget)
{
    struct Case
    {
        int64_t restNs; // clock advance between two calls
        int64_t budgetNs;
        int64_t mapWork; // at 100 ns each
        int calls;
    };
    const int64_t floor = BakeCoordinator::kFrameBudgetNs;
    const int64_t most = BakeCoordinator::kMostCallBudgetNs;
    const Case cases[] = {
        {0, floor, 1'000'000, 4},               // 100 ms in calls of 30
        {floor / 2, floor, 1'000'000, 4},       // a quick frame leaves the floor
        {40'000'000, floor, 1'000'000, 4},      // half a frame under twice the floor leaves the floor
        {80'000'000, 40'000'000, 1'000'000, 3}, // a slow frame: the bake keeps half its pace (30, 40, 30)
        {5 * most, most, 30'000'000, 4},        // a long pause is capped (30 ms, 1 s, 1 s, 0.97 s)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.restNs);
        const std::unique_ptr<Project> project = oneSetProject(64);
        auto backend = std::make_unique<RecordingBackend>();
        RecordingBackend& fake = *backend;
        fake.project = project.get();
        fake.mapWork = c.mapWork;
        fake.nsPerWork = 100.0;
        BakeCoordinator coordinator(std::move(backend), nullptr);
        int64_t now = 1;
        coordinator.setClock([&now] { return now; });
        FrameState state;
        state.bakeQueue = {{0, kPosition}};

        const int64_t smallest = int64_t(BakeCoordinator::kMinSliceWork * fake.nsPerWork);
        bool ended = false;
        int calls = 0;
        size_t slicesBefore = 0;
        int64_t doneBefore = 0;
        while (!ended && calls < 20) {
            ended = coordinator.run(state, project.get());
            // The first call of a run knows no frame before it.
            const int64_t budget = calls == 0 ? floor : c.budgetNs;
            ++calls;
            now += c.restNs;
            EXPECT_EQ(state.work.bakeSlices, fake.slices.size());
            int64_t work = 0;
            for (size_t i = slicesBefore; i < fake.slices.size(); ++i)
                work += fake.slices[i];
            const int64_t spent = int64_t(double(work) * fake.nsPerWork);
            if (!ended) {
                EXPECT_EQ(state.bakeMapWorkDone, doneBefore + work) << "call " << calls;
                EXPECT_EQ(state.bakeMapWorkTotal, fake.mapWork);
                EXPECT_GE(spent, budget) << "call " << calls;
                EXPECT_LE(spent, budget + smallest) << "call " << calls;
                EXPECT_TRUE(state.completedBakes.empty());
                EXPECT_EQ(coordinator.landedSet(), -1);
            } else {
                EXPECT_EQ(coordinator.landedSet(), 0);
            }
            slicesBefore = fake.slices.size();
            doneBefore = state.bakeMapWorkDone;
        }
        EXPECT_TRUE(ended);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(fake.slices.front(), BakeCoordinator::kFirstSliceWork);
        for (size_t i = 1; i < fake.slices.size(); ++i)
            EXPECT_LE(fake.slices[i], fake.slices[i - 1] * BakeCoordinator::kSliceGrowth) << "slice " << i;
        EXPECT_EQ(fake.finished, 1);
        EXPECT_EQ(state.completedBakes, (std::map<int, uint32_t>{{0, kPosition}}));
        EXPECT_EQ(state.bakeMapsDone, 1);
    }
}

// A Position map of 50M units of work at 100 ns each, on a recording fake, queued.
struct LongMapRun
{
    std::unique_ptr<Project> project = oneSetProject(64);
    RecordingBackend* fake = nullptr;
    std::unique_ptr<BakeCoordinator> coordinator;
    FrameState state;

    LongMapRun()
    {
        auto backend = std::make_unique<RecordingBackend>();
        fake = backend.get();
        fake->project = project.get();
        fake->mapWork = 50'000'000;
        fake->nsPerWork = 100.0;
        coordinator = std::make_unique<BakeCoordinator>(std::move(backend), nullptr);
        state.bakeQueue = {{0, kPosition}};
    }
    // One call of `budgetNs`; true when the run ended.
    bool call(int64_t budgetNs)
    {
        FrameAllowance allowance(budgetNs);
        return coordinator->run(state, project.get(), &allowance);
    }
};

// Where the work turns dearer than the slices before it (rays into dense geometry), a call still
// keeps near its budget: a slice aims at half the time left, so one misjudged slice overruns by half
// the budget, not by the whole of it times the error.
TEST(BakeCoordinatorTest, ACallKeepsNearItsBudgetWhenTheWorkTurnsDearer)
{
    const int64_t budget = FrameBudget::kIdleSliceNs; // what the session grants while nobody acts
    for (const double factor : {2.0, 4.0}) {
        SCOPED_TRACE(factor);
        LongMapRun run;
        RecordingBackend& fake = *run.fake;
        fake.denseFactor = factor;
        int64_t worst = 0;
        for (int call = 0; call < 400; ++call) {
            if (run.call(budget))
                break;
            // The dense band starts a little way into this call's work, past the slices that set the rate.
            if (call == 2)
                fake.denseFrom = run.state.bakeMapWorkDone + 1000;
            worst = std::max(worst, std::accumulate(fake.costs.begin(), fake.costs.end(), int64_t(0)));
            fake.costs.clear();
        }
        EXPECT_EQ(fake.finished, 1);
        EXPECT_LE(double(worst), 1.5 * double(budget) + BakeCoordinator::kMinSliceWork * fake.nsPerWork * factor);
    }
}

// A pass of a map's side work over the whole map costs more than the short slice a call gets while
// the user acts: such calls draw slices alone and keep near their budget, and the passes run in the
// calls of an idle user.
TEST(BakeCoordinatorTest, SidePassesWaitForACallWithRoom)
{
    LongMapRun run;
    RecordingBackend& fake = *run.fake;
    fake.sidePassesLeft = 10;
    fake.sidePassNs = 2 * FrameBudget::kActiveSliceNs;
    const int64_t smallest = int64_t(BakeCoordinator::kMinSliceWork * fake.nsPerWork);
    for (int call = 0; call < 40; ++call) {
        SCOPED_TRACE(call);
        ASSERT_FALSE(run.call(FrameBudget::kActiveSliceNs));
        const int64_t spent = std::accumulate(fake.costs.begin(), fake.costs.end(), int64_t(0));
        // The first call's slice is of the first size, before any rate is known.
        if (call > 0)
            EXPECT_LE(double(spent), 1.5 * double(FrameBudget::kActiveSliceNs) + double(smallest));
        fake.costs.clear();
    }
    EXPECT_EQ(fake.sidePassesLeft, 10);
    for (int call = 0; call < 10; ++call)
        ASSERT_FALSE(run.call(FrameBudget::kIdleSliceNs));
    EXPECT_EQ(fake.sidePassesLeft, 0);
}

// Setting a map up is spent from the call's budget: the first call's slices fill what it leaves, and
// a setup that takes the whole budget leaves the slices to the next call.
TEST(BakeCoordinatorTest, SettingAMapUpIsSpentFromTheCallsBudget)
{
    const int64_t floor = BakeCoordinator::kFrameBudgetNs;
    for (const int64_t setup : {int64_t(0), floor / 3, 2 * floor}) {
        SCOPED_TRACE(setup);
        const std::unique_ptr<Project> project = oneSetProject(64);
        auto backend = std::make_unique<RecordingBackend>();
        RecordingBackend& fake = *backend;
        int64_t now = 1;
        fake.project = project.get();
        fake.mapWork = 10'000'000;
        fake.nsPerWork = 100.0;
        fake.clock = &now;
        fake.beginCostNs = setup;
        BakeCoordinator coordinator(std::move(backend), nullptr);
        coordinator.setClock([&now] { return now; });
        FrameState state;
        state.bakeQueue = {{0, kPosition}};
        EXPECT_FALSE(coordinator.run(state, project.get()));
        const int64_t spent = int64_t(double(state.bakeMapWorkDone) * fake.nsPerWork);
        const int64_t smallest = int64_t(BakeCoordinator::kMinSliceWork * fake.nsPerWork);
        if (setup >= floor) {
            EXPECT_TRUE(fake.slices.empty());
            EXPECT_EQ(state.bakeMapWorkDone, 0);
            EXPECT_GT(state.bakeMapWorkTotal, 0) << "the map is begun";
            EXPECT_FALSE(coordinator.run(state, project.get()));
            EXPECT_GE(fake.slices.size(), 2u) << "the next call's slices fill its budget";
        } else {
            EXPECT_GE(spent, floor - setup);
            EXPECT_LE(spent, floor - setup + smallest + int64_t(BakeCoordinator::kFirstSliceWork * fake.nsPerWork));
        }
    }
}

// Each step of setting a map up that costs a call's budget (the G-buffer at a new render size, each
// plane the map reads, the map's targets) ends its call: the next step, and the first slice, wait
// for the next call; cheap steps share one call with the slices.
TEST(BakeCoordinatorTest, EachDearSetupStepHasACallOfItsOwn)
{
    struct Case
    {
        const char* what;
        int64_t surfaceNs, planeNs, beginNs;
        std::vector<std::string> stepsPerCall; // of the first map, call by call
        bool surfaceEveryCall = false;
    };
    const int64_t dear = 2 * BakeCoordinator::kFrameBudgetNs;
    const int64_t cheap = BakeCoordinator::kFrameBudgetNs / 100;
    // clang-format off
    const Case cases[] = {
        {"every step dear", dear, dear, dear, {"s", "sp", "sp", "sb", "sd"}},
        {"the surface dear", dear, cheap, cheap, {"s", "sppbd"}},
        {"a plane dear", cheap, dear, cheap, {"sp", "sp", "sbd"}},
        {"the targets dear", cheap, cheap, dear, {"sppb", "sd"}},
        {"nothing dear", cheap, cheap, cheap, {"sppbd"}},
        {"a dear surface at every call still lets the map on", dear, cheap, cheap, {"s", "sp", "sp", "sb", "sd"},
         true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::unique_ptr<Project> project = oneSetProject(64);
        auto backend = std::make_unique<RecordingBackend>();
        RecordingBackend& fake = *backend;
        int64_t now = 1;
        fake.project = project.get();
        fake.clock = &now;
        // The first slice takes half a call's budget.
        fake.mapWork = 1'000'000'000;
        fake.nsPerWork = double(BakeCoordinator::kFrameBudgetNs) / double(2 * BakeCoordinator::kFirstSliceWork);
        fake.surfaceCostNs = c.surfaceNs;
        fake.surfaceEveryCall = c.surfaceEveryCall;
        fake.planesPerMap = 2;
        fake.planeCostNs = c.planeNs;
        fake.beginCostNs = c.beginNs;
        BakeCoordinator coordinator(std::move(backend), nullptr);
        coordinator.setClock([&now] { return now; });
        FrameState state;
        state.bakeQueue = {{0, kPosition}};
        std::vector<std::string> stepsPerCall;
        for (size_t call = 0; call < c.stepsPerCall.size(); ++call) {
            fake.steps.clear();
            EXPECT_FALSE(coordinator.run(state, project.get()));
            stepsPerCall.push_back(fake.steps);
            // The map's progress counts from nothing while it is set up.
            if (fake.slices.empty())
                EXPECT_EQ(state.bakeMapWorkDone, 0);
            EXPECT_EQ(state.bakeCurrentMap, 4);
            EXPECT_FALSE(state.bakePreparing);
        }
        EXPECT_EQ(stepsPerCall, c.stepsPerCall);
        EXPECT_EQ(fake.baked, "0:4@64");
    }
}

// A map whose last slice spends the call's budget is finished (resolved, dilated, landed) in the next
// call, which draws no slice; one whose last slice leaves budget is finished in the same call.
TEST(BakeCoordinatorTest, AMapThatSpentTheBudgetIsFinishedInTheNextCall)
{
    struct Case
    {
        double nsPerWork; // the map is one first slice of work
        int callsToLand;
    };
    const double overBudget = 1.5 * double(BakeCoordinator::kFrameBudgetNs) / BakeCoordinator::kFirstSliceWork;
    for (const Case& c : {Case{overBudget, 2}, Case{overBudget / 10.0, 1}}) {
        SCOPED_TRACE(c.nsPerWork);
        const std::unique_ptr<Project> project = oneSetProject(64);
        auto backend = std::make_unique<RecordingBackend>();
        RecordingBackend& fake = *backend;
        fake.project = project.get();
        fake.mapWork = BakeCoordinator::kFirstSliceWork;
        fake.nsPerWork = c.nsPerWork;
        BakeCoordinator coordinator(std::move(backend), nullptr);
        int64_t now = 1;
        coordinator.setClock([&now] { return now; });
        FrameState state;
        state.bakeQueue = {{0, kPosition}};
        for (int call = 1; call < c.callsToLand; ++call) {
            EXPECT_FALSE(coordinator.run(state, project.get()));
            EXPECT_EQ(coordinator.landedSet(), -1);
            EXPECT_EQ(fake.finished, 0);
            EXPECT_EQ(state.bakeMapWorkDone, state.bakeMapWorkTotal);
            EXPECT_TRUE(state.completedBakes.empty());
        }
        EXPECT_TRUE(coordinator.run(state, project.get()));
        EXPECT_EQ(coordinator.landedSet(), 0);
        EXPECT_EQ(fake.finished, 1);
        EXPECT_EQ(fake.slices.size(), 1u); // the finishing call drew none
        EXPECT_EQ(state.completedBakes, (std::map<int, uint32_t>{{0, kPosition}}));
    }
}

// Slices of a fixed work, one per call: a map spans calls with the settings it began with; a cancel
// or a failed slice between them drops the map, which is neither finished nor completed.
TEST(BakeCoordinatorTest, MapsSpanCalls)
{
    struct Case {
        const char* what;
        uint32_t queue;
        int cancelBefore = 0;           // call (1-based)
        bool cancelAtOnce = false;      // the cancel ends the run between the calls, not in the call
        int changeFactorBefore = 0;     // the Normal's anti-aliasing goes to 4
        bool sliceFails = false;        // every slice of the first map
        std::string baked;
        std::vector<int64_t> doneAfterCall;
        int finished = 0, dropped = 0, done = 0;
        std::map<int, uint32_t> completed = {};
        bool ended = false;
    };
    // clang-format off
    const Case cases[] = {
        {.what = "two maps of 35 in slices of 10", .queue = kNormal | kPosition, .baked = "0:0@128 0:4@64",
         .doneAfterCall = {10, 20, 30, 35, 10, 20, 30, 35}, .finished = 2, .done = 2,
         .completed = {{0, kNormal | kPosition}}},
        {.what = "a settings change mid-map waits for the next map", .queue = kNormal, .changeFactorBefore = 2,
         .baked = "0:0@128", .doneAfterCall = {10, 20, 30, 35}, .finished = 1, .done = 1,
         .completed = {{0, kNormal}}},
        {.what = "cancel after the first slice", .queue = kNormal | kPosition, .cancelBefore = 2, .baked = "0:0@128",
         .doneAfterCall = {10, 10}, .dropped = 1, .ended = true},
        {.what = "cancel after the first map", .queue = kNormal | kPosition, .cancelBefore = 6,
         .baked = "0:0@128 0:4@64", .doneAfterCall = {10, 20, 30, 35, 10, 10}, .finished = 1, .dropped = 1,
         .done = 1, .completed = {{0, kNormal}}},
        {.what = "cancel at once after the first slice", .queue = kNormal | kPosition, .cancelBefore = 2,
         .cancelAtOnce = true, .baked = "0:0@128", .doneAfterCall = {10, 10}, .dropped = 1, .ended = true},
        {.what = "cancel at once after the first map", .queue = kNormal | kPosition, .cancelBefore = 6,
         .cancelAtOnce = true, .baked = "0:0@128 0:4@64", .doneAfterCall = {10, 20, 30, 35, 10, 10}, .finished = 1,
         .dropped = 1, .done = 1, .completed = {{0, kNormal}}},
        {.what = "a failed slice drops the map and the run goes on", .queue = kNormal | kPosition,
         .sliceFails = true, .baked = "0:0@128 0:4@64", .doneAfterCall = {0, 10, 20, 30, 35}, .finished = 1,
         .dropped = 1, .done = 2, .completed = {{0, kPosition}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::unique_ptr<Project> project = oneSetProject(64);
        auto backend = std::make_unique<RecordingBackend>();
        RecordingBackend& fake = *backend;
        fake.project = project.get();
        fake.mapWork = 35;
        if (c.sliceFails)
            fake.sliceFails = {{0, 0}};
        BakeSettings settings;
        BakeCoordinator coordinator(std::move(backend), &settings);
        coordinator.setFixedSliceWork(10);
        FrameState state;
        state.bakeQueue = {{0, c.queue}};
        test::LogCapture log;
        std::vector<int64_t> doneAfterCall;
        bool ended = false;
        for (int call = 1; !ended && call <= 20; ++call) {
            if (call == c.cancelBefore)
                state.bakeCancelRequested = true;
            if (call == c.cancelBefore && c.cancelAtOnce) {
                const int calls = fake.calls;
                EXPECT_TRUE(coordinator.cancelRun(state));
                EXPECT_EQ(fake.calls, calls);
                ended = !state.bakeRunning;
                doneAfterCall.push_back(state.bakeMapWorkDone);
                continue;
            }
            if (call == c.changeFactorBefore)
                settings.antiAliasing[0] = 4;
            ended = coordinator.run(state, project.get());
            doneAfterCall.push_back(state.bakeMapWorkDone);
        }
        EXPECT_TRUE(ended);
        EXPECT_EQ(fake.baked, c.baked);
        EXPECT_EQ(doneAfterCall, c.doneAfterCall);
        EXPECT_EQ(fake.finished, c.finished);
        EXPECT_EQ(fake.dropped, c.dropped);
        EXPECT_FALSE(fake.open);
        EXPECT_EQ(state.bakeMapsDone, c.done);
        EXPECT_EQ(state.completedBakes, c.completed);
        EXPECT_EQ(state.bakeEnded, c.ended);
        EXPECT_EQ(log.warningCount(QStringLiteral("drew nothing")), c.sliceFails ? 1 : 0);
        EXPECT_FALSE(state.bakeCancelRequested);
        EXPECT_FALSE(coordinator.cancelRun(state)); // nothing runs any more
    }
}

// While what a map needs is still built off the window thread, the run waits call by call without
// beginning the map, drawing or counting it; a cancel in that time ends the run with nothing.
// What is built off the window thread for a map (its curvature's ray hierarchies, its surface at
// render size, a plane it reads) keeps the map from beginning, shown as preparing, until it is there.
TEST(BakeCoordinatorTest, MapsWaitForWhatIsBuiltOffTheThread)
{
    enum class Waits { Inputs, Surface, Plane };
    for (const Waits waits : {Waits::Inputs, Waits::Surface, Waits::Plane}) {
        for (const bool cancel : {false, true}) {
            SCOPED_TRACE(testing::Message() << "waits for " << int(waits) << (cancel ? ", cancelled" : ""));
            const std::unique_ptr<Project> project = oneSetProject(64);
            auto backend = std::make_unique<RecordingBackend>();
            RecordingBackend& fake = *backend;
            fake.project = project.get();
            fake.planesPerMap = 1;
            (waits == Waits::Inputs ? fake.notReadyCalls
                                    : (waits == Waits::Surface ? fake.surfaceBuildingCalls : fake.planeBuildingCalls)) = 3;
            BakeSettings settings;
            settings.curvatureSmoothness = 4;
            BakeCoordinator coordinator(std::move(backend), &settings);
            FrameState state;
            state.bakeQueue = {{0, kCurvature}};
            for (int call = 1; call <= 3; ++call) {
                EXPECT_FALSE(coordinator.run(state, project.get()));
                EXPECT_TRUE(state.bakeRunning);
                EXPECT_EQ(state.bakeCurrentMap, 1); // the world normal the curvature reads
                EXPECT_EQ(state.bakeMapsDone, 0);
                EXPECT_EQ(state.bakeMapWorkTotal, 0);
                EXPECT_TRUE(state.bakePreparing) << "the wait is shown as preparing";
            }
            EXPECT_TRUE(fake.baked.empty());
            EXPECT_TRUE(fake.slices.empty());
            if (cancel)
                state.bakeCancelRequested = true;
            EXPECT_EQ(coordinator.run(state, project.get()), cancel);
            EXPECT_FALSE(state.bakePreparing);
            if (cancel) {
                EXPECT_FALSE(state.bakeRunning);
                EXPECT_TRUE(state.bakeEnded);
                EXPECT_TRUE(fake.baked.empty());
                continue;
            }
            while (!coordinator.run(state, project.get())) {
            }
            EXPECT_EQ(fake.baked, "0:1@64 0:3@64");
            // Asked with the run's settings at each call before a map begins.
            EXPECT_EQ(fake.readyAsked, (std::vector<int>{4, 4, 4, 4, 4}));
            EXPECT_EQ(state.completedBakes, (std::map<int, uint32_t>{{0, kCurvature}}));
        }
    }
}

TEST(BakeCoordinatorTest, SettingsDefaults)
{
    const BakeSettings s;
    EXPECT_EQ(s.antiAliasing, (std::array<int, 7>{2, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(s.aoRays, 128);
    EXPECT_EQ(s.thicknessRays, 64);
    EXPECT_TRUE(s.aoIgnoreBackfaces);
    EXPECT_FALSE(s.thicknessIgnoreBackfaces);
    EXPECT_EQ(s.lowPolySuffix, "_low");
    EXPECT_EQ(s.highPolySuffix, "_high");
    EXPECT_EQ(s.ignoreBackfaceSuffix, "_ignorebf");
    EXPECT_FLOAT_EQ(s.cageOffset, 0.05f);
    EXPECT_FLOAT_EQ(s.curvatureMin, -0.4f);
    EXPECT_FLOAT_EQ(s.curvatureMax, 0.4f);
}

} // namespace
} // namespace tsln::render
