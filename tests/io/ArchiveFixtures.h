#pragma once

#include "support/FileTestUtil.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace tsln::test {

// Archive bytes written by hand, for files the archive writer never makes (repeated names,
// damaged fields).
QByteArray u32(quint32 v);
QByteArray archiveHeader(quint32 version, quint32 count);
QByteArray archiveEntry(const QByteArray& name, const QByteArray& payload);
// A version-1 archive holding the entries in order, repeated names included.
QByteArray archiveBytes(const QList<QPair<QString, QByteArray>>& entries);

} // namespace tsln::test
