#include "LinkPeerFixtures.h"
#include "link/LiveLinkServer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace tsln;
using tsln::test::askFromOwnThread;
using tsln::test::expectedAnswer;
using tsln::test::spinUntil;

namespace {

// How long an outcome may take on a machine busy with other tests; what must not happen is watched
// over short windows of its own.
constexpr int kPatience = 20000;


const QByteArray kPing = "GET /ping HTTP/1.0\r\n\r\n";
const QByteArray kPingAnswer = expectedAnswer(200, "OK", R"({"app":"Tessaline","status":"ok"})");
const QByteArray kRegister = "POST /register HTTP/1.0\r\nContent-Length: 13\r\n\r\n{\"port\":7050}";

// One client connection that records what it receives and whether the server closed it.
struct Peer
{
    Peer(quint16 port, const QByteArray& first)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] { closed = true; });
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.write(first);
    }
    QTcpSocket socket;
    QByteArray received;
    bool closed = false;
};

// Local connections that send nothing, or one byte of a request a second, each opened again as soon
// as the server closes it, as an adversary would.
class Flood
{
public:
    Flood(quint16 port, int idle, int slow) : m_port(port)
    {
        for (int i = 0; i < idle + slow; ++i)
            open(i >= idle);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            for (QTcpSocket* socket : m_slow)
                if (socket->state() == QAbstractSocket::ConnectedState) {
                    const int at = socket->property("sent").toInt();
                    socket->write(kRegister.mid(at % kRegister.size(), 1));
                    socket->setProperty("sent", at + 1);
                }
        });
        m_ticker.start(1000);
    }
    ~Flood()
    {
        m_ticker.stop();
        for (auto& socket : m_sockets)
            socket->disconnect();
    }
    int reopened() const { return m_reopened; }

private:
    void open(bool slow)
    {
        m_sockets.push_back(std::make_unique<QTcpSocket>());
        QTcpSocket* socket = m_sockets.back().get();
        if (slow)
            m_slow.push_back(socket);
        QObject::connect(socket, &QAbstractSocket::stateChanged, socket, [this, socket](QAbstractSocket::SocketState state) {
            if (state != QAbstractSocket::UnconnectedState)
                return;
            ++m_reopened;
            socket->setProperty("sent", 0);
            QTimer::singleShot(0, socket, [this, socket] { socket->connectToHost(QHostAddress::LocalHost, m_port); });
        });
        socket->connectToHost(QHostAddress::LocalHost, m_port);
    }

    quint16 m_port;
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
    std::vector<QTcpSocket*> m_slow;
    QTimer m_ticker;
    int m_reopened = 0;
};

// The honest add-on of the tests: one request on a fresh connection, then the answer once the server has
// closed it, waiting for at most timeoutMs.
QByteArray ask(quint16 port, const QByteArray& request, int timeoutMs, const std::function<void()>& meanwhile = {})
{
    return askFromOwnThread(port, request, timeoutMs, meanwhile).bytes;
}

TEST(LiveLinkServerFlood, HonestRequestsAreAnsweredWhileIdleAndSlowConnectionsFloodThePort)
{
    // The limits the program runs with, but for closing connections by age: a server that stopped
    // accepting while full would then leave the honest request in the listen queue for a minute, far
    // past the patience below, however slow or busy the machine is.
    link::LiveLinkServer server;
    link::LiveLinkLimits limits;
    limits.fullEvictAfterMs = 60000;
    limits.requestDeadlineMs = 60000;
    server.setLimits(limits);
    ASSERT_TRUE(server.start(0, 1));
    Flood flood(server.port(), 150, 150);
    ASSERT_TRUE(spinUntil([&] { return server.connectionCount() == server.limits().maxConnections; }, 10000));
    spinUntil([] { return false; }, 1500); // the flood settles in; the slow ones send their first bytes

    int most = 0;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const QByteArray answer =
            ask(server.port(), kPing, kPatience, [&] { most = std::max(most, server.connectionCount()); });
        ASSERT_EQ(answer, kPingAnswer);
    }
    EXPECT_LE(most, server.limits().maxConnections);
    EXPECT_GT(flood.reopened(), 0);
}

link::LiveLinkLimits waitLimits(int maxConnections, int maxWaiting, int makeWayAfterMs, int fullEvictAfterMs = 60000)
{
    link::LiveLinkLimits limits;
    limits.maxConnections = maxConnections;
    limits.maxWaiting = maxWaiting;
    limits.makeWayAfterMs = makeWayAfterMs;
    limits.fullEvictAfterMs = fullEvictAfterMs;
    limits.requestDeadlineMs = 60000;
    return limits;
}

// Two unfinished requests fill the server; a complete one comes. Past the threshold the older one makes
// way and only it; below it, nobody is closed and the newcomer waits for a place.
TEST(LiveLinkServerFlood, AWaitingRequestTakesThePlaceOfTheOldestIncompleteOnlyPastTheThreshold)
{
    for (const bool pastThreshold : {true, false}) {
        SCOPED_TRACE(pastThreshold ? "past the threshold" : "below the threshold");
        link::LiveLinkServer server;
        server.setLimits(waitLimits(2, 8, pastThreshold ? 100 : 60000));
        ASSERT_TRUE(server.start(0, 1));
        Peer older(server.port(), "GET /pi");
        ASSERT_TRUE(spinUntil([&] { return server.connectionCount() == 1; }, kPatience));
        Peer younger(server.port(), "GET /pi");
        ASSERT_TRUE(spinUntil([&] { return server.connectionCount() == 2; }, kPatience));
        if (pastThreshold) {
            ASSERT_TRUE(spinUntil([&] { return server.oldestConnectionMs() >= 100; }, kPatience));
        }

        Peer newcomer(server.port(), kPing);
        // Past the threshold the older one is closed and the newcomer answered, which may reach the test
        // a loop turn apart on a loaded machine; below it, nothing may happen in this window.
        if (pastThreshold)
            spinUntil([&] { return (newcomer.closed && older.closed) || younger.closed; }, kPatience);
        else
            spinUntil([&] { return newcomer.closed || older.closed || younger.closed; }, 600);
        EXPECT_EQ(older.closed, pastThreshold);
        EXPECT_TRUE(older.received.isEmpty());
        EXPECT_FALSE(younger.closed);
        EXPECT_EQ(newcomer.closed, pastThreshold);
        if (!pastThreshold) {
            older.socket.write("ng HTTP/1.0\r\n\r\n");
            ASSERT_TRUE(spinUntil([&] { return older.closed && newcomer.closed; }, kPatience));
            EXPECT_EQ(older.received, kPingAnswer);
        }
        EXPECT_EQ(newcomer.received, kPingAnswer);
        younger.socket.write("ng HTTP/1.0\r\n\r\n");
        ASSERT_TRUE(spinUntil([&] { return younger.closed; }, kPatience));
        EXPECT_EQ(younger.received, kPingAnswer);
        EXPECT_TRUE(spinUntil([&] { return server.connectionCount() == 0 && server.waitingCount() == 0; }, kPatience));
    }
}

// Runs `meanwhile` inside the register slot of a request that holds the only place, then checks that
// request's answer.
void whileARequestIsHandled(link::LiveLinkServer& server, const std::function<void()>& meanwhile)
{
    bool ran = false;
    QMetaObject::Connection connection = QObject::connect(&server, &link::LiveLinkServer::registerRequested, [&] {
        ran = true;
        meanwhile();
    });
    const QByteArray answer = ask(server.port(), kRegister, 15000);
    QObject::disconnect(connection);
    EXPECT_TRUE(ran);
    EXPECT_EQ(answer, expectedAnswer(200, "OK", R"({"app":"Tessaline"})"));
}

// Inside the slot of a request that holds the only place: an idle connection, then a ping, both waiting.
void queueIdleThenPing(link::LiveLinkServer& server, std::unique_ptr<Peer>& idle, std::unique_ptr<Peer>& honest)
{
    idle = std::make_unique<Peer>(server.port(), QByteArray());
    ASSERT_TRUE(spinUntil([&] { return server.waitingCount() == 1; }, kPatience));
    honest = std::make_unique<Peer>(server.port(), kPing);
    ASSERT_TRUE(spinUntil([&] { return server.waitingCount() == 2; }, kPatience));
}

// A request inside its slot is never closed, however long the slot takes and whoever waits; a waiting
// connection that holds a request keeps its place in the queue while idle ones past the threshold go.
TEST(LiveLinkServerFlood, HandledRequestsAndWaitingRequestsAreNeverClosedToMakeWay)
{
    link::LiveLinkServer server;
    server.setLimits(waitLimits(1, 2, 50, 50));
    ASSERT_TRUE(server.start(0, 1));
    std::unique_ptr<Peer> idle;
    std::unique_ptr<Peer> honest;
    whileARequestIsHandled(server, [&] {
        queueIdleThenPing(server, idle, honest);
        // Every waiting place is taken: the idle one goes once past the threshold; then a window far past
        // every threshold, in which nothing else may be closed.
        EXPECT_TRUE(spinUntil([&] { return idle->closed; }, kPatience));
        spinUntil([&] { return honest->closed; }, 500);
        EXPECT_FALSE(honest->closed);
        EXPECT_EQ(server.connectionCount(), 1);
    });
    ASSERT_TRUE(honest);
    EXPECT_TRUE(spinUntil([&] { return honest->closed; }, kPatience));
    EXPECT_EQ(honest->received, kPingAnswer);
    EXPECT_TRUE(idle->received.isEmpty());
}

// Writes the honest request while the server's loop is kept busy past the make-way threshold, so that
// the request stays with the system unread, then lets a newcomer arrive: taking it from the listening
// socket runs the server's arrival handling at once, before its loop reads anything else.
void writeWhileBusyThenArrive(link::LiveLinkServer& server, Peer& honest, QTcpSocket& newcomer)
{
    ASSERT_TRUE(spinUntil([&] { return honest.socket.state() == QAbstractSocket::ConnectedState; }, kPatience));
    honest.socket.write(kPing);
    ASSERT_TRUE(honest.socket.flush());
    ASSERT_EQ(honest.socket.bytesToWrite(), 0);
    QThread::msleep(server.limits().makeWayAfterMs + 50);
    newcomer.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(newcomer.waitForConnected(kPatience));
    auto* listener = server.findChild<QTcpServer*>();
    ASSERT_NE(listener, nullptr);
    ASSERT_TRUE(listener->waitForNewConnection(kPatience));
}

// A request that came while the loop was busy is still with the system when a newcomer makes the server
// look for places: it is answered, not taken for an idle connection, both as the only connection read
// and as a waiting one while the only place is held by a request in its slot.
TEST(LiveLinkServerFlood, ARequestTheBusyLoopHasNotReadYetIsNotClosedToMakeWay)
{
    for (const bool waiting : {false, true}) {
        SCOPED_TRACE(waiting ? "waiting" : "read");
        link::LiveLinkServer server;
        server.setLimits(waitLimits(1, waiting ? 1 : 8, 100));
        ASSERT_TRUE(server.start(0, 1));
        std::unique_ptr<Peer> honest;
        QTcpSocket newcomer;
        auto connectWriteAndArrive = [&] {
            honest = std::make_unique<Peer>(server.port(), QByteArray());
            ASSERT_TRUE(spinUntil([&] { return (waiting ? server.waitingCount() : server.connectionCount()) == 1; }, kPatience));
            writeWhileBusyThenArrive(server, *honest, newcomer);
        };
        if (waiting)
            whileARequestIsHandled(server, connectWriteAndArrive);
        else
            connectWriteAndArrive();
        ASSERT_TRUE(honest);
        EXPECT_TRUE(spinUntil([&] { return honest->closed; }, kPatience));
        EXPECT_EQ(honest->received + honest->socket.readAll(), kPingAnswer);
    }
}

// When a place frees up, a waiting connection whose request is in goes before earlier ones that have
// sent nothing.
TEST(LiveLinkServerFlood, AWaitingRequestGetsAFreePlaceBeforeEarlierIdleConnections)
{
    link::LiveLinkServer server;
    server.setLimits(waitLimits(1, 8, 60000));
    ASSERT_TRUE(server.start(0, 1));
    std::unique_ptr<Peer> idle;
    std::unique_ptr<Peer> honest;
    whileARequestIsHandled(server, [&] { queueIdleThenPing(server, idle, honest); });
    ASSERT_TRUE(honest);
    EXPECT_TRUE(spinUntil([&] { return honest->closed; }, kPatience));
    EXPECT_EQ(honest->received, kPingAnswer);
    EXPECT_FALSE(idle->closed);
    EXPECT_EQ(server.connectionCount(), 1); // the idle one has the place now
    EXPECT_EQ(server.waitingCount(), 0);
}

} // namespace
