#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class QFile;

namespace tsln {

// How a file's entries departed from its header, as a salvaging read found them; nothing for a
// sound file.
struct TslArchiveDamage
{
    quint32 declaredCount = 0; // the header's entry count
    int entryCount = 0;        // whole entries read, those past the declared count included
    qint64 unreadBytes = 0;    // bytes at the end of the file that make no whole entry

    bool any() const { return quint32(entryCount) != declaredCount || unreadBytes > 0; }
};

// A flat, ordered list of named binary entries, held wholly in memory: the container of project
// files and smart materials. Names are plain strings compared exactly; payloads are shared
// byte arrays, passed on without copying.
//
// File layout (little-endian 32-bit integers, no padding): "TSLN", version, entry count, then per
// entry the UTF-8 name length, the name, the payload length and the payload.
class TslArchive
{
public:
    static constexpr char kMagic[4] = {'T', 'S', 'L', 'N'};
    static constexpr quint32 kVersion = 1;
    // Largest name, in UTF-8 bytes, and the bound payloads stay below; the reader refuses
    // anything else, so the writer does too.
    static constexpr qsizetype kMaxNameBytes = 4096;
    static constexpr qint64 kMaxPayloadBytes = qint64(1) << 31;

    // Lookups by name go through an index of each name's first entry, kept up to date by every
    // change, so that opening a file of many entries costs time in proportion to its size.
    int indexOf(const QString& name) const;
    // Replaces the payload of the first entry with that name in place, else appends.
    void addEntry(const QString& name, QByteArray payload);
    // The first entry's payload; empty when there is none.
    QByteArray entry(const QString& name) const;
    bool hasEntry(const QString& name) const;
    qint64 totalPayloadBytes() const;
    QStringList entryNames() const;
    // Entries by position, in archive order; repeated names each keep their own payload here.
    int entryCount() const { return int(m_entries.size()); }
    const QString& nameAt(int i) const { return m_entries[i].name; }
    const QByteArray& payloadAt(int i) const { return m_entries[i].payload; }

    // Atomic: the target is replaced only once every byte is written. On failure the error text
    // is set and whatever was at the path stays.
    bool writeToFile(const QString& path, QString& error) const;
    // Replaces the contents with those of the file. Never allocates more than the file holds; a
    // file too large for the memory left fails with a message instead of ending the process.
    // With `damage`, the read salvages: it keeps every whole entry the file holds, those before the
    // first broken one and those past the declared count, and fails only where the header does;
    // `damage` then tells how the entries departed from the header.
    bool readFromFile(const QString& path, QString& error, TslArchiveDamage* damage = nullptr);

private:
    bool readEntries(const QString& path, QString& error, TslArchiveDamage* damage);
    // Appends the entry at the file's position; false with the message when it is not whole.
    bool readEntry(QFile& file, qint64 fileSize, quint32 i, QString& error);
    bool writeEntries(const QString& path, QString& error) const;

    struct Entry
    {
        QString name;
        QByteArray payload;
    };
    QList<Entry> m_entries;
    QHash<QString, int> m_firstIndex; // name -> position of its first entry
};

} // namespace tsln
