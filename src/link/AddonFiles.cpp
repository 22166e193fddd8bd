#include "link/AddonFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtGlobal>

namespace tsln::link {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("tsln::link", text);
}

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// Removes a file, link or folder tree at `path`. A link is removed itself, never what it points to,
// at the top as well as inside the tree.
bool removeWithoutFollowing(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir())
        return QFile::remove(path);
    return QDir(path).removeRecursively();
}

QString randomSuffix()
{
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString suffix;
    for (int i = 0; i < 6; ++i)
        suffix += QLatin1Char(kChars[QRandomGenerator::global()->bounded(int(sizeof(kChars) - 1))]);
    return suffix;
}

QString stagingPrefix(const QString& name)
{
    return QLatin1Char('.') + name + QLatin1String(".partial-");
}

QString setAsidePrefix(const QString& name)
{
    return QLatin1Char('.') + name + QLatin1String(".old-");
}

// Creates a new, empty folder "<prefix>XXXXXX" in `parent` and returns its path, empty on failure.
// mkdir fails on an existing name, so the folder is never one that something else holds.
QString makeUniqueFolder(const QString& parent, const QString& prefix)
{
    QDir dir(parent);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString name = prefix + randomSuffix();
        const QString path = dir.filePath(name);
        if (dir.mkdir(name))
            return path;
        if (!QFileInfo(path).isSymLink() && !QFileInfo::exists(path))
            break; // not a name clash: no folder can be made here at all
    }
    return QString();
}

// A free name "<prefix>XXXXXX" in `parent` to rename something to, empty when none was found.
QString freeName(const QString& parent, const QString& prefix)
{
    const QDir dir(parent);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString path = dir.filePath(prefix + randomSuffix());
        if (!QFileInfo(path).isSymLink() && !QFileInfo::exists(path))
            return path;
    }
    return QString();
}

// Staging and set-aside folders that an interrupted install left beside the destination.
void removeLeftovers(const QString& parent, const QString& name)
{
    const QString staging = stagingPrefix(name);
    const QString setAside = setAsidePrefix(name);
    const QDir dir(parent);
    const QStringList entries =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        if (!entry.startsWith(staging) && !entry.startsWith(setAside))
            continue;
        if (!removeWithoutFollowing(dir.filePath(entry)))
            qWarning("Tessalink: could not remove the leftover '%s'", qUtf8Printable(dir.filePath(entry)));
    }
}

// copyDirRecursive with the paths of its messages given as if `destination` were `shown`.
bool copyTree(const QString& source, const QString& destination, const QString& shown, QString* error)
{
    const QFileInfo sourceInfo(source);
    if (!sourceInfo.exists() || !sourceInfo.isDir()) {
        setError(error, tr("Addon source not found: %1").arg(source));
        return false;
    }
    if (!QDir().mkpath(destination)) {
        setError(error, tr("Cannot create folder: %1").arg(shown));
        return false;
    }
    // System entries are listed too, so that pipes, sockets and devices reach the check below
    // rather than depending on the listing's idea of a file.
    const QFileInfoList entries =
        QDir(source).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        // A link could pull in files from anywhere; anything that is neither a regular file nor a
        // folder could block or misbehave when read.
        if (name.startsWith(QLatin1Char('.')) || entry.isSymLink())
            continue;
        const QString target = destination + QLatin1Char('/') + name;
        if (entry.isDir()) {
            if (name == QLatin1String("__pycache__"))
                continue;
            if (!copyTree(entry.filePath(), target, shown + QLatin1Char('/') + name, error))
                return false;
        } else if (entry.isFile()) {
            if (QFileInfo(target).isSymLink() || QFileInfo::exists(target))
                QFile::remove(target);
            if (!QFile::copy(entry.filePath(), target)) {
                setError(error, tr("Failed to copy %1").arg(name));
                return false;
            }
        }
    }
    return true;
}

} // namespace

QString findBundledAddon(const QString& folder, QStringList* looked, const QString& appDir)
{
    const QDir app(appDir.isEmpty() ? QCoreApplication::applicationDirPath() : appDir);
    const QString candidates[] = {
        folder,
        QLatin1String("../") + folder,
        QLatin1String("../share/tessaline/") + folder,
        QLatin1String("../Resources/") + folder,
    };
    for (const QString& candidate : candidates) {
        const QString path = QDir::cleanPath(app.filePath(candidate + QLatin1String("/tessalink")));
        if (looked)
            looked->append(path);
        // Only a folder is an add-on: a stray file of that name must not hide one further down.
        if (QFileInfo(path).isDir())
            return path;
    }
    return QString();
}

QString notFoundError(const QString& kind, const QStringList& looked)
{
    return tr("Bundled %1 add-on not found. It ships next to the application — if you moved or repackaged "
              "the app, copy the folder across too.\n\nLooked in:\n  %2")
        .arg(kind, looked.join(QLatin1String("\n  ")));
}

bool copyDirRecursive(const QString& source, const QString& destination, QString* error)
{
    return copyTree(source, destination, destination, error);
}

bool replaceAddonFolder(const QString& source, const QString& destination, QString* error)
{
    const QFileInfo destinationInfo(destination);
    if (destinationInfo.isSymLink()) {
        setError(error, tr("Cannot install over a symbolic link: %1").arg(destination));
        return false;
    }
    const bool hadOld = destinationInfo.exists();
    if (hadOld && !destinationInfo.isDir()) {
        // Something that is not a folder stays where the user put it.
        setError(error, tr("Cannot create folder: %1").arg(destination));
        return false;
    }
    const QString parent = destinationInfo.absolutePath();
    const QString name = destinationInfo.fileName();
    if (!QDir().mkpath(parent)) {
        setError(error, tr("Cannot create folder: %1").arg(destination));
        return false;
    }
    removeLeftovers(parent, name);

    const QString staging = makeUniqueFolder(parent, stagingPrefix(name));
    if (staging.isEmpty()) {
        setError(error, tr("Cannot create folder: %1").arg(destination));
        return false;
    }
    if (!copyTree(source, staging, destination, error)) {
        removeWithoutFollowing(staging);
        return false;
    }

    QDir dir(parent);
    QString setAside;
    if (hadOld) {
        setAside = freeName(parent, setAsidePrefix(name));
        if (setAside.isEmpty() || !dir.rename(destination, setAside)) {
            removeWithoutFollowing(staging);
            setError(error, tr("Cannot replace %1").arg(destination));
            return false;
        }
    }
    if (!dir.rename(staging, destination)) {
        if (hadOld && !dir.rename(setAside, destination))
            qWarning("Tessalink: the previous add-on was left at '%s'", qUtf8Printable(setAside));
        removeWithoutFollowing(staging);
        setError(error, tr("Cannot replace %1").arg(destination));
        return false;
    }
    if (hadOld && !removeWithoutFollowing(setAside))
        qWarning("Tessalink: could not remove the previous add-on at '%s'", qUtf8Printable(setAside));
    return true;
}

} // namespace tsln::link
