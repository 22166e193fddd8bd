/*
 * Keeps the recent files as one string list in the settings; adding a path takes read(),
 * withFront() and write(), as withFront() stores nothing itself.
 */
#include "RecentFiles.h"

#include <QSettings>

namespace tsln::RecentFiles {

namespace {
const QString kKey = QStringLiteral("project/recentFiles");
}

QStringList withFront(QStringList list, const QString& path)
{
    list.removeAll(path);
    list.prepend(path);
    while (list.size() > kMaxEntries)
        list.removeLast();
    return list;
}

QStringList read()
{
    return QSettings().value(kKey).toStringList();
}

void write(const QStringList& list)
{
    QSettings().setValue(kKey, list);
}

} // namespace tsln::RecentFiles
