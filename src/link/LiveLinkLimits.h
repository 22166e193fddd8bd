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
    // Total time from accepting a connection (waiting included) to a complete request; an answered
    // connection still open then is aborted. A request that came whole while waiting for a place waits on.
    int requestDeadlineMs = 10000;
    // Connections read at once. Further ones are still accepted and wait for a place, their bytes held
    // by their socket; beyond maxWaiting they wait in the system's listen queue of listenBacklog (as far
    // as the system allows), so a flood never overflows it into the peers' connect back-off.
    int maxConnections = 16;
    int maxWaiting = 256;
    int listenBacklog = 1024;
    // An add-on sends its request at once: an incomplete connection older than this makes way as soon
    // as another one waits, the oldest first, and a waiting one without a request header goes when the
    // waiting places are all taken. Waiting connections that hold a request header get places first.
    int makeWayAfterMs = 200;
    // While the server is full, incomplete connections older than this are closed to make room.
    int fullEvictAfterMs = 1000;
    // Bytes a socket may hold unread before it stops reading from the system.
    qint64 socketReadBufferBytes = 64 * 1024;
};

} // namespace tsln::link
