#include "io/AtomicFileWriter.h"

namespace tsln {

qint64 AtomicFileWriter::File::writeData(const char* data, qint64 len)
{
    qint64 done = 0;
    while (done < len) {
        const qint64 n = QSaveFile::writeData(data + done, len - done);
        if (n <= 0) {
            noteFailedWrite();
            return -1;
        }
        done += n;
    }
    return done;
}

bool AtomicFileWriter::File::flushFully()
{
    if (flush())
        return true;
    noteFailedWrite();
    return false;
}

void AtomicFileWriter::File::noteFailedWrite()
{
    // What a flush cut short left in the buffer is tried once more, for the system's reason.
    const QString firstTry = errorString();
    noteFailure(flush() ? firstTry : errorString());
}

bool AtomicFileWriter::File::seek(qint64 pos)
{
    if (!flushFully())
        return false;
    if (!QSaveFile::seek(pos)) {
        noteFailure(errorString());
        return false;
    }
    return true;
}

void AtomicFileWriter::File::noteFailure(const QString& reason)
{
    if (m_failed)
        return;
    m_failed = true;
    m_firstFailure = reason;
}

void AtomicFileWriter::File::forgetFailure()
{
    m_failed = false;
    m_firstFailure.clear();
}

AtomicFileWriter::AtomicFileWriter(const QString& path) : m_path(path), m_file(path) {}

AtomicFileWriter::~AtomicFileWriter()
{
    cancel();
}

bool AtomicFileWriter::open(QString& reason)
{
    if (m_file.isOpen())
        return true;
    m_file.forgetFailure();
    if (!m_file.open(QIODevice::WriteOnly)) {
        reason = m_file.errorString();
        return false;
    }
    return true;
}

bool AtomicFileWriter::commit(QString& reason)
{
    if (!m_file.isOpen()) {
        reason = QStringLiteral("the file is not open");
        return false;
    }
    // What is still in the write buffer reaches the disk here, not in commit(), which would
    // ignore the failure.
    if (writeFailed() || !m_file.flushFully())
        return failWith(errorString(), reason);
    if (!m_file.commit()) {
        reason = m_file.errorString();
        return false;
    }
    return true;
}

void AtomicFileWriter::cancel()
{
    if (!m_file.isOpen())
        return;
    m_file.cancelWriting();
    m_file.commit(); // removes the temporary file; the target is untouched
}

bool AtomicFileWriter::failWith(const QString& why, QString& reason)
{
    reason = why;
    cancel();
    return false;
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString& reason)
{
    AtomicFileWriter writer(path);
    if (!writer.open(reason))
        return false;
    if (writer.device().write(bytes) != bytes.size()) {
        reason = writer.errorString();
        writer.cancel();
        return false;
    }
    return writer.commit(reason);
}

} // namespace tsln
