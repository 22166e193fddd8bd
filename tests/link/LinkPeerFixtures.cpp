/*
 * Plays the peer of the live-link server for tests and records what the server reports. exchange
 * talks to it from the calling thread and keeps that thread's loop running, since a server living
 * there can't answer otherwise. askFromOwnThread uses a blocking socket on a second thread while
 * the caller's loop turns. recordSignals turns the server's signals into text lines that a test
 * can compare in order.
 */
#include "LinkPeerFixtures.h"

#include "link/LiveLinkServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>
#include <QTest>

#include <atomic>
#include <thread>

namespace tsln::test {

QByteArray exchange(quint16 port, const QList<QByteArray>& pieces, int pauseMs, int timeoutMs)
{
    QTcpSocket socket;
    QByteArray received;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!spinUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, timeoutMs))
        return "<no connection>";
    for (const QByteArray& piece : pieces) {
        socket.write(piece);
        // Hands the piece to the system at once, so that a request split by the test isn't joined
        // again in the socket's buffer.
        socket.flush();
        if (pauseMs > 0)
            QTest::qWait(pauseMs);
        else
            QCoreApplication::processEvents();
    }
    // The end of the answer is the server closing the connection. On a timeout the bytes received
    // so far are returned.
    spinUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
    received += socket.readAll();
    return received;
}

QByteArray exchange(quint16 port, const QByteArray& request)
{
    return exchange(port, QList<QByteArray>{request});
}

Answer askFromOwnThread(quint16 port, const QByteArray& request, int timeoutMs, const std::function<void()>& meanwhile)
{
    Answer answer;
    std::atomic<bool> done = false;
    std::thread peer([&] {
        QElapsedTimer clock;
        clock.start();
        // One time budget covers all the waits: with 1000 ms given and 300 spent on connecting,
        // 700 remain. It stops at 0 because Qt's waitFor functions take -1 as no limit.
        auto left = [&] { return int(qMax<qint64>(0, timeoutMs - clock.elapsed())); };
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(left())) {
            socket.write(request);
            socket.waitForBytesWritten(left());
            while (socket.state() != QAbstractSocket::UnconnectedState && left() > 0) {
                socket.waitForReadyRead(left());
                answer.bytes += socket.readAll();
            }
            // Picks up bytes that came in together with the close.
            answer.bytes += socket.readAll();
            answer.closed = socket.state() == QAbstractSocket::UnconnectedState;
        }
        done = true;
    });
    // The 5000 ms on top let the peer reach its own limit first, so the join below has little left
    // to wait for.
    spinUntil(
        [&] {
            if (meanwhile)
                meanwhile();
            return done.load();
        },
        timeoutMs + 5000);
    // The thread writes to `answer` and `done` by reference, so it has to end before they are read
    // or go out of scope.
    peer.join();
    return answer;
}

QByteArray expectedAnswer(int code, const char* reason, const QByteArray& body)
{
    // Content-Length counts bytes: the body {"app":"Tessaline"} gives 19.
    return "HTTP/1.0 " + QByteArray::number(code) + " " + reason + "\r\nContent-Type: application/json\r\nContent-Length: "
           + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

QStringList* recordSignals(link::LiveLinkServer& server)
{
    auto* lines = new QStringList;
    // The list lives as long as the server. A test must not read it once the server is destroyed,
    // nor delete it itself.
    QObject::connect(&server, &QObject::destroyed, [lines] { delete lines; });
    QObject::connect(&server, &link::LiveLinkServer::registerRequested,
                     [lines](quint16 port, const QString& name, const QString& target, const QString& engine) {
                         // One arg call fills in the three texts together, so a name that contains
                         // "%3" isn't itself taken for a placeholder.
                         lines->append(QStringLiteral("register %1 %2 %3 %4").arg(port).arg(name, target, engine));
                     });
    QObject::connect(&server, &link::LiveLinkServer::unregisterRequested,
                     [lines](quint16 port) { lines->append(QStringLiteral("unregister %1").arg(port)); });
    QObject::connect(&server, &link::LiveLinkServer::pinged, [lines] { lines->append(QStringLiteral("ping")); });
    QObject::connect(&server, &link::LiveLinkServer::meshReceived, [lines](const QString& path, int resolution) {
        lines->append(QStringLiteral("mesh %1 %2").arg(resolution).arg(path));
    });
    return lines;
}

} // namespace tsln::test
