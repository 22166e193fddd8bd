/*
 * Streams an archive out in a single pass: the header goes first with a count of zero, the entries
 * follow, and commit() seeks back to fill in the real count. Calls run open(), then addEntry() for
 * each entry, then commit(). A failed write ends in fail(), which takes down the reason and
 * cancels the file.
 */
#include "io/TslArchiveWriter.h"

#include "io/TslArchive.h"

#include <QtEndian>

namespace tsln {

namespace {

// The entry count sits after the magic and the version.
constexpr qint64 kCountOffset = 8;

// A partial write counts as a failure, just like the -1 of a device error.
bool writeAll(QIODevice& file, const char* data, qint64 size)
{
    return file.write(data, size) == size;
}

bool writeU32(QIODevice& file, quint32 v)
{
    char b[4];
    // Fixes the byte order whatever the host uses: 1 is stored as 01 00 00 00.
    qToLittleEndian(v, b);
    return writeAll(file, b, 4);
}

} // namespace

// The two bounds differ at the edge, as they do in the reader: a name of exactly 4096 bytes
// passes, a payload of exactly 2 GiB does not. Being static, it lets TslArchive test its entries
// before a writer exists.
bool TslArchiveWriter::checkEntry(qsizetype index, qsizetype nameBytes, qint64 payloadBytes, QString& error)
{
    if (nameBytes > TslArchive::kMaxNameBytes) {
        error = QStringLiteral("Entry %1 has a name longer than %2 bytes.").arg(index).arg(TslArchive::kMaxNameBytes);
        return false;
    }
    if (payloadBytes >= TslArchive::kMaxPayloadBytes) {
        error = QStringLiteral("Entry %1 holds 2 GiB or more of data.").arg(index);
        return false;
    }
    return true;
}

TslArchiveWriter::TslArchiveWriter(const QString& path) : m_path(path), m_file(path) {}

bool TslArchiveWriter::open(QString& error)
{
    QString reason;
    if (!m_file.open(reason)) {
        error = QStringLiteral("Cannot open for writing: %1 \u2014 %2").arg(m_path, reason);
        return false;
    }
    // The count is written for real by commit().
    QIODevice& out = m_file.device();
    if (!writeAll(out, TslArchive::kMagic, 4) || !writeU32(out, TslArchive::kVersion) || !writeU32(out, 0))
        return fail(error);
    return true;
}

bool TslArchiveWriter::addEntry(const QString& name, const QByteArray& payload, QString& error)
{
    const QByteArray utf8 = name.toUtf8();
    // m_count is the zero-based index of the entry being added. A refusal cancels the whole
    // archive, not just this entry.
    if (!checkEntry(qsizetype(m_count), utf8.size(), payload.size(), error)) {
        cancel();
        return false;
    }
    if (!m_file.isOpen()) {
        error = QStringLiteral("Failed to commit %1: the file is not open").arg(m_path);
        return false;
    }
    QIODevice& out = m_file.device();
    if (!writeU32(out, quint32(utf8.size())) || !writeAll(out, utf8.constData(), utf8.size())
        || !writeU32(out, quint32(payload.size())) || !writeAll(out, payload.constData(), payload.size()))
        return fail(error);
    // Counted only after all four parts are written, so the header never promises an entry that
    // was cut short.
    ++m_count;
    return true;
}

bool TslArchiveWriter::commit(QString& error)
{
    if (!m_file.isOpen()) {
        error = QStringLiteral("Failed to commit %1: the file is not open").arg(m_path);
        return false;
    }
    // The count goes in before the file replaces the target, so the zero placeholder never shows
    // there.
    if (!m_file.device().seek(kCountOffset) || !writeU32(m_file.device(), m_count))
        return fail(error);
    QString reason;
    if (!m_file.commit(reason)) {
        error = QStringLiteral("Failed to commit %1: %2").arg(m_path, reason);
        return false;
    }
    return true;
}

bool TslArchiveWriter::fail(QString& error)
{
    // Keep the device's own reason; cancelling makes sure the target is never replaced.
    error = QStringLiteral("Failed to commit %1: %2").arg(m_path, m_file.errorString());
    cancel();
    return false;
}

void TslArchiveWriter::cancel()
{
    m_file.cancel();
}

} // namespace tsln
