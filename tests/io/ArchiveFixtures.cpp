/*
 * Joins little-endian 32-bit fields and length-prefixed blobs into archive bytes, checking
 * nothing, so header and entries may disagree.
 */
#include "ArchiveFixtures.h"

#include <QFile>
#include <QtEndian>

namespace tsln::test {

QByteArray u32(quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    return QByteArray(b, 4);
}

QByteArray archiveHeader(quint32 version, quint32 count)
{
    return QByteArray("TSLN") + u32(version) + u32(count);
}

QByteArray archiveEntry(const QByteArray& name, const QByteArray& payload)
{
    // Name "a" with payload "xy" takes 4 + 1 + 4 + 2 = 11 bytes.
    return u32(quint32(name.size())) + name + u32(quint32(payload.size())) + payload;
}

QByteArray archiveBytes(const QList<QPair<QString, QByteArray>>& entries)
{
    QByteArray bytes = archiveHeader(1, quint32(entries.size()));
    for (const auto& [name, payload] : entries)
        bytes += archiveEntry(name.toUtf8(), payload);
    return bytes;
}

} // namespace tsln::test
