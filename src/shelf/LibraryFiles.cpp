#include "LibraryFiles.h"

#include "io/AtomicFileWriter.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace tsln {

QString cleanLibraryFileName(const QString& typed)
{
    QString name = typed.trimmed();
    for (QChar& unit : name) {
        const char16_t u = unit.unicode();
        const bool asciiKept = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                               u == ' ' || u == '-' || u == '_';
        // One unit at a time: a half of a surrogate pair is neither a letter nor a number.
        const bool otherKept = u > 127 && (unit.isLetter() || unit.isNumber());
        if (!asciiKept && !otherKept)
            unit = QLatin1Char('_');
    }
    return name;
}

QString imageFormatSuffix(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    const QByteArray format = QImageReader::imageFormat(&buffer).toLower();
    return format.isEmpty() ? QStringLiteral("png") : QString::fromLatin1(format);
}

bool fileHoldsBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || file.size() != bytes.size() || !file.open(QIODevice::ReadOnly))
        return false;
    return file.read(bytes.size() + 1) == bytes;
}

NoReplaceWrite writeFileNoReplace(const QString& path, const QByteArray& bytes, QString& error)
{
    const QFileInfo target(path);
    if (target.exists())
        return NoReplaceWrite::Exists;
    QTemporaryFile temp(target.absoluteDir().filePath(QStringLiteral(".tsl_import_XXXXXX")));
    if (!temp.open()) {
        error = temp.errorString();
        return NoReplaceWrite::Failed;
    }
    if (temp.write(bytes) != bytes.size() || !temp.flush()) {
        error = temp.errorString();
        return NoReplaceWrite::Failed;
    }
    temp.close();
    const QByteArray from = QFile::encodeName(temp.fileName());
    const QByteArray to = QFile::encodeName(path);
    // A hard link fails when the name exists, atomically, so a file another program created after
    // any test of ours is never replaced. File systems without hard links get the rename that
    // refuses to replace.
    int result = ::link(from.constData(), to.constData());
    if (result != 0 && errno != EEXIST)
        result = int(::syscall(SYS_renameat2, AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE));
    if (result != 0) {
        if (errno == EEXIST)
            return NoReplaceWrite::Exists;
        error = QString::fromLocal8Bit(std::strerror(errno));
        return NoReplaceWrite::Failed;
    }
    return NoReplaceWrite::Written; // the temporary name goes with `temp`
}

QString storeInFolderWithoutReplacing(const QString& folder, const QString& fileName, const QByteArray& bytes,
                                      QString& error)
{
    const QFileInfo name(fileName);
    const QString base = name.completeBaseName();
    const QString suffix = name.suffix();
    const QDir dir(folder);
    // Bounded: a folder holding thousands of copies of one name is not worth a longer search.
    for (int n = 1; n <= 10000; ++n) {
        QString candidate = n == 1 ? fileName : QStringLiteral("%1 (%2)").arg(base).arg(n);
        if (n > 1 && !suffix.isEmpty())
            candidate += QLatin1Char('.') + suffix;
        const QString path = dir.filePath(candidate);
        if (QFileInfo::exists(path)) {
            if (fileHoldsBytes(path, bytes))
                return path;
            continue;
        }
        switch (writeFileNoReplace(path, bytes, error)) {
        case NoReplaceWrite::Written:
            return path;
        case NoReplaceWrite::Exists:
            // Another program took the name meanwhile: the same bytes count, else the next name.
            if (fileHoldsBytes(path, bytes))
                return path;
            continue;
        case NoReplaceWrite::Failed:
            return {};
        }
    }
    error = QStringLiteral("No free file name for %1 in %2.").arg(fileName, folder);
    return {};
}

bool replaceFile(const QString& path, const QByteArray& bytes, QString& error)
{
    return writeFileAtomically(path, bytes, error);
}

} // namespace tsln
