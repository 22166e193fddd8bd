/*
 * Keeps named payloads in a list, with a hash from each name to its first position, and moves them
 * between memory and an archive file. Lookups and replacements go through the hash, while saving
 * and loading walk the list, so entry order and repeated names are kept. Saving checks all entries
 * first and then streams them through TslArchiveWriter; loading checks the header and then each
 * length before reading what it describes. Both public file calls wrap a private worker and turn a
 * failed allocation into an error text.
 */
#include "io/TslArchive.h"

#include "io/ArchiveRead.h"
#include "io/TslArchiveWriter.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <new>

namespace tsln {

// Position 0 is a valid result, so callers test for i >= 0 rather than for non-zero.
int TslArchive::indexOf(const QString& name) const
{
    return m_firstIndex.value(name, -1);
}

void TslArchive::addEntry(const QString& name, QByteArray payload)
{
    const int i = indexOf(name);
    if (i >= 0) {
        m_entries[i].payload = std::move(payload);
        return;
    }
    // Taking the size before the append gives the position the new entry is about to get: with 3
    // entries stored, the new name maps to 3. After the append it would point one too far.
    m_firstIndex.insert(name, int(m_entries.size()));
    m_entries.append(Entry{name, std::move(payload)});
}

// A stored entry with an empty payload gives the same result as a missing one; hasEntry() tells
// them apart.
QByteArray TslArchive::entry(const QString& name) const
{
    const int i = indexOf(name);
    return i >= 0 ? m_entries[i].payload : QByteArray();
}

bool TslArchive::hasEntry(const QString& name) const
{
    return indexOf(name) >= 0;
}

qint64 TslArchive::totalPayloadBytes() const
{
    // Summed in 64 bits, because payloads that each stay below 2 GiB can together pass the 32-bit
    // range.
    qint64 total = 0;
    for (const Entry& e : m_entries)
        total += e.payload.size();
    return total;
}

QStringList TslArchive::entryNames() const
{
    QStringList names;
    names.reserve(m_entries.size());
    for (const Entry& e : m_entries)
        names.append(e.name);
    return names;
}

bool TslArchive::writeToFile(const QString& path, QString& error) const
{
    try {
        return writeEntries(path, error);
    } catch (const std::bad_alloc&) {
        // The save file is gone with the stack, so the target stays as it was.
        error = QStringLiteral("Not enough memory to write %1.").arg(path);
        return false;
    }
}

bool TslArchive::writeEntries(const QString& path, QString& error) const
{
    // Refuse what the reader could not take back before touching the file system, so that the
    // file at the path stays as it was.
    for (int i = 0; i < m_entries.size(); ++i) {
        // The name is measured in UTF-8 because the limit counts bytes, not characters: an "é"
        // takes two.
        if (!TslArchiveWriter::checkEntry(i, m_entries[i].name.toUtf8().size(), m_entries[i].payload.size(), error))
            return false;
    }
    TslArchiveWriter writer(path);
    if (!writer.open(error))
        return false;
    for (const Entry& entry : m_entries) {
        if (!writer.addEntry(entry.name, entry.payload, error))
            return false;
    }
    return writer.commit(error);
}

bool TslArchive::readFromFile(const QString& path, QString& error, TslArchiveDamage* damage)
{
    try {
        return readEntries(path, error, damage);
    } catch (const std::bad_alloc&) {
        // The list and the index are emptied together, since positions left in the index would
        // point past the end of the list.
        m_entries.clear();
        m_firstIndex.clear();
        error = QStringLiteral("Not enough memory to read %1.").arg(path);
        return false;
    }
}

bool TslArchive::readEntries(const QString& path, QString& error, TslArchiveDamage* damage)
{
    // Cleared ahead of every check, so even a file that cannot be opened leaves the archive empty
    // rather than holding its former entries.
    m_entries.clear();
    m_firstIndex.clear();
    if (damage)
        *damage = TslArchiveDamage();

    // A folder, FIFO or device is no archive, and opening a FIFO would wait for a writer forever.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        error = QStringLiteral("Not a regular file: %1").arg(path);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("Cannot open for reading: %1 \u2014 %2").arg(path, file.errorString());
        return false;
    }

    char magic[4];
    // The length test comes first, so that a file shorter than 4 bytes never has unfilled bytes
    // compared.
    if (file.read(magic, 4) != 4 || memcmp(magic, kMagic, 4) != 0) {
        error = QStringLiteral("Not a Tessaline project (missing TSLN magic).");
        return false;
    }
    quint32 version = 0;
    if (!readArchiveU32(file, version)) {
        error = QStringLiteral("Truncated header.");
        return false;
    }
    if (version > kVersion) {
        error = QStringLiteral("File was written by a newer version (file v%1 > app v%2).").arg(version).arg(kVersion);
        return false;
    }
    quint32 count = 0;
    if (!readArchiveU32(file, count)) {
        error = QStringLiteral("Truncated entry-count field.");
        return false;
    }

    const qint64 fileSize = file.size();
    auto remaining = [&] { return std::max<qint64>(0, fileSize - file.pos()); };
    // Every entry takes at least 8 bytes, so a corrupt count cannot reserve more than the file holds.
    m_entries.reserve(qsizetype(std::min<qint64>(count, remaining() / 8)));
    // With 80 bytes left and a declared count of 1,000,000, room is made for 10 entries.
    m_firstIndex.reserve(qsizetype(std::min<qint64>(count, remaining() / 8)));

    // A salvaging read goes on past the declared count while bytes are left, and stops at the
    // first entry that is not whole.
    for (quint32 i = 0; damage ? (i < count || remaining() > 0) : i < count; ++i) {
        // Remembered before the entry is read, so that the bytes a broken entry has already
        // consumed still count as unread. With a declared count of 3, five whole entries and 6
        // stray bytes, the read ends with entryCount 5 and unreadBytes 6.
        const qint64 start = file.pos();
        QString broken;
        if (!readEntry(file, fileSize, i, broken)) {
            if (!damage) {
                error = broken;
                return false;
            }
            damage->unreadBytes = fileSize - start;
            break;
        }
    }
    if (damage) {
        damage->declaredCount = count;
        damage->entryCount = int(m_entries.size());
    }
    return true;
}

// Nothing is appended until the name and the payload have both been read in full, so a failure
// leaves the list and the index unchanged, though the file position has moved.
bool TslArchive::readEntry(QFile& file, qint64 fileSize, quint32 i, QString& error)
{
    quint32 nameLen = 0;
    if (!readArchiveU32(file, nameLen) || nameLen > quint32(kMaxNameBytes)) {
        error = QStringLiteral("Bad name length on entry %1.").arg(i);
        return false;
    }
    const QByteArray nameBytes = file.read(nameLen);
    if (nameBytes.size() != qsizetype(nameLen)) {
        error = QStringLiteral("Truncated name on entry %1.").arg(i);
        return false;
    }
    quint32 dataLen = 0;
    if (!readArchiveU32(file, dataLen)) {
        error = QStringLiteral("Truncated data length on entry %1.").arg(i);
        return false;
    }
    // Compared with the bytes left before any buffer is made: a length of 100 with 40 bytes left
    // is refused here instead of being allocated.
    if (qint64(dataLen) > fileSize - file.pos()) {
        error = QStringLiteral("Bad data length on entry %1.").arg(i);
        return false;
    }
    if (qint64(dataLen) >= kMaxPayloadBytes) {
        error = QStringLiteral("Truncated data on entry %1.").arg(i);
        return false;
    }
    QByteArray payload = file.read(dataLen);
    if (payload.size() != qsizetype(dataLen)) {
        error = QStringLiteral("Truncated data on entry %1.").arg(i);
        return false;
    }
    QString name = QString::fromUtf8(nameBytes);
    // A repeated name is still appended, but the index keeps its first position, which a plain
    // insert would overwrite. This has to happen before the append, which moves the name away and
    // changes the size.
    if (!m_firstIndex.contains(name))
        m_firstIndex.insert(name, int(m_entries.size()));
    m_entries.append(Entry{std::move(name), std::move(payload)});
    return true;
}

} // namespace tsln
