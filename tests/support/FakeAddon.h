#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

#include <functional>

class QTcpServer;
class QTcpSocket;

namespace tsln::test {

// Runs the event loop until `done` holds or timeoutMs passes; returns whether it held.
bool spinUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// A stand-in for an add-on's HTTP server on a system-chosen loopback port: records every request and
// answers with a programmable status, body and headers, or never.
class FakeAddon : public QObject
{
public:
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QByteArray header;
        QByteArray body;
    };

    FakeAddon();
    ~FakeAddon() override;
    quint16 port() const;

    int status = 200;
    QByteArray body = "{\"ok\":true}";
    QByteArray extraHeaders;  // full lines, each ending in CR LF
    bool answer = true;       // false: accept the request and never answer
    QList<Request> requests;
    int connections = 0;

private:
    void onReadyRead(QTcpSocket* socket);

    QTcpServer* m_server;
};

} // namespace tsln::test
