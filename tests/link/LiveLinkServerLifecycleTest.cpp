/*
 * Drives the link server over real sockets: where it listens, which port it takes, what stop and
 * restart leave behind, and how it copes with slots that disturb the connection they were called
 * for. Client sockets live in the test's own thread, so they advance only while an event loop
 * runs, through test::spinUntil, spinNested or QTest::qWait. Starting with port 0 and a count of 1
 * lets the system choose a free port, which the test then reads back.
 */
#include "LinkPeerFixtures.h"
#include "link/LiveLinkManager.h"
#include "link/LiveLinkServer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace tsln;
using tsln::test::exchange;
using tsln::test::expectedAnswer;
using tsln::test::kAppBody;

namespace {

// A nested loop as a modal window runs it (which, unlike QTest::qWait, deletes nothing deferred).
void spinNested(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The wait ends as soon as the socket leaves both the lookup and the connecting state, so a
// refusal returns early. An address that never replies is still connecting after 2000 ms and
// counts as not connectable.
bool canConnect(const QHostAddress& address, quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(address, port);
    test::spinUntil([&] { return socket.state() != QAbstractSocket::ConnectingState
                                 && socket.state() != QAbstractSocket::HostLookupState; },
                    2000);
    return socket.state() == QAbstractSocket::ConnectedState;
}

TEST(LiveLinkServerLifecycle, ListensOnTheIpv4LoopbackOnly)
{
    link::LiveLinkServer server;
    ASSERT_TRUE(server.start(0, 1));
    EXPECT_TRUE(canConnect(QHostAddress::LocalHost, server.port()));
    EXPECT_FALSE(canConnect(QHostAddress::LocalHostIPv6, server.port()));
    // A server bound to every interface would accept on these addresses too. A machine without an
    // outside IPv4 address runs no check here.
    for (const QHostAddress& address : QNetworkInterface::allAddresses())
        if (!address.isLoopback() && address.protocol() == QAbstractSocket::IPv4Protocol) {
            EXPECT_FALSE(canConnect(address, server.port())) << qPrintable(address.toString());
        }
}

TEST(LiveLinkServerLifecycle, StartSkipsTakenPortsKeepsItsPortAndNeverWraps)
{
    QTcpServer first;
    ASSERT_TRUE(first.listen(QHostAddress::LocalHost, 0));
    const quint16 base = first.serverPort();
    QTcpServer second;
    // Another process may hold base + 1, so this listen may fail, and its result only sets the
    // lower bound below. The first operand keeps base + 1 from wrapping to 0 in the 16-bit port.
    const bool secondTaken = base < 65535 && second.listen(QHostAddress::LocalHost, base + 1);

    link::LiveLinkServer server;
    if (base <= 65535 - 10) {
        ASSERT_TRUE(server.start(base, 10));
        // With base 40000 and both listeners in place, ports 40000 and 40001 are taken, so the
        // server has to land between 40002 and 40009.
        EXPECT_GT(server.port(), secondTaken ? base + 1 : base);
        EXPECT_LT(server.port(), base + 10);
        const quint16 port = server.port();
        // Starting while already listening succeeds but ignores the new arguments, so the port
        // that peers know stays valid.
        EXPECT_TRUE(server.start(0, 1));
        EXPECT_EQ(server.port(), port);
        // Without this stop the server would still be listening, and the start on port 65535 below
        // would return true at once.
        server.stop();
    }

    QTcpServer last;
    if (last.listen(QHostAddress::LocalHost, 65535)) {
        EXPECT_FALSE(server.start(65535, 3)); // 65536 and 65537 are no ports, and never 0 or 1
        EXPECT_FALSE(server.isListening());
        EXPECT_EQ(server.port(), 0);
    }
    EXPECT_FALSE(server.start(base, 0));
}

TEST(LiveLinkServerLifecycle, StopClosesOpenConnectionsAndStartListensAgain)
{
    link::LiveLinkServer server;
    ASSERT_TRUE(server.start(0, 1));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    // The blank line that ends a header is left out, so the request stays incomplete and its
    // connection is open when stop runs.
    socket.write("GET /ping HTTP/1.0\r\n");
    ASSERT_TRUE(test::spinUntil([&] { return server.connectionCount() == 1; }));
    server.stop();
    EXPECT_FALSE(server.isListening());
    EXPECT_EQ(server.port(), 0);
    // Read without spinning the loop in between, so the count has to be zero by the time stop
    // returns.
    EXPECT_EQ(server.connectionCount(), 0);
    EXPECT_TRUE(test::spinUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
    ASSERT_TRUE(server.start(0, 1));
    EXPECT_EQ(exchange(server.port(), "GET /ping HTTP/1.0\r\n\r\n").left(15), "HTTP/1.0 200 OK");
}

TEST(LiveLinkServerLifecycle, TheSlotHasRunBeforeTheAnswerArrives)
{
    link::LiveLinkServer server;
    ASSERT_TRUE(server.start(0, 1));
    bool slotDone = false;
    bool answerBeforeSlot = false;
    QObject::connect(&server, &link::LiveLinkServer::registerRequested, [&] {
        // The client socket gets its events during these 30 ms too. An answer sent before the
        // signal would therefore reach the readyRead lambda while slotDone is still false.
        spinNested(30); // a slow slot that spins the loop meanwhile
        slotDone = true;
    });
    QTcpSocket socket;
    QByteArray received;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
        answerBeforeSlot = answerBeforeSlot || !slotDone;
        received += socket.readAll();
    });
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    socket.write("POST /register HTTP/1.0\r\nContent-Length: 13\r\n\r\n{\"port\":7040}");
    ASSERT_TRUE(test::spinUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
    // Takes whatever is still buffered once the connection has closed.
    received += socket.readAll();
    EXPECT_TRUE(slotDone);
    EXPECT_FALSE(answerBeforeSlot);
    EXPECT_EQ(received, expectedAnswer(200, "OK", kAppBody));
}

// A slot of the mesh signal may stop the link, delete it, or spin a loop while its peer goes away or
// its deadline passes; none of that may crash, answer a dead socket or emit twice.
TEST(LiveLinkServerLifecycle, SlotsThatStopDeleteOrOutliveTheirConnectionAreSurvived)
{
    QTemporaryDir dir;
    // The file has to exist for the mesh signal to be emitted, but it may be empty.
    const QString mesh = dir.filePath(QStringLiteral("m.obj"));
    QFile file(mesh);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QByteArray body = "{\"path\":\"" + mesh.toUtf8() + "\",\"resolution\":512}";
    const QByteArray request = "POST /mesh HTTP/1.0\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;

    enum class Action { Stop, DeleteLaterAndSpin, PeerAbortsWhileSpinning, DeadlinePassesWhileSpinning };
    for (Action action : {Action::Stop, Action::DeleteLaterAndSpin, Action::PeerAbortsWhileSpinning,
                          Action::DeadlinePassesWhileSpinning}) {
        SCOPED_TRACE(int(action));
        auto* manager = new link::LiveLinkManager(nullptr, 0, 1);
        link::LiveLinkLimits limits;
        // Longer than the 50 ms spin of the deletion case and much shorter than the 300 ms spin of
        // the deadline case, which has to outlast it.
        limits.requestDeadlineMs = 100;
        manager->server()->setLimits(limits);
        ASSERT_TRUE(manager->start());
        // Becomes null when the manager is destroyed, which shows the deferred deletion and keeps
        // the final delete from freeing it twice.
        QPointer<link::LiveLinkManager> alive(manager);
        QTcpSocket socket;
        QByteArray received;
        QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
        int emissions = 0;
        QObject::connect(manager, &link::LiveLinkManager::meshReceived, [&] {
            ++emissions;
            switch (action) {
            case Action::Stop: manager->stop(); break;
            case Action::DeleteLaterAndSpin:
                // The nested loop does not carry out this deletion, so the manager is still there
                // when the slot returns and goes only afterwards.
                manager->deleteLater();
                spinNested(50);
                break;
            case Action::PeerAbortsWhileSpinning:
                socket.abort();
                spinNested(100);
                break;
            case Action::DeadlinePassesWhileSpinning:
                // These bytes arrive behind a complete request while its slot is running. They
                // must neither start a second request nor change the answer.
                socket.write("more bytes");
                spinNested(300);
                break;
            }
        });
        socket.connectToHost(QHostAddress::LocalHost, manager->port());
        socket.write(request);
        ASSERT_TRUE(test::spinUntil([&] { return emissions > 0 && socket.state() == QAbstractSocket::UnconnectedState; }));
        // Leaves time for a second emission or a late answer to show up before the counts are
        // checked.
        QTest::qWait(30);
        EXPECT_EQ(emissions, 1);
        if (action == Action::DeadlinePassesWhileSpinning) {
            EXPECT_EQ(received, expectedAnswer(200, "OK", kAppBody)); // a slow slot is not a slow peer
        } else if (action != Action::DeleteLaterAndSpin) { // deleted once the slot has returned: may answer first
            EXPECT_TRUE(received.isEmpty());
        }
        if (action == Action::DeleteLaterAndSpin) {
            EXPECT_TRUE(test::spinUntil([&] { return alive.isNull(); }));
        }
        delete alive.data();
    }
}

} // namespace
