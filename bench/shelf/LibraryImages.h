#pragma once

// Library images for the shelf's benchmarks: PNG and JPEG files of 1024 to 4096 on a side, written
// in parallel into a folder, and the reference decode of them; the timing of a page until its
// pictures arrive, with a heartbeat on the GUI thread.

#include "shelf/ThumbnailProducers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace tsln::bench {

// "--images N" (default 2000, at least 4); also makes the offscreen platform the default.
inline int imageCount(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int count = 2000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--images") == 0)
            count = std::max(4, std::atoi(argv[i + 1]));
    }
    return count;
}

// A private settings store whose library folder is a temporary folder, for the run's lifetime.
class BenchLibrary
{
public:
    BenchLibrary()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Nerovia"));
        QCoreApplication::setApplicationName(QStringLiteral("TessalineBench"));
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, m_settings.path());
        QSettings().setValue(QStringLiteral("library/path"), m_library.path());
    }
    bool isValid() const { return m_settings.isValid() && m_library.isValid(); }
    QString textures() const { return category("Textures"); }
    QString category(const char* name) const { return QDir(m_library.path()).filePath(QString::fromUtf8(name)); }

private:
    QTemporaryDir m_settings;
    QTemporaryDir m_library;
};

inline constexpr int kSides[] = {1024, 2048, 3072, 4096};

// Smooth colour ramps with a little noise: photographs and painted textures compress about so.
inline QImage libraryImage(int side, unsigned seed)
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

inline std::vector<QString> writeLibrary(const QString& folder, int count)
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

// Runs `read` over every file on `threads` threads; the seconds taken. Files that give no picture
// are counted on stderr.
inline double readAllFiles(const std::vector<QString>& paths, int threads,
                           const std::function<QImage(const QString&)>& read)
{
    QElapsedTimer clock;
    clock.start();
    std::atomic<int> nulls{0};
    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    for (const QString& path : paths) {
        pool.start([&, path] {
            if (read(path).isNull())
                nulls.fetch_add(1);
        });
    }
    pool.waitForDone();
    if (nulls.load() > 0)
        std::fprintf(stderr, "%d files gave no picture\n", nulls.load());
    return double(clock.nsecsElapsed()) * 1e-9;
}

// Decodes every file at `edge` on `threads` threads; the seconds taken.
inline double decodeAll(const std::vector<QString>& paths, int threads, int edge = 64)
{
    return readAllFiles(paths, threads, [edge](const QString& path) { return readScaledImage(path, edge); });
}

struct Pass
{
    double seconds = 0.0;
    qint64 longestGapMs = 0;
};

// Runs `start`, then the event loop until `done`, timing both and the longest gap of a 10 ms
// heartbeat on the GUI thread.
inline Pass timed(const std::function<void()>& start, const std::function<bool()>& done)
{
    Pass pass;
    QElapsedTimer beat;
    QTimer heartbeat;
    heartbeat.setInterval(10);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { pass.longestGapMs = std::max(pass.longestGapMs, beat.restart()); });
    QElapsedTimer clock;
    clock.start();
    beat.start();
    heartbeat.start();
    start();
    pass.longestGapMs = std::max(pass.longestGapMs, beat.restart());
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    heartbeat.stop();
    pass.longestGapMs = std::max(pass.longestGapMs, beat.elapsed());
    pass.seconds = double(clock.nsecsElapsed()) * 1e-9;
    return pass;
}

inline void printPass(const char* name, const Pass& pass, int count)
{
    std::printf("  %-12s %8.3f s  %8.3f ms/tile  longest GUI gap %4lld ms\n", name, pass.seconds, pass.seconds * 1e3 / count,
                static_cast<long long>(pass.longestGapMs));
}

} // namespace tsln::bench
