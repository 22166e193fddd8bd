#pragma once

#include "support/FakeAddon.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace tsln::link {
class LiveLinkServer;
}

namespace tsln::test {

// Sends `pieces` on one fresh connection to 127.0.0.1:port, running the loop between pieces (and
// pauseMs between them when given), and returns every byte received until the server closed.
QByteArray exchange(quint16 port, const QList<QByteArray>& pieces, int pauseMs = 0, int timeoutMs = 5000);
QByteArray exchange(quint16 port, const QByteArray& request);

// An add-on as the server meets it, a process of its own: one request written at once on a fresh
// connection by a blocking socket on another thread, however busy this thread's loop is. This thread's
// loop runs meanwhile (calling `meanwhile` on each turn) until the server has closed the connection
// or timeoutMs has passed; `closed` tells which.
struct Answer
{
    QByteArray bytes;
    bool closed = false;
};
Answer askFromOwnThread(quint16 port, const QByteArray& request, int timeoutMs,
                        const std::function<void()>& meanwhile = {});

// The server's answer bytes for a status and body, written out here by hand.
QByteArray expectedAnswer(int code, const char* reason, const QByteArray& body);

// The body of every answer that carries no other: the server names the application.
inline const QByteArray kAppBody = R"({"app":"Tessaline"})";

// The server's signals as text lines in the order they came: "register <port> <name> <target> <engine>",
// "unregister <port>", "ping", "mesh <resolution> <path>".
QStringList* recordSignals(link::LiveLinkServer& server);

} // namespace tsln::test
