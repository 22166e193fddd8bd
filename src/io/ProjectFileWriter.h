#pragma once

#include "io/ProjectFile.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tsln {

class TslArchiveWriter;

// Saves a project whose textures arrive one at a time, as a window reads them back from the GPU.
// Each texture is encoded on a worker thread as soon as it is handed over, written into the file in
// the order of its index, and let go: only the textures in flight (handed over, not yet written)
// are held, so memory stays bounded and progress counts what is in the file. What an open could
// not take back whole fails the save (see ProjectFile::save). The target is replaced only by
// commit(); after any failure, cancel(), or destruction before commit(), the file at the path stays
// as it was. begin(), add(), commit() and cancel() belong to one thread; the progress callback is
// called from whichever thread wrote.
class ProjectFileWriter
{
public:
    ProjectFileWriter();
    ~ProjectFileWriter();
    ProjectFileWriter(const ProjectFileWriter&) = delete;
    ProjectFileWriter& operator=(const ProjectFileWriter&) = delete;

    // Writes the document (the project is not read after this returns) and prepares `textureCount`
    // texture slots. False, with the target untouched, when the project cannot be stored or the
    // file cannot be opened.
    bool begin(const Project& project, std::size_t textureCount, const QString& path, QString& error,
               const ProjectFile::Progress& progress = {});
    // The texture of slot `index` (each slot once); one without pixels stores no entry.
    void add(std::size_t index, ProjectTexture texture);
    // Slots handed over and not written yet.
    int inFlight() const;
    // Slots written (or stored as nothing) so far.
    int written() const;
    // Waits at most `timeoutMs` until fewer than `limit` slots are in flight; true when they are or
    // the save has failed (nothing more will be written).
    bool waitForRoom(int limit, int timeoutMs);
    // A good bound for inFlight(): enough to keep every worker busy.
    int suggestedInFlight() const;
    // Slots never handed over store nothing. Finishes the encoding (the calling thread helps),
    // writes the imported images and replaces the target; false with the first failure's reason.
    bool commit(QString& error);
    // Drops everything; the target stays as it was.
    void cancel();

private:
    struct Slot
    {
        ProjectTexture texture;
        QString name;       // entry name; empty when nothing is stored
        QByteArray payload; // the entry's bytes once encoded
        bool added = false;
        bool ready = false; // encoded (or found empty), waiting for its turn to be written
    };

    void workerLoop();
    bool runOneQueued();
    void encodeSlot(std::size_t index);
    void writeReadySlots();
    void fail(const QString& reason);
    void stopWorkers();

    std::unique_ptr<TslArchiveWriter> m_archive;
    std::vector<std::pair<QString, QByteArray>> m_images; // written after the textures
    ProjectFile::Progress m_progress;
    QString m_path;
    QString m_noMemoryError;

    mutable std::mutex m_mutex; // guards everything below
    std::condition_variable m_queued;
    std::condition_variable m_progressed;
    std::vector<Slot> m_slots;
    std::deque<std::size_t> m_queue;
    std::size_t m_nextToWrite = 0;
    int m_added = 0;
    bool m_failed = false;
    bool m_stopping = false;
    QString m_error;

    std::mutex m_writeMutex; // one thread writes into the archive at a time, in slot order
    QHash<QString, std::size_t> m_writtenNames; // entry name -> slot, for the message on a clash
    std::vector<std::thread> m_workers;
};

} // namespace tsln
