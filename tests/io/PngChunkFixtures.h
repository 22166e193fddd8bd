#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <zlib.h>

namespace tsln::test {

// PNG files put together by hand for the reader tests: big-endian words and whole chunks (length,
// type, body, CRC of type and body).
inline void appendBe32(QByteArray& out, quint32 v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char(uchar(v >> shift)));
}

inline void appendChunk(QByteArray& out, const char* type, const QByteArray& body)
{
    appendBe32(out, quint32(body.size()));
    const QByteArray typed = QByteArray(type, 4) + body;
    out += typed;
    appendBe32(out, quint32(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()))));
}

} // namespace tsln::test
