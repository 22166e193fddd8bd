// Library images written by the program into a temporary library (PNG and JPEG, 1024 to 4096 on
// a side), requested at 64 pixels through the thumbnail cache:
//   cold     a new cache over an empty disk folder, timed until the last thumbnail arrives, with the
//            longest gap seen by a 10 ms heartbeat timer on the GUI thread;
//   warm     the same cache again, from memory;
//   restart  a fresh cache over the same disk folder.
// In the same run, the reference: the same files decoded at the same scaled size with QImageReader
// on one thread and on as many threads as the cache's pool.
//
// Usage: tsln_bench_ThumbnailCache [--images N]   (default 2000; the files take about 1 MB each)
#include "shelf/ThumbnailCache.h"
#include "shelf/ThumbnailProducers.h"

#include "LibraryImages.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace tsln;
using tsln::bench::decodeAll;
using tsln::bench::writeLibrary;

constexpr int kEdge = 64;

struct Pass
{
    double seconds = 0.0;
    qint64 longestGapMs = 0;
    int delivered = 0;
};

// Requests every file and runs the event loop until each thumbnail has arrived.
Pass requestAll(ThumbnailCache& cache, const std::vector<QString>& paths)
{
    Pass pass;
    QObject receiver;
    QEventLoop loop;
    QElapsedTimer beat;
    QTimer heartbeat;
    heartbeat.setInterval(10);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        pass.longestGapMs = std::max(pass.longestGapMs, beat.restart());
    });
    QElapsedTimer clock;
    clock.start();
    beat.start();
    heartbeat.start();
    const int expected = int(paths.size());
    const auto deliver = [&](const QPixmap&) {
        if (++pass.delivered == expected)
            loop.quit();
    };
    for (const QString& path : paths)
        cache.request(path, kEdge, [path] { return readScaledImage(path, kEdge); }, &receiver, deliver);
    if (pass.delivered < expected)
        loop.exec();
    heartbeat.stop();
    pass.longestGapMs = std::max(pass.longestGapMs, beat.elapsed());
    pass.seconds = double(clock.nsecsElapsed()) * 1e-9;
    return pass;
}

void printPass(const char* name, const Pass& pass, int count)
{
    std::printf("  %-10s %8.3f s  %8.3f ms/file  longest GUI gap %4lld ms  (%d delivered)\n", name, pass.seconds,
                pass.seconds * 1e3 / count, static_cast<long long>(pass.longestGapMs), pass.delivered);
}

} // namespace

int main(int argc, char** argv)
{
    const int count = bench::imageCount(argc, argv);
    QGuiApplication app(argc, argv);
    bench::BenchLibrary library;
    if (!library.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }

    std::printf("Writing %d library images (PNG and JPEG, 1024 to 4096 on a side)...\n", count);
    std::fflush(stdout);
    const std::vector<QString> paths = writeLibrary(library.textures(), count);

    Pass cold, warm, restart;
    int workers = 0;
    {
        ThumbnailCache cache;
        workers = cache.workerCount();
        cold = requestAll(cache, paths);
        warm = requestAll(cache, paths);
    }
    {
        ThumbnailCache fresh;
        restart = requestAll(fresh, paths);
    }
    const double oneThread = decodeAll(paths, 1);
    const double pooled = decodeAll(paths, workers);

    std::printf("Thumbnails of %d library images at %d px, cache pool of %d threads:\n", count, kEdge, workers);
    printPass("cold", cold, count);
    printPass("warm", warm, count);
    printPass("restart", restart, count);
    std::printf("Reference, QImageReader at the same scaled size:\n");
    std::printf("  %-10s %8.3f s  %8.3f ms/file\n", "1 thread", oneThread, oneThread * 1e3 / count);
    std::printf("  %-10s %8.3f s  %8.3f ms/file\n", QByteArray::number(workers).append(" threads").constData(), pooled,
                pooled * 1e3 / count);
    std::printf("Ratios: cold / parallel decode %.2f, warm / one decode per file %.4f, restart / parallel decode %.2f\n",
                cold.seconds / pooled, warm.seconds / oneThread, restart.seconds / pooled);
    return 0;
}
