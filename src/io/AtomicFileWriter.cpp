#include "io/AtomicFileWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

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

namespace {

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Closes the descriptor and removes the temporary name unless told the file is kept.
class NewFileGuard
{
public:
    NewFileGuard(int fd, QByteArray name) : m_fd(fd), m_name(std::move(name)) {}
    ~NewFileGuard()
    {
        close();
        if (!m_name.isEmpty())
            ::unlink(m_name.constData());
    }
    NewFileGuard(const NewFileGuard&) = delete;
    NewFileGuard& operator=(const NewFileGuard&) = delete;

    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }
    int fd() const { return m_fd; }

private:
    int m_fd;
    QByteArray m_name;
};

bool writeWhole(int fd, const QByteArray& bytes, QString& reason)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write cut short by a full disk sets no error; the next one gives the reason.
            reason = systemReason(n < 0 ? errno : ENOSPC);
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

NewFileWrite writeNewFileAtomically(const QString& path, const QByteArray& bytes, QString& reason)
{
    const QFileInfo target(path);
    if (target.exists() || target.isSymLink())
        return NewFileWrite::Exists;
    // Created with 0666 for the system to apply the umask, under a name nobody else holds.
    const QDir dir = target.absoluteDir();
    int fd = -1;
    QByteArray temp;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = QFile::encodeName(
            dir.filePath(QStringLiteral(".tsl_new_%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'))));
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            reason = systemReason(errno);
            return NewFileWrite::Failed;
        }
    }
    if (fd < 0) {
        reason = systemReason(EEXIST);
        return NewFileWrite::Failed;
    }
    NewFileGuard guard(fd, temp);
    if (!writeWhole(fd, bytes, reason))
        return NewFileWrite::Failed;
    if (::fsync(fd) != 0 || !guard.close()) {
        reason = systemReason(errno);
        return NewFileWrite::Failed;
    }
    const QByteArray to = QFile::encodeName(path);
    // A hard link fails when the name exists, atomically, so a file another program created after
    // any test of ours is never replaced. File systems without hard links get the rename that
    // refuses to replace.
    int result = ::link(temp.constData(), to.constData());
    if (result != 0 && errno != EEXIST)
        result = int(::syscall(SYS_renameat2, AT_FDCWD, temp.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE));
    if (result != 0) {
        if (errno == EEXIST)
            return NewFileWrite::Exists;
        reason = systemReason(errno);
        return NewFileWrite::Failed;
    }
    return NewFileWrite::Written; // the temporary name goes with the guard
}

} // namespace tsln
