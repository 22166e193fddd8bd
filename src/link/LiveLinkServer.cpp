#include "link/LiveLinkServer.h"

#include "link/LinkHttp.h"
#include "link/MeshPathRule.h"
#include "link/RefusalLog.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tsln::link {

namespace {

constexpr int kMaxMeshResolution = 4096;

const QByteArray kAppBody = R"({"app":"Tessaline"})";
const QByteArray kPingBody = R"({"app":"Tessaline","status":"ok"})";
const QByteArray kUnknownBody = R"({"error":"unknown endpoint"})";

// Gives each accepted socket a bounded read buffer before it reads a byte, also while it waits for a
// place.
class BoundedTcpServer : public QTcpServer
{
public:
    BoundedTcpServer(qint64 readBufferBytes, QObject* parent) : QTcpServer(parent), m_readBufferBytes(readBufferBytes) {}

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        socket->setReadBufferSize(m_readBufferBytes);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            ::close(int(descriptor));
            return;
        }
        addPendingConnection(socket);
    }

private:
    qint64 m_readBufferBytes;
};

// A whole JSON number that fits a signed 32-bit integer; anything else reads 0.
int readInt(const QJsonObject& object, QLatin1String key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    if (std::floor(number) != number || number < double(INT_MIN) || number > double(INT_MAX))
        return 0;
    return int(number);
}

QString readString(const QJsonObject& object, QLatin1String key, const QString& fallback)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : fallback;
}

// A port outside 1..65535 is no port (0), rather than one taken modulo 65536.
quint16 readPort(const QJsonObject& object)
{
    const int port = readInt(object, QLatin1String("port"));
    return port >= 1 && port <= 65535 ? quint16(port) : quint16(0);
}

// Bytes the system holds for the socket that Qt has not read yet: a busy event loop reads them late.
// Only looked at, so no signal is emitted and nothing blocks.
qint64 unreadBySystem(QTcpSocket* socket)
{
    int pending = 0;
    const qintptr descriptor = socket->socketDescriptor();
    if (descriptor < 0 || ::ioctl(int(descriptor), FIONREAD, &pending) != 0)
        return 0;
    return pending;
}

// How far the bytes of a waiting socket, read by Qt or still with the system, hold a request.
struct HeldRequest
{
    bool header = false;   // the end of the header is among them
    bool complete = false; // and the whole body it announces, or a body too large to be read at all
};

HeldRequest heldRequest(QTcpSocket* socket, const LiveLinkLimits& limits)
{
    const qint64 most = qint64(limits.maxHeaderBytes) + 4;
    const qint64 bySystem = unreadBySystem(socket);
    QByteArray bytes = socket->peek(most);
    qsizetype end = http::findHeaderEnd(bytes, 0);
    const qint64 more = qMin(bySystem, most - bytes.size());
    if (end < 0 && more > 0) {
        const qsizetype had = bytes.size();
        bytes.resize(had + more);
        const ssize_t peeked = ::recv(int(socket->socketDescriptor()), bytes.data() + had, size_t(more), MSG_PEEK | MSG_DONTWAIT);
        bytes.resize(had + qMax<qsizetype>(0, peeked));
        end = http::findHeaderEnd(bytes, had - 3);
    }
    HeldRequest held;
    held.header = end >= 0;
    if (held.header) {
        // Without a length the request ends with its header; a too large length is refused at once.
        const qint64 body = http::contentLength(bytes.left(end));
        held.complete = body > limits.maxBodyBytes || socket->bytesAvailable() + bySystem >= end + 4 + qMax<qint64>(0, body);
    }
    return held;
}

QByteArray portNote(const char* what, QTcpSocket* socket, const char* why)
{
    return QByteArray(what) + " from port " + QByteArray::number(socket->peerPort()) + ' ' + why;
}

QByteArray errorBody(int code)
{
    switch (code) {
    case 403: return R"({"error":"forbidden"})";
    case 408: return R"({"error":"request timeout"})";
    case 413: return R"({"error":"payload too large"})";
    case 431: return R"({"error":"request header fields too large"})";
    default: return R"({"error":"bad request"})";
    }
}

} // namespace

LiveLinkServer::LiveLinkServer(QObject* parent)
    : QObject(parent), m_sweep(new QTimer(this)), m_refusals(std::make_unique<RefusalLog>())
{
    connect(m_sweep, &QTimer::timeout, this, &LiveLinkServer::onSweep);
}

LiveLinkServer::~LiveLinkServer()
{
    // This may run inside a signal of the timer or of a socket (a slot deleting the link): they
    // leave through the event loop instead of being destroyed mid-emission as children.
    stop();
    for (QTcpSocket* socket : std::as_const(m_retireAfterEmission))
        socket->deleteLater();
    m_sweep->stop();
    m_sweep->setParent(nullptr);
    m_sweep->deleteLater();
}

bool LiveLinkServer::start(quint16 basePort, int attempts)
{
    if (isListening())
        return true;
    m_server = new BoundedTcpServer(m_limits.socketReadBufferBytes, this);
    // Accepted connections move to the waiting list one by one; while that is full, one stays with the
    // TCP server, which then stops accepting and leaves the rest in the listen queue.
    m_server->setMaxPendingConnections(1);
    m_server->setListenBacklogSize(qMax(1, m_limits.listenBacklog));
    connect(m_server, &QTcpServer::newConnection, this, &LiveLinkServer::onNewConnection);
    for (int i = 0; i < attempts; ++i) {
        const int port = int(basePort) + i;
        if (port > 65535)
            break;
        if (m_server->listen(QHostAddress::LocalHost, quint16(port)))
            return true;
    }
    delete m_server;
    m_server = nullptr;
    return false;
}

void LiveLinkServer::stop()
{
    if (!m_server)
        return;
    QList<QTcpSocket*> sockets = m_connections.keys();
    for (const Waiting& waiting : std::as_const(m_waiting))
        sockets.append(waiting.socket);
    m_connections.clear();
    m_waiting.clear();
    for (QTcpSocket* socket : sockets) {
        socket->disconnect(this);
        socket->setParent(nullptr);
        socket->abort();
        retire(socket);
    }
    m_server->close();
    m_server->setParent(nullptr);
    m_server->deleteLater();
    m_server = nullptr;
    updateSweepTimer();
}

bool LiveLinkServer::isListening() const
{
    return m_server && m_server->isListening();
}

quint16 LiveLinkServer::port() const
{
    return isListening() ? m_server->serverPort() : quint16(0);
}

qint64 LiveLinkServer::bufferedBytes() const
{
    qint64 total = 0;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it)
        total += it->buffer.size() + it.key()->bytesAvailable();
    for (const Waiting& waiting : m_waiting)
        total += waiting.socket->bytesAvailable();
    return total;
}

qint64 LiveLinkServer::oldestConnectionMs() const
{
    qint64 oldest = 0;
    for (const Connection& connection : m_connections)
        oldest = qMax(oldest, connection.age.elapsed());
    for (const Waiting& waiting : m_waiting)
        oldest = qMax(oldest, waiting.age.elapsed());
    return oldest;
}

void LiveLinkServer::onNewConnection()
{
    balance();
}

void LiveLinkServer::balance()
{
    if (!m_server)
        return;
    takeAccepted();
    admitWaiting();
    makeWay();
    takeAccepted();
    admitWaiting();
    updateSweepTimer();
}

void LiveLinkServer::scheduleBalance()
{
    if (m_balanceScheduled || !m_server)
        return;
    m_balanceScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_balanceScheduled = false;
        balance();
    });
}

void LiveLinkServer::takeAccepted()
{
    while (m_server && m_waiting.size() < qMax(1, m_limits.maxWaiting) && m_server->hasPendingConnections()) {
        QTcpSocket* socket = m_server->nextPendingConnection(); // lets the TCP server accept again
        if (!socket)
            break;
        if (socket->state() != QAbstractSocket::ConnectedState) {
            retire(socket); // gone before it was taken
            continue;
        }
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { onDisconnected(socket); });
        Waiting waiting;
        waiting.socket = socket;
        waiting.age.start();
        waiting.serial = ++m_accepted;
        look(waiting);
        m_waiting.append(waiting);
    }
}

void LiveLinkServer::admitWaiting()
{
    // The flags of the waiting peers are looked at again first, once: bytes may have come since the
    // loop last read their sockets, and admitting one changes nothing the others hold.
    if (m_server && m_connections.size() < m_limits.maxConnections) {
        for (Waiting& waiting : m_waiting)
            if (!waiting.complete)
                look(waiting);
    }
    while (m_server && m_connections.size() < m_limits.maxConnections && !m_waiting.isEmpty()) {
        // A peer whose request is in goes first, then one whose header is in, then the ones that have
        // sent nothing yet: a peer trickling its body cannot keep a whole request waiting.
        qsizetype pick = -1;
        for (qsizetype i = 0; i < m_waiting.size() && pick < 0; ++i)
            if (m_waiting[i].complete)
                pick = i;
        for (qsizetype i = 0; i < m_waiting.size() && pick < 0; ++i)
            if (m_waiting[i].hasHeader)
                pick = i;
        const Waiting waiting = m_waiting.takeAt(qMax<qsizetype>(0, pick));
        QTcpSocket* socket = waiting.socket;
        Connection connection;
        connection.peerPort = socket->peerPort();
        connection.age = waiting.age;
        connection.serial = waiting.serial;
        m_connections.insert(socket, connection);
        if (socket->bytesAvailable() > 0) {
            // Bytes that came while it waited: read them from the loop, as an arrival.
            QPointer<QTcpSocket> guard(socket);
            QTimer::singleShot(0, this, [this, guard] {
                if (guard)
                    onReadyRead(guard);
            });
        }
    }
}

void LiveLinkServer::makeWay()
{
    if (!m_waiting.isEmpty() && m_connections.size() >= m_limits.maxConnections) {
        // One place for each waiting connection, from incomplete ones past the threshold.
        const QList<QTcpSocket*> stale = staleConnections(m_limits.makeWayAfterMs);
        const qsizetype count = qMin(stale.size(), m_waiting.size());
        for (qsizetype i = 0; i < count; ++i)
            drop(stale[i], portNote("closed an incomplete connection", stale[i], "to make room"));
    }
    if (m_waiting.size() >= qMax(1, m_limits.maxWaiting)) {
        // Every waiting place is taken, so more peers may be queued behind: waiting connections that
        // have not sent a request header in time give theirs up.
        QList<QTcpSocket*> stale;
        for (Waiting& waiting : m_waiting) {
            if (waiting.hasHeader || waiting.age.elapsed() < m_limits.makeWayAfterMs)
                continue;
            look(waiting); // it may have come while the loop was busy
            if (!waiting.hasHeader)
                stale.append(waiting.socket);
        }
        for (QTcpSocket* socket : stale)
            drop(socket, portNote("closed a waiting connection", socket, "that sent no request in time"));
    }
}

QList<QTcpSocket*> LiveLinkServer::staleConnections(int afterMs) const
{
    QList<std::pair<quint64, QTcpSocket*>> stale;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        // Bytes not read yet (a connection just given a place is read from the loop, and a busy loop
        // reads late what the system holds) may finish it.
        if (!it->answered && !it->handling && it->age.elapsed() >= afterMs && it.key()->bytesAvailable() == 0
            && unreadBySystem(it.key()) == 0)
            stale.append({it->serial, it.key()});
    }
    std::sort(stale.begin(), stale.end());
    QList<QTcpSocket*> sockets;
    for (const auto& entry : std::as_const(stale))
        sockets.append(entry.second);
    return sockets;
}

void LiveLinkServer::look(Waiting& waiting) const
{
    const HeldRequest held = heldRequest(waiting.socket, m_limits);
    waiting.hasHeader = held.header;
    waiting.complete = held.complete;
}

void LiveLinkServer::drop(QTcpSocket* socket, const QByteArray& note)
{
    m_connections.remove(socket);
    m_waiting.removeIf([socket](const Waiting& waiting) { return waiting.socket == socket; });
    m_refusals->note(note);
    socket->disconnect(this);
    socket->abort();
    retire(socket);
}

void LiveLinkServer::onReadyRead(QTcpSocket* socket)
{
    if (m_connections.contains(socket)) {
        processSocket(socket);
        return;
    }
    // A waiting socket is not read; it is only looked at for a request header and a whole request.
    for (Waiting& waiting : m_waiting)
        if (waiting.socket == socket && !waiting.complete)
            look(waiting);
}

void LiveLinkServer::onDisconnected(QTcpSocket* socket)
{
    const bool known = m_connections.remove(socket) > 0
                       || m_waiting.removeIf([socket](const Waiting& waiting) { return waiting.socket == socket; }) > 0;
    retire(socket);
    if (known)
        scheduleBalance();
    updateSweepTimer();
}

void LiveLinkServer::processSocket(QTcpSocket* socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    Connection& connection = *it;
    if (connection.answered || connection.handling) {
        socket->skip(socket->bytesAvailable()); // one request per connection
        return;
    }

    while (connection.headerEnd < 0) {
        const qint64 room = qint64(m_limits.maxHeaderBytes) + 4 - connection.buffer.size();
        if (room <= 0) {
            refuse(socket, connection, 431, "header too large", http::parseRequestLine(connection.buffer).path);
            return;
        }
        const QByteArray chunk = socket->read(qMin(room, socket->bytesAvailable()));
        if (chunk.isEmpty())
            return;
        connection.buffer += chunk;
        const qsizetype end = http::findHeaderEnd(connection.buffer, connection.scannedTo - 3);
        connection.linesSeen += int(chunk.count('\n'));
        connection.scannedTo = connection.buffer.size();
        if (end >= 0) {
            connection.headerEnd = end;
            connection.linesSeen = int(QByteArrayView(connection.buffer).first(end).count('\n'));
        }
        // Besides the header lines, an unfinished header may hold the first half of its end.
        const int lineAllowance = m_limits.maxHeaderLines + (end >= 0 ? 0 : 2);
        if (connection.linesSeen > lineAllowance || (end >= 0 && end > m_limits.maxHeaderBytes)) {
            refuse(socket, connection, 431, "header too large", http::parseRequestLine(connection.buffer).path);
            return;
        }
        if (end >= 0) {
            const QByteArray header = connection.buffer.left(end);
            connection.bodyLength = http::contentLength(header);
            if (connection.bodyLength > m_limits.maxBodyBytes) {
                refuse(socket, connection, 413, "body too large", http::parseRequestLine(header).path);
                return;
            }
        }
    }

    const qsizetype bodyStart = connection.headerEnd + 4;
    const qint64 wanted = connection.bodyLength < 0 ? m_limits.maxBodyBytes : connection.bodyLength;
    const qint64 missing = bodyStart + wanted - connection.buffer.size();
    if (missing > 0)
        connection.buffer += socket->read(qMin(missing, socket->bytesAvailable()));
    if (connection.bodyLength >= 0 && connection.buffer.size() < bodyStart + connection.bodyLength)
        return;

    const QByteArray header = connection.buffer.left(connection.headerEnd);
    const QByteArray body = connection.bodyLength < 0 ? connection.buffer.mid(bodyStart)
                                                      : connection.buffer.mid(bodyStart, connection.bodyLength);
    const http::RequestLine request = http::parseRequestLine(header);
    connection.buffer = QByteArray();
    if (const char* refusal = http::browserRefusal(header)) {
        refuse(socket, connection, 403, refusal, request.path);
        return;
    }
    connection.handling = true;
    handleRequest(socket, request.method, request.path, body);
}

void LiveLinkServer::handleRequest(QTcpSocket* socket, const QByteArray& method, const QByteArray& path,
                                   const QByteArray& body)
{
    Q_UNUSED(method); // every method behaves the same
    const QJsonObject object = QJsonDocument::fromJson(body).object();

    // The signals are direct calls that may spin a loop, stop this server or delete it.
    QPointer<LiveLinkServer> self(this);
    QPointer<QTcpSocket> guard(socket);
    m_emitting.insert(socket);
    int code = 200;
    QByteArray answer = kAppBody;
    if (path == "/register") {
        const quint16 port = readPort(object);
        if (port != 0)
            emit registerRequested(port, readString(object, QLatin1String("name"), QStringLiteral("Blender")),
                                   readString(object, QLatin1String("target"), QStringLiteral("blender")),
                                   readString(object, QLatin1String("engine"), QString()));
    } else if (path == "/unregister") {
        const quint16 port = readPort(object);
        if (port != 0)
            emit unregisterRequested(port);
    } else if (path == "/ping") {
        answer = kPingBody;
        emit pinged();
    } else if (path == "/mesh") {
        const QString meshPath = readString(object, QLatin1String("path"), QString());
        const int resolution = qMin(readInt(object, QLatin1String("resolution")), kMaxMeshResolution);
        QString reason;
        if (meshPath.isEmpty()) {
            // nothing to open
        } else if (isAcceptableMeshPath(meshPath, &reason)) {
            emit meshReceived(meshPath, resolution);
        } else {
            m_refusals->note("mesh not opened (" + reason.toUtf8() + "): "
                             + http::escapeForLog(meshPath.toUtf8(), 120));
        }
    } else {
        code = 404;
        answer = kUnknownBody;
    }
    if (!self)
        return;
    m_emitting.remove(socket);
    if (m_retireAfterEmission.remove(socket)) {
        socket->deleteLater(); // closed or stopped meanwhile: nobody to answer
        return;
    }
    auto it = m_connections.find(guard.data());
    if (!guard || it == m_connections.end())
        return;
    it->handling = false;
    it->answered = true;
    // A slot that took longer than the deadline (a long mesh load) still leaves the peer time to read.
    if (it->age.elapsed() >= m_limits.requestDeadlineMs)
        it->age.restart();
    sendResponse(guard, code, answer);
}

void LiveLinkServer::sendResponse(QTcpSocket* socket, int code, const QByteArray& body)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    socket->skip(socket->bytesAvailable());
    socket->write(http::buildResponse(code, body));
    socket->flush();
    socket->disconnectFromHost(); // may report the disconnection at once, dropping the entry
}

void LiveLinkServer::refuse(QTcpSocket* socket, Connection& connection, int code, const char* reason,
                            const QByteArray& path)
{
    connection.answered = true;
    connection.buffer = QByteArray();
    m_refusals->note(QByteArray::number(code) + " (" + reason + ") to port " + QByteArray::number(connection.peerPort)
                     + " for \"" + http::escapeForLog(path, 80) + '"');
    sendResponse(socket, code, errorBody(code));
}

void LiveLinkServer::onSweep()
{
    m_refusals->flushIfDue();
    QList<QPointer<QTcpSocket>> late;
    QList<QPointer<QTcpSocket>> lingering;
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if (it->handling || it->age.elapsed() < m_limits.requestDeadlineMs)
            continue;
        (it->answered ? lingering : late).append(it.key());
    }

    QPointer<LiveLinkServer> self(this);
    for (const QPointer<QTcpSocket>& socket : late) {
        // The loop may have been busy: what arrived in time is read before the verdict.
        if (socket && m_connections.contains(socket)) {
            processSocket(socket);
            if (!self)
                return;
        }
        if (socket && m_connections.contains(socket) && !m_connections[socket].answered
            && !m_connections[socket].handling && socket->waitForReadyRead(0)) {
            if (!self)
                return;
        }
        if (!socket)
            continue;
        auto it = m_connections.find(socket.data());
        if (it == m_connections.end() || it->answered || it->handling)
            continue;
        const QByteArray path = http::parseRequestLine(it->buffer).path;
        refuse(socket, *it, 408, "request not complete in time", path);
    }
    for (const QPointer<QTcpSocket>& socket : lingering)
        if (socket && m_connections.contains(socket))
            socket->abort();

    if (m_connections.size() >= m_limits.maxConnections) {
        for (QTcpSocket* socket : staleConnections(m_limits.fullEvictAfterMs))
            drop(socket, portNote("closed an incomplete connection", socket, "to make room"));
    }
    // Places freed above (refused, aborted and evicted connections) go to waiting ones before any of
    // them is found overdue: one that was kept waiting only by a busy loop is read rather than closed.
    balance();
    // A request that came whole in time waits on for a place: only the server kept it waiting.
    QList<QTcpSocket*> overdue;
    for (Waiting& waiting : m_waiting) {
        if (waiting.complete || waiting.age.elapsed() < m_limits.requestDeadlineMs)
            continue;
        look(waiting);
        if (!waiting.complete)
            overdue.append(waiting.socket);
    }
    for (QTcpSocket* socket : overdue)
        drop(socket, portNote("closed a connection", socket, "that waited past the deadline"));
    balance();
}

void LiveLinkServer::retire(QTcpSocket* socket)
{
    if (m_emitting.contains(socket))
        m_retireAfterEmission.insert(socket);
    else
        socket->deleteLater();
}

void LiveLinkServer::updateSweepTimer()
{
    if (m_connections.isEmpty() && m_waiting.isEmpty()) {
        m_sweep->stop();
        return;
    }
    if (m_sweep->isActive())
        return;
    const int shortest = std::min({m_limits.requestDeadlineMs, m_limits.fullEvictAfterMs, m_limits.makeWayAfterMs});
    m_sweep->start(std::clamp(shortest / 10, 5, 100));
}

} // namespace tsln::link
