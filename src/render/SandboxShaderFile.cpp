#include "render/SandboxShaderFile.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace tsln::render::sandboxfile {

namespace {

QString displayPath(const std::string& path)
{
    return QString::fromUtf8(path.data(), qsizetype(path.size()));
}

// Closes the descriptor on every way out of readSource.
struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

int64_t modificationTimeMs(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return -1;
    return int64_t(st.st_mtim.tv_sec) * 1000 + int64_t(st.st_mtim.tv_nsec / 1000000);
}

QString identityPath(const std::string& path)
{
    if (path.empty())
        return {};
    const QFileInfo info(displayPath(path));
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    // Not there yet: resolve the folder, so the name matches the canonical path once it exists.
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (!folder.isEmpty())
        return QDir(folder).filePath(info.fileName());
    return QDir::cleanPath(info.absoluteFilePath());
}

bool readSource(const std::string& path, QByteArray& source, QString& error)
{
    source.clear();
    const QString shown = displayPath(path);
    const QString openFailed = QStringLiteral("Failed to open shader file: ") + shown;

    // The type is checked before opening, so that opening a FIFO cannot wait for a writer, and
    // again on the open descriptor in case the name was swapped in between.
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        error = openFailed;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = QStringLiteral("Shader file is not a regular file: ") + shown;
        return false;
    }
    FdCloser file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0) {
        error = openFailed;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = QStringLiteral("Shader file is not a regular file: ") + shown;
        return false;
    }
    const QString tooLarge = QStringLiteral("Shader file is larger than 1 MiB: ") + shown;
    if (st.st_size > kMaxSourceBytes) {
        error = tooLarge;
        return false;
    }

    // The file may grow after the size check; one byte past the cap tells that it did.
    QByteArray bytes;
    try {
        bytes.resize(kMaxSourceBytes + 1);
    } catch (const std::bad_alloc&) {
        error = QStringLiteral("Out of memory reading shader file: ") + shown;
        return false;
    }
    qint64 total = 0;
    while (total < bytes.size()) {
        const ssize_t n = ::read(file.fd, bytes.data() + total, size_t(bytes.size() - total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = openFailed;
            return false;
        }
        if (n == 0)
            break;
        total += n;
    }
    if (total > kMaxSourceBytes) {
        error = tooLarge;
        return false;
    }
    if (total == 0) {
        error = QStringLiteral("Shader file is empty: ") + shown;
        return false;
    }
    bytes.truncate(total);
    source = bytes;
    return true;
}

} // namespace tsln::render::sandboxfile
