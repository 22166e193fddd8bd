/*
 * Sends JSON posts to loopback ports, one at a time per port. post() queues and starts an idle
 * port; sendNext() takes the oldest entry, and its finished handler calls sendNext() again, which
 * keeps the queue moving. A port's key in m_waiting marks a post under way, even while its list is
 * empty.
 */
#include "link/LiveLinkClient.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <memory>

namespace tsln::link {

LiveLinkClient::LiveLinkClient(QObject* parent) : QObject(parent), m_network(new QNetworkAccessManager(this))
{
    // The body names local files: it goes to the loopback port and nowhere else.
    m_network->setProxy(QNetworkProxy::NoProxy);
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

void LiveLinkClient::post(quint16 port, const QString& endpoint, const QJsonObject& json)
{
    // Must be read before operator[] below, which creates the key and would make each port look
    // busy.
    const bool idle = !m_waiting.contains(port);
    QList<Waiting>& waiting = m_waiting[port];
    if (waiting.size() >= kMaxWaiting) {
        qWarning("LiveLinkClient: %s to port %u dropped: the add-on has not answered the posts before it",
                 qUtf8Printable(waiting.front().endpoint), unsigned(port));
        // The post under way has already left the list, so only a waiting one is dropped, and no
        // `replied` is emitted for it.
        waiting.removeFirst();
    }
    waiting.append({endpoint, QJsonDocument(json).toJson(QJsonDocument::Compact)});
    if (idle)
        sendNext(port);
}

void LiveLinkClient::sendNext(quint16 port)
{
    auto queue = m_waiting.find(port);
    if (queue == m_waiting.end() || queue->isEmpty()) {
        // Removing the key marks the port idle. If it stayed, later posts would be queued but
        // never started.
        m_waiting.remove(port);
        return;
    }
    const Waiting next = queue->takeFirst();
    const QString endpoint = next.endpoint;

    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port);
    url.setPath(endpoint);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(m_timeoutMs);

    // Both handlers below share `detail`; the shared pointer keeps it alive until the reply and
    // its connections are gone.
    QNetworkReply* reply = m_network->post(request, next.body);
    // The detail keeps at most kMaxDetailBytes of the body; the rest is read and dropped as it comes.
    auto detail = std::make_shared<QByteArray>();
    connect(reply, &QIODevice::readyRead, reply, [reply, detail] {
        const QByteArray chunk = reply->readAll();
        if (detail->size() < kMaxDetailBytes)
            detail->append(chunk.left(kMaxDetailBytes - detail->size()));
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, detail, port, endpoint] {
        // Takes up bytes that readyRead has not delivered, under the same size limit.
        const QByteArray rest = reply->readAll();
        if (detail->size() < kMaxDetailBytes)
            detail->append(rest.left(kMaxDetailBytes - detail->size()));
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool transportOk = reply->error() == QNetworkReply::NoError;
        // Redirects are not followed, so a 302 arrives without a transport error and is reported
        // as "HTTP status 302".
        const bool ok = transportOk && status >= 200 && status < 300;
        QString text;
        if (ok)
            text = QString::fromUtf8(*detail);
        else if (!transportOk)
            text = reply->errorString();
        else
            text = QStringLiteral("HTTP status %1").arg(status);
        // The reply is still emitting its signal here, so deleting it directly would be unsafe.
        reply->deleteLater();
        // The next post goes out first: a receiver of `replied` may delete this client.
        QPointer<LiveLinkClient> self(this);
        sendNext(port);
        if (self)
            emit replied(port, endpoint, ok, text);
    });
}

} // namespace tsln::link
