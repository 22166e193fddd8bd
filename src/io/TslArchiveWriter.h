#pragma once

#include "io/AtomicFileWriter.h"

#include <QByteArray>
#include <QString>

namespace tsln {

// Writes a ".tsl" archive (the layout TslArchive reads) one entry at a time, so that a large
// project never has to be whole in memory. The entries stream through an AtomicFileWriter: the
// target is replaced only by commit(), and stays as it was on any failure, on cancel() and when
// the writer is destroyed before commit(). Used from one thread at a time.
class TslArchiveWriter
{
public:
    // Refuses, with the reason in error, an entry the reader could not take back: a name longer
    // than TslArchive::kMaxNameBytes in UTF-8, or a payload of 2 GiB or more. `index` names the
    // entry in the message.
    static bool checkEntry(qsizetype index, qsizetype nameBytes, qint64 payloadBytes, QString& error);

    explicit TslArchiveWriter(const QString& path);

    bool open(QString& error);
    bool addEntry(const QString& name, const QByteArray& payload, QString& error);
    // Writes the entry count into the header and replaces the target.
    bool commit(QString& error);
    void cancel();

    quint32 entryCount() const { return m_count; }

private:
    bool fail(QString& error);

    QString m_path;
    AtomicFileWriter m_file;
    quint32 m_count = 0;
};

} // namespace tsln
