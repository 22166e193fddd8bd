/*
 * Looks for a thumbnail in memory, then on disk, and only then runs the producer. find() answers
 * hits for both get() and request(); a miss in get() calls loadOrProduceThumbnail() on the spot,
 * while request() records one Flight per key and start() hands its work to a pool thread. The
 * worker touches neither the maps nor pixmaps: it posts back to finish(), which stores the pixmap
 * and answers the waiters, or to dropped() when the flight was cancelled. The maps, the use list
 * and the byte count have no lock, so they belong to the cache's own thread.
 */
#include "ThumbnailCache.h"

#include "AssetLibrary.h"
#include "io/AtomicFileWriter.h"
#include "io/PngCodec.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>

namespace tsln {

namespace {

// A remembered null result costs its key; a pixmap its pixels.
qint64 pixmapBytes(const QPixmap& pixmap)
{
    // Widening the first factor keeps the product from overflowing int. A 256 x 128 pixmap of
    // depth 32 counts 131072 bytes; a depth below 8 would divide to 0, so it counts one byte per
    // pixel.
    return qint64(pixmap.width()) * pixmap.height() * std::max(1, pixmap.depth() / 8);
}

} // namespace

QImage loadOrProduceThumbnail(const QString& diskPath, int size, const ThumbnailCache::Producer& producer,
                              bool* fromDisk)
{
    if (fromDisk)
        *fromDisk = false;
    QFile file(diskPath);
    if (size > 0 && file.open(QIODevice::ReadOnly)) {
        // A planted or torn file must not cost a full-size decode: the header decides first.
        const qint64 pngBound = qint64(size) * size * 8 + 65536;
        // For an edge of 128 the bound is 128 * 128 * 8 + 65536 = 196608 bytes; a longer file is
        // not read at all and counts as a miss.
        if (file.size() <= pngBound) {
            const PngCodec::Decoded decoded = PngCodec::decodeBounded(file.readAll(), size);
            if (decoded.status == PngCodec::DecodeStatus::Ok && !decoded.image.isNull()) {
                if (fromDisk)
                    *fromDisk = true;
                return decoded.image;
            }
        }
        // Closed before the write below, because Windows can refuse to replace a file that is
        // still open.
        file.close();
    }
    QImage image = producer ? producer() : QImage();
    if (image.isNull())
        return image;
    // Only shrinks: with an edge of 256, 1024 x 512 becomes 256 x 128, while 100 x 80 stays as it
    // is.
    if (image.width() > size || image.height() > size)
        image = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const QByteArray png = PngCodec::encode(image);
    QString reason;
    if (png.isEmpty() || !QDir().mkpath(QFileInfo(diskPath).absolutePath()) ||
        !writeFileAtomically(diskPath, png, reason)) {
        // The thumbnail still serves from memory; only the copy for the next run is lost.
    }
    return image;
}

ThumbnailCache::ThumbnailCache(QObject* parent) : QObject(parent)
{
    // Its own few workers: the global pool is the mesh loader's.
    m_pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 1, 4));
    m_pool.setObjectName(QStringLiteral("ThumbnailCache"));
}

ThumbnailCache::~ThumbnailCache()
{
    // The flags go up before the queue is cleared, so a job picked up in between returns early.
    // The wait is needed because the jobs capture this.
    for (Flight& flight : m_flights)
        flight.cancelled->store(true);
    m_pool.clear();
    m_pool.waitForDone();
}

QString ThumbnailCache::key(const QString& path, int size)
{
    const QDateTime modified = QFileInfo(path).lastModified();
    const qint64 ms = modified.isValid() ? modified.toMSecsSinceEpoch() : 0;
    return path + QLatin1Char('|') + QString::number(ms) + QLatin1Char('|') + QString::number(size);
}

QString ThumbnailCache::diskFileName(const QString& key)
{
    return QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Md5).toHex()) +
           QStringLiteral(".png");
}

QString ThumbnailCache::diskFolder()
{
    return QDir(AssetLibrary::primaryRoot()).filePath(QStringLiteral(".thumbcache"));
}

const QPixmap* ThumbnailCache::find(const QString& key)
{
    // A remembered failure answers with a pointer to this shared null pixmap, so callers can tell
    // it from nullptr, which means a miss.
    static const QPixmap kNull;
    if (m_nullKeys.contains(key))
        return &kNull;
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        return nullptr;
    // splice() relinks the node without invalidating iterators, so the entry's use stays valid.
    m_use.splice(m_use.begin(), m_use, it->use);
    return &it->pixmap;
}

void ThumbnailCache::store(const QString& key, const QPixmap& pixmap)
{
    if (pixmap.isNull()) {
        m_nullKeys.insert(key);
        return;
    }
    const auto old = m_entries.find(key);
    if (old != m_entries.end()) {
        m_bytes -= old->bytes;
        m_use.erase(old->use);
        m_entries.erase(old);
    }
    m_use.push_front(key);
    Entry entry{pixmap, pixmapBytes(pixmap), m_use.begin()};
    m_bytes += entry.bytes;
    m_entries.insert(key, entry);
    evictToLimit(key);
}

void ThumbnailCache::evictToLimit(const QString& keep)
{
    // Stopping at keep lets one pixmap larger than the whole limit stay as the sole entry.
    // setMemoryLimit() passes an empty key, which matches no entry, so there even the last one can
    // go.
    while (m_bytes > m_limit && !m_use.empty() && m_use.back() != keep) {
        const auto it = m_entries.find(m_use.back());
        m_bytes -= it->bytes;
        m_entries.erase(it);
        m_use.pop_back();
    }
}

void ThumbnailCache::setMemoryLimit(qint64 bytes)
{
    m_limit = std::max<qint64>(0, bytes);
    evictToLimit(QString());
}

void ThumbnailCache::clear()
{
    m_entries.clear();
    m_nullKeys.clear();
    m_use.clear();
    m_bytes = 0;
}

QPixmap ThumbnailCache::get(const QString& path, int size, const Producer& producer)
{
    const QString k = key(path, size);
    if (const QPixmap* hit = find(k))
        return *hit;
    const QString diskPath = QDir(diskFolder()).filePath(diskFileName(k));
    const QImage image = loadOrProduceThumbnail(diskPath, size, producer);
    const QPixmap pixmap = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
    store(k, pixmap);
    return pixmap;
}

bool ThumbnailCache::request(const QString& path, int size, Producer producer, QObject* receiver, Delivery deliver,
                             int page)
{
    const QString k = key(path, size);
    if (const QPixmap* hit = find(k)) {
        if (deliver)
            deliver(*hit);
        return true;
    }
    // The QPointer is null both when no receiver was given and after one was destroyed; guarded
    // keeps the two apart for finish().
    Waiter waiter{receiver, receiver != nullptr, std::move(deliver)};
    const auto it = m_flights.find(k);
    if (it != m_flights.end()) {
        // Joined by a current page: the job is wanted again even when its old page was dropped.
        it->page = page;
        it->cancelled->store(false);
        it->waiters.push_back(std::move(waiter));
        return false;
    }
    Flight flight;
    flight.page = page;
    flight.path = path;
    flight.size = size;
    flight.producer = std::move(producer);
    flight.diskPath = QDir(diskFolder()).filePath(diskFileName(k));
    flight.cancelled = std::make_shared<std::atomic<bool>>(false);
    flight.waiters.push_back(std::move(waiter));
    Flight& stored = *m_flights.insert(k, std::move(flight));
    start(k, stored);
    return false;
}

void ThumbnailCache::start(const QString& k, Flight& flight)
{
    // The job captures copies, since a later insert into the hash may move the Flight; only the
    // cancelled flag is shared with it.
    m_pool.start([this, k, diskPath = flight.diskPath, size = flight.size, producer = flight.producer,
                  cancelled = flight.cancelled] {
        if (cancelled->load()) {
            QMetaObject::invokeMethod(this, [this, k] { dropped(k); }, Qt::QueuedConnection);
            return;
        }
        const QImage image = loadOrProduceThumbnail(diskPath, size, producer);
        QMetaObject::invokeMethod(this, [this, k, image] { finish(k, image); }, Qt::QueuedConnection);
    });
}

void ThumbnailCache::run(std::function<QImage()> job, QObject* receiver, std::function<void(const QImage&)> deliver)
{
    m_pool.start([this, job = std::move(job), receiver = QPointer<QObject>(receiver), deliver = std::move(deliver)] {
        const QImage image = job ? job() : QImage();
        QMetaObject::invokeMethod(
            this,
            [receiver, deliver, image] {
                if (receiver && deliver)
                    deliver(image);
            },
            Qt::QueuedConnection);
    });
}

void ThumbnailCache::dropQueued(int page)
{
    // A job already past its check in start() still finishes and delivers. A flight joined from
    // another page carries that later page number, so dropping the old page spares it.
    for (Flight& flight : m_flights) {
        if (flight.page == page)
            flight.cancelled->store(true);
    }
}

void ThumbnailCache::dropped(const QString& k)
{
    const auto it = m_flights.find(k);
    if (it == m_flights.end())
        return;
    if (!it->cancelled->load()) {
        // Asked for again after the worker saw the drop: run it after all.
        start(k, *it);
        return;
    }
    m_flights.erase(it);
}

void ThumbnailCache::finish(const QString& k, const QImage& image)
{
    const QPixmap pixmap = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
    store(k, pixmap);
    const auto it = m_flights.find(k);
    if (it == m_flights.end())
        return;
    // Taken out and erased before any callback runs, because a callback may call request() and
    // change m_flights.
    const std::vector<Waiter> waiters = std::move(it->waiters);
    m_flights.erase(it);
    for (const Waiter& waiter : waiters) {
        if (waiter.deliver && (!waiter.guarded || waiter.receiver))
            waiter.deliver(pixmap);
    }
}

} // namespace tsln
