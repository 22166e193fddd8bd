/*
 * Builds one archive from a project in a fixed order: the JSON document first, then the textures
 * by slot index, then the imported images. Calls go begin(), any number of add(), then commit() or
 * cancel(). add() puts a slot index on a queue; a worker, or the calling thread, takes it, encodes
 * the texture outside the lock and then writes whatever slots are next in order. m_mutex guards
 * the slots and counters, m_writeMutex the archive; where both are held, m_writeMutex is taken
 * first, and keeping that order prevents a deadlock. The first failure is remembered, empties the
 * queue and makes commit() discard the archive.
 */
#include "io/ProjectFileWriter.h"

#include "io/PngCodec.h"
#include "io/ProjectIO.h"
#include "io/TslArchiveWriter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <algorithm>
#include <new>
#include <unordered_map>

namespace tsln {

namespace {

// What a save would write that an open could not take back is refused before anything is written:
// layer trees deeper than a document can hold and imported images sharing an id.
bool checkProject(const Project& project, QString& error)
{
    for (size_t s = 0; s < project.textureSets.size(); ++s) {
        int depth = 0;
        for (const Layer& layer : project.textureSets[s].layerStack.layers)
            depth = std::max(depth, ProjectIO::layerDepth(layer));
        // A tree exactly kMaxLayerDepth deep still passes; the deepest top-level layer decides for
        // the whole set.
        if (depth > ProjectIO::kMaxLayerDepth) {
            error = QStringLiteral("The layers of texture set %1 are nested %2 levels deep; a project file "
                                   "holds at most %3.")
                        .arg(s)
                        .arg(depth)
                        .arg(ProjectIO::kMaxLayerDepth);
            return false;
        }
    }
    // Used as a set of ids: the mapped 0 is never read.
    std::unordered_map<uint32_t, size_t> imageIds;
    for (const ImageAsset& image : project.importedImages) {
        // An image without bytes gets no entry in the archive, so sharing its id loses nothing.
        if (image.bytes.empty())
            continue;
        if (!imageIds.emplace(image.id, 0).second) {
            error = QStringLiteral("Two imported images share id %1; one of them would be lost.").arg(image.id);
            return false;
        }
    }
    return true;
}

bool storesPixels(const ProjectTexture& t)
{
    // Raw bytes count for mesh maps alone; a texture of another kind needs an image to be stored.
    return (t.kind == ProjectTexture::Kind::MeshMap && !t.raw.isEmpty()) || !t.image.isNull();
}

// A texture an open could not place: a negative set, or a mesh map outside the seven.
bool checkRecord(size_t index, const ProjectTexture& t, QString& error)
{
    if (t.setIndex < 0) {
        error = QStringLiteral("Texture %1 names texture set %2, which a project file cannot hold.")
                    .arg(index)
                    .arg(t.setIndex);
        return false;
    }
    // Valid maps run from 0 to kBakedMapCount - 1. The range matters for mesh maps alone, so other
    // kinds may carry any bakeMap.
    if (t.kind == ProjectTexture::Kind::MeshMap && (t.bakeMap < 0 || t.bakeMap >= kBakedMapCount)) {
        error = QStringLiteral("Texture %1 names mesh map %2, which does not exist.").arg(index).arg(t.bakeMap);
        return false;
    }
    return true;
}

} // namespace

ProjectFileWriter::ProjectFileWriter() = default;

ProjectFileWriter::~ProjectFileWriter()
{
    // Joins the workers, since destroying a joinable std::thread ends the process. After a
    // commit() the archive is already gone and this has nothing left to discard.
    cancel();
}

bool ProjectFileWriter::begin(const Project& project, std::size_t textureCount, const QString& path, QString& error,
                              const ProjectFile::Progress& progress)
{
    try {
        // Comes before the archive is created, so a refused project leaves no trace on disk.
        if (!checkProject(project, error))
            return false;
        m_path = path;
        m_progress = progress;
        // Made now: where memory runs out, building it could fail too.
        m_noMemoryError = QStringLiteral("Not enough memory to save %1.").arg(path);
        const QByteArray document = QJsonDocument(ProjectIO::projectToJson(project)).toJson(QJsonDocument::Indented);
        // Only the images the document lists: a dropped scratch image would be dead weight.
        const std::unordered_set<uint32_t> named = ProjectIO::namedImageIds(project);
        for (const ImageAsset& image : project.importedImages) {
            // The QByteArray constructor copies the bytes, which is why the project may change or
            // go away once begin() has returned, although the images are written much later by
            // commit().
            if (!image.bytes.empty() && ProjectIO::savesImage(image, named))
                m_images.emplace_back(ProjectFile::imageEntryName(image.id),
                                      QByteArray(reinterpret_cast<const char*>(image.bytes.data()),
                                                 qsizetype(image.bytes.size())));
        }
        // Sized once, before any worker starts, and not resized afterwards. Slot references and
        // the unlocked m_slots.size() in writeReadySlots() depend on that.
        m_slots.resize(textureCount);
        m_archive = std::make_unique<TslArchiveWriter>(path);
        // On failure the archive pointer is cleared, and a later commit() then reports that the
        // save was not started.
        if (!m_archive->open(error) || !m_archive->addEntry(ProjectFile::kDocumentEntry, document, error)) {
            m_archive.reset();
            return false;
        }
    } catch (const std::bad_alloc&) {
        m_archive.reset();
        error = QStringLiteral("Not enough memory to save %1.").arg(path);
        return false;
    }
    if (m_progress)
        m_progress(0, int(textureCount));
    // QThread may be unable to tell the number of cores, so at least one worker is tried.
    const unsigned cores = unsigned(std::max(1, QThread::idealThreadCount()));
    try {
        for (unsigned i = 0; i < cores && textureCount > 0; ++i)
            m_workers.emplace_back([this] { workerLoop(); });
    } catch (const std::exception&) {
        // No more threads: those started and the caller (in add() and commit()) do the work.
    }
    return true;
}

void ProjectFileWriter::add(std::size_t index, ProjectTexture texture)
{
    try {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // A wrong index, a second texture for the same slot or a save that has already failed is
        // ignored without an error; the texture is simply let go.
        if (index >= m_slots.size() || m_slots[index].added || m_failed)
            return;
        m_queue.push_back(index); // first: where it fails, the slot stays as it was
        Slot& slot = m_slots[index];
        slot.added = true;
        slot.texture = std::move(texture);
        ++m_added;
    } catch (const std::bad_alloc&) {
        fail(m_noMemoryError);
        return;
    }
    m_queued.notify_one();
    // Without workers nobody else would take the slot before commit(), so it is encoded and
    // written right here.
    if (m_workers.empty())
        runOneQueued();
}

int ProjectFileWriter::inFlight() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Slots are written in order, so m_nextToWrite is also the number written. With slots 0, 1, 2
    // and 5 added and 0 and 1 written, this gives 4 - 2 = 2.
    return m_added - int(m_nextToWrite);
}

int ProjectFileWriter::written() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_nextToWrite);
}

bool ProjectFileWriter::waitForRoom(int limit, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Room appears only when the next slot in order is written. If slot 1 is added and slot 0 is
    // not, waiting with a limit of 1 runs into the timeout.
    return m_progressed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return m_failed || m_added - int(m_nextToWrite) < limit; });
}

int ProjectFileWriter::suggestedInFlight() const
{
    // Two more than there are workers, so a finished worker finds another slot waiting: 8 workers
    // give 10, none give 2.
    return std::max(2, int(m_workers.size()) + 2);
}

void ProjectFileWriter::workerLoop()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_queued.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
            // Stopping wins over a filled queue, so slots still queued are left alone.
            if (m_stopping)
                return;
        }
        // The lock was released in between, so another thread may have emptied the queue;
        // runOneQueued() then returns false and the loop waits again.
        runOneQueued();
    }
}

bool ProjectFileWriter::runOneQueued()
{
    std::size_t index = 0;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_queue.empty())
            return false;
        index = m_queue.front();
        m_queue.pop_front();
    }
    // This runs on the workers, where an escaping exception would end the process: a lack of
    // memory anywhere in encoding or writing fails the save instead.
    try {
        encodeSlot(index);
        // Called after a failed encoding as well; it sees m_failed and returns at once.
        writeReadySlots();
    } catch (const std::bad_alloc&) {
        fail(m_noMemoryError);
    }
    return true;
}

void ProjectFileWriter::encodeSlot(std::size_t index)
{
    // Only this thread touches a queued slot's texture until it is marked ready.
    ProjectTexture texture;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        texture = std::move(m_slots[index].texture);
        m_slots[index].texture = ProjectTexture();
        // The slot stays unready, which blocks nobody: waiters also wake on m_failed.
        if (m_failed)
            return;
    }
    QString name;
    QByteArray payload;
    QString reason;
    try {
        name = ProjectFile::entryName(texture);
        // Nothing to store is not an error. The slot becomes ready with an empty name so that the
        // writing order can pass over it.
        if (name.isEmpty() || !storesPixels(texture)) {
            name.clear();
        } else if (!checkRecord(index, texture, reason)) {
            name.clear();
        } else if (texture.kind == ProjectTexture::Kind::MeshMap && !texture.raw.isEmpty()) {
            payload = texture.raw; // shared, not copied
        } else {
            QImage image = std::move(texture.image);
            if (image.format() != QImage::Format_RGBA8888)
                image.convertTo(QImage::Format_RGBA8888);
            payload = PngCodec::encode(image);
            if (payload.isEmpty())
                // Saving without these pixels would silently lose paint the user sees.
                reason = QStringLiteral("Could not encode %1 as PNG.").arg(name);
        }
    } catch (const std::bad_alloc&) {
        reason = m_noMemoryError;
    }
    // Releases the source pixels before this thread may have to wait for its turn to write.
    texture = ProjectTexture();
    if (!reason.isEmpty()) {
        fail(reason);
        return;
    }
    {
        // Name, payload and ready change under one lock, so a writer that sees ready also sees the
        // finished bytes.
        const std::lock_guard<std::mutex> lock(m_mutex);
        Slot& slot = m_slots[index];
        slot.name = std::move(name);
        slot.payload = std::move(payload);
        slot.ready = true;
    }
}

void ProjectFileWriter::writeReadySlots()
{
    // Whoever holds this lock writes every slot that is next in order and ready; a slot made ready
    // meanwhile is picked up by its own encoder, which waits here.
    const std::lock_guard<std::mutex> writing(m_writeMutex);
    for (;;) {
        std::size_t index = 0;
        QString name;
        QByteArray payload;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            // Stops at the first gap: with slots 0 and 2 ready, slot 0 is written and slot 2 waits
            // for slot 1.
            if (m_failed || m_nextToWrite >= m_slots.size() || !m_slots[m_nextToWrite].ready)
                return;
            index = m_nextToWrite;
            name = std::move(m_slots[index].name);
            // Taken out under the lock so that the slow write below can run without blocking add()
            // or the other encoders.
            payload = std::move(m_slots[index].payload);
            m_slots[index].name.clear();
            m_slots[index].payload.clear();
        }
        QString reason;
        if (!name.isEmpty()) {
            // m_writtenNames needs no m_mutex: it is touched only here, under the write lock.
            if (const auto it = m_writtenNames.constFind(name); it != m_writtenNames.constEnd()) {
                reason = QStringLiteral("Textures %1 and %2 would both be stored as %3; one of them would be lost.")
                             .arg(*it)
                             .arg(index)
                             .arg(name);
            } else if (m_archive->addEntry(name, payload, reason)) {
                m_writtenNames.insert(name, index);
            }
        }
        payload.clear();
        if (!reason.isEmpty()) {
            fail(reason);
            return;
        }
        int written = 0;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            // Counted after the entry went in, so written() does not run ahead of the archive.
            written = int(++m_nextToWrite);
        }
        m_progressed.notify_all();
        // Called under the write lock but outside m_mutex: the callback may ask for written() or
        // inFlight(), and the counts it gets keep rising.
        if (m_progress)
            m_progress(written, int(m_slots.size()));
    }
}

void ProjectFileWriter::fail(const QString& reason)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Later reasons are dropped, so the cancel() of a save that already failed keeps the
        // original message.
        if (!m_failed) {
            m_failed = true;
            m_error = reason;
        }
        // What is still queued is never written: let it go now.
        for (const std::size_t index : m_queue)
            m_slots[index].texture = ProjectTexture();
        m_queue.clear();
    }
    m_progressed.notify_all();
}

bool ProjectFileWriter::commit(QString& error)
{
    // Also the answer to a second commit() and to one after cancel(), as both clear the archive.
    if (!m_archive) {
        error = QStringLiteral("Failed to commit %1: the save was not started").arg(m_path);
        return false;
    }
    try {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (std::size_t i = 0; i < m_slots.size(); ++i) {
            // A slot nobody filled holds a default texture without pixels; queueing it lets the
            // order run through to the last slot.
            if (!m_slots[i].added) {
                m_queue.push_back(i);
                m_slots[i].added = true;
                ++m_added;
            }
        }
    } catch (const std::bad_alloc&) {
        fail(m_noMemoryError);
    }
    m_queued.notify_all();
    while (runOneQueued()) {
    }
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // An empty queue is not enough, because workers may still be encoding or writing the slots
        // they took.
        m_progressed.wait(lock, [&] { return m_failed || m_nextToWrite == m_slots.size(); });
    }
    // The join comes before m_failed and m_error are read below without the lock.
    stopWorkers();
    bool ok = !m_failed;
    QString reason = m_error;
    // Stops at the first image that fails and keeps that reason.
    for (size_t i = 0; ok && i < m_images.size(); ++i)
        ok = m_archive->addEntry(m_images[i].first, m_images[i].second, reason);
    m_images.clear();
    if (ok)
        ok = m_archive->commit(reason);
    else
        m_archive->cancel();
    m_archive.reset();
    if (!ok)
        error = reason;
    return ok;
}

void ProjectFileWriter::cancel()
{
    fail(QStringLiteral("The save was cancelled."));
    // Must come before the archive is dropped, since a worker may be in the middle of addEntry().
    stopWorkers();
    if (m_archive)
        m_archive->cancel();
    m_archive.reset();
}

void ProjectFileWriter::stopWorkers()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the lock, so a worker between testing its condition and going to sleep cannot
        // miss the wake-up.
        m_stopping = true;
    }
    m_queued.notify_all();
    // The caller must not hold m_mutex here, or a worker that needs it could not finish and join()
    // would not return.
    for (std::thread& worker : m_workers)
        worker.join();
    m_workers.clear();
}

} // namespace tsln
