#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

class QNetworkAccessManager;

namespace tsln::link {

// The outgoing half of the live link: one JSON POST to an add-on on 127.0.0.1 per call, its outcome
// reported through `replied`. Posts go straight to the loopback address (no proxy), follow no
// redirect, give up after a transfer time-out and count only a 2xx status as success.
class LiveLinkClient : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultTimeoutMs = 10000;
    static constexpr qint64 kMaxDetailBytes = 64 * 1024;

    explicit LiveLinkClient(QObject* parent = nullptr);

    // For tests: a shorter transfer time-out.
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }

    // Returns at once; the outcome arrives through `replied`.
    void post(quint16 port, const QString& endpoint, const QJsonObject& json);

signals:
    void replied(quint16 port, const QString& endpoint, bool ok, const QString& detail);

private:
    QNetworkAccessManager* m_network;
    int m_timeoutMs = kDefaultTimeoutMs;
};

} // namespace tsln::link
