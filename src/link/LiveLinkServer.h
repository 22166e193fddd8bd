#pragma once

#include "link/LiveLinkLimits.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QObject>
#include <QString>

#include <memory>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace tsln::link {

class RefusalLog;

// The incoming half of the live link: an HTTP/1.0 server on 127.0.0.1 that cuts one request out of
// each connection, turns the four endpoints into signals and answers once before closing.
//
// Peers are local processes, but a web page in the user's browser can reach the port too, so requests
// carrying a foreign Origin or Host are refused, and every connection is bounded in bytes and time.
// Signals are direct calls that may run a nested event loop, stop the server or delete it; the
// request handling survives each of these.
class LiveLinkServer : public QObject
{
    Q_OBJECT
public:
    explicit LiveLinkServer(QObject* parent = nullptr);
    ~LiveLinkServer() override;

    // Takes effect for connections accepted afterwards.
    void setLimits(const LiveLinkLimits& limits) { m_limits = limits; }
    const LiveLinkLimits& limits() const { return m_limits; }

    // Listens at the first free port of basePort .. basePort + attempts - 1 (never past 65535; port 0
    // lets the system choose). True when listening, also when it already was.
    bool start(quint16 basePort, int attempts);
    void stop();
    bool isListening() const;
    quint16 port() const;

    // For tests: connections being read, connections waiting for a place, the request bytes held for
    // both (ours and the sockets'), and the age of the oldest of either.
    int connectionCount() const { return int(m_connections.size()); }
    int waitingCount() const { return int(m_waiting.size()); }
    qint64 bufferedBytes() const;
    qint64 oldestConnectionMs() const;

signals:
    void registerRequested(quint16 clientPort, const QString& name, const QString& target, const QString& engine);
    void unregisterRequested(quint16 clientPort);
    void pinged();
    void meshReceived(const QString& path, int resolution);

private:
    struct Connection
    {
        QByteArray buffer;
        qsizetype scannedTo = 0;   // the end-of-header search resumes here
        int linesSeen = 0;         // LFs among the scanned header bytes
        qsizetype headerEnd = -1;  // offset of CR LF CR LF once found
        qint64 bodyLength = 0;
        bool answered = false;     // handled or refused: later bytes are dropped
        bool handling = false;     // its signal is being emitted; no deadline applies meanwhile
        quint16 peerPort = 0;
        QElapsedTimer age;         // since it was accepted, waiting included
        quint64 serial = 0;        // order of acceptance: the oldest has the lowest
    };
    // Accepted while every place was taken; read by nobody until it gets one.
    struct Waiting
    {
        QTcpSocket* socket = nullptr;
        QElapsedTimer age;
        quint64 serial = 0;
        bool hasHeader = false;    // its bytes hold a whole request header
        bool complete = false;     // and the body it announces: it waits on past the deadline
    };

    void onNewConnection();
    // Takes what the TCP server has accepted into the waiting list, gives free places to waiting
    // connections and makes places for them; runs on every arrival and every sweep.
    void balance();
    void scheduleBalance();
    void takeAccepted();
    void admitWaiting();
    void makeWay();
    // Looks at a waiting socket's bytes, without reading them, for a request header and a whole request.
    void look(Waiting& waiting) const;
    // Closes a connection that is read or waiting, without an answer.
    void drop(QTcpSocket* socket, const QByteArray& note);
    // Incomplete connections older than afterMs that may be closed to make room, oldest first.
    QList<QTcpSocket*> staleConnections(int afterMs) const;
    void onReadyRead(QTcpSocket* socket);
    void onDisconnected(QTcpSocket* socket);
    void onSweep();
    // Reads what the socket holds, within the caps, and answers once a request is complete or refused.
    void processSocket(QTcpSocket* socket);
    void handleRequest(QTcpSocket* socket, const QByteArray& method, const QByteArray& path, const QByteArray& body);
    void sendResponse(QTcpSocket* socket, int code, const QByteArray& body);
    void refuse(QTcpSocket* socket, Connection& connection, int code, const char* reason, const QByteArray& path);
    void updateSweepTimer();
    // Deletes a finished socket later, or, while one of its requests is being emitted, once that is over:
    // a nested loop in a slot would otherwise delete it under its own ready-read emission.
    void retire(QTcpSocket* socket);

    LiveLinkLimits m_limits;
    QTcpServer* m_server = nullptr;
    QHash<QTcpSocket*, Connection> m_connections;
    QList<Waiting> m_waiting;      // in the order they were accepted
    quint64 m_accepted = 0;
    bool m_balanceScheduled = false;
    QTimer* m_sweep = nullptr;
    std::unique_ptr<RefusalLog> m_refusals;
    QSet<QTcpSocket*> m_emitting;
    QSet<QTcpSocket*> m_retireAfterEmission;
};

} // namespace tsln::link
