#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

class QNetworkAccessManager;

namespace tsln::link {

// The outgoing half of the live link: one JSON POST to an add-on on 127.0.0.1 per call, its outcome
// reported through `replied`. Posts go straight to the loopback address (no proxy), follow no
// redirect, give up after a transfer time-out and count only a 2xx status as success.
//
// Posts to one add-on go one at a time, in the order they were made: each waits until the one
// before it has been answered or has failed, so an add-on always meets "/mesh" before the
// "/material" that follows it. At most kMaxWaiting posts wait per add-on; past that the oldest
// waiting one is dropped with a warning (an add-on that stopped answering is not fed forever).
class LiveLinkClient : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultTimeoutMs = 10000;
    static constexpr qint64 kMaxDetailBytes = 64 * 1024;
    static constexpr int kMaxWaiting = 16;

    explicit LiveLinkClient(QObject* parent = nullptr);

    // For tests: a shorter transfer time-out.
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }

    // Returns at once; the outcome arrives through `replied`.
    void post(quint16 port, const QString& endpoint, const QJsonObject& json);

signals:
    void replied(quint16 port, const QString& endpoint, bool ok, const QString& detail);

private:
    struct Waiting
    {
        QString endpoint;
        QByteArray body;
    };
    // Sends the next waiting post to `port`, if any.
    void sendNext(quint16 port);

    QNetworkAccessManager* m_network;
    int m_timeoutMs = kDefaultTimeoutMs;
    // Per add-on with a post under way, the posts waiting after it, oldest first.
    QHash<quint16, QList<Waiting>> m_waiting;
};

} // namespace tsln::link
