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

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace tsln;

constexpr int kEdge = 64;
constexpr int kSides[] = {1024, 2048, 3072, 4096};

// Smooth colour ramps with a little noise: photographs and painted textures compress about so.
QImage libraryImage(int side, unsigned seed)
{
    QImage image(side, side, QImage::Format_RGB888);
    unsigned state = seed * 2654435761u + 1u;
    for (int y = 0; y < side; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < side; ++x) {
            state = state * 1664525u + 1013904223u;
            const int noise = int(state >> 29) - 4;
            row[3 * x + 0] = uchar(std::clamp(x * 255 / side + noise, 0, 255));
            row[3 * x + 1] = uchar(std::clamp(y * 255 / side + noise, 0, 255));
            row[3 * x + 2] = uchar(std::clamp(int(seed * 37 % 256) + noise, 0, 255));
        }
    }
    return image;
}

std::vector<QString> writeLibrary(const QString& folder, int count)
{
    QDir().mkpath(folder);
    std::vector<QString> paths(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        paths[size_t(i)] = QDir(folder).filePath(QStringLiteral("image_%1.%2").arg(i, 4, 10, QLatin1Char('0')).arg(i % 2 ? "jpg" : "png"));
    std::atomic<int> failed{0};
    QThreadPool pool;
    for (int i = 0; i < count; ++i) {
        pool.start([&, i] {
            const QImage image = libraryImage(kSides[i % 4], unsigned(i));
            if (!image.save(paths[size_t(i)], i % 2 ? "JPG" : "PNG", i % 2 ? 85 : -1))
                failed.fetch_add(1);
        });
    }
    pool.waitForDone();
    if (failed.load() > 0)
        std::fprintf(stderr, "could not write %d library images\n", failed.load());
    return paths;
}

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

double decodeAll(const std::vector<QString>& paths, int threads)
{
    QElapsedTimer clock;
    clock.start();
    std::atomic<int> nulls{0};
    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    for (const QString& path : paths) {
        pool.start([&, path] {
            if (readScaledImage(path, kEdge).isNull())
                nulls.fetch_add(1);
        });
    }
    pool.waitForDone();
    if (nulls.load() > 0)
        std::fprintf(stderr, "%d files did not decode\n", nulls.load());
    return double(clock.nsecsElapsed()) * 1e-9;
}

void printPass(const char* name, const Pass& pass, int count)
{
    std::printf("  %-10s %8.3f s  %8.3f ms/file  longest GUI gap %4lld ms  (%d delivered)\n", name, pass.seconds,
                pass.seconds * 1e3 / count, static_cast<long long>(pass.longestGapMs), pass.delivered);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int count = 2000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--images") == 0)
            count = std::max(4, std::atoi(argv[i + 1]));
    }
    QGuiApplication app(argc, argv);
    QTemporaryDir settings;
    QTemporaryDir library;
    if (!settings.isValid() || !library.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    QCoreApplication::setOrganizationName(QStringLiteral("Nerovia"));
    QCoreApplication::setApplicationName(QStringLiteral("TessalineBench"));
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, settings.path());
    QSettings().setValue(QStringLiteral("library/path"), library.path());

    std::printf("Writing %d library images (PNG and JPEG, 1024 to 4096 on a side)...\n", count);
    std::fflush(stdout);
    const std::vector<QString> paths = writeLibrary(QDir(library.path()).filePath(QStringLiteral("Textures")), count);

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
