#pragma once

#include <QFile>
#include <QtEndian>

namespace tsln {

// One little-endian 32-bit field of an archive file; false at the end of the file.
inline bool readArchiveU32(QFile& file, quint32& v)
{
    char b[4];
    if (file.read(b, 4) != 4)
        return false;
    v = qFromLittleEndian<quint32>(b);
    return true;
}

} // namespace tsln
