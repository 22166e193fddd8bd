#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace tsln {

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

    int indexOf(const QString& name) const;
    // Replaces the payload of the first entry with that name in place, else appends.
    void addEntry(const QString& name, QByteArray payload);
    // The first entry's payload; empty when there is none.
    QByteArray entry(const QString& name) const;
    bool hasEntry(const QString& name) const;
    qint64 totalPayloadBytes() const;
    QStringList entryNames() const;

    // Atomic: the target is replaced only once every byte is written. On failure the error text
    // is set and whatever was at the path stays.
    bool writeToFile(const QString& path, QString& error) const;
    // Replaces the contents with those of the file. Never allocates more than the file holds; a
    // file too large for the memory left fails with a message instead of ending the process.
    bool readFromFile(const QString& path, QString& error);

private:
    bool readEntries(const QString& path, QString& error);
    bool writeEntries(const QString& path, QString& error) const;

    struct Entry
    {
        QString name;
        QByteArray payload;
    };
    QList<Entry> m_entries;
};

} // namespace tsln
