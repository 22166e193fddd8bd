/*
 * Keeps the list of registered add-ons and joins the two halves of the live link. Server signals
 * change m_clients or are passed on, broadcast() hands a message to the client once per entry, and
 * the outcomes come back as log lines. Slots connected to these signals may delete the manager or
 * change the list, so code that goes on after emitLog() checks a QPointer first.
 */
#include "link/LiveLinkManager.h"

#include "link/LiveLinkClient.h"
#include "link/LiveLinkServer.h"

#include <QPointer>

namespace tsln::link {

namespace {

// Add-on text is the peer's: bounded, and one line.
QString cleanPeerText(const QString& text)
{
    QString cleaned = text.left(LiveLinkManager::kMaxTextLength);
    // The cut counts UTF-16 units and may split a surrogate pair; a first half left at the end is
    // dropped.
    if (cleaned.size() > 0 && cleaned.back().isHighSurrogate())
        cleaned.chop(1);
    // A line feed or tab becomes a space, which keeps the length and holds the text to one line.
    for (QChar& c : cleaned)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    return cleaned;
}

} // namespace

LiveLinkManager::LiveLinkManager(QObject* parent, quint16 basePort, int attempts)
    : QObject(parent),
      m_server(new LiveLinkServer(this)),
      m_client(new LiveLinkClient(this)),
      m_basePort(basePort),
      m_attempts(attempts)
{
    connect(m_server, &LiveLinkServer::registerRequested, this, &LiveLinkManager::onRegister);
    connect(m_server, &LiveLinkServer::unregisterRequested, this, &LiveLinkManager::onUnregister);
    connect(m_server, &LiveLinkServer::meshReceived, this, [this](const QString& path, int resolution) {
        QPointer<LiveLinkManager> self(this);
        emitLog(QStringLiteral("mesh received (%1px)").arg(resolution));
        if (self)
            emit meshReceived(path, resolution);
    });
    connect(m_client, &LiveLinkClient::replied, this,
            [this](quint16 port, const QString& endpoint, bool ok, const QString& detail) {
                emitLog(QStringLiteral("→ %1 %2: %3")
                            .arg(endpoint)
                            .arg(port)
                            .arg(ok ? detail : QStringLiteral("FAILED (%1)").arg(detail)));
            });
}

bool LiveLinkManager::start()
{
    const bool ok = m_server->start(m_basePort, m_attempts);
    if (ok)
        emitLog(QStringLiteral("Server listening on 127.0.0.1:%1").arg(m_server->port()));
    else
        emitLog(QStringLiteral("Server failed to start (no free port)"));
    // Emitted after a failed start too, so listeners should ask isRunning() instead of assuming
    // success.
    emit stateChanged();
    return ok;
}

void LiveLinkManager::stop()
{
    m_server->stop();
    // The add-ons are forgotten with the server and must register again after a restart.
    // clientsChanged is emitted only if there were some.
    if (!m_clients.isEmpty()) {
        m_clients.clear();
        emit clientsChanged();
    }
    emit stateChanged();
}

bool LiveLinkManager::isRunning() const
{
    return m_server->isListening();
}

quint16 LiveLinkManager::port() const
{
    return m_server->port();
}

void LiveLinkManager::broadcast(const QString& endpoint, const QJsonObject& json)
{
    // post() only queues or starts a request, so this loop does not wait for any add-on. With no
    // add-ons registered nothing is sent.
    for (const LinkClient& client : m_clients)
        m_client->post(client.port, endpoint, json);
}

void LiveLinkManager::onRegister(quint16 port, const QString& name, const QString& target, const QString& engine)
{
    if (port == 0)
        return;
    // The port is the identity: registering again updates the entry in place, keeping its position
    // and adding no duplicate. This runs before the limit check, so a known add-on can still
    // update itself when the list is full.
    for (LinkClient& client : m_clients) {
        if (client.port != port)
            continue;
        client.name = cleanPeerText(name);
        client.target = cleanPeerText(target);
        client.engine = cleanPeerText(engine);
        emit clientsChanged();
        return;
    }
    if (m_clients.size() >= kMaxClients) {
        qWarning("LiveLinkManager: add-on on port %u not added: %d add-ons are registered already", unsigned(port),
                 int(kMaxClients));
        return;
    }
    m_clients.append(LinkClient{port, cleanPeerText(name), cleanPeerText(target), cleanPeerText(engine)});
    QPointer<LiveLinkManager> self(this);
    // The name is read into the line before the log signal goes out, since a slot may change
    // m_clients.
    emitLog(QStringLiteral("+ %1 connected (port %2)").arg(m_clients.back().name).arg(port));
    if (self)
        emit clientsChanged();
}

void LiveLinkManager::onUnregister(quint16 port)
{
    for (qsizetype i = 0; i < m_clients.size(); ++i) {
        if (m_clients[i].port != port)
            continue;
        QPointer<LiveLinkManager> self(this);
        emitLog(QStringLiteral("- %1 disconnected").arg(m_clients[i].name));
        if (!self)
            return;
        // The log slot may have changed the list.
        for (qsizetype j = 0; j < m_clients.size(); ++j) {
            // Searches by port again because index i may now point at another entry. If a slot has
            // already removed this one, nothing more is emitted. Posts already queued for the port
            // in m_client are not cancelled.
            if (m_clients[j].port == port) {
                m_clients.removeAt(j);
                emit clientsChanged();
                break;
            }
        }
        return;
    }
}

void LiveLinkManager::emitLog(const QString& line)
{
    qInfo("LiveLinkManager: %s", qUtf8Printable(line));
    // The emit stays last: a slot may delete this object, so no member may be touched after it.
    emit log(line);
}

} // namespace tsln::link
