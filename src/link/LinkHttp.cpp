/*
 * Picks apart a request header and builds the reply, working only on the byte arrays passed in,
 * with no socket and no shared state. findHeaderEnd() comes first: the other readers scan every
 * line they are given, so body bytes passed along would be read as header fields. Bad input is
 * reported through return values, such as an empty path, a length of 0 or a refusal text, and the
 * caller decides what to answer.
 */
#include "link/LinkHttp.h"

#include <QByteArrayView>
#include <QList>
#include <QUrl>

namespace tsln::link::http {

namespace {

// Header lines after the request line, split at LF and trimmed, as (lowered trimmed name, trimmed value).
template <typename Visit>
void forEachHeaderField(const QByteArray& header, Visit&& visit)
{
    const QList<QByteArray> lines = header.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        if (!visit(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()))
            return;
    }
}

bool isLoopbackName(QByteArrayView host)
{
    const QByteArray lowered = host.toByteArray().toLower();
    return lowered == "127.0.0.1" || lowered == "localhost" || lowered == "[::1]";
}

bool isDigits(QByteArrayView text)
{
    // An empty text fails, so "localhost:" is refused. Only the form is checked, not the port
    // range: 99999 passes.
    if (text.isEmpty() || text.size() > 5)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// "name" or "name:port", the name possibly a bracketed IPv6 literal.
bool isLoopbackHostField(const QByteArray& value)
{
    qsizetype nameEnd = 0;
    // The colons inside a bracketed address must not be taken for the port separator. For
    // "[::1]:80" the bracket is at 4, nameEnd becomes 5, and the rest is ":80".
    if (value.startsWith('[')) {
        nameEnd = value.indexOf(']');
        if (nameEnd < 0)
            return false;
        ++nameEnd;
    } else {
        nameEnd = value.indexOf(':');
        if (nameEnd < 0)
            nameEnd = value.size();
    }
    const QByteArray rest = value.mid(nameEnd);
    if (!rest.isEmpty() && !(rest.front() == ':' && isDigits(rest.sliced(1))))
        return false;
    return isLoopbackName(value.left(nameEnd));
}

bool isLoopbackOrigin(const QByteArray& value)
{
    const QUrl url(QString::fromLatin1(value), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false; // "null" and anything unparsable
    // QUrl gives an IPv6 host without its brackets, hence "::1" here but "[::1]" in
    // isLoopbackName().
    const QString host = url.host().toLower();
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1");
}

} // namespace

qsizetype findHeaderEnd(const QByteArray& buffer, qsizetype from)
{
    return buffer.indexOf("\r\n\r\n", qMax<qsizetype>(0, from));
}

qint64 contentLength(const QByteArray& header)
{
    const QList<QByteArray> lines = header.split('\n');
    for (const QByteArray& raw : lines) {
        const QByteArray line = raw.trimmed();
        const qsizetype colon = line.indexOf(':');
        if (line.isEmpty() || colon < 0)
            continue;
        if (line.left(colon).toLower() != "content-length")
            continue;
        bool ok = false;
        const qint64 value = line.mid(colon + 1).trimmed().toLongLong(&ok, 10);
        // The first matching line decides. "12a" or a number too large for 64 bits fails the
        // conversion and counts as 0.
        return ok ? value : 0;
    }
    return 0;
}

RequestLine parseRequestLine(const QByteArray& header)
{
    const qsizetype lineEnd = header.indexOf("\r\n");
    const QList<QByteArray> words = header.left(lineEnd < 0 ? header.size() : lineEnd).split(' ');
    RequestLine request;
    // value() gives an empty array for a missing word, so a line without spaces leaves the path
    // empty. "POST /mesh?a=1 HTTP/1.1" gives "POST" and "/mesh".
    request.method = words.value(0);
    request.path = words.value(1);
    const qsizetype query = request.path.indexOf('?');
    if (query >= 0)
        request.path.truncate(query);
    return request;
}

const char* browserRefusal(const QByteArray& header)
{
    const char* refusal = nullptr;
    int hosts = 0;
    // The first offending line sets the reason and ends the walk. A second Host is refused even
    // when both are loopback names, and a header with neither field passes.
    forEachHeaderField(header, [&](const QByteArray& name, const QByteArray& value) {
        if (name == "origin" && !isLoopbackOrigin(value))
            refusal = "foreign Origin";
        else if (name == "host" && ++hosts > 1)
            refusal = "more than one Host";
        else if (name == "host" && !isLoopbackHostField(value))
            refusal = "foreign Host";
        return refusal == nullptr;
    });
    return refusal;
}

QByteArray buildResponse(int code, const QByteArray& body)
{
    const char* reason = "OK";
    switch (code) {
    case 200: reason = "OK"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 408: reason = "Request Timeout"; break;
    case 413: reason = "Payload Too Large"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    default: reason = "Error"; break;
    }
    QByteArray answer;
    answer.reserve(100 + body.size());
    answer += "HTTP/1.0 " + QByteArray::number(code) + ' ' + reason + "\r\n";
    answer += "Content-Type: application/json\r\n";
    // The length counts bytes, so the body must already be in its final encoding.
    answer += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    answer += "Connection: close\r\n\r\n";
    answer += body;
    return answer;
}

QByteArray escapeForLog(const QByteArray& text, int maxChars)
{
    QByteArray out;
    const qsizetype n = qMin<qsizetype>(text.size(), maxChars);
    for (qsizetype i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The backslash is escaped too, so a typed "\x0a" can't be mistaken for an escaped line
        // feed. maxChars counts input bytes: the result may grow to four times that, plus the
        // dots.
        if (c < 0x20 || c >= 0x7f || c == '\\')
            out += "\\x" + QByteArray::number(c, 16).rightJustified(2, '0');
        else
            out += char(c);
    }
    if (text.size() > maxChars)
        out += "...";
    return out;
}

} // namespace tsln::link::http
