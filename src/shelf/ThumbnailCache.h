#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <vector>

namespace tsln {

// Thumbnails of library files, kept in memory and as small PNG files in the primary library
// root's ".thumbcache" folder. The caller gives the way to make the image (the producer) and the
// edge; the cache decides whether the producer runs at all.
//
// Key: "<path>|<modification time in ms>|<edge>", so a modified file gets a new entry. Disk file:
// <primary root>/.thumbcache/<md5 hex of the key's UTF-8>.png, the only file ever written. A disk
// file is trusted only when it decodes whole (every PNG check) with no side above the edge;
// anything else is a miss that runs the producer and replaces the file. Files are written to a
// temporary name and renamed, so another copy of the program reading the same library sees a whole
// file or none. Null results are remembered (no file), so a broken file is not decoded again until
// it changes.
//
// The memory map is bounded by bytes, least recently used first; a disk hit rebuilds an evicted
// entry cheaply. get() works on the calling thread. request() runs the disk check, the producer,
// the scaling and the write on the cache's own small pool and hands the pixmap back on the GUI
// thread. Producers given to request() run on those workers: they must be thread-safe and must
// not change process-wide image reader limits.
class ThumbnailCache : public QObject
{
    Q_OBJECT

public:
    using Producer = std::function<QImage()>;
    using Delivery = std::function<void(const QPixmap&)>;

    static constexpr qint64 kDefaultMemoryLimit = qint64(256) << 20;

    explicit ThumbnailCache(QObject* parent = nullptr);
    // Drops the queued jobs and waits for the running ones; no delivery follows.
    ~ThumbnailCache() override;

    static QString key(const QString& path, int size);
    // <32 lower-case hex digits>.png for a key.
    static QString diskFileName(const QString& key);
    // <primary root>/.thumbcache, from the current settings.
    static QString diskFolder();

    // The thumbnail at once, on the calling (GUI) thread; null when none could be made.
    QPixmap get(const QString& path, int size, const Producer& producer);

    // The thumbnail for `receiver`: a memory hit (null results included) is delivered before this
    // returns, and true is returned. Otherwise the work is queued, or joins the job already asked
    // for the same key, and `deliver` runs later on the GUI thread while `receiver` still exists.
    // `page` tags the job for dropQueued.
    bool request(const QString& path, int size, Producer producer, QObject* receiver, Delivery deliver,
                 int page = 0);
    // Runs `job` on the cache's workers with nothing cached (pictures of bytes held in memory); the
    // image reaches `deliver` on the GUI thread while `receiver` still exists.
    void run(std::function<QImage()> job, QObject* receiver, std::function<void(const QImage&)> deliver);
    // Jobs tagged `page` that have not started yet are dropped and their receivers not answered
    // (the page they were for is being replaced).
    void dropQueued(int page);

    // Empties the memory map (null results included); disk files stay.
    void clear();

    void setMemoryLimit(qint64 bytes);
    qint64 memoryLimit() const { return m_limit; }
    qint64 memoryBytes() const { return m_bytes; }
    bool holds(const QString& key) const { return m_entries.contains(key) || m_nullKeys.contains(key); }
    int jobsInFlight() const { return int(m_flights.size()); }
    int workerCount() const { return m_pool.maxThreadCount(); }
    // Waits for the pool to go idle (tests and benchmarks); deliveries still need the event loop.
    void waitForWorkers() { m_pool.waitForDone(); }

private:
    struct Entry
    {
        QPixmap pixmap;
        qint64 bytes = 0;
        std::list<QString>::iterator use;
    };
    struct Waiter
    {
        QPointer<QObject> receiver;
        bool guarded = false;
        Delivery deliver;
    };
    struct Flight
    {
        int page = 0;
        QString path;
        int size = 0;
        Producer producer;
        QString diskPath;
        std::shared_ptr<std::atomic<bool>> cancelled;
        std::vector<Waiter> waiters;
    };

    // Looks a key up in memory; marks it used.
    const QPixmap* find(const QString& key);
    void store(const QString& key, const QPixmap& pixmap);
    void evictToLimit(const QString& keep);
    void start(const QString& key, Flight& flight);
    void finish(const QString& key, const QImage& image);
    void dropped(const QString& key);

    QHash<QString, Entry> m_entries;
    QSet<QString> m_nullKeys;
    std::list<QString> m_use; // most recently used first
    qint64 m_bytes = 0;
    qint64 m_limit = kDefaultMemoryLimit;
    QHash<QString, Flight> m_flights;
    QThreadPool m_pool;
};

// The work of one miss, on any thread: the disk file when it is a whole PNG within the edge, else
// the producer's image scaled down to the edge and written to the disk file (a failed write only
// loses the disk copy). `fromDisk` tells which.
QImage loadOrProduceThumbnail(const QString& diskPath, int size, const ThumbnailCache::Producer& producer,
                              bool* fromDisk = nullptr);

} // namespace tsln
