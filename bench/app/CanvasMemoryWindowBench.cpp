// What one texture set of the default template costs at two canvas sizes in the real window: the
// resident bytes after Create (and the peak while it ran), after the first stroke on its paint
// layer beside that layer's own channel bytes, and after Open; Create and Open timed three times
// each (after a warm-up Create that builds the shaders) with their medians side by side. With
// --census it lists every GL object of the share group after Create, the process's resident mappings
// and C heap then, what the stroke added and how the objects after Open differ from those after the
// stroke, by format and size: under a software driver textures live in process memory.
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/app/tsln_bench_CanvasMemoryWindow
//       [--sizes 1024,4096] [--census]
#include "EventLoopStall.h"
#include "GlMemoryCensus.h"
#include "ResidentCensus.h"
#include "WindowBenchSupport.h"

#include "app/HugePageMalloc.h"
#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"

#include "model/Channel.h"
#include "model/Project.h"
#include "support/GlApplicationDefaults.h"
#include "session/DocumentSession.h"
#include "viewport/Viewport3D.h"

#include <QApplication>
#include <QOpenGLContext>
#include <QOpenGLVersionFunctionsFactory>
#include <QOpenGLWidget>
#include <QTest>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

using namespace tsln;

namespace {

constexpr int kWaitMs = 1800000;
constexpr int kRuns = 3;

// A "Vm..." line of /proc/self/status in bytes; -1 when unreadable.
double processBytes(const char* key)
{
    const double mb = bench::processMegabytes(key);
    return mb < 0 ? -1 : mb * 1024.0 * 1024.0;
}

// Bytes the C heap hands out (arena and mapped chunks): a software driver's textures are among them.
double heapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks) + double(info.hblkhd);
}

void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Bytes of one layer's paint textures: single-component channels are stored with their coverage.
double layerChannelBytes(const TextureSet& set)
{
    double perTexel = 0;
    for (const Channel& channel : set.channels) {
        switch (channel.format) {
        case ChannelFormat::L8:
        case ChannelFormat::R8: perTexel += 2; break;
        case ChannelFormat::L16:
        case ChannelFormat::L16F:
        case ChannelFormat::R16F: perTexel += 4; break;
        case ChannelFormat::L32F: perTexel += 8; break;
        case ChannelFormat::RGB16:
        case ChannelFormat::RGB16F: perTexel += 8; break;
        case ChannelFormat::RGB32F: perTexel += 16; break;
        default: perTexel += 4; break;
        }
    }
    return perTexel * double(set.resolution) * double(set.resolution);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

class Bench
{
public:
    explicit Bench(bench::BenchWindow& shown) : m_shown(shown)
    {
        QObject::connect(view(), &QOpenGLWidget::frameSwapped, [this] { ++m_frames; });
    }
    MainWindow& window() { return m_shown.window; }
    Viewport3D* view() { return windowProbe(window()).view3d(); }
    DocumentSession& session() { return view()->session(); }

    bool settle()
    {
        const int start = m_frames;
        view()->update();
        return QTest::qWaitFor([this, start] { return m_frames > start && bench::documentWorkDone(window()); },
                               kWaitMs);
    }
    double create(int size)
    {
        return bench::measureStall([&] {
                   if (bench::createWindowProject(window(), m_shown.meshPath, size))
                       settle();
               })
            .seconds;
    }
    double open(const QString& file)
    {
        windowProbe(window()).files().onCloseProject();
        settle();
        return bench::measureStall([&] {
                   windowProbe(window()).files().loadProjectFromPath(file);
                   settle();
               })
            .seconds;
    }
    void stroke()
    {
        bench::sendStroke(*view());
        settle();
    }
    bench::GlCensus census()
    {
        bench::GlCensus c;
        if (session().makeCurrent()) {
            if (auto* gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_4_5_Core>(QOpenGLContext::currentContext()))
                c = bench::takeGlCensus(*gl);
        }
        return c;
    }

private:
    bench::BenchWindow& m_shown;
    int m_frames = 0;
};

struct SizeRun
{
    int size = 0;
    double createMedian = 0, openMedian = 0;
    double before = 0, afterCreate = 0, peakCreate = 0, afterStroke = 0, layerBytes = 0, afterOpen = 0;
    bench::GlCensus stroked; // with --census: the GL objects after the stroke
};

SizeRun runSize(Bench& bench, int size, bool census)
{
    SizeRun run;
    run.size = size;
    std::vector<double> creates, resident, heap;
    windowProbe(bench.window()).files().resetProjectState();
    QTest::qWait(200);
    run.before = processBytes("VmRSS:");
    for (int i = 0; i < kRuns; ++i) {
        resetPeak();
        creates.push_back(bench.create(size));
        resident.push_back(processBytes("VmRSS:"));
        heap.push_back(heapBytes());
        run.peakCreate = std::max(run.peakCreate, processBytes("VmHWM:"));
    }
    run.createMedian = median(creates);
    run.afterCreate = processBytes("VmRSS:");
    std::printf("%d x %d: Create %.2f / %.2f / %.2f s; resident before %.3e, after each Create %.3e / %.3e / %.3e "
                "bytes (peak %.3e)\n",
                size, size, creates[0], creates[1], creates[2], run.before, resident[0], resident[1], resident[2],
                run.peakCreate);
    std::printf("  C heap in use after each Create %.3e / %.3e / %.3e bytes\n", heap[0], heap[1], heap[2]);
    bench::GlCensus created;
    if (census) {
        created = bench.census();
        std::printf("  GL objects after Create (from %d texels a side):\n", size / 4);
        bench::printGlCensus(created, size / 4);
        std::printf("  C heap in use %.3e bytes, of which GL objects %.3e\n", heapBytes(),
                    double(bench::censusBytes(created)));
        std::printf("  Resident mappings after Create:\n");
        bench::printResidentCensus(bench::takeResidentCensus());
        bench::printHeapSummary();
    }
    bench.stroke();
    run.afterStroke = processBytes("VmRSS:");
    run.layerBytes = layerChannelBytes(windowProbe(bench.window()).currentProject()->textureSets.front());
    std::printf("  after the first stroke %.3e bytes: +%.3e, x%.2f of the layer's own channel bytes %.3e\n",
                run.afterStroke, run.afterStroke - run.afterCreate, (run.afterStroke - run.afterCreate) / run.layerBytes,
                run.layerBytes);
    if (census) {
        std::printf("  GL objects the stroke added or removed:\n");
        run.stroked = bench.census();
        bench::printGlCensus(run.stroked, size / 4, &created);
    }
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    // Texture memory behaves as in the program.
    tsln::relaunchWithHugePageMalloc(argv);
    const std::vector<int> sizes = bench::sizesArgument(argc, argv, {1024, 4096});
    bool census = false;
    for (int i = 1; i < argc; ++i)
        census = census || std::strcmp(argv[i], "--census") == 0;
    test::setGlApplicationDefaults();
    QApplication app(argc, argv);
    bench::BenchWindow shown;
    if (!shown.show())
        return 1;
    Bench bench(shown);
    bench.create(std::min(sizes.front(), 512)); // builds the shaders
    std::vector<SizeRun> runs;
    for (int size : sizes) {
        SizeRun run = runSize(bench, size, census);
        const QString file = shown.dir.filePath(QStringLiteral("bench_%1.tsl").arg(size));
        windowProbe(bench.window()).files().setProjectPath(file);
        windowProbe(bench.window()).files().onSaveProject();
        bench.settle();
        std::vector<double> opens;
        for (int i = 0; i < kRuns; ++i)
            opens.push_back(bench.open(file));
        run.openMedian = median(opens);
        run.afterOpen = processBytes("VmRSS:");
        std::printf("  Open %.2f / %.2f / %.2f s; resident after Open %.3e bytes\n", opens[0], opens[1], opens[2],
                    run.afterOpen);
        if (census) {
            std::printf("  GL objects after Open beside those after the stroke:\n");
            bench::printGlCensus(bench.census(), size / 4, &run.stroked);
        }
        std::fflush(stdout);
        runs.push_back(run);
    }
    std::printf("\n%6s %10s %10s %13s %13s %13s %13s %8s\n", "size", "Create s", "Open s", "after Create",
                "Create peak", "stroke adds", "layer bytes", "ratio");
    for (const SizeRun& r : runs)
        std::printf("%6d %10.2f %10.2f %13.3e %13.3e %13.3e %13.3e %8.2f\n", r.size, r.createMedian, r.openMedian,
                    r.afterCreate, r.peakCreate, r.afterStroke - r.afterCreate, r.layerBytes,
                    (r.afterStroke - r.afterCreate) / r.layerBytes);
    if (runs.size() >= 2)
        std::printf("Create at %d: x%.2f of Create at %d (median of %d); Open: x%.2f (goal x4)\n", runs.back().size,
                    runs.back().createMedian / runs.front().createMedian, runs.front().size, kRuns,
                    runs.back().openMedian / runs.front().openMedian);
    return 0;
}
