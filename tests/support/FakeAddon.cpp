/*
 * Lets a test run real HTTP exchanges in its own thread. Each new connection gets a byte buffer
 * stored as a socket property. onReadyRead fills it until a whole request is there, then records
 * that request and answers it from the public fields. Nothing moves unless the event loop runs, so
 * a test waits through spinUntil.
 */
#include "support/FakeAddon.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace tsln::test {

bool spinUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // processEvents alone can leave deleteLater objects waiting when no outer event loop runs,
        // so they are flushed here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::usleep(200);
    }
    return true;
}

FakeAddon::FakeAddon() : m_server(new QTcpServer(this))
{
    m_server->listen(QHostAddress::LocalHost, 0);
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            ++connections;
            socket->setProperty("buffer", QByteArray());
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

FakeAddon::~FakeAddon() = default;

quint16 FakeAddon::port() const
{
    return m_server->serverPort();
}

void FakeAddon::onReadyRead(QTcpSocket* socket)
{
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", buffer);
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    // The "done" mark limits a connection to one recorded request; later bytes are ignored.
    if (end < 0 || socket->property("done").toBool())
        return;
    const QByteArray header = buffer.left(end);
    qint64 length = 0;
    for (const QByteArray& line : header.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.toLower().startsWith("content-length:"))
            length = trimmed.mid(15).trimmed().toLongLong();
    }
    // The body may arrive in later reads. With the blank line at 40 and a length of 10, nothing is
    // recorded before 54 bytes are in.
    if (buffer.size() < end + 4 + length)
        return;
    socket->setProperty("done", true);
    const QList<QByteArray> words = header.left(header.indexOf("\r\n")).split(' ');
    requests.append(Request{words.value(0), words.value(1), header, buffer.mid(end + 4, length)});
    if (!answer)
        return;
    socket->write("HTTP/1.1 " + QByteArray::number(status) + " Status\r\nContent-Type: application/json\r\nContent-Length: "
                  + QByteArray::number(body.size()) + "\r\n" + extraHeaders + "Connection: close\r\n\r\n" + body);
    // Closes only after the pending answer has been written.
    socket->disconnectFromHost();
}

} // namespace tsln::test
