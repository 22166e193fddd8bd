#pragma once

#include "link/LinkClient.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

namespace tsln::link {

class LiveLinkClient;
class LiveLinkServer;

// The one object through which the program uses the live link: owns the server and the outgoing
// client, keeps the registered add-ons in registration order (one per port), posts a message to all
// of them and passes on the meshes they ask the program to open.
class LiveLinkManager : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 kDefaultBasePort = 6780;
    static constexpr int kDefaultAttempts = 11;
    static constexpr int kMaxClients = 16;
    static constexpr int kMaxTextLength = 256;

    explicit LiveLinkManager(QObject* parent = nullptr, quint16 basePort = kDefaultBasePort,
                             int attempts = kDefaultAttempts);

    bool start();
    // Stops the server and forgets every add-on.
    void stop();
    bool isRunning() const;
    quint16 port() const;
    const QList<LinkClient>& clients() const { return m_clients; }

    // Posts json to endpoint of every registered add-on, in registration order.
    void broadcast(const QString& endpoint, const QJsonObject& json);

    // For tests: the server and the client, to set their limits.
    LiveLinkServer* server() const { return m_server; }
    LiveLinkClient* client() const { return m_client; }

public slots:
    void onRegister(quint16 port, const QString& name, const QString& target, const QString& engine);
    void onUnregister(quint16 port);

signals:
    void stateChanged();
    void clientsChanged();
    void log(const QString& line);
    void meshReceived(const QString& path, int resolution);

private:
    void emitLog(const QString& line);

    LiveLinkServer* m_server;
    LiveLinkClient* m_client;
    quint16 m_basePort;
    int m_attempts;
    QList<LinkClient> m_clients;
};

} // namespace tsln::link
