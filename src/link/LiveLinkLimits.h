#pragma once

#include <QtGlobal>

namespace tsln::link {

// What the live-link server allows one peer. The defaults accept every request an add-on sends; tests
// shrink them to provoke each refusal quickly.
struct LiveLinkLimits
{
    // Bytes up to the empty line that ends the header, and the number of header lines.
    qsizetype maxHeaderBytes = 16 * 1024;
    int maxHeaderLines = 100;
    // A larger Content-Length is refused as soon as the header is in.
    qint64 maxBodyBytes = 1024 * 1024;
    // Total time from accepting a connection to a complete request; an answered connection still open
    // then is aborted.
    int requestDeadlineMs = 10000;
    // Open connections at once; further ones wait in the listen queue.
    int maxConnections = 16;
    // While the server is full, incomplete connections older than this are closed to make room.
    int fullEvictAfterMs = 1000;
    // Bytes a socket may hold unread before it stops reading from the system.
    qint64 socketReadBufferBytes = 64 * 1024;
};

} // namespace tsln::link
