#include "io/TslArchiveWriter.h"

#include "io/TslArchive.h"

#include <QtEndian>

namespace tsln {

namespace {

// The entry count sits after the magic and the version.
constexpr qint64 kCountOffset = 8;

bool writeAll(QSaveFile& file, const char* data, qint64 size)
{
    return file.write(data, size) == size;
}

bool writeU32(QSaveFile& file, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    return writeAll(file, b, 4);
}

} // namespace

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
    if (!m_file.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("Cannot open for writing: %1 \u2014 %2").arg(m_path, m_file.errorString());
        return false;
    }
    m_open = true;
    // The count is written for real by commit().
    if (!writeAll(m_file, TslArchive::kMagic, 4) || !writeU32(m_file, TslArchive::kVersion) || !writeU32(m_file, 0))
        return fail(error);
    return true;
}

bool TslArchiveWriter::addEntry(const QString& name, const QByteArray& payload, QString& error)
{
    const QByteArray utf8 = name.toUtf8();
    if (!checkEntry(qsizetype(m_count), utf8.size(), payload.size(), error)) {
        cancel();
        return false;
    }
    if (!m_open) {
        error = QStringLiteral("Failed to commit %1: the file is not open").arg(m_path);
        return false;
    }
    if (!writeU32(m_file, quint32(utf8.size())) || !writeAll(m_file, utf8.constData(), utf8.size())
        || !writeU32(m_file, quint32(payload.size())) || !writeAll(m_file, payload.constData(), payload.size()))
        return fail(error);
    ++m_count;
    return true;
}

bool TslArchiveWriter::commit(QString& error)
{
    if (!m_open) {
        error = QStringLiteral("Failed to commit %1: the file is not open").arg(m_path);
        return false;
    }
    if (!m_file.seek(kCountOffset) || !writeU32(m_file, m_count))
        return fail(error);
    m_open = false;
    if (!m_file.commit()) {
        error = QStringLiteral("Failed to commit %1: %2").arg(m_path, m_file.errorString());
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
    if (!m_open)
        return;
    m_open = false;
    m_file.cancelWriting();
    m_file.commit(); // removes the temporary file; the target is untouched
}

} // namespace tsln
