#pragma once

#include <QString>
#include <QStringList>

namespace tsln::RecentFiles {

inline constexpr int kMaxEntries = 8;

// The list with `path` at the front: every entry equal to it (letter case counts) removed first,
// and entries dropped from the end beyond kMaxEntries.
QStringList withFront(QStringList list, const QString& path);

// The list in the settings store, newest first.
QStringList read();
void write(const QStringList& list);

} // namespace tsln::RecentFiles
