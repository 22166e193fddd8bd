// One live-link request, sent to a real server over the loopback: every request is answered once
// with a whole HTTP answer and the connection closed, a register names a port of 1..65535 and a
// mesh only a path the path rule accepts, at a bounded resolution. The input is completed into a
// request the server reads at once (an end of header when it has none, a body as long as it
// announces), so that no input waits for the server's deadline. Beside it, the framing functions
// on their own: a header end found in pieces is the one found whole.
#include "FuzzSupport.h"

#include "link/LinkHttp.h"
#include "link/LiveLinkServer.h"
#include "link/MeshPathRule.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

namespace {

tsln::link::LiveLinkServer* server()
{
    using namespace tsln;
    static link::LiveLinkServer* instance = [] {
        auto* s = new link::LiveLinkServer;
        fuzz::check(s->start(0, 1), "the server listens");
        QObject::connect(s, &link::LiveLinkServer::registerRequested,
                         [](quint16 port, const QString&, const QString&, const QString&) {
                             fuzz::check(port >= 1, "a register names a port");
                         });
        QObject::connect(s, &link::LiveLinkServer::unregisterRequested,
                         [](quint16 port) { fuzz::check(port >= 1, "an unregister names a port"); });
        QObject::connect(s, &link::LiveLinkServer::meshReceived, [](const QString& path, int resolution) {
            fuzz::check(link::isAcceptableMeshPath(path), "a mesh path the rule accepts", path);
            fuzz::check(resolution <= 4096, "a mesh resolution within the bound");
        });
        return s;
    }();
    return instance;
}

void checkFraming(const QByteArray& request, qsizetype split)
{
    using namespace tsln::link;
    const qsizetype whole = http::findHeaderEnd(request, 0);
    if (http::findHeaderEnd(request.left(split), 0) < 0)
        tsln::fuzz::check(http::findHeaderEnd(request, split - 3) == whole, "a header end found in pieces");
    const QByteArray escaped = http::escapeForLog(request, 80);
    for (char c : escaped)
        tsln::fuzz::check(c >= 0x20 && c < 0x7f, "a log line holds printable text only");
    const http::RequestLine line = http::parseRequestLine(whole >= 0 ? request.left(whole) : request);
    tsln::fuzz::check(!line.path.contains('?'), "the query is cut off");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tsln;
    QByteArray request = fuzz::bytes(data, size);
    checkFraming(request, size ? qsizetype(data[0]) % (request.size() + 1) : 0);

    link::LiveLinkServer* s = server();
    qsizetype end = link::http::findHeaderEnd(request, 0);
    if (end < 0) {
        request += "\r\n\r\n";
        end = link::http::findHeaderEnd(request, 0);
    }
    const qint64 announced = link::http::contentLength(request.left(end));
    const qint64 body = request.size() - (end + 4);
    if (announced > body && announced <= s->limits().maxBodyBytes)
        request += QByteArray(announced - body, ' ');

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, s->port());
    fuzz::check(socket.waitForConnected(5000), "connect to the server");
    socket.write(request);
    QByteArray answer;
    QElapsedTimer clock;
    clock.start();
    while (socket.state() != QAbstractSocket::UnconnectedState) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        answer += socket.readAll();
        fuzz::check(clock.elapsed() < 20000, "the server answers a whole request");
    }
    answer += socket.readAll();
    QCoreApplication::processEvents();

    fuzz::check(answer.startsWith("HTTP/1.0 "), "an answer has a status line", QString::fromLatin1(answer.left(40)));
    const qsizetype answerEnd = answer.indexOf("\r\n\r\n");
    fuzz::check(answerEnd > 0, "an answer has a whole header");
    const QByteArray answerBody = answer.mid(answerEnd + 4);
    fuzz::check(link::http::contentLength(answer.left(answerEnd)) == answerBody.size(), "an answer has its length");
    fuzz::check(s->connectionCount() + s->waitingCount() <= 1, "answered connections are let go");
    return 0;
}
