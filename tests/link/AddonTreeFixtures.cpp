/*
 * Builds and records small folder trees for the installer tests. makeFakeApp lays out an
 * application with the help of writeFile, and snapshotTree flattens a tree into a map that a test
 * compares with ==.
 */
#include "AddonTreeFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tsln::test {

namespace {

void snapshotInto(const QString& root, const QString& prefix, std::map<QString, QByteArray>& out)
{
    const QFileInfoList entries = QDir(root).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString rel = prefix + entry.fileName();
        // Asked first because isDir and isFile look through a link at its target; a link to a
        // parent folder would otherwise send the recursion round in circles.
        if (entry.isSymLink()) {
            out[rel] = "<link> " + entry.symLinkTarget().toUtf8();
        } else if (entry.isDir()) {
            out[rel] = "<dir>";
            snapshotInto(entry.filePath(), rel + QLatin1Char('/'), out);
        } else if (entry.isFile()) {
            QFile file(entry.filePath());
            out[rel] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
        } else {
            out[rel] = "<special>";
        }
    }
}

} // namespace

bool writeFile(const QString& path, const QByteArray& bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    // A short write counts as failure, as does the -1 that write returns on an error.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

std::map<QString, QByteArray> snapshotTree(const QString& root)
{
    std::map<QString, QByteArray> out;
    snapshotInto(root, QString(), out);
    return out;
}

QString makeFakeApp(const QString& root, const QString& addonFolder, int candidate)
{
    const QString app = root + QStringLiteral("/bin");
    QDir().mkpath(app);
    static const char* const kParents[] = {"bin/", "", "share/tessaline/", "Resources/"};
    // Candidate 2 with "blender_addon" gives
    // "share/tessaline/blender_addon/tessalink/__init__.py"; a number outside 0..3 leaves just the
    // empty "bin".
    if (candidate >= 0 && candidate < 4)
        writeFile(root + QLatin1Char('/') + QLatin1String(kParents[candidate]) + addonFolder
                      + QStringLiteral("/tessalink/__init__.py"),
                  "shipped");
    return app;
}

} // namespace tsln::test
