/*
 * Sends raw HTTP requests to a running LiveLinkServer over the loopback interface and checks three
 * results: the exact bytes answered, the lines its signals leave in a list, and in some tests the
 * warnings logged. The fixture starts a server with default limits before each test; tests that
 * need tighter limits call startWith again, which replaces the server and the signal list
 * together. The server runs on the test's own thread, so it makes progress while the test spins
 * the event loop, and clients that block must run on threads of their own.
 */
#include "LinkPeerFixtures.h"
#include "link/LiveLinkServer.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <utility>

#include <memory>

using namespace tsln;
using tsln::test::exchange;
using tsln::test::expectedAnswer;
using tsln::test::kAppBody;

namespace {

// Every line in extraHeaders must end in "\r\n", since Content-Length follows it directly. The
// body is built first so that its length can be announced: for port 7020 it is {"port":7020}, 13
// bytes.
QByteArray registerRequest(const QByteArray& extraHeaders, int port = 7020)
{
    const QByteArray body = "{\"port\":" + QByteArray::number(port) + "}";
    return "POST /register HTTP/1.1\r\n" + extraHeaders + "Content-Length: " + QByteArray::number(body.size())
           + "\r\n\r\n" + body;
}

class LiveLinkServerGuard : public ::testing::Test
{
protected:
    // Sets the limits before start so that they hold from the first connection. Calling it a
    // second time in a test destroys the running server, so port() and signalLines must be read
    // afresh afterwards.
    void startWith(const link::LiveLinkLimits& limits)
    {
        server = std::make_unique<link::LiveLinkServer>();
        server->setLimits(limits);
        ASSERT_TRUE(server->start(0, 1));
        signalLines = test::recordSignals(*server);
    }
    void SetUp() override { startWith(link::LiveLinkLimits()); }

    std::unique_ptr<link::LiveLinkServer> server;
    // The record for the current server; startWith points it at a new list whenever it replaces
    // the server.
    QStringList* signalLines = nullptr;
};

// Sends the same valid register request with different headers, so the headers alone decide
// between 200 with one signal and 403 with none.
TEST_F(LiveLinkServerGuard, RequestsAWebPageCouldSendAreForbidden)
{
    const QByteArray forbidden = expectedAnswer(403, "Forbidden", R"({"error":"forbidden"})");
    const QByteArray served = expectedAnswer(200, "OK", kAppBody);
    const QList<std::pair<QByteArray, bool>> cases = {
        {"", true},
        {"Origin: null\r\n", false},
        {"Origin: http://evil.example\r\n", false},
        {"Origin: http://localhost:5173\r\n", true},
        {"Origin: https://[::1]:8443\r\n", true},
        {"Origin: http://127.0.0.1.evil.example\r\n", false},
        {"Host: evil.example:6780\r\n", false},
        {"Host: LOCALHOST:6780\r\n", true},
        {"Host: 127.0.0.1\r\n", true},
        {"Host: [::1]:6780\r\n", true},
        {"Host: localhost.evil.example\r\n", false},
        {"Host: 127.0.0.1\r\nHost: 127.0.0.1\r\n", false},
        {"Host: 127.0.0.1:6780\r\nOrigin: http://evil.example\r\n", false},
    };
    test::LogCapture log;
    for (const auto& [headers, allowed] : cases) {
        SCOPED_TRACE(headers.constData());
        // The list keeps growing over the server's life, so it is emptied to make the comparison
        // below cover this request alone.
        signalLines->clear();
        EXPECT_EQ(exchange(server->port(), registerRequest(headers)), allowed ? served : forbidden);
        // The request names just a port; the other words in the expected line are what the server
        // reports when those fields are absent.
        EXPECT_EQ(*signalLines, allowed ? QStringList{"register 7020 Blender blender "} : QStringList());
    }
    // Seven cases are refused, but a quick run of refusals is partly summarised in the log, so the
    // test asks for at least one line and not for seven.
    EXPECT_GE(log.warningCount(QStringLiteral("LiveLinkServer: 403")), 1);
}

// Tries each of ten paths with five resolutions. The answer is 200 with the same body whether or
// not the path is accepted, so the signal line is what tells the cases apart.
TEST_F(LiveLinkServerGuard, OnlyExistingMeshFilesReachTheSignalWithABoundedResolution)
{
    QTemporaryDir dir;
    // Makes a one-byte file and returns its full path. The content is no real mesh, so acceptance
    // here rests on the path and the kind of file, not on what is in it.
    auto write = [&](const QString& name) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        return dir.filePath(name);
    };
    const QString upperObj = write(QStringLiteral("MODEL.OBJ"));
    const QString glb = write(QStringLiteral("part.glb"));
    const QString text = write(QStringLiteral("notes.txt"));
    // A link to a regular mesh file is accepted, and the signal is expected to carry the path of
    // the link as sent, not that of its target.
    const QString linkToObj = dir.filePath(QStringLiteral("linked.obj"));
    ASSERT_TRUE(QFile::link(upperObj, linkToObj));
    // The name ends like a mesh but the target is a device, so a check of the name alone, or one
    // that stops at the link itself, would let it through.
    const QString linkToDevice = dir.filePath(QStringLiteral("device.obj"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), linkToDevice));
    // Opening a pipe for reading normally blocks until a writer appears, and none does here, so
    // the file has to be refused by its kind and not by trying to read it.
    const QString fifo = dir.filePath(QStringLiteral("pipe.obj"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = dir.filePath(QStringLiteral("folder.obj"));
    ASSERT_TRUE(QDir().mkdir(folder));

    const QList<std::pair<QString, bool>> paths = {
        {dir.filePath(QStringLiteral("missing.obj")), false},
        {QStringLiteral("relative/model.obj"), false},
        {folder, false},
        {fifo, false},
        {QStringLiteral("/dev/zero"), false},
        {linkToDevice, false},
        {text, false},
        {linkToObj, true},
        {upperObj, true},
        {glb, true},
    };
    // Pairs of the value sent and the value the signal must carry. Zero and negative numbers pass
    // unchanged, 2048 stays as it is, and anything above 4096 is cut to it: 4097 and the largest
    // 32-bit int both arrive as 4096.
    const QList<std::pair<qint64, int>> resolutions = {{0, 0}, {-5, -5}, {2048, 2048}, {4097, 4096}, {2147483647, 4096}};
    test::LogCapture log;
    for (const auto& [path, allowed] : paths) {
        for (const auto& [sent, passed] : resolutions) {
            SCOPED_TRACE(qPrintable(path + QStringLiteral(" at ") + QString::number(sent)));
            signalLines->clear();
            const QByteArray body = "{\"path\":\"" + path.toUtf8() + "\",\"resolution\":" + QByteArray::number(sent) + "}";
            const QByteArray request = "POST /mesh HTTP/1.0\r\nContent-Length: " + QByteArray::number(body.size())
                                       + "\r\n\r\n" + body;
            EXPECT_EQ(exchange(server->port(), request), expectedAnswer(200, "OK", kAppBody));
            EXPECT_EQ(*signalLines, allowed ? QStringList{QStringLiteral("mesh %1 %2").arg(passed).arg(path)} : QStringList());
        }
    }
    EXPECT_GE(log.warningCount(QStringLiteral("LiveLinkServer: mesh not opened")), 1);
}

// Limits low enough to be reached within a short test. A full server may close connections after
// 150 ms, well before the 400 ms request deadline; fields not set here keep their defaults.
link::LiveLinkLimits smallLimits()
{
    link::LiveLinkLimits limits;
    limits.maxHeaderBytes = 1024;
    limits.maxHeaderLines = 10;
    limits.maxBodyBytes = 4096;
    limits.requestDeadlineMs = 400;
    limits.maxConnections = 6;
    limits.fullEvictAfterMs = 150;
    limits.socketReadBufferBytes = 4096;
    return limits;
}

// An empty answer counts as a refusal too: when a socket is closed with input still unread, TCP
// may reset the connection and the client can lose the answer already sent. The space after the
// code makes the whole number match.
bool isRefusal(const QByteArray& answer, int code)
{
    return answer.isEmpty() || answer.startsWith("HTTP/1.0 " + QByteArray::number(code) + ' ');
}

TEST_F(LiveLinkServerGuard, OversizedAndSlowRequestsAreRefusedWithTheirStatus)
{
    startWith(smallLimits());
    // Eleven header lines against a limit of ten, while ten must pass; the request line is
    // therefore not counted. Both requests stay far below 1024 bytes, so the number of lines is
    // what decides.
    const QByteArray manyLines = "GET /ping HTTP/1.0\r\n" + QByteArray("X-A: 1\r\n").repeated(11) + "\r\n";
    const QByteArray tenLines = "GET /ping HTTP/1.0\r\n" + QByteArray("X-A: 1\r\n").repeated(10) + "\r\n";
    // 20 bytes of request line, 8 of header name and 1100 of value make 1128, over the limit of
    // 1024. The blank line is left out, so the first use below checks that the refusal does not
    // wait for the end of the header.
    const QByteArray longHeader = "GET /ping HTTP/1.0\r\nX-Long: " + QByteArray(1100, 'a');
    // Header only: the refusal comes without waiting for the announced body.
    EXPECT_EQ(exchange(server->port(), "POST /register HTTP/1.0\r\nContent-Length: 4097\r\n\r\n"),
              expectedAnswer(413, "Payload Too Large", R"({"error":"payload too large"})"));
    EXPECT_EQ(exchange(server->port(), manyLines),
              expectedAnswer(431, "Request Header Fields Too Large", R"({"error":"request header fields too large"})"));
    EXPECT_EQ(exchange(server->port(), tenLines).left(15), "HTTP/1.0 200 OK");
    EXPECT_TRUE(isRefusal(exchange(server->port(), longHeader), 431));
    EXPECT_TRUE(isRefusal(exchange(server->port(), longHeader + "\r\n\r\n"), 431));
    // 4096 bytes exactly are still a request.
    const QByteArray prefix = "{\"port\":7030,\"name\":\"";
    // The prefix is 21 bytes and the closing quote and brace are 2, so 4073 letters fill the body
    // to exactly 4096, the largest size allowed.
    const QByteArray body = prefix + QByteArray(4096 - prefix.size() - 2, 'n') + "\"}";
    ASSERT_EQ(body.size(), 4096);
    EXPECT_EQ(exchange(server->port(), "POST /register HTTP/1.0\r\nContent-Length: 4096\r\n\r\n" + body).left(15),
              "HTTP/1.0 200 OK");

    // The deadline is total: bytes trickled in do not move it.
    QElapsedTimer clock;
    clock.start();
    // Only the first 30 bytes are sent, which end inside the name of the Content-Length header, so
    // this request cannot complete. At 40 ms a piece they take about 1200 ms, three times the
    // deadline of 400 ms.
    const QByteArray request = "POST /register HTTP/1.0\r\nContent-Length: 13\r\n\r\n{\"port\":7031}";
    QList<QByteArray> trickle;
    for (int i = 0; i < 30; ++i)
        trickle << request.mid(i, 1);
    const QByteArray answer = exchange(server->port(), trickle, 40);
    EXPECT_EQ(answer, expectedAnswer(408, "Request Timeout", R"({"error":"request timeout"})"));
    EXPECT_LT(clock.elapsed(), 30 * 40 + 2000);
    ASSERT_EQ(signalLines->size(), 2); // the ten-line ping and the 4096-byte register
    EXPECT_TRUE(test::spinUntil([&] { return server->connectionCount() == 0; }));
}

TEST_F(LiveLinkServerGuard, RefusalsAreLoggedEscapedAndAFloodIsSummarised)
{
    startWith(smallLimits());
    test::LogCapture log;
    const QByteArray tooLong = "POST /register HTTP/1.0\r\nContent-Length: 5000\r\n\r\n";
    // Comes before the others so that it is the first line logged. Its path holds a raw escape
    // byte, which the log must show as the text \x1b, because a terminal would obey the sequence.
    EXPECT_TRUE(isRefusal(exchange(server->port(), "GET /a\x1b[2Jb HTTP/1.0\r\nOrigin: null\r\n\r\n"), 403));
    for (int i = 0; i < 30; ++i)
        EXPECT_TRUE(isRefusal(exchange(server->port(), tooLong), 413));
    // Taken before the wait below, so it holds the lines of the burst itself: 31 refusals may
    // leave at most six lines.
    const QStringList first = log.warnings().filter(QStringLiteral("LiveLinkServer: "));
    EXPECT_LE(first.size(), 6) << qPrintable(first.join('\n'));
    ASSERT_FALSE(first.isEmpty());
    EXPECT_TRUE(first[0].contains(QStringLiteral("\"/a\\x1b[2Jb\""))) << qPrintable(first[0]);
    EXPECT_TRUE(first[0].contains(QStringLiteral("403 (foreign Origin)")));

    // Lets the one-second window run out. The refusal sent afterwards is not part of the summary,
    // which counts the 31 before it less the five logged one by one: 26.
    QTest::qWait(1100);
    EXPECT_TRUE(isRefusal(exchange(server->port(), tooLong), 413));
    const QStringList summary = log.warnings().filter(QStringLiteral("more refusals in the last second"));
    ASSERT_EQ(summary.size(), 1);
    EXPECT_EQ(summary[0], QStringLiteral("LiveLinkServer: %1 more refusals in the last second").arg(31 - 5));
}

TEST_F(LiveLinkServerGuard, AFullServerServesHonestClientsAfterClosingStaleConnections)
{
    startWith(smallLimits());
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    // Ten unfinished requests for six places, so four are left over when the server is full. Data
    // written before the connection is up stays in the socket's buffer until it can be sent.
    for (int i = 0; i < 10; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, server->port());
        idle.back()->write("GET /pi");
    }
    ASSERT_TRUE(test::spinUntil([&] { return server->connectionCount() == 6; }));
    int most = 0;
    QByteArray answer;
    QTcpSocket honest;
    QObject::connect(&honest, &QTcpSocket::readyRead, [&] { answer += honest.readAll(); });
    honest.connectToHost(QHostAddress::LocalHost, server->port());
    honest.write("GET /ping HTTP/1.0\r\n\r\n");
    test::spinUntil([&] {
        // Sampled at each check while the honest client is served, so closing a stale connection
        // and admitting another must not lift the count above six.
        most = std::max(most, server->connectionCount());
        return honest.state() == QAbstractSocket::UnconnectedState;
    });
    // Picks up bytes that arrived together with the close and were not yet taken by the readyRead
    // handler.
    answer += honest.readAll();
    EXPECT_EQ(answer.left(15), "HTTP/1.0 200 OK");
    EXPECT_LE(most, 6);
    EXPECT_TRUE(test::spinUntil([&] { return server->connectionCount() == 0; }));
}

// Peers that never finish their request hold every place, and the deadline lies far beyond the honest
// add-on's patience: only closing an incomplete connection can make room in time, in each of the two
// ways the server has (for a connection that waits, and once the server has been full a while) with the
// other one out of reach.
TEST_F(LiveLinkServerGuard, OnlyClosingIncompleteConnectionsMakesRoomBeforeTheDeadline)
{
    // A limit set to this cannot act within the 10 seconds the honest client waits, so in each
    // case one way of making room is left.
    constexpr int kFar = 60000;
    constexpr int kHonestTimeoutMs = 10000;
    const QByteArray valid = "POST /register HTTP/1.0\r\nContent-Length: 13\r\n\r\n{\"port\":7999}";
    // Nothing at all, part of the request line, part of the header, the header and part of the body.
    const QList<QByteArray> partials = {"", "GET /pi", valid.left(30), valid.left(valid.size() - 4)};
    struct Case
    {
        const char* name;
        int makeWayAfterMs;
        int fullEvictAfterMs;
    };
    for (const Case& c : {Case{"making way for a waiting one", 200, kFar}, Case{"a full server", kFar, 1000}}) {
        SCOPED_TRACE(c.name);
        link::LiveLinkLimits limits;
        limits.requestDeadlineMs = kFar;
        // One place for each partial request, so the four of them fill the server exactly.
        limits.maxConnections = int(partials.size());
        limits.makeWayAfterMs = c.makeWayAfterMs;
        limits.fullEvictAfterMs = c.fullEvictAfterMs;
        startWith(limits);
        std::vector<std::unique_ptr<QTcpSocket>> slow;
        for (const QByteArray& part : partials) {
            slow.push_back(std::make_unique<QTcpSocket>());
            slow.back()->connectToHost(QHostAddress::LocalHost, server->port());
            slow.back()->write(part);
        }
        // 0, 7, 30 and 56 bytes, 93 in all. Comparing this with bufferedBytes() shows that the
        // server has read everything the peers will send.
        qint64 sent = 0;
        for (const QByteArray& part : partials)
            sent += part.size();
        // Every place taken and every byte with the server: none of them can finish now.
        ASSERT_TRUE(test::spinUntil(
            [&] { return server->connectionCount() == limits.maxConnections && server->bufferedBytes() == sent; }));
        const test::Answer answer = test::askFromOwnThread(server->port(), "GET /ping HTTP/1.0\r\n\r\n", kHonestTimeoutMs);
        ASSERT_TRUE(answer.closed) << "no place was made for a whole request";
        EXPECT_EQ(answer.bytes, expectedAnswer(200, "OK", R"({"app":"Tessaline","status":"ok"})"));
        // The four unfinished requests must leave no line, even the one that lacks just four bytes
        // of its body.
        EXPECT_EQ(*signalLines, QStringList{"ping"});
    }
}

// A slot that runs long keeps the only place taken past the deadline: a request that came whole while it
// waited is served afterwards, one still missing bytes is closed.
TEST_F(LiveLinkServerGuard, AWholeRequestKeptWaitingByTheServerIsServedPastTheDeadline)
{
    link::LiveLinkLimits limits = smallLimits();
    limits.maxConnections = 1;
    limits.requestDeadlineMs = 600;
    startWith(limits);
    const QByteArray whole = registerRequest("", 7040);
    QByteArray wholeAnswer;
    QByteArray partAnswer;
    std::vector<std::thread> peers;
    // Peers that have handed their bytes to the system (or given up): the slot waits for both before it
    // holds the place, so what the server finds when it accepts them never depends on thread timing.
    std::atomic<int> sent = 0;
    // Starts a blocking client on its own thread. The port is copied so that the thread does not
    // touch the server, and the answer it writes to must not be read before the thread is joined.
    // A failed connection is counted as sent too, or the slot would wait its full 10 seconds for
    // it.
    auto ask = [port = server->port(), &sent](const QByteArray& request, QByteArray* answer) {
        return std::thread([port, request, answer, &sent] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (!socket.waitForConnected(5000)) {
                ++sent;
                return;
            }
            socket.write(request);
            socket.waitForBytesWritten(5000);
            ++sent;
            // Reads until the server closes the connection or 5 seconds pass without data; the
            // waiting call drives the socket, as this thread runs no event loop.
            while (socket.state() != QAbstractSocket::UnconnectedState && socket.waitForReadyRead(5000))
                *answer += socket.readAll();
            *answer += socket.readAll();
        });
    };
    // Cleared by std::exchange before the slot starts its nested event loop, so a further ping
    // would return at once and not start the peers again.
    bool slow = true;
    QObject::connect(server.get(), &link::LiveLinkServer::pinged, [&] {
        if (!std::exchange(slow, false))
            return;
        peers.push_back(ask(whole, &wholeAnswer));
        // Three bytes short: 10 of the 13 announced body bytes arrive.
        peers.push_back(ask(whole.left(whole.size() - 3), &partAnswer));
        // Connected and sent without the server's loop: the system holds both until it accepts them.
        for (int i = 0; i < 2000 && sent.load() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(sent.load(), 2);
        // Runs the event loop inside the slot for 1800 ms, three deadlines. The server can thus
        // accept both peers, read them and let its timers fire while the ping still holds the only
        // place.
        QTest::qWait(3 * limits.requestDeadlineMs);
    });
    EXPECT_EQ(exchange(server->port(), "GET /ping HTTP/1.0\r\n\r\n").left(15), "HTTP/1.0 200 OK");
    // Must come before the joins: the server needs this thread's loop to answer and close the
    // peers, and joining first would leave them waiting for their timeouts.
    test::spinUntil([&] { return server->connectionCount() == 0 && server->waitingCount() == 0; });
    for (std::thread& peer : peers)
        peer.join();
    EXPECT_EQ(wholeAnswer, expectedAnswer(200, "OK", kAppBody));
    // A connection closed while it waits for a place gets no status line, unlike the 408 sent to
    // the trickled request above.
    EXPECT_EQ(partAnswer, QByteArray());
    EXPECT_EQ(*signalLines, (QStringList{"ping", "register 7040 Blender blender "}));
}

// Hostile peers of many kinds at once, while an honest add-on keeps registering and pinging. Each
// hostile peer connects again once the server has closed it, until the honest requests are done, and
// every honest request is sent while the server is full and hostile connections wait: how many get
// through in a given time is a matter for bench/link.
TEST_F(LiveLinkServerGuard, HostileTrafficNeitherStarvesHonestClientsNorEmitsSignals)
{
    const link::LiveLinkLimits limits = smallLimits();
    startWith(limits);
    // A fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 rng(5454);

    // One hostile client and its state. The script stays unchanged across connections, while
    // pieces, received and ended describe the current one and are reset by connectHostile.
    struct Hostile
    {
        QList<QByteArray> script; // written one per tick, from the start on every connection
        bool halfClose = false;
        std::unique_ptr<QTcpSocket> socket;
        QList<QByteArray> pieces; // what is left to write on this connection
        QByteArray received;
        bool ended = false;
    };
    // The socket handlers keep references to elements of this vector, so every entry must be added
    // before the first connectHostile; growing it later would move them.
    std::vector<Hostile> hostiles;
    auto add = [&](QList<QByteArray> pieces, bool halfClose = false) {
        hostiles.push_back(Hostile{std::move(pieces), halfClose, {}, {}, {}, false});
    };
    const QByteArray valid = "POST /register HTTP/1.0\r\nContent-Length: 13\r\n\r\n{\"port\":7999}";
    // Each proper prefix of a valid 60-byte request, from 1 to 59 bytes, so the server meets a
    // stop at every possible point.
    for (qsizetype cut = 1; cut < valid.size(); ++cut)
        add({valid.left(cut)});
    add({"GET /ping HTTP/1.0\r\nX: " + QByteArray(2000, 'h')});
    add({"GET /ping HTTP/1.0\r\nX: " + QByteArray(2000, 'h') + "\r\n\r\n"});
    // Forty short lines come to 262 bytes, so this breaks the line limit of ten without reaching
    // the 1024-byte limit.
    add({"GET /ping HTTP/1.0\r\n" + QByteArray("A: b\r\n").repeated(40) + "\r\n"});
    add({"POST /register HTTP/1.0\r\nContent-Length: 100000\r\n\r\n", QByteArray(2 * 1024 * 1024, 'x')});
    // The announced length does not fit in 64 bits, so a parser that let it wrap around could take
    // it for a small body.
    add({"POST /mesh HTTP/1.0\r\nContent-Length: 99999999999999999999999\r\n\r\n", QByteArray(2 * 1024 * 1024, 'x')});
    for (int i = 0; i < 6; ++i) {
        QByteArray noise(300, '\0');
        // The seven characters are those that matter to a header parser, such as line ends, colon,
        // space and NUL, with one byte outside ASCII; the modulus leaves out the literal's own
        // terminator.
        for (char& c : noise)
            c = "\0\r\n\xff a:"[rng() % 7];
        add({noise});
    }
    // 57 pieces of one byte. At one per 100 ms tick they would need 5.7 seconds, far beyond the
    // 400 ms deadline.
    QList<QByteArray> bytes;
    for (char c : QByteArray("POST /register HTTP/1.0\r\nContent-Length: 13\r\n\r\n{\"port\":79"))
        bytes << QByteArray(1, c);
    for (int i = 0; i < 8; ++i)
        add(bytes); // slowloris: more of them than the server holds
    add({valid.left(20)}, true);
    add({"POST /mesh HTTP/1.0\r\n\r\n"}, true); // complete, but nothing to open

    // What each ended hostile connection received, checked at the end.
    QList<QByteArray> hostileAnswers;
    // Stores what the old connection received before replacing its socket, so no answer is lost to
    // the check at the end.
    auto connectHostile = [&](Hostile& h) {
        if (h.socket)
            hostileAnswers.append(h.received + h.socket->readAll());
        h.socket = std::make_unique<QTcpSocket>(); // from the ticker, never inside the old socket's signals
        h.pieces = h.script;
        h.received.clear();
        // Cleared after the old socket is destroyed, so nothing signalled while it goes can mark
        // the new connection as ended.
        h.ended = false;
        QTcpSocket* socket = h.socket.get();
        QObject::connect(socket, &QTcpSocket::readyRead, [&h, socket] { h.received += socket->readAll(); });
        QObject::connect(socket, &QTcpSocket::disconnected, [&h] { h.ended = true; });
        // A connection that fails before it is established reports an error but no disconnect, and
        // must be tried again as well.
        QObject::connect(socket, &QTcpSocket::errorOccurred, [&h] { h.ended = true; });
        socket->connectToHost(QHostAddress::LocalHost, server->port());
    };
    for (Hostile& h : hostiles)
        connectHostile(h);
    bool renew = true;
    QTimer ticker;
    // Each tick either reconnects a peer that has ended or writes one piece, so a new connection
    // sends its first bytes on a later tick.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        for (Hostile& h : hostiles) {
            if (h.ended && renew) {
                connectHostile(h);
                continue;
            }
            if (h.ended || h.pieces.isEmpty() || h.socket->state() != QAbstractSocket::ConnectedState)
                continue;
            h.socket->write(h.pieces.takeFirst());
            if (h.pieces.isEmpty() && h.halfClose) {
                // shutdown acts on the system socket and knows nothing of Qt's write buffer;
                // without the flush the last piece could still be there when sending is closed.
                h.socket->flush();
                ::shutdown(int(h.socket->socketDescriptor()), SHUT_WR);
            }
        }
    });
    ticker.start(100);

    // 1024 + 4 + 4096 + 4096 = 9220 bytes for a connection that has a place. A waiting one may
    // hold just its 4096-byte socket buffer, so six placed and two waiting allow 63512.
    const qint64 perConnection = limits.maxHeaderBytes + 4 + limits.maxBodyBytes + limits.socketReadBufferBytes;
    // Passed to both kinds of waiting below, so memory and age are checked throughout the run and
    // not just at its end.
    auto checkBounds = [&] {
        EXPECT_LE(server->bufferedBytes(), qint64(server->connectionCount()) * perConnection
                                               + qint64(server->waitingCount()) * limits.socketReadBufferBytes);
        EXPECT_LE(server->oldestConnectionMs(), limits.requestDeadlineMs + 1000); // slack for a loaded machine
    };
    constexpr int kHonestRequests = 6;
    for (int honest = 0; honest < kHonestRequests; ++honest) {
        SCOPED_TRACE(honest);
        ASSERT_TRUE(test::spinUntil(
            [&] {
                checkBounds();
                return server->connectionCount() == limits.maxConnections && server->waitingCount() > 0;
            },
            20000))
            << "the hostile peers never filled the server";
        // Emptied once the server is full, so the exact comparison below also fails if a hostile
        // request emits a signal while the honest one is in progress.
        signalLines->clear();
        const bool ping = honest % 2 == 0;
        const test::Answer answer = test::askFromOwnThread(
            server->port(), ping ? QByteArray("GET /ping HTTP/1.0\r\n\r\n") : registerRequest("Host: 127.0.0.1\r\n", 7100),
            20000, checkBounds);
        ASSERT_TRUE(answer.closed) << "an honest request got no answer while hostile peers kept the server busy";
        ASSERT_EQ(answer.bytes, ping ? expectedAnswer(200, "OK", R"({"app":"Tessaline","status":"ok"})")
                               : expectedAnswer(200, "OK", kAppBody));
        ASSERT_EQ(*signalLines, ping ? QStringList{"ping"} : QStringList{"register 7100 Blender blender "});
    }
    // Without new ones, the server ends every hostile connection by itself.
    renew = false;
    signalLines->clear();
    EXPECT_TRUE(test::spinUntil(
        [&] {
            checkBounds();
            return std::all_of(hostiles.begin(), hostiles.end(), [](const Hostile& h) { return h.ended; });
        },
        20000));
    EXPECT_EQ(*signalLines, QStringList());
    // Adds the last connection of each peer; connectHostile has already stored the earlier ones.
    for (const Hostile& h : hostiles)
        hostileAnswers.append(h.received + h.socket->readAll());
    // The 200 listed is the 19-byte body given to the empty mesh request. A ping's answer is
    // longer, so a hostile header that was wrongly served as a ping would not match.
    const QList<QByteArray> allowed = {"", "HTTP/1.0 408 ", "HTTP/1.0 413 ", "HTTP/1.0 431 ", "HTTP/1.0 404 ",
                                       "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: 19"};
    for (const QByteArray& received : std::as_const(hostileAnswers)) {
        const bool known = std::any_of(allowed.begin(), allowed.end(), [&](const QByteArray& prefix) {
            // Every byte array starts with an empty one, so the empty entry needs a comparison of
            // its own or it would accept any answer.
            return prefix.isEmpty() ? received.isEmpty() : received.startsWith(prefix);
        });
        EXPECT_TRUE(known) << received.left(40).constData();
    }
    EXPECT_TRUE(test::spinUntil([&] { return server->connectionCount() == 0; }));
}

} // namespace
