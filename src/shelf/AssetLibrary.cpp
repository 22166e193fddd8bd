/*
 * Chooses a writable root folder for the process and maps library categories to folders below the
 * library's roots. The primary root comes from the settings, or from the portable root when they
 * name none, and leads the extra roots in scans. Only the choice of the portable root is kept
 * between calls.
 */
#include "AssetLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace util {

QString choosePortableRoot(const QString& appImage, const QString& appDir, const QString& dataLocation,
                           const QString& home)
{
    // A running AppImage's program folder lies in a read-only mount, so the folder holding the
    // AppImage file is tried instead: "/opt/app/x.AppImage" gives "/opt/app".
    const QString candidate = appImage.isEmpty() ? appDir : QFileInfo(appImage).absolutePath();
    if (!candidate.isEmpty() && QFileInfo(candidate).isDir()) {
        QTemporaryFile probe(QDir(candidate).filePath(QStringLiteral(".tsl_write_probe_XXXXXX")));
        if (probe.open()) {
            probe.close();
            probe.remove();
            return candidate;
        }
    }
    const QString fallback = dataLocation.isEmpty() ? home : dataLocation;
    QDir().mkpath(fallback); // a failure shows later, when a folder below it cannot be made
    return fallback;
}

QString portableWritableRoot()
{
    // Must first run after the QCoreApplication exists: applicationDirPath() needs it, and the
    // first answer is kept.
    static const QString root =
        choosePortableRoot(qEnvironmentVariable("APPIMAGE"), QCoreApplication::applicationDirPath(),
                           QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), QDir::homePath());
    return root;
}

} // namespace util

namespace AssetLibrary {

namespace {

// Qt's joining: "/data/lib" and "/data/lib/" give the same category folder.
QString joined(const QString& root, const QString& name)
{
    return QDir(root).filePath(name);
}

} // namespace

QString primaryRoot()
{
    const QString stored = QSettings().value(QStringLiteral("library/path")).toString();
    if (!stored.isEmpty())
        return stored;
    return QDir(util::portableWritableRoot()).filePath(QStringLiteral("TSL library"));
}

QStringList allRoots()
{
    QStringList roots{primaryRoot()};
    const QStringList extra = QSettings().value(QStringLiteral("library/extraPaths")).toStringList();
    for (const QString& path : extra) {
        if (!path.isEmpty() && !roots.contains(path, Qt::CaseSensitive))
            roots.append(path);
    }
    return roots;
}

QStringList categoryDirsForScan(const QString& category)
{
    QStringList found;
    for (const QString& root : allRoots()) {
        const QString dir = joined(root, category);
        // Repeats can first show up here: allRoots() keeps both "/data/lib" and "/data/lib/", but
        // their joined category folders are equal.
        if (QFileInfo(dir).isDir() && !found.contains(dir, Qt::CaseSensitive))
            found.append(dir);
    }
    return found;
}

QString categoryDir(const QString& category)
{
    const QString dir = joined(primaryRoot(), category);
    QDir().mkpath(dir);
    // Tests the folder itself, since a plain file may already hold that name.
    return QFileInfo(dir).isDir() ? dir : QString();
}

} // namespace AssetLibrary
