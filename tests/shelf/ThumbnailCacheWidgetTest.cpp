/*
 * Exercises the thumbnail cache from its key up to its threads. A lookup goes from memory to the
 * PNG files in the library's folder and then to the producer, and the tests tell these apart by
 * counting producer calls and by starting new caches over the same folder. Asynchronous requests
 * run the producer on worker threads and deliver through the GUI thread's event loop, so those
 * tests must process events before they look at results. Each test has its own sandbox, which has
 * to exist before the cache's folder is asked for.
 */
#include "shelf/LibrarySandbox.h"
#include "shelf/ThumbnailCache.h"

#include "io/PngCodec.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

namespace {

using namespace tsln;
using tsln::test::LibrarySandbox;

// Writes a small file and stamps it with a chosen modification time. The time is set through a
// second open, after the written data has been closed, so that the write cannot move it again;
// ReadWrite keeps the content, where WriteOnly alone would truncate it.
QString writeSource(const QString& path, QDateTime modified = QDateTime::currentDateTimeUtc())
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("source");
    f.close();
    f.open(QIODevice::ReadWrite);
    f.setFileTime(modified, QFileDevice::FileModificationTime);
    return path;
}

QImage solid(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(QColor(200, 40, 10));
    return image;
}

QStringList thumbFiles()
{
    return QDir(ThumbnailCache::diskFolder()).entryList({QStringLiteral("*.png")}, QDir::Files);
}

// The key holds the source's modification time, so this path is valid for the source as it is now:
// call it after writeSource, and again if the file is touched.
QString diskPathFor(const QString& source, int size)
{
    return QDir(ThumbnailCache::diskFolder()).filePath(ThumbnailCache::diskFileName(ThumbnailCache::key(source, size)));
}

TEST(ThumbnailCache, KeyAndFileName)
{
    LibrarySandbox sandbox;
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    const QString source = writeSource(sandbox.path("a.png"), when);
    const QString key = ThumbnailCache::key(source, 64);
    // The key is path, modification time in milliseconds and size, joined by bars. A change in one
    // of the three gives another entry and another file name.
    EXPECT_EQ(key, source + "|1700000000123|64");
    EXPECT_EQ(ThumbnailCache::diskFileName("x|0|64"),
              "feee01b9ee616b0136bb645d5685b909.png");
    EXPECT_EQ(ThumbnailCache::diskFolder(), sandbox.library() + "/.thumbcache");
}

// The synchronous contract as one table; each row starts from an empty library.
TEST(ThumbnailCache, SynchronousCases)
{
    struct Step
    {
        int size;
        QImage image;        // what the producer gives (null: a failing producer)
        bool emptyProducer;  // no producer at all
        bool freshCache;     // a restart: new cache over the same folder
        bool touchFirst;     // a new modification time before the call
        // True expects exactly one producer call in this step, false expects none.
        bool producerRuns;
        QSize result;        // invalid: null pixmap
        int files;           // thumbnail files afterwards
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };
    // Sizes follow from fitting the longer side into the edge without enlarging: 640 by 320 at 64
    // is scaled by 0.1 to 64 by 32, while 32 by 16 already fits and stays. File counts are
    // cumulative within a case, as a touched source leaves its old thumbnail behind.
    const Case cases[] = {
        {"two sizes, two entries and two files",
         {{64, solid(300, 300), false, false, false, true, {64, 64}, 1},
          {256, solid(300, 300), false, false, false, true, {256, 256}, 2},
          {64, solid(300, 300), false, false, false, false, {64, 64}, 2}}},
        {"a touched file is produced again, the old file stays",
         {{64, solid(100, 100), false, false, false, true, {64, 64}, 1},
          {64, solid(100, 100), false, false, true, true, {64, 64}, 2}}},
        {"smaller images keep their size", {{64, solid(32, 16), false, false, false, true, {32, 16}, 1}}},
        {"larger ones are scaled to fit", {{64, solid(640, 320), false, false, false, true, {64, 32}, 1}}},
        {"the disk copy serves a restart without the producer",
         {{64, solid(640, 320), false, false, false, true, {64, 32}, 1},
          {64, solid(640, 320), false, true, false, false, {64, 32}, 1}}},
        {"a null result is remembered and writes nothing",
         {{64, QImage(), false, false, false, true, {}, 0}, {64, QImage(), false, false, false, false, {}, 0}}},
        {"an empty producer counts as a null one", {{64, QImage(), true, false, false, false, {}, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibrarySandbox sandbox;
        const QString source = writeSource(sandbox.path("src.png"), QDateTime::fromMSecsSinceEpoch(1000000, Qt::UTC));
        auto cache = std::make_unique<ThumbnailCache>();
        // Touched times start well away from the source's first time of 1000000 and rise by one
        // millisecond, so each touch yields a new key without depending on the clock.
        qint64 touch = 2000000;
        for (const Step& step : c.steps) {
            // A new cache has nothing in memory, so a result without a producer call must have
            // come from disk.
            if (step.freshCache)
                cache = std::make_unique<ThumbnailCache>();
            if (step.touchFirst)
                writeSource(source, QDateTime::fromMSecsSinceEpoch(touch++, Qt::UTC));
            int calls = 0;
            ThumbnailCache::Producer producer;
            if (!step.emptyProducer)
                producer = [&] {
                    ++calls;
                    return step.image;
                };
            const QPixmap got = cache->get(source, step.size, producer);
            EXPECT_EQ(calls, step.producerRuns ? 1 : 0);
            EXPECT_EQ(got.isNull(), !step.result.isValid());
            if (step.result.isValid())
                EXPECT_EQ(got.size(), step.result);
            EXPECT_EQ(thumbFiles().size(), step.files);
        }
    }
}

TEST(ThumbnailCache, PlantedAndTornFilesAreMissesAndReplaced)
{
    LibrarySandbox sandbox;
    const QString source = writeSource(sandbox.path("src.png"));
    // The planted files go exactly where the cache will look for this source at 64, so the source
    // must not be touched after this point.
    const QString disk = diskPathFor(source, 64);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(disk).absolutePath()));

    const QByteArray whole = PngCodec::encode(solid(64, 64));
    // A valid PNG, but 2048 wide, far over the edge of 64. It must be turned down for its size,
    // not for damage.
    const QByteArray huge = PngCodec::encode(solid(2048, 8));
    struct Case
    {
        const char* name;
        QByteArray planted;
    };
    const Case cases[] = {
        {"a header above the edge", huge},
        {"a torn file", whole.left(whole.size() / 2)},
        {"not a PNG", QByteArray("GIF89a......")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile f(disk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.planted);
        f.close();
        // A new cache for each case keeps the previous case's memory entry from answering before
        // the planted file is read.
        ThumbnailCache cache;
        int calls = 0;
        // The produced 10 by 5 picture differs in size from the planted ones, so the size alone
        // shows where the result came from.
        const QPixmap got = cache.get(source, 64, [&] {
            ++calls;
            return solid(10, 5);
        });
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(got.size(), QSize(10, 5));
        QFile replaced(disk);
        ASSERT_TRUE(replaced.open(QIODevice::ReadOnly));
        EXPECT_EQ(PngCodec::decodeBounded(replaced.readAll(), 64).image.size(), QSize(10, 5));
    }
}

// Two writers replace the same thumbnail files over and over while a reader decodes them: with a
// temporary file and a rename, every file the reader opens is whole.
TEST(ThumbnailCache, ConcurrentWritersNeverShowATornFile)
{
    LibrarySandbox sandbox;
    const QString folder = ThumbnailCache::diskFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString paths[] = {folder + "/a.png", folder + "/b.png"};
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, torn{0};
    auto write = [&](int seed) {
        for (int round = 0; round < 300; ++round) {
            // Large enough that a write takes more than one system call.
            QImage image(64, 64, QImage::Format_ARGB32);
            // The round goes into the blue channel and the seed into alpha, so successive files
            // and the two writers' files differ in content.
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x)
                    image.setPixel(x, y, qRgba(x * 4, y * 4, (x ^ y ^ round) & 255, 255 - seed));
            for (const QString& p : paths) {
                QFile::remove(p); // a miss: the call below writes the file again
                loadOrProduceThumbnail(p, 64, [&] { return image; });
            }
        }
    };
    auto read = [&] {
        while (!stop) {
            for (const QString& p : paths) {
                QFile f(p);
                // The writers remove a file before writing it again, so it may be absent for a
                // moment. That is a miss, not a torn read, and is not counted.
                if (!f.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray bytes = f.readAll();
                ++reads;
                if (PngCodec::decodeBounded(bytes, 64).status != PngCodec::DecodeStatus::Ok)
                    ++torn;
            }
        }
    };
    // The reader starts before the writers and is stopped after both have been joined, so it
    // covers the whole time of writing. The check that it read something keeps the torn count of
    // zero from passing without evidence.
    std::thread r(read);
    std::thread w1(write, 0), w2(write, 1);
    w1.join();
    w2.join();
    stop = true;
    r.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
}

TEST(ThumbnailCache, RequestsRunOnWorkersOnceAndComeBackToTheGuiThread)
{
    LibrarySandbox sandbox;
    const QString source = writeSource(sandbox.path("src.png"));
    ThumbnailCache cache;
    std::atomic<int> calls{0};
    std::atomic<bool> onGui{false};
    QThread* gui = QThread::currentThread();
    ThumbnailCache::Producer producer = [&] {
        ++calls;
        onGui = onGui || QThread::currentThread() == gui;
        // The sleep keeps the first job unfinished while the remaining requests for the same key
        // are made, so they have a running job to join.
        QThread::msleep(20);
        return solid(128, 128);
    };
    int delivered = 0;
    QObject receiver;
    QObject* gone = new QObject;
    bool deliveredToGone = false;
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(cache.request(source, 64, producer, &receiver, [&](const QPixmap& p) {
            EXPECT_EQ(QThread::currentThread(), gui);
            EXPECT_EQ(p.size(), QSize(64, 64));
            ++delivered;
        }));
    // This request joins the same job, but its receiver is deleted before the event loop runs. Its
    // callback must be dropped while the other twenty are still delivered.
    cache.request(source, 64, producer, gone, [&](const QPixmap&) { deliveredToGone = true; });
    delete gone;
    // Twenty-one requests for one key share a single job.
    EXPECT_EQ(cache.jobsInFlight(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered == 20; }, 5000));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(onGui.load());
    EXPECT_FALSE(deliveredToGone);
    // A memory hit answers at once.
    bool now = false;
    // True means the callback has already run inside the call, which is why the flag can be
    // checked without processing events.
    EXPECT_TRUE(cache.request(source, 64, producer, &receiver, [&](const QPixmap& p) { now = !p.isNull(); }));
    EXPECT_TRUE(now);
    EXPECT_EQ(calls.load(), 1);
    // A new modification time is a new key: made again, never answered from the old entry.
    writeSource(source, QDateTime::currentDateTimeUtc().addSecs(60));
    bool fresh = false;
    EXPECT_FALSE(cache.request(source, 64, producer, &receiver, [&](const QPixmap& p) { fresh = !p.isNull(); }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fresh; }, 5000));
    EXPECT_EQ(calls.load(), 2);
}

TEST(ThumbnailCache, DroppedPagesAndDestructionWithJobsQueued)
{
    LibrarySandbox sandbox;
    std::atomic<int> calls{0};
    // At 30 ms each, forty jobs outlast the loop that queues them, so many are still waiting when
    // the page is dropped or the cache destroyed.
    auto slow = [&] {
        ++calls;
        QThread::msleep(30);
        return solid(8, 8);
    };
    std::vector<QString> sources;
    for (int i = 0; i < 40; ++i)
        sources.push_back(writeSource(sandbox.path(QByteArray("s") + QByteArray::number(i))));
    {
        ThumbnailCache cache;
        int delivered = 0;
        for (const QString& s : sources)
            cache.request(s, 32, slow, nullptr, [&](const QPixmap&) { ++delivered; }, 7);
        // The 7 is the page number given with each request. Dropping it removes jobs that have not
        // started; those already running finish, and their results arrive once events are
        // processed, so deliveries equal producer calls.
        cache.dropQueued(7);
        cache.waitForWorkers();
        QCoreApplication::processEvents();
        EXPECT_LT(calls.load(), int(sources.size())) << "queued jobs of a dropped page do not run";
        EXPECT_EQ(cache.jobsInFlight(), 0);
        EXPECT_EQ(delivered, calls.load());
    }
    // The second part asks for size 16 instead of 32, so thumbnails left on disk by the first part
    // cannot answer.
    calls = 0;
    {
        auto cache = std::make_unique<ThumbnailCache>();
        bool delivered = false;
        for (const QString& s : sources)
            cache->request(s, 16, slow, nullptr, [&](const QPixmap&) { delivered = true; });
        cache.reset(); // cancels the queue, waits for the running jobs
        // Processing events after the destruction would run a callback left in the queue, so this
        // shows that none outlives the cache.
        QCoreApplication::processEvents();
        EXPECT_FALSE(delivered);
        EXPECT_LT(calls.load(), int(sources.size()));
    }
}

TEST(ThumbnailCache, MemoryIsBoundedAndADiskHitRebuildsAnEvictedEntry)
{
    LibrarySandbox sandbox;
    ThumbnailCache cache;
    // Room for three pictures of 64 by 64 at four bytes a pixel, 49152 bytes. Five are made, so
    // the earliest must be evicted.
    cache.setMemoryLimit(3 * 64 * 64 * 4);
    std::vector<QString> sources;
    for (int i = 0; i < 5; ++i)
        sources.push_back(writeSource(sandbox.path(QByteArray("m") + QByteArray::number(i))));
    int calls = 0;
    auto producer = [&] {
        ++calls;
        return solid(64, 64);
    };
    const QString failing = writeSource(sandbox.path("broken"));
    // The null result is stored before the five pictures and is therefore the oldest entry, yet it
    // must survive their evictions.
    cache.get(failing, 64, [] { return QImage(); });
    for (const QString& s : sources)
        cache.get(s, 64, producer);
    EXPECT_EQ(calls, 5);
    EXPECT_LE(cache.memoryBytes(), cache.memoryLimit());
    EXPECT_FALSE(cache.holds(ThumbnailCache::key(sources[0], 64))) << "least recently used goes first";
    EXPECT_TRUE(cache.holds(ThumbnailCache::key(sources[4], 64)));
    EXPECT_TRUE(cache.holds(ThumbnailCache::key(failing, 64))) << "null results stay remembered";
    EXPECT_EQ(cache.get(sources[0], 64, producer).size(), QSize(64, 64));
    EXPECT_EQ(calls, 5) << "the disk copy rebuilt it";
}

} // namespace
