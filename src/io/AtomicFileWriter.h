#pragma once

#include <QByteArray>
#include <QSaveFile>
#include <QString>

namespace tsln {

// Replaces a user's file only once every new byte is on disk. Writes go into a temporary file
// beside the target; commit() flushes it, checks that flush, and renames it over the target. On any
// failure, on cancel() and when destroyed uncommitted, the target keeps its old bytes and the
// temporary file is removed. A new file gets the mode a new file gets under the user's umask; a
// replaced file keeps its mode.
//
// The checked flush is the point of this class: Qt 6.4's QSaveFile::commit() ignores a failed
// final flush, so a file smaller than the device's 16 KiB write buffer on a full disk (or past a
// quota or file-size limit) was reported written and renamed, truncated, over the old one.
// Used from one thread at a time.
class AtomicFileWriter
{
public:
    explicit AtomicFileWriter(const QString& path);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Creates the temporary file. False with the device's reason (a folder at the path, a folder
    // that does not exist or cannot be written, a name too long for the temporary file).
    bool open(QString& reason);
    // The temporary file while open: writes and seeks go here. A failed write is remembered and
    // fails commit() with its reason.
    QIODevice& device() { return m_file; }
    bool isOpen() const { return m_file.isOpen(); }
    // Whether a write, seek or flush of the device has failed; it stays failed until cancel() or
    // commit() ends the write.
    bool writeFailed() const { return m_file.failed(); }
    // The reason of the first failure of the device (or of open()).
    QString errorString() const { return m_file.failed() ? m_file.firstFailure() : m_file.errorString(); }

    // Flushes, checks every write and the flush, and renames the temporary file over the target.
    // False with the device's reason, the target untouched and no temporary file left.
    bool commit(QString& reason);
    // Drops what was written; the target stays as it was. Nothing happens when not open.
    void cancel();

    const QString& path() const { return m_path; }

private:
    // The save file with its first failure remembered (the device forgets its error at the next
    // write). A write cut short by a full disk sets no reason of its own, while writing the rest
    // again fails with the system's, so short writes and flushes are tried once more.
    class File : public QSaveFile
    {
    public:
        using QSaveFile::QSaveFile;

        // Empties the write buffer; a flush that fails part way leaves the rest buffered. A rest
        // written by the second try still counts as a failure.
        bool flushFully();
        // Moving flushes the buffer, checked the same way.
        bool seek(qint64 pos) override;

        bool failed() const { return m_failed; }
        const QString& firstFailure() const { return m_firstFailure; }
        void forgetFailure();

    protected:
        qint64 writeData(const char* data, qint64 len) override;

    private:
        void noteFailedWrite();
        void noteFailure(const QString& reason);

        bool m_failed = false;
        QString m_firstFailure;
    };

    bool failWith(const QString& why, QString& reason);

    QString m_path;
    File m_file;
};

// The whole of `bytes` as the file at `path`, through an AtomicFileWriter. False with the
// device's reason; the file that was there then stays as it was.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString& reason);

enum class NewFileWrite { Written, Exists, Failed };

// The whole of `bytes` as a new file at `path`, never replacing a file there, also one that
// appears meanwhile (Exists). The bytes are written, checked and synced under a temporary name
// beside it, then linked into place. Failed with the system's reason, leaving no file behind.
NewFileWrite writeNewFileAtomically(const QString& path, const QByteArray& bytes, QString& reason);

} // namespace tsln
