// Long work through the real window, run by the document session from the event loop, against the
// same work with no view, in one run: a 120k-triangle sphere (written as OBJ to a temporary folder)
// made into a project of the default template.
//
// Bakes: AO and Thickness at --bake-size (1024), then every map at --all-maps-size (2048; 0 leaves it
// out), through the window with no input, against the same maps baked by a session of their own with
// no view (a headless context, the same slices); the goal is at most 1.25x. Then an AO bake at
// --bake-size again with a key press posted every second from another thread: the longest wait of a
// press for the window thread, against max(2 idle frames, 250 ms).
//
// Fill edits at --fill-size (4096): adding a fill layer, moving a fill slider, toggling the layer,
// each pushed and undone, then its redo until the document's work is done through the window (with
// the key presses), against the same redo's work done at once with no view drawn (steps of the
// session's work with no time limit, by hand); the goal is at most 1.5x, the longest stall at most max(2 idle frames,
// 250 ms).
//
// During an AO bake and a fill layer add, a camera drag's frames a second against an idle drag's: the
// goal is within 1.5x.
//
// Create and Open at each of --rebuild-sizes (1024,4096): the time from the call until the view
// first shows the mesh, first shows it shaded (lit in colours, not black), and until the rebuild
// (the composites; after Open the uploads and the layers' replay first) is done, side by side; the
// call's own time (for Create: the mesh load, which the program runs on a worker, and the hand-over
// to the window, printed apart), and the longest stall of the event loop after it beside the idle
// frame of the project made, against max(4 idle frames, 250 ms). Before it is saved, the project
// made gets --painted-layers (3) paint layers filled on two channels each by the gradient tool, so
// that the file stores painted textures for Open to upload; the longest stalls after the Open call
// are printed at every size side by side at the end, with the costliest kinds of event of the Open.
// --stroked-open paints those layers with strokes instead, through the view (the records are the
// recipe, so Open replays them rather than uploading pixels): several strokes a layer, the second
// layer's mask painted by strokes, and on the last layer one smoothing stroke (a copy of a painted
// stroke's records marked as smoothing).
//
// Beside each fill edit and drag: the 3D view's frames drawn meanwhile and what they cost, and the
// window thread's costliest kinds of event (the session's steps are the timer named "work step").
//
// --repeats N (N > 1) warms the shaders with one uncounted Create and Open, then runs every size N times
// and prints the medians and their ratios to the first size.
//
// --only-all-maps runs only the every-map bake (so it can run beside the rest in another process).
// --rays N bakes AO and Thickness with N rays a texel instead of their defaults; --no-bakes,
// --no-fills and --no-rebuilds leave a part out.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/app/tsln_bench_LongWorkWindow [--bake-size N]
//       [--all-maps-size N] [--fill-size N] [--rebuild-sizes N,M] [--painted-layers N] [--rays N]
//       [--no-bakes] [--no-fills] [--no-rebuilds] [--repeats N] [--only-all-maps] [--stroked-open]
#include "EventCost.h"
#include "EventLoopStall.h"
#include "WindowBenchSupport.h"
#include "support/MainWindowProbe.h"

#include "app/HugePageMalloc.h"
#include "commands/CommandFrame.h"
#include "commands/GradientCommand.h"
#include "commands/LayerCommands.h"
#include "commands/MaskCommands.h"
#include "commands/ValueCommands.h"
#include "model/BakedMap.h"
#include "render/BakeSettings.h"
#include "render/CompositeCoordinator.h"
#include "render/FrameState.h"
#include "support/GlApplicationDefaults.h"
#include "support/RendererProbe.h"
#include "support/SessionProbe.h"

#include <QApplication>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

using namespace tsln;

namespace {

constexpr int kWaitMs = 3600000;
constexpr int kKeyIntervalMs = 1000;

double goalMs(double idleMs)
{
    return std::max(2.0 * idleMs, 250.0);
}

void waitDone(MainWindow& window)
{
    if (!bench::runLoopUntil([&] { return bench::documentWorkDone(window); }, kWaitMs))
        std::fprintf(stderr, "the document's work did not end\n");
}

// A session of its own over a project made the same way, with no view.
struct Headless
{
    Project project;
    DocumentSession session;

    bool open(const std::shared_ptr<const Mesh>& mesh, int size, const render::BakeSettings& settings)
    {
        project.rebuildTextureSetsFromMesh(*mesh, size, builtinProjectTemplates().front().kinds);
        session.setProject(&project);
        session.setMesh(mesh);
        if (!session.initializeGpu())
            return false;
        session.setBakeSettings(settings);
        return idle();
    }
    bool idle()
    {
        const WorkScheduler& s = test::SessionProbe(session).workScheduler();
        return bench::runLoopUntil([&] { return !s.workPending() && !s.longWorkRunning(); }, kWaitMs);
    }
    ~Headless() { session.setProject(nullptr); }
};

// A camera drag begun while `start`'s work runs, against an idle drag: frames a second, and whether
// the work still ran when the drag ended (else the figure mixes in idle frames).
void dragDuring(MainWindow& window, const char* what, double idleFps, const std::function<void()>& start)
{
    waitDone(window);
    start();
    QTest::qWait(300);
    auto* timed = static_cast<bench::TimedApplication*>(qApp);
    timed->startTiming(windowProbe(window).view3d());
    const double fps = bench::dragFramesPerSecond(*windowProbe(window).view3d(), 2000);
    timed->stopTiming();
    timed->print("drag during work");
    const bool stillWorking = !bench::documentWorkDone(window);
    std::printf("  %-34s camera drag %6.1f frames/s   idle drag %6.1f frames/s   = x%.2f (goal x1.5)%s\n", what,
                fps, idleFps, idleFps / std::max(fps, 1e-6), stillWorking ? "" : "   (the work ended during the drag)");
    std::fflush(stdout);
}

// The composite work a session's renderer did so far: episodes (mask evaluation, composite and
// dilation), frames that went on with a sliced composite, and that composite's steps (a tile
// composited, gathered or mip-mapped).
struct CompositeWork
{
    std::uint64_t episodes = 0;
    std::uint64_t sliceFrames = 0;
    std::uint64_t steps = 0;

    static CompositeWork of(DocumentSession& session)
    {
        test::RendererProbe probe(*session.renderer());
        const render::FrameState::WorkCounts& work = probe.frameState().work;
        return {work.compositeEpisodes, work.compositeSlices, probe.compositeCoordinator().slicedSteps()};
    }
    CompositeWork operator-(const CompositeWork& o) const
    {
        return {episodes - o.episodes, sliceFrames - o.sliceFrames, steps - o.steps};
    }
};

bool bakeOver(DocumentSession& session)
{
    const WorkScheduler& scheduler = test::SessionProbe(session).workScheduler();
    return session.bakeRunOver() && !session.bakeUndoRecorder().hasPending() && !scheduler.workPending()
        && !scheduler.longWorkRunning();
}

// The maps baked at `size` on the window's project of `canvas` texels, against a session of its own
// over a project of the same canvas.
void compareBake(MainWindow& window, const std::shared_ptr<const Mesh>& mesh, const char* what, int canvas, int size,
                 std::uint32_t maps)
{
    DocumentSession& session = windowProbe(window).view3d()->session();
    session.setBakeResolution(0, size);
    waitDone(window);
    const CompositeWork before = CompositeWork::of(session);
    auto* timed = static_cast<bench::TimedApplication*>(qApp);
    timed->startTiming(windowProbe(window).view3d());
    const bench::StallTiming through = bench::measureStall([&] {
        session.requestBake(0, maps);
        (void)bench::runLoopUntil([&] { return bakeOver(session); }, kWaitMs);
    });
    timed->stopTiming();
    const CompositeWork during = CompositeWork::of(session) - before;
    waitDone(window);
    const CompositeWork after = CompositeWork::of(session) - before;

    Headless alone;
    if (!alone.open(mesh, canvas, session.bakeSettings())) {
        std::fprintf(stderr, "headless session: no GL context\n");
        return;
    }
    alone.session.setBakeResolution(0, size);
    (void)alone.idle();
    const bench::StallTiming headless = bench::measureStall([&] {
        alone.session.requestBake(0, maps);
        (void)bench::runLoopUntil([&] { return bakeOver(alone.session); }, kWaitMs);
    });
    std::printf("  %-34s window %8.2f s (longest stall %7.1f ms)   headless %8.2f s   = x%.2f (goal x1.25)\n", what,
                through.seconds, through.longestStallMs, headless.seconds,
                through.seconds / std::max(headless.seconds, 1e-6));
    timed->print("bake through the window", 5);
    std::printf("  %-34s composite work during the bake: %llu episodes, %llu sliced frames, %llu sliced steps"
                " (%llu, %llu, %llu until the work was done)\n",
                "", (unsigned long long)during.episodes, (unsigned long long)during.sliceFrames,
                (unsigned long long)during.steps, (unsigned long long)after.episodes,
                (unsigned long long)after.sliceFrames, (unsigned long long)after.steps);
    std::fflush(stdout);
}

void runBakes(MainWindow& window, const QString& meshPath, int bakeSize, int allMapsSize, int rays, bool allMapsOnly)
{
    const std::shared_ptr<const Mesh> mesh = bench::createWindowProject(window, meshPath, bakeSize);
    if (!mesh)
        return;
    DocumentSession& session = windowProbe(window).view3d()->session();
    if (rays > 0) {
        render::BakeSettings settings = session.bakeSettings();
        settings.aoRays = rays;
        settings.thicknessRays = rays;
        session.setBakeSettings(settings);
        std::printf("  bakes with %d rays a texel\n", rays);
    }
    const double idle = bench::idleFrameMs(window, kWaitMs);
    std::printf("Bakes (%d x %d canvas); idle frame %.1f ms\n", bakeSize, bakeSize, idle);
    const std::uint32_t aoThickness = (1u << int(BakedMap::AO)) | (1u << int(BakedMap::Thickness));
    if (!allMapsOnly)
        compareBake(window, mesh, "AO and Thickness", bakeSize, bakeSize, aoThickness);
    if (allMapsSize > 0)
        compareBake(window, mesh, "every map", bakeSize, allMapsSize, (1u << kBakedMapCount) - 1);
    if (allMapsOnly)
        return;

    session.setBakeResolution(0, bakeSize);
    waitDone(window);
    bench::KeyLatencyProbe keys(&window, kKeyIntervalMs);
    const bench::StallTiming keyed = bench::measureStall([&] {
        session.requestBake(0, 1u << int(BakedMap::AO));
        (void)bench::runLoopUntil([&] { return bakeOver(session); }, kWaitMs);
    });
    keys.stop();
    std::printf("  %-34s %8.2f s   longest stall %7.1f ms   longest key wait %7.1f ms of %d presses (goal %.0f ms)\n",
                "AO with key presses", keyed.seconds, keyed.longestStallMs, keys.longestMs(), keys.count(),
                goalMs(idle));
    std::fflush(stdout);

    const double idleDrag = bench::dragFramesPerSecond(*windowProbe(window).view3d(), 2000);
    dragDuring(window, "AO bake", idleDrag, [&] { session.requestBake(0, 1u << int(BakedMap::AO)); });
    session.cancelBake();
    waitDone(window);
}

// The edit pushed and undone; its redo's work done through the window, then, after another undo,
// the same redo's work done at once by hand.
void compareEdit(MainWindow& window, const char* what, double idle, const std::function<void()>& push)
{
    DocumentSession& session = windowProbe(window).view3d()->session();
    Project& project = *windowProbe(window).currentProject();
    // Both sides time the same operation, the edit's redo: once through the window, once with the
    // session's steps run by hand with no time limit.
    push();
    waitDone(window);
    project.undoStack.undo();
    waitDone(window);
    bench::KeyLatencyProbe keys(&window, kKeyIntervalMs);
    auto* timed = static_cast<bench::TimedApplication*>(qApp);
    timed->startTiming(windowProbe(window).view3d());
    const bench::StallTiming through = bench::measureStall([&] {
        project.undoStack.redo();
        waitDone(window);
    });
    timed->stopTiming();
    keys.stop();

    project.undoStack.undo();
    waitDone(window);
    QElapsedTimer clock;
    clock.start();
    project.undoStack.redo();
    for (int i = 0; i < 100000; ++i) {
        const WorkScheduler::Step step = test::SessionProbe(session).runWorkStep(int64_t(600) * 1000000000);
        if (!step.more && bench::sessionWorkDone(session))
            break;
    }
    const double atOnce = double(clock.nsecsElapsed()) / 1e9;
    waitDone(window);
    std::printf("  %-20s window %7.2f s   at once %7.2f s   = x%.2f (goal x1.5)   longest stall %7.1f ms   longest key "
                "wait %7.1f ms (goal %.0f ms)\n",
                what, through.seconds, atOnce, through.seconds / std::max(atOnce, 1e-6), through.longestStallMs,
                keys.longestMs(), goalMs(idle));
    timed->print("through the window");
    std::fflush(stdout);
}

void runFillEdits(MainWindow& window, const QString& meshPath, int size)
{
    QElapsedTimer created;
    created.start();
    if (!bench::createWindowProject(window, meshPath, size))
        return;
    waitDone(window);
    const double createSeconds = double(created.nsecsElapsed()) / 1e9;
    const double idle = bench::idleFrameMs(window, kWaitMs);
    std::printf("Fill edits (%d x %d canvas, made in %.1f s); idle frame %.1f ms\n", size, size, createSeconds, idle);

    DocumentSession* session = &windowProbe(window).view3d()->session();
    Project* project = windowProbe(window).currentProject();
    auto* timed = static_cast<bench::TimedApplication*>(qApp);
    timed->startTiming(windowProbe(window).view3d());
    const double idleDrag = bench::dragFramesPerSecond(*windowProbe(window).view3d(), 2000);
    timed->stopTiming();
    timed->print("idle drag");
    dragDuring(window, "Add fill layer", idleDrag, [&] {
        project->undoStack.push(std::make_unique<AddLayerCommand>(project, session, 0, LayerKind::Fill, false));
    });
    project->undoStack.undo();
    std::uint32_t layerId = 0;
    compareEdit(window, "Add fill layer", idle, [&] {
        auto add = std::make_unique<AddLayerCommand>(project, session, 0, LayerKind::Fill, false);
        AddLayerCommand* adding = add.get();
        project->undoStack.push(std::move(add));
        layerId = adding->createdLayerId();
    });
    const Layer* fill = findTargetLayer(project, 0, layerId);
    if (!fill || fill->channelFills.size() < 2)
        return;
    const std::array<float, 4> before = fill->channelFills[1];
    compareEdit(window, "Move fill slider", idle, [&] {
        project->undoStack.push(std::make_unique<FillBaseColorCommand>(project, session, 0, layerId, 1, before,
                                                                       std::array<float, 4>{0.8f, 0.8f, 0.8f, 1.0f}));
    });
    CommandViewport* view = session;
    compareEdit(window, "Toggle fill layer", idle, [&] {
        project->undoStack.push(std::make_unique<ToggleBoolCommand>(
            "Toggle Layer Visibility", [project, layerId] { return findTargetLayer(project, 0, layerId)->visible; },
            [project, view, layerId](bool v) {
                Layer* layer = findTargetLayer(project, 0, layerId);
                layer->visible = v;
                markLayerBlending(view, 0, *layer, int(project->textureSets[0].channels.size()));
            },
            nullptr));
    });
}

struct RebuildTiming
{
    double meshMs = -1, shadedMs = -1, doneMs = -1;
    double callMs = -1;      // the call that starts the rebuild
    double stallMs = -1;     // the longest stall of the event loop, the call's included
    double workStallMs = -1; // the longest after the call
};

// `start` begins the rebuild (Create or Open); timed until the view shows the mesh, shows it shaded,
// and the document's work is done.
RebuildTiming timeRebuild(MainWindow& window, const std::function<void()>& start)
{
    bench::ViewShading shading(*windowProbe(window).view3d());
    QElapsedTimer clock;
    shading.start();
    clock.start();
    RebuildTiming timing;
    timing.stallMs = bench::measureStall([&] {
                         start();
                         timing.callMs = double(clock.nsecsElapsed()) / 1e6;
                         timing.workStallMs = bench::measureStall([&] { waitDone(window); }).longestStallMs;
                     }).longestStallMs;
    timing.doneMs = double(clock.nsecsElapsed()) / 1e6;
    // The frame that shows the end is drawn after the work is done.
    (void)bench::viewFrameMs(*windowProbe(window).view3d(), kWaitMs);
    timing.meshMs = shading.meshMs();
    timing.shadedMs = shading.shadedMs();
    return timing;
}

void printRebuild(const char* what, int size, const RebuildTiming& t, double idleMs)
{
    std::printf("  %-6s %5d   first mesh frame %9.0f ms   first shaded frame %9.0f ms   rebuild done %9.0f ms\n"
                "           longest stall %7.1f ms; the call took %7.1f ms, the longest stall after it %7.1f ms = %5.1f "
                "idle frames of %.1f ms (goal %.0f ms)\n",
                what, size, t.meshMs, t.shadedMs, t.doneMs, t.stallMs, t.callMs, t.workStallMs,
                t.workStallMs / std::max(idleMs, 1e-6), idleMs, std::max(4.0 * idleMs, 250.0));
    std::fflush(stdout);
}

// `layers` paint layers added to the first set, each filled on its first two channels by the
// gradient tool's command with an image of the canvas: the layers are baked, so Save stores their
// pixels and Open uploads them (no stroke rebuilds them).
void paintLayers(MainWindow& window, int layers)
{
    Project& project = *windowProbe(window).currentProject();
    DocumentSession& session = windowProbe(window).view3d()->session();
    const int size = project.textureSets.front().resolution;
    const int channels = std::min(2, int(project.textureSets.front().channels.size()));
    for (int l = 0; l < layers; ++l) {
        auto add = std::make_unique<AddLayerCommand>(&project, &session, 0, LayerKind::Paint, false);
        AddLayerCommand* adding = add.get();
        project.undoStack.push(std::move(add));
        const std::uint32_t layerId = adding->createdLayerId();
        for (int channel = 0; channel < channels; ++channel) {
            QImage image(size, size, QImage::Format_RGBA8888);
            for (int y = 0; y < size; ++y) {
                uchar* line = image.scanLine(y);
                for (int x = 0; x < size; ++x) {
                    line[4 * x] = uchar((x * 255 / size + 40 * l) & 255);
                    line[4 * x + 1] = uchar((y * 255 / size + 90 * channel) & 255);
                    line[4 * x + 2] = uchar(((x ^ y) >> 4) & 255);
                    line[4 * x + 3] = 255;
                }
            }
            project.undoStack.push(std::make_unique<GradientCommand>(&session, &project, 0, layerId, channel, QImage(),
                                                                     image, "Gradient Fill"));
            waitDone(window);
        }
    }
}

// One stroke through the 3D view with the current tool, across the sphere at height `row` (-1..1 of
// a quarter of the view), its moves each given a turn of the event loop; waits for its work.
void strokeAcross(MainWindow& window, double row)
{
    Viewport3D& view = *windowProbe(window).view3d();
    bench::sendStroke(view, QPointF(0, row * view.height() * 0.25), 10);
    waitDone(window);
}

// `layers` paint layers added to the first set and painted with strokes through the view, so that
// Save stores their records and Open replays them: four strokes a layer on its active channel, the
// second layer also given a white mask with three strokes painted on it, and the last layer ending
// with a smoothing stroke over its first stroke's path.
void strokeLayers(MainWindow& window, int layers)
{
    Project& project = *windowProbe(window).currentProject();
    DocumentSession& session = windowProbe(window).view3d()->session();
    windowProbe(window).view3d()->setTool(Viewport3D::Tool::Paint);
    LayerStack& stack = project.textureSets.front().layerStack;
    for (int l = 0; l < layers; ++l) {
        auto add = std::make_unique<AddLayerCommand>(&project, &session, 0, LayerKind::Paint, false);
        AddLayerCommand* adding = add.get();
        project.undoStack.push(std::move(add));
        const std::uint32_t layerId = adding->createdLayerId();
        waitDone(window);
        stack.setActiveLayer(layerId, LayerStack::EditTarget::Content);
        for (int s = 0; s < 4; ++s)
            strokeAcross(window, -0.9 + 0.6 * s + 0.1 * l);
        if (l == 1) {
            project.undoStack.push(std::make_unique<AddMaskCommand>(&project, &session, 0, layerId, false));
            waitDone(window);
            stack.setActiveLayer(layerId, LayerStack::EditTarget::Mask);
            for (int s = 0; s < 3; ++s)
                strokeAcross(window, -0.6 + 0.6 * s);
            stack.setActiveLayer(layerId, LayerStack::EditTarget::Content);
        }
        if (l + 1 == layers) {
            // The smoothing stroke: Shift held at the press makes one live, which a bench cannot hold.
            Layer* layer = stack.findLayer(layerId);
            if (layer && !layer->strokes.empty()) {
                const std::uint32_t first = layer->strokes.front().strokeId;
                std::uint32_t id = 0;
                for (const StrokeRecord& r : layer->strokes)
                    id = std::max(id, r.strokeId);
                std::vector<StrokeRecord> smoothing;
                for (const StrokeRecord& r : layer->strokes) {
                    if (r.strokeId != first || r.toMask)
                        continue;
                    StrokeRecord copy = r;
                    copy.strokeId = id + 1000;
                    copy.smooth = true;
                    copy.doMasking = true;
                    copy.erase = false;
                    smoothing.push_back(copy);
                }
                layer->strokes.insert(layer->strokes.end(), smoothing.begin(), smoothing.end());
            }
        }
    }
    size_t records = 0;
    stack.forEachLayerConst([&](const Layer& layer, int) { records += layer.strokes.size(); }, false);
    std::printf("           %d stroke-painted layers, %zu stroke records\n", layers, records);
}

// One Create and one Open of `size`, each printed; the project is saved with `paintedLayers`
// painted layers between them (painted by strokes with `stroked`, else by the gradient tool).
std::pair<RebuildTiming, RebuildTiming> rebuildOnce(MainWindow& window, const QString& meshPath, const QString& dir,
                                                    int size, int paintedLayers, bool stroked)
{
    // Each starts from the empty view, which the patch of the first mesh frame is told from.
    windowProbe(window).files().onCloseProject();
    waitDone(window);
    (void)bench::viewFrameMs(*windowProbe(window).view3d(), kWaitMs);
    bench::CreateCallMs call;
    const RebuildTiming created =
        timeRebuild(window, [&] { (void)bench::createWindowProject(window, meshPath, size, &call); });
    // Stalls are counted in frames of the project just made, its work done.
    printRebuild("Create", size, created, bench::idleFrameMs(window, kWaitMs));
    std::printf("           of which the Create call itself: mesh load %7.1f ms, hand-over to the window %7.1f ms\n",
                call.meshLoad, call.handOver);
    if (stroked)
        strokeLayers(window, paintedLayers);
    else
        paintLayers(window, paintedLayers);
    waitDone(window);
    const QString file = dir + QStringLiteral("/rebuild_%1.tsl").arg(size);
    windowProbe(window).files().setProjectPath(file);
    if (!windowProbe(window).files().onSaveProject()) {
        std::fprintf(stderr, "save failed\n");
        return {created, RebuildTiming{}};
    }
    waitDone(window);
    windowProbe(window).files().onCloseProject();
    waitDone(window);
    (void)bench::viewFrameMs(*windowProbe(window).view3d(), kWaitMs);
    auto* timed = static_cast<bench::TimedApplication*>(qApp);
    timed->startTiming(windowProbe(window).view3d());
    const RebuildTiming opened = timeRebuild(window, [&] { windowProbe(window).files().loadProjectFromPath(file); });
    timed->stopTiming();
    printRebuild("Open", size, opened, bench::idleFrameMs(window, kWaitMs));
    timed->print("Open", 4);
    std::printf("           %s\n", qPrintable(window.statusBar()->currentMessage()));
    return {created, opened};
}

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// With `repeats` above one, a first Create and Open of the first size warms the shaders and is not
// counted; then every size `repeats` times in turn, and the medians, with each size's ratio to the
// first size's.
void runRebuilds(MainWindow& window, const QString& meshPath, const QString& dir, const std::vector<int>& sizes,
                 int repeats, int paintedLayers, bool stroked)
{
    std::printf("Create and Open: time to the first frame showing the mesh, to the first shaded (not black) frame, "
                "and to the finished rebuild (-1: never)\n");
    if (sizes.empty())
        return;
    if (repeats > 1) {
        std::printf("  (warm-up, not counted)\n");
        (void)rebuildOnce(window, meshPath, dir, sizes.front(), paintedLayers, stroked);
    }
    std::vector<std::vector<std::pair<RebuildTiming, RebuildTiming>>> runs(sizes.size());
    for (int r = 0; r < std::max(1, repeats); ++r) {
        for (size_t i = 0; i < sizes.size(); ++i)
            runs[i].push_back(rebuildOnce(window, meshPath, dir, sizes[i], paintedLayers, stroked));
    }
    std::printf("Open of %d %s layers: the longest stall after the call (median of %d)\n ", paintedLayers,
                stroked ? "stroke-painted" : "painted", std::max(1, repeats));
    for (size_t i = 0; i < sizes.size(); ++i) {
        std::vector<double> stalls;
        for (const auto& run : runs[i])
            stalls.push_back(run.second.workStallMs);
        std::printf("  %5d: %7.1f ms", sizes[i], median(stalls));
    }
    std::printf("\n");
    std::fflush(stdout);
    if (repeats <= 1)
        return;
    std::printf("Medians of %d (ratio to %d)\n", repeats, sizes.front());
    auto medianOf = [&](size_t i, bool open, double RebuildTiming::*field) {
        std::vector<double> values;
        for (const auto& run : runs[i])
            values.push_back((open ? run.second : run.first).*field);
        return median(values);
    };
    for (bool open : {false, true}) {
        for (size_t i = 0; i < sizes.size(); ++i) {
            const double shaded = medianOf(i, open, &RebuildTiming::shadedMs);
            const double done = medianOf(i, open, &RebuildTiming::doneMs);
            std::printf("  %-6s %5d   first shaded frame %9.0f ms (x%.2f)   rebuild done %9.0f ms (x%.2f)   longest "
                        "stall %7.1f ms, after the call %7.1f ms\n",
                        open ? "Open" : "Create", sizes[i], shaded, shaded / medianOf(0, open, &RebuildTiming::shadedMs),
                        done, done / medianOf(0, open, &RebuildTiming::doneMs), medianOf(i, open, &RebuildTiming::stallMs),
                        medianOf(i, open, &RebuildTiming::workStallMs));
        }
    }
    std::fflush(stdout);
}

int intArgument(int argc, char** argv, const char* name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return std::clamp(QString::fromLocal8Bit(argv[i + 1]).toInt(), 0, 8192);
    }
    return fallback;
}

bool flag(int argc, char** argv, const char* name)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    // Texture memory behaves as in the program.
    tsln::relaunchWithHugePageMalloc(argv);
    const int bakeSize = std::max(16, intArgument(argc, argv, "--bake-size", 1024));
    const int allMapsSize = intArgument(argc, argv, "--all-maps-size", 2048);
    const int fillSize = std::max(16, intArgument(argc, argv, "--fill-size", 4096));
    const int rays = std::min(512, intArgument(argc, argv, "--rays", 0));
    test::setGlApplicationDefaults();
    bench::TimedApplication app(argc, argv);
    bench::BenchWindow shown;
    if (!shown.show())
        return 1;
    if (!flag(argc, argv, "--no-bakes"))
        runBakes(shown.window, shown.meshPath, bakeSize, allMapsSize, rays, flag(argc, argv, "--only-all-maps"));
    if (!flag(argc, argv, "--no-fills"))
        runFillEdits(shown.window, shown.meshPath, fillSize);
    if (!flag(argc, argv, "--no-rebuilds"))
        runRebuilds(shown.window, shown.meshPath, shown.dir.path(),
                    bench::sizesArgument(argc, argv, {1024, 4096}, "--rebuild-sizes"),
                    std::max(1, intArgument(argc, argv, "--repeats", 1)),
                    intArgument(argc, argv, "--painted-layers", 3), flag(argc, argv, "--stroked-open"));
    return 0;
}
