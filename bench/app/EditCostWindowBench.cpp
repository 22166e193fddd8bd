// What each edit costs in the real window at two canvas sizes: a 120k-triangle sphere (written as
// OBJ to a temporary folder) made into a project of one texture set of the default template, then a
// stroke's press and its release, a paint layer, a white mask, a Levels entry, a toggle of the empty layer,
// Save, Close and Open. For each step it prints the longest stretch the event loop did not run (a
// 1 ms timer of the process measuring its own lateness) beside, from the same run and window, an
// idle frame and the longest frame of the stroke itself (its paint and tile composite). After Create
// it prints the resident memory beside the document's nominal texture bytes (one RGBA8 texel per
// channel and texel). After the stroke, the undo of the last of 12 strokes on the layer, its replay
// finished at once (as undos ran it before) and over frames; then an undo followed by Save.
//
// With --long-work it also measures the long pieces of work, each by its longest stall beside the
// same idle frame: a bake of AO and one of Thickness at the canvas size, a bake of AO cancelled 1.5 s
// after it was asked for (with how long after that the run was over), the undo of a smart material
// (a folder of eight fill layers, each masked by a generator and a filter), and 18 quick "Add Paint
// layer" presses of the Layers dock, one per turn of the event loop. The issue's sizes for the bakes
// are 1024 and 2048 (--sizes 1024,2048 --long-work). --bakes-only leaves out the long work that is
// not a bake; --cancel-only runs the cancelled AO bake alone (the map is then not baked before it).
// --rays N bakes AO and Thickness with N rays a texel instead of their defaults (128 and 64): a bake
// at 2048 then ends within minutes on a software rasteriser. The stalls barely change with it, since
// each frame's slices fill the same budget and a map's landing costs what its size does; the bake's
// seconds do. --no-bakes runs the long work that is not a bake. --strokes-only stops after Create,
// three strokes, each with its press and release stall, and a smoothing stroke (Shift held on the X
// server through XTest, as a hand holds it) along the same path over what they painted, with its
// stalls at the press, in the drag and after the release, the time from the release until a frame
// shows it finished, and from the press until then, beside the plain stroke's. --undo-save-only ends each size after the undo
// of a stroke followed by a save, measured with the layer redrawn in one stretch by the save's first
// read and with the save waiting for the steps of the event loop.
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/app/tsln_bench_EditCostWindow [--sizes 1024,4096]
//       [--long-work [--bakes-only | --cancel-only | --no-bakes] [--rays N]] [--strokes-only]
//       [--undo-save-only]
#include "EventLoopStall.h"
#include "WindowBenchSupport.h"

#include "app/HugePageMalloc.h"
#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"

#include "commands/CommandFrame.h"
#include "commands/LayerCommands.h"
#include "commands/MaskCommands.h"
#include "commands/MaskEntryCommands.h"
#include "commands/SmartMaterialCommand.h"
#include "commands/ValueCommands.h"
#include "mesh/Mesh.h"
#include "model/Project.h"
#include "model/BakedMap.h"
#include "panels/LayersPanel.h"
#include "renderer/Renderer.h"
#include "support/GlApplicationDefaults.h"
#include "render/BakeSettings.h"
#include "session/DocumentSession.h"
#include "viewport/PaintStrokeLifecycle.h"
#include "viewport/Viewport3D.h"
#include "viewport/ViewportToolContext.h"

#include <QApplication>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QOpenGLWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace tsln;

namespace {

constexpr int kWaitMs = 1800000;

double residentMegabytes()
{
    return bench::processMegabytes("VmRSS:");
}

using Step = bench::StallTiming;

Step measure(const std::function<void()>& work)
{
    return bench::measureStall(work);
}

// Shift held down on the X server while it lives, as a hand holds it: a stroke asks the window
// system which modifiers are down when it begins, not its press event. Xlib and XTest are reached
// at run time (the bench needs no development files of them) over a display connection of its own.
class HeldShift
{
public:
    HeldShift()
    {
        using OpenDisplay = void* (*)(const char*);
        using KeysymToKeycode = unsigned char (*)(void*, unsigned long);
        void* xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_GLOBAL);
        void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        if (!xtst || !x11)
            return;
        const auto open = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
        const auto keycode = reinterpret_cast<KeysymToKeycode>(dlsym(x11, "XKeysymToKeycode"));
        m_sync = reinterpret_cast<Sync>(dlsym(x11, "XSync"));
        m_close = reinterpret_cast<Close>(dlsym(x11, "XCloseDisplay"));
        m_fake = reinterpret_cast<FakeKey>(dlsym(xtst, "XTestFakeKeyEvent"));
        if (!open || !keycode || !m_sync || !m_close || !m_fake || !(m_display = open(nullptr)))
            return;
        constexpr unsigned long kShiftL = 0xffe1;
        m_key = keycode(m_display, kShiftL);
        m_fake(m_display, m_key, 1, 0);
        m_sync(m_display, 0);
        m_held = QTest::qWaitFor(
            [] { return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier); }, 2000);
    }
    ~HeldShift()
    {
        if (!m_display)
            return;
        m_fake(m_display, m_key, 0, 0);
        m_sync(m_display, 0);
        m_close(m_display);
        (void)QTest::qWaitFor(
            [] { return !QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier); }, 2000);
    }
    HeldShift(const HeldShift&) = delete;
    HeldShift& operator=(const HeldShift&) = delete;

    bool held() const { return m_held; }

private:
    using Sync = int (*)(void*, int);
    using Close = int (*)(void*);
    using FakeKey = int (*)(void*, unsigned, int, unsigned long);
    void* m_display = nullptr;
    Sync m_sync = nullptr;
    Close m_close = nullptr;
    FakeKey m_fake = nullptr;
    unsigned m_key = 0;
    bool m_held = false;
};

// A stroke's press (with the frames of its first 100 ms), its moves (each followed by its frame)
// and its release, measured apart, and the time from the release until a frame showed the stroke
// finished.
struct StrokeSteps
{
    Step press, moves, release;
    double shownMs = -1;
    bool smoothing = false;
};

class Bench
{
public:
    explicit Bench(MainWindow& window) : m_window(window)
    {
        QObject::connect(view(), &QOpenGLWidget::frameSwapped, [this] { ++m_frames; });
    }

    Viewport3D* view() const { return windowProbe(m_window).view3d(); }
    DocumentSession* session() const { return &windowProbe(m_window).view3d()->session(); }
    Project& project() const { return *windowProbe(m_window).currentProject(); }

    // At least one frame after the call, then until nothing is pending.
    bool settle()
    {
        const int start = m_frames;
        view()->update();
        return QTest::qWaitFor([this, start] { return m_frames > start && bench::documentWorkDone(m_window); },
                               kWaitMs);
    }

    // The longest of a few frames with nothing to do (see bench::idleFrameMs).
    double idleFrameMs()
    {
        settle();
        return bench::idleFrameMs(m_window, kWaitMs);
    }

    double frameMs() { return bench::viewFrameMs(*view(), kWaitMs); }

    Step create(const QString& meshPath, int size)
    {
        return measure([&] {
            if (bench::createWindowProject(m_window, meshPath, size))
                settle();
        });
    }

    // The stroke, with `modifiers` on its mouse events (a smoothing stroke holds Shift). Its result
    // is shown at the first frame drawn once nothing of the document's work is left.
    StrokeSteps stroke(Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const bench::BenchStroke path(*view());
        StrokeSteps steps;
        steps.press = measure([&] {
            bench::sendMouse(*view(), QEvent::MouseButtonPress, path.from, Qt::LeftButton, Qt::LeftButton, modifiers);
            steps.smoothing = view()->toolContext().strokes().driver().strokeConfig().smooth;
            QTest::qWait(100);
        });
        steps.moves = measure([&] {
            for (int i = 1; i <= bench::BenchStroke::kMoves; ++i) {
                bench::sendMouse(*view(), QEvent::MouseMove, path.move(i), Qt::NoButton, Qt::LeftButton, modifiers);
                QTest::qWait(30);
            }
        });
        QElapsedTimer sinceRelease;
        const std::uint32_t drawn = view()->frameCounter();
        const QMetaObject::Connection shown = QObject::connect(view(), &QOpenGLWidget::frameSwapped, [&] {
            if (steps.shownMs < 0 && view()->frameCounter() != drawn && bench::documentWorkDone(m_window))
                steps.shownMs = double(sinceRelease.nsecsElapsed()) / 1e6;
        });
        steps.release = measure([&] {
            sinceRelease.start();
            bench::sendMouse(*view(), QEvent::MouseButtonRelease, path.to, Qt::LeftButton, Qt::NoButton, modifiers);
            settle();
            // Work that ended after the last frame is shown by the next one.
            if (steps.shownMs < 0) {
                view()->update();
                (void)bench::runLoopUntil([&] { return steps.shownMs >= 0; }, kWaitMs);
            }
        });
        QObject::disconnect(shown);
        return steps;
    }

    Step push(std::unique_ptr<Command> command)
    {
        return measure([&] {
            project().undoStack.push(std::move(command));
            settle();
        });
    }

private:
    MainWindow& m_window;
    int m_frames = 0;
};

void print(const char* what, const Step& step, double idleMs, double strokeMs)
{
    std::printf("  %-28s %8.2f s   longest stall %9.1f ms   = %6.1f idle frames   = %6.2f stroke frames\n", what,
                step.seconds, step.longestStallMs, step.longestStallMs / std::max(idleMs, 1e-3),
                step.longestStallMs / std::max(strokeMs, 1e-3));
}

// A smart material of a folder of eight fill layers, each with a mask of a generator and a filter,
// authored for the set's channels.
SmartMaterial::Loaded benchSmartMaterial(const TextureSet& set)
{
    SmartMaterial::Loaded loaded;
    loaded.schemaVersion = 1;
    loaded.name = QStringLiteral("Bench");
    for (const Channel& channel : set.channels)
        loaded.authoredChannels.push_back(channel.kind);
    Layer& root = loaded.root;
    root.id = 1;
    root.name = "Bench material";
    root.kind = LayerKind::Folder;
    for (std::uint32_t i = 0; i < 8; ++i) {
        Layer fill;
        fill.id = 2 + i;
        fill.name = "Fill " + std::to_string(i);
        fill.kind = LayerKind::Fill;
        fill.channelFills.assign(set.channels.size(), {0.2f + 0.1f * float(i), 0.4f, 0.6f, 1.0f});
        fill.channelStates.resize(set.channels.size());
        fill.mask = LayerMask{};
        for (const MaskEntry& entry :
             {makeMaskGeneratorEntry(GeneratorType::CurvatureWear), makeMaskFilterEntry(FilterType::Blur)}) {
            fill.mask->stack.push_back(entry);
            fill.mask->stack.back().id = fill.mask->nextEntryId++;
        }
        root.children.push_back(std::move(fill));
    }
    return loaded;
}

enum class LongWork { All, BakesOnly, CancelOnly, NoBakes };

// The bakes of AO and Thickness, and a bake of AO cancelled mid-map.
void runBakes(MainWindow& window, Bench& bench, double idle, double strokeFrame, LongWork which)
{
    const auto bake = [&](BakedMap map) {
        return measure([&] {
            bench.view()->session().requestBake(0, 1u << int(map));
            bench.settle();
        });
    };
    if (which != LongWork::CancelOnly) {
        print("Bake AO", bake(BakedMap::AO), idle, strokeFrame);
        print("Bake Thickness", bake(BakedMap::Thickness), idle, strokeFrame);
    }

    // The cancel is due 1.5 s after the request, past the world normal AO needs first; a timer fires
    // only when the event loop runs, so what is measured runs from when it was due.
    DocumentSession& session = bench.view()->session();
    constexpr qint64 kCancelDueMs = 1500;
    double acknowledgedMs = -1.0;
    print("Bake AO, cancelled", measure([&] {
              QElapsedTimer clock;
              session.requestBake(0, 1u << int(BakedMap::AO));
              clock.start();
              QTimer::singleShot(int(kCancelDueMs), &window, [&session] { session.cancelBake(); });
              (void)QTest::qWaitFor([&] { return clock.elapsed() >= kCancelDueMs && session.bakeRunOver(); },
                                    kWaitMs);
              acknowledgedMs = double(clock.nsecsElapsed()) / 1e6 - double(kCancelDueMs);
              bench.settle();
          }),
          idle, strokeFrame);
    std::printf("  %-28s %8.1f ms after it was due = %6.1f idle frames\n", "cancel acknowledged", acknowledgedMs,
                acknowledgedMs / std::max(idle, 1e-3));
}

// The long pieces of work: two bakes, the undo of a smart material and 18 quick layer adds.
void runLongWork(MainWindow& window, Bench& bench, double idle, double strokeFrame, LongWork which, int rays)
{
    std::printf("  %-28s %8.1f ms (4 idle frames or 250 ms, whichever is larger)\n", "goal: longest stall at most",
                std::max(4.0 * idle, 250.0));
    if (rays > 0) {
        render::BakeSettings settings = bench.view()->session().bakeSettings();
        settings.aoRays = rays;
        settings.thicknessRays = rays;
        bench.view()->session().setBakeSettings(settings);
        std::printf("  bakes with %d rays a texel\n", rays);
    }
    if (which != LongWork::NoBakes)
        runBakes(window, bench, idle, strokeFrame, which);
    if (which != LongWork::All && which != LongWork::NoBakes)
        return;

    Project& project = bench.project();
    bench.push(std::make_unique<ApplySmartMaterialCommand>(&project, &bench.view()->session(), 0,
                                                           benchSmartMaterial(project.textureSets[0])));
    print("Undo smart material", measure([&] {
              project.undoStack.undo();
              bench.settle();
          }),
          idle, strokeFrame);

    LayersPanel* layers = windowProbe(window).layersPanelWidget();
    print("18 quick layer adds", measure([&] {
              for (int i = 0; i < 18; ++i) {
                  layers->onAddPaintLayer();
                  QApplication::processEvents();
              }
              bench.settle();
          }),
          idle, strokeFrame);
}

struct SizeRun
{
    int size = 0;
    Step create, open;
};

SizeRun runSize(MainWindow& window, const QString& meshPath, const QString& dir, int size, bool longWork,
                LongWork which, int rays, bool strokesOnly, bool undoSaveOnly)
{
    Bench bench(window);
    SizeRun run;
    run.size = size;
    std::printf("%d x %d\n", size, size);
    run.create = bench.create(meshPath, size);
    const double rss = residentMegabytes();
    const TextureSet& set = bench.project().textureSets.front();
    const double nominal = double(size) * size * 4.0 * double(set.channels.size()) / (1024.0 * 1024.0);
    std::printf("  resident after Create %.0f MB; nominal texture bytes %.0f MB (%zu channels x RGBA8)\n", rss,
                nominal, set.channels.size());

    const double idle = bench.idleFrameMs();
    const StrokeSteps first = bench.stroke();
    const double strokeFrame = first.moves.longestStallMs;
    std::printf("  idle frame %.1f ms; stroke frame (paint and tile composite, longest) %.1f ms\n", idle, strokeFrame);
    std::printf("  %-28s %8.1f ms (2 idle frames or 250 ms, whichever is larger)\n", "goal: press/release stall",
                std::max(2.0 * idle, 250.0));
    print("Create", run.create, idle, strokeFrame);
    print("Stroke press", first.press, idle, strokeFrame);
    print("Stroke release", first.release, idle, strokeFrame);
    if (strokesOnly) {
        // A second and third stroke on the same layer: the first stroke of a layer made its textures.
        StrokeSteps plain;
        for (int i = 2; i <= 3; ++i) {
            plain = bench.stroke();
            print(i == 2 ? "Stroke 2 press" : "Stroke 3 press", plain.press, idle, strokeFrame);
            print(i == 2 ? "Stroke 2 release" : "Stroke 3 release", plain.release, idle, strokeFrame);
        }
        // A smoothing stroke along the same path over what they painted, beside the third.
        StrokeSteps smoothing;
        {
            const HeldShift shift;
            if (!shift.held())
                std::printf("  (Shift could not be held on the X server: the smoothing stroke is a plain one)\n");
            smoothing = bench.stroke(Qt::ShiftModifier);
        }
        if (!smoothing.smoothing)
            std::printf("  (the stroke held with Shift did not smooth)\n");
        std::printf("  %-28s %12s %12s %12s %12s %12s   (ms; idle frames)\n", "plain beside smoothing", "press", "drag",
                    "release", "shown after", "press..shown");
        for (const auto& [name, steps] : {std::pair<const char*, const StrokeSteps&>{"Stroke 3", plain},
                                          std::pair<const char*, const StrokeSteps&>{"Smoothing stroke", smoothing}}) {
            std::printf("  %-28s", name);
            // The stroke whole: from the press until a frame showed it finished.
            const double whole = (steps.press.seconds + steps.moves.seconds) * 1000.0 + steps.shownMs;
            for (double ms : {steps.press.longestStallMs, steps.moves.longestStallMs, steps.release.longestStallMs,
                              steps.shownMs, whole})
                std::printf(" %7.0f %4.1f", ms, ms / std::max(idle, 1e-3));
            std::printf("\n");
        }
        std::fflush(stdout);
        return run;
    }

    // The undo of the last of 12 strokes on one layer, whose replay redraws the other 11: finished
    // by a read in the undo's own turn of the event loop (as every undo ran it before), then, after
    // a redo, left to the frames.
    for (int i = 1; i < 12; ++i)
        bench.stroke();
    const std::uint32_t painted = bench.project().textureSets[0].layerStack.activeLayerId;
    print("Undo stroke, replay at once", measure([&] {
              bench.project().undoStack.undo();
              bench.session()->readLayerPaint(0, painted, 0);
              bench.settle();
          }),
          idle, strokeFrame);
    bench.project().undoStack.redo();
    bench.settle();
    print("Undo stroke, replay in frames", measure([&] {
              bench.project().undoStack.undo();
              bench.settle();
          }),
          idle, strokeFrame);

    // Undo, then File › Save of the project: the layer redrawn in one stretch by the save's first read
    // (as every save ran it before), then with the save waiting while the steps of the event loop
    // redraw it.
    windowProbe(window).files().setProjectPath(dir + QStringLiteral("/bench_undo_%1.tsl").arg(size));
    bench.project().undoStack.redo();
    bench.settle();
    print("Undo, Save (replay at once)", measure([&] {
              bench.project().undoStack.undo();
              bench.session()->readLayerPaint(0, painted, 0);
              windowProbe(window).files().onSaveProject();
              bench.settle();
          }),
          idle, strokeFrame);
    bench.project().undoStack.redo();
    bench.settle();
    print("Undo, Save", measure([&] {
              bench.project().undoStack.undo();
              windowProbe(window).files().onSaveProject();
              bench.settle();
          }),
          idle, strokeFrame);
    if (undoSaveOnly) {
        std::fflush(stdout);
        return run;
    }

    Project& project = bench.project();
    auto add = std::make_unique<AddLayerCommand>(&project, bench.session(), 0, LayerKind::Paint, false);
    AddLayerCommand* adding = add.get();
    print("Add paint layer", bench.push(std::move(add)), idle, strokeFrame);
    const std::uint32_t layerId = adding->createdLayerId();
    print("Add white mask", bench.push(std::make_unique<AddMaskCommand>(&project, bench.session(), 0, layerId, false)),
          idle, strokeFrame);
    print("Add Levels entry",
          bench.push(std::make_unique<AddMaskEntryCommand>(&project, bench.session(), 0, layerId,
                                                           AddMaskEntryCommand::Sub::Filter,
                                                           GeneratorType::CurvatureWear, FilterType::Levels)),
          idle, strokeFrame);
    Project* p = &project;
    CommandViewport* view = bench.session();
    print("Toggle empty layer",
          bench.push(std::make_unique<ToggleBoolCommand>(
              "Toggle Layer Visibility", [p, layerId] { return findTargetLayer(p, 0, layerId)->visible; },
              [p, view, layerId](bool v) {
                  Layer* layer = findTargetLayer(p, 0, layerId);
                  layer->visible = v;
                  markLayerBlending(view, 0, *layer, int(p->textureSets[0].channels.size()));
              },
              nullptr)),
          idle, strokeFrame);

    if (longWork)
        runLongWork(window, bench, idle, strokeFrame, which, rays);

    const QString file = dir + QStringLiteral("/bench_%1.tsl").arg(size);
    windowProbe(window).files().setProjectPath(file);
    print("Save", measure([&] {
              windowProbe(window).files().onSaveProject();
              bench.settle();
          }),
          idle, strokeFrame);
    print("Close", measure([&] {
              windowProbe(window).files().onCloseProject();
              bench.settle();
          }),
          idle, strokeFrame);
    run.open = measure([&] {
        windowProbe(window).files().loadProjectFromPath(file);
        bench.settle();
    });
    print("Open", run.open, idle, strokeFrame);
    std::printf("  resident after Open %.0f MB\n", residentMegabytes());
    std::fflush(stdout);
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    // Texture memory behaves as in the program.
    tsln::relaunchWithHugePageMalloc(argv);
    const std::vector<int> sizes = bench::sizesArgument(argc, argv, {1024, 4096});
    bool longWork = false;
    bool strokesOnly = false;
    bool undoSaveOnly = false;
    LongWork which = LongWork::All;
    for (int i = 1; i < argc; ++i) {
        longWork = longWork || std::strcmp(argv[i], "--long-work") == 0;
        strokesOnly = strokesOnly || std::strcmp(argv[i], "--strokes-only") == 0;
        undoSaveOnly = undoSaveOnly || std::strcmp(argv[i], "--undo-save-only") == 0;
        if (std::strcmp(argv[i], "--bakes-only") == 0)
            which = LongWork::BakesOnly;
        else if (std::strcmp(argv[i], "--cancel-only") == 0)
            which = LongWork::CancelOnly;
        else if (std::strcmp(argv[i], "--no-bakes") == 0)
            which = LongWork::NoBakes;
    }
    int rays = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--rays") == 0)
            rays = std::clamp(QString::fromLocal8Bit(argv[i + 1]).toInt(), 1, 512);
    }
    test::setGlApplicationDefaults();
    QApplication app(argc, argv);
    bench::BenchWindow shown;
    if (!shown.show())
        return 1;
    std::vector<SizeRun> runs;
    for (int size : sizes)
        runs.push_back(
            runSize(shown.window, shown.meshPath, shown.dir.path(), size, longWork, which, rays, strokesOnly,
                    undoSaveOnly));
    if (runs.size() >= 2 && !undoSaveOnly) {
        const SizeRun& small = runs.front();
        const SizeRun& large = runs.back();
        std::printf("Create at %d: x%.2f of Create at %d; Open: x%.2f\n", large.size,
                    large.create.seconds / small.create.seconds, small.size, large.open.seconds / small.open.seconds);
    }
    return 0;
}
