#include "LibraryFiles.h"

#include "io/AtomicFileWriter.h"
#include "io/UserImageReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
    const QByteArray format = UserImageReader(bytes).format().toLower();
    return format.isEmpty() ? QStringLiteral("png") : QString::fromLatin1(format);
}

bool fileHoldsBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || file.size() != bytes.size() || !file.open(QIODevice::ReadOnly))
        return false;
    return file.read(bytes.size() + 1) == bytes;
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
        switch (writeNewFileAtomically(path, bytes, error)) {
        case NewFileWrite::Written:
            return path;
        case NewFileWrite::Exists:
            // Another program took the name meanwhile: the same bytes count, else the next name.
            if (fileHoldsBytes(path, bytes))
                return path;
            continue;
        case NewFileWrite::Failed:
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
