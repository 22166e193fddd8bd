#pragma once

#include <QByteArray>

namespace tsln::link::http {

// The HTTP/1.0 framing of the live link, as free functions the server and its tests share.

// Offset of the first CR LF CR LF at or after `from` (a search resumed after a previous arrival passes
// where it stopped, less three bytes), or -1.
qsizetype findHeaderEnd(const QByteArray& buffer, qsizetype from);

// The body length the header announces: the first line whose trimmed text has "content-length" (any
// case, nothing between it and the colon) before its first ':'; its trimmed value as a decimal integer,
// 0 when it is not one. Negative values are returned as they are.
qint64 contentLength(const QByteArray& header);

// Method and request target of the header's first line, split at every space; the query is cut off.
struct RequestLine
{
    QByteArray method;
    QByteArray path;
};
RequestLine parseRequestLine(const QByteArray& header);

// Why a web page may be behind this request: an Origin whose host is not a loopback name ("null"
// included), a Host that is not one, or more than one Host line. Null when the request may be served.
const char* browserRefusal(const QByteArray& header);

// The full answer: status line, Content-Type, Content-Length, Connection: close, empty line, body.
QByteArray buildResponse(int code, const QByteArray& body);

// Peer text made safe for one log line: cut to maxChars, control and non-ASCII bytes as \xNN.
QByteArray escapeForLog(const QByteArray& text, int maxChars);

} // namespace tsln::link::http
