/*
 * Checks the server's HTTP behaviour byte for byte, comparing both the answer a client receives
 * and the signals emitted for it. Requests come from a fixed table, from a seeded generator judged
 * by a second implementation of the rules, and from sockets that split, repeat or omit their data.
 * The fixture starts a server on a free port for each test and records every signal as a line of
 * text. That list keeps growing, so tests that send several requests clear it before each one.
 */
#include "LinkPeerFixtures.h"
#include "link/LiveLinkServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <random>

using namespace tsln;
using tsln::test::exchange;
using tsln::test::expectedAnswer;
using tsln::test::kAppBody;

namespace {

// Bodies are compared as raw bytes, so key order and the absence of spaces are part of the
// expectation.
const QByteArray kPingBody = R"({"app":"Tessaline","status":"ok"})";
const QByteArray kUnknown = R"({"error":"unknown endpoint"})";

// The extra text goes in front of Content-Length unchanged, so it must consist of whole header
// lines, each with its own line ending. The length is the body's size in bytes, not in characters.
QByteArray post(const QByteArray& target, const QByteArray& body, const QByteArray& extra = QByteArray())
{
    return "POST " + target + " HTTP/1.0\r\n" + extra + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"
           + body;
}

class LiveLinkServerWire : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = std::make_unique<link::LiveLinkServer>();
        ASSERT_TRUE(server->start(0, 1));
        // Called after the server exists and before any request is sent, so no signal is missed. A
        // line holds the signal's name and its arguments separated by spaces, such as "register
        // 7001 B godot e".
        signalLines = test::recordSignals(*server);
    }

    std::unique_ptr<link::LiveLinkServer> server;
    QStringList* signalLines = nullptr;
};

TEST_F(LiveLinkServerWire, RawRequestsGetTheExactAnswerBytesAndSignals)
{
    const QByteArray ok200 = expectedAnswer(200, "OK", kAppBody);
    const QByteArray notFound = expectedAnswer(404, "Not Found", kUnknown);
    struct Case
    {
        const char* name;
        QByteArray request;
        QByteArray answer;
        // Empty where the server must answer but tell its listeners nothing.
        QStringList signalLines;
    };
    // Only an unknown path changes the status to 404. A bad port or body still gets 200, and its
    // rejection shows solely as a missing signal. Default lines end in a space because the engine
    // is empty. With two lengths, the first one, 13, covers all of {"port":7004}; the second, 2,
    // would cut it to an unparsable fragment. A space before the colon keeps the length header
    // from being recognised, so that body is not used.
    const QList<Case> cases = {
        {"GET ping with a query and no length", "GET /ping?x=1 HTTP/1.0\r\n\r\n", expectedAnswer(200, "OK", kPingBody), {"ping"}},
        {"register", post("/register", R"({"port":7001,"name":"B","target":"godot","engine":"e"})"), ok200,
         {"register 7001 B godot e"}},
        {"register defaults", post("/register", R"({"port":7001})"), ok200, {"register 7001 Blender blender "}},
        {"any method word", "BREW /register HTTP/1.0\r\nContent-Length: 13\r\n\r\n{\"port\":7001}", ok200,
         {"register 7001 Blender blender "}},
        {"unregister", post("/unregister", R"({"port":7002})"), ok200, {"unregister 7002"}},
        {"path case", post("/Register", R"({"port":7001})"), notFound, {}},
        {"trailing slash", post("/register/", R"({"port":7001})"), notFound, {}},
        {"absolute URL", post("http://127.0.0.1:6780/register", R"({"port":7001})"), notFound, {}},
        {"percent-encoded path", post("/regist%65r", R"({"port":7001})"), notFound, {}},
        {"space before the colon", "POST /register HTTP/1.0\r\nContent-Length : 13\r\n\r\n{\"port\":7001}", ok200, {}},
        {"port as digits", post("/register", R"({"port":"7001"})"), ok200, {}},
        {"port 65536", post("/register", R"({"port":65536})"), ok200, {}},
        {"port 70000", post("/register", R"({"port":70000})"), ok200, {}},
        {"port -1", post("/register", R"({"port":-1})"), ok200, {}},
        {"port 7001.5", post("/register", R"({"port":7001.5})"), ok200, {}},
        {"port 2^31", post("/register", R"({"port":2147483648})"), ok200, {}},
        {"port 65535", post("/unregister", R"({"port":65535})"), ok200, {"unregister 65535"}},
        {"unregister 70000", post("/unregister", R"({"port":70000})"), ok200, {}},
        {"array body", post("/register", R"([{"port":7001}])"), ok200, {}},
        {"invalid JSON", post("/register", R"({"port":7001)"), ok200, {}},
        {"empty body", post("/register", ""), ok200, {}},
        {"string keys of other types", post("/register", R"({"port":7003,"name":5,"target":null,"engine":[]})"), ok200,
         {"register 7003 Blender blender "}},
        {"mesh without a path", post("/mesh", R"({"resolution":2048})"), ok200, {}},
        {"ping ignores its body", post("/ping", "garbage"), expectedAnswer(200, "OK", kPingBody), {"ping"}},
        {"two lengths: the first counts",
         "POST /register HTTP/1.0\r\nContent-Length: 13\r\ncontent-length: 2\r\n\r\n{\"port\":7004}", ok200,
         {"register 7004 Blender blender "}},
        {"negative length takes what came with the header",
         "POST /register HTTP/1.0\r\nContent-Length: -1\r\n\r\n{\"port\":7005}", ok200, {"register 7005 Blender blender "}},
        {"length that is no number", "POST /register HTTP/1.0\r\nContent-Length: 1x\r\n\r\n{\"port\":7001}", ok200, {}},
        {"bytes beyond the length are dropped", post("/register", R"({"port":7006})") + "GET /ping HTTP/1.0\r\n\r\n",
         ok200, {"register 7006 Blender blender "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        signalLines->clear();
        EXPECT_EQ(exchange(server->port(), c.request), c.answer);
        // Can be compared right after the exchange because the server runs the slots before it
        // sends the answer.
        EXPECT_EQ(*signalLines, c.signalLines);
    }
    // The server drops its entry through the event loop, possibly after the client has seen the
    // close, so the count needs a wait.
    EXPECT_TRUE(test::spinUntil([&] { return server->connectionCount() == 0; }));
}

// The request rules written out once more, straight from the protocol, to judge generated requests.
struct Expected
{
    QByteArray answer;
    QStringList signalLines;
};

// Expects the path with its query already removed. The answer starts as the common 200 and is
// replaced only for a ping or an unknown path, while a signal line is added only when the values
// pass their checks.
Expected referenceHandle(const QByteArray& path, const QByteArray& body, const QString& meshFile)
{
    // A parse error gives a null document and "[1]" gives an array. Both end up as an empty
    // object, in which every key reads as missing.
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonObject object = document.isObject() ? document.object() : QJsonObject();
    // Yields 0 for whatever is not a whole number within int range: a missing key, "7001", true,
    // 8.5 and 1e10 all become 0, while -3 stays -3.
    auto number = [&](const char* key) {
        const QJsonValue v = object.value(QLatin1String(key));
        if (!v.isDouble())
            return 0;
        const double d = v.toDouble();
        // The range is tested before the cast because converting a double that does not fit an int
        // is undefined behaviour.
        return (d == std::trunc(d) && d >= INT_MIN && d <= INT_MAX) ? int(d) : 0;
    };
    // The fallback replaces a missing key or a value of another type, but not an empty string: a
    // name of "" stays empty instead of becoming Blender.
    auto text = [&](const char* key, const char* fallback) {
        const QJsonValue v = object.value(QLatin1String(key));
        return v.isString() ? v.toString() : QString::fromLatin1(fallback);
    };
    Expected e{expectedAnswer(200, "OK", kAppBody), {}};
    const int port = number("port");
    // The 0 that stands for an unusable number falls outside this range, so wrong types and bad
    // ports are rejected by the same test.
    const bool validPort = port >= 1 && port <= 65535;
    if (path == "/register") {
        // The three texts go into one arg call, which fills their places in a single pass. Chained
        // calls would also replace a marker such as %3 if it occurred inside a name.
        if (validPort)
            e.signalLines << QStringLiteral("register %1 %2 %3 %4")
                                 .arg(port)
                                 .arg(text("name", "Blender"), text("target", "blender"), text("engine", ""));
    } else if (path == "/unregister") {
        if (validPort)
            e.signalLines << QStringLiteral("unregister %1").arg(port);
    } else if (path == "/ping") {
        e.answer = expectedAnswer(200, "OK", kPingBody);
        e.signalLines << QStringLiteral("ping");
    } else if (path == "/mesh") {
        // Of the paths the generator offers, only meshFile is both absolute and present on disk,
        // so comparing with it is enough. The resolution is capped from above only: 70000 becomes
        // 4096, a missing value gives 0 and -3 is passed on as it is.
        if (text("path", "") == meshFile)
            e.signalLines << QStringLiteral("mesh %1 %2").arg(std::min(number("resolution"), 4096)).arg(meshFile);
    } else {
        e.answer = expectedAnswer(404, "Not Found", kUnknown);
    }
    return e;
}

TEST_F(LiveLinkServerWire, GeneratedRequestsMatchTheReferenceRules)
{
    QTemporaryDir dir;
    const QString meshFile = dir.filePath(QStringLiteral("part.obj"));
    QFile file(meshFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("v 0 0 0\n");
    file.close();

    // The fixed seed makes the same build generate the same requests, so a failing round number
    // from the trace can be reproduced.
    std::mt19937 rng(54);
    // Returns a copy of a random element. The list must not be empty, or the distribution would
    // get an upper bound of -1.
    auto pick = [&](const auto& list) { return list[std::uniform_int_distribution<int>(0, int(list.size()) - 1)(rng)]; };
    const QList<QByteArray> methods = {"GET", "POST", "PUT", "OPTIONS", "post"};
    const QList<QByteArray> paths = {"/register", "/unregister", "/ping", "/mesh", "/nope", "/PING"};
    const QList<QByteArray> queries = {"", "?", "?a=1", "?port=9&x"};
    const QList<QByteArray> lengthNames = {"Content-Length", "content-length", "CONTENT-LENGTH", "Content-length"};
    const QList<QByteArray> extras = {"User-Agent: addon/1.0", "Host: 127.0.0.1", "Host: localhost:6780",
                                      "Accept: */*", "Origin: http://localhost:5173", "X-Custom:  spaced  "};
    // Shared by port and resolution, so each key also meets values that make sense only for the
    // other, besides wrong types, fractions and numbers too large for an int.
    const QList<QJsonValue> numbers = {QJsonValue(7001), QJsonValue(1), QJsonValue(65535), QJsonValue(0),
                                       QJsonValue(-3), QJsonValue(70000), QJsonValue(8.5), QJsonValue("7001"),
                                       QJsonValue(true), QJsonValue(QJsonValue::Null), QJsonValue(2048),
                                       QJsonValue(1e10)};
    const QList<QJsonValue> texts = {QJsonValue("Godot 4"), QJsonValue(""), QJsonValue(12), QJsonValue(QJsonArray()),
                                     QJsonValue("näme"), QJsonValue(QJsonValue::Null)};
    const QList<QJsonValue> meshPaths = {QJsonValue(meshFile), QJsonValue("relative.obj"),
                                         QJsonValue(dir.filePath("missing.obj")), QJsonValue(5)};

    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        QJsonObject object;
        // The port is present in about three rounds out of four and the other keys in about half,
        // so missing keys are covered along with odd values.
        if (rng() % 4)
            object.insert(QStringLiteral("port"), pick(numbers));
        if (rng() % 2)
            object.insert(QStringLiteral("name"), pick(texts));
        if (rng() % 2)
            object.insert(QStringLiteral("target"), pick(texts));
        if (rng() % 2)
            object.insert(QStringLiteral("engine"), pick(texts));
        if (rng() % 2)
            object.insert(QStringLiteral("path"), pick(meshPaths));
        if (rng() % 2)
            object.insert(QStringLiteral("resolution"), pick(numbers));
        // About one round in eight sends an array in place of the object, which must be answered
        // normally but emit nothing unless the path is a ping.
        const QByteArray body = rng() % 8 ? QJsonDocument(object).toJson(rng() % 2 ? QJsonDocument::Compact
                                                                                     : QJsonDocument::Indented)
                                          : QByteArray("[1]");
        // Kept apart from the query because the reference compares the bare path, while the
        // request line carries both.
        const QByteArray path = pick(paths);
        QList<QByteArray> headerLines;
        // Puts zero to two spaces between the colon and the number, all of which have to be read
        // as the same length.
        headerLines << pick(lengthNames) + ":" + QByteArray(int(rng() % 3), ' ') + QByteArray::number(body.size());
        // Up to two extra lines go in at random positions, so the length header may come first,
        // last or in between.
        for (int i = int(rng() % 3); i > 0; --i)
            headerLines.insert(int(rng() % (headerLines.size() + 1)), pick(extras));
        // A second Host line would be refused: keep at most one.
        bool hostSeen = false;
        QByteArray header = pick(methods) + ' ' + path + pick(queries) + " HTTP/1.0\r\n";
        for (const QByteArray& line : headerLines) {
            // The prefix matches both Host entries of the list and none of the other lines.
            if (line.startsWith("Host")) {
                if (hostSeen)
                    continue;
                hostSeen = true;
            }
            header += line + "\r\n";
        }
        const Expected expected = referenceHandle(path, body, meshFile);
        signalLines->clear();
        // A mismatch prints the header, and the signal check below prints the body too, so the
        // request can be rebuilt from the log.
        EXPECT_EQ(exchange(server->port(), header + "\r\n" + body), expected.answer) << header.constData();
        EXPECT_EQ(*signalLines, expected.signalLines) << header.constData() << body.constData();
    }
}

// Each round sends the same request cut at different places. Until the final piece has gone out,
// neither an answer nor a signal may appear.
TEST_F(LiveLinkServerWire, ARequestInPiecesIsAnsweredOnceAfterItsLastByte)
{
    const QByteArray request = post("/register", R"({"port":7010,"name":"Split"})", "Host: 127.0.0.1:6780\r\n");
    std::mt19937 rng(7);
    QList<QList<qsizetype>> splits;
    // Cuts before every byte except the first, so the request goes out one byte at a time.
    QList<qsizetype> everyByte;
    for (qsizetype i = 1; i < request.size(); ++i)
        everyByte << i;
    splits << everyByte;
    // Six more rounds cut at about one position in nine, which leaves pieces of uneven length that
    // may end inside the header, its line endings or the body.
    for (int round = 0; round < 6; ++round) {
        QList<qsizetype> cuts;
        for (qsizetype i = 1; i < request.size(); ++i)
            if (rng() % 9 == 0)
                cuts << i;
        splits << cuts;
    }
    for (const QList<qsizetype>& cuts : splits) {
        SCOPED_TRACE(cuts.size());
        signalLines->clear();
        QTcpSocket socket;
        QByteArray received;
        QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, server->port());
        ASSERT_TRUE(test::spinUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
        qsizetype from = 0;
        for (qsizetype cut : cuts) {
            // Cuts at 3 and 7 send bytes 0 to 2, then 3 to 6, and leave everything from 7 on for
            // the write after the loop.
            socket.write(request.mid(from, cut - from));
            // Hands the piece to the system now. Left in the socket's buffer, it could go out
            // joined to the next one and the split would be lost.
            socket.flush();
            from = cut;
            // Gives the server a chance to read this piece alone, and a premature answer a chance
            // to come back before the checks.
            QTest::qWait(1);
            ASSERT_TRUE(received.isEmpty()) << "answered before the last byte, at " << cut;
            ASSERT_TRUE(signalLines->isEmpty());
        }
        // Never empty, because the largest possible cut is size - 1. The last byte of the request
        // is therefore always sent here.
        socket.write(request.mid(from));
        socket.flush();
        ASSERT_TRUE(test::spinUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
        received += socket.readAll();
        EXPECT_EQ(received, expectedAnswer(200, "OK", kAppBody));
        EXPECT_EQ(*signalLines, QStringList{"register 7010 Split blender "});
    }
}

TEST_F(LiveLinkServerWire, ASecondRequestOnAnAnsweredConnectionEmitsNothing)
{
    QTcpSocket socket;
    QByteArray received;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
        received += socket.readAll();
        // Written the moment the first answer arrives, before the server closes.
        if (socket.state() == QAbstractSocket::ConnectedState)
            socket.write(post("/register", R"({"port":7012})"));
    });
    socket.connectToHost(QHostAddress::LocalHost, server->port());
    ASSERT_TRUE(test::spinUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    socket.write(post("/register", R"({"port":7011})"));
    ASSERT_TRUE(test::spinUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
    // A signal for the second request could come after the close, so the loop runs a little longer
    // before the list is checked.
    QTest::qWait(50);
    EXPECT_EQ(*signalLines, QStringList{"register 7011 Blender blender "});
    // Compares only the beginning, so bytes after the first answer would not fail the test. The
    // rule that the second request has no effect rests on the signal list.
    EXPECT_TRUE(received.startsWith(expectedAnswer(200, "OK", kAppBody)));
}

TEST_F(LiveLinkServerWire, AConnectionClosedWithoutAByteLeavesNoEntry)
{
    for (int i = 0; i < 5; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server->port());
        ASSERT_TRUE(test::spinUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
        // Without waiting for the entry to appear, the check for zero below could pass before the
        // server had even accepted the connection.
        ASSERT_TRUE(test::spinUntil([&] { return server->connectionCount() == 1; }));
        socket.disconnectFromHost();
        EXPECT_TRUE(test::spinUntil([&] { return server->connectionCount() == 0; }));
    }
    EXPECT_TRUE(signalLines->isEmpty());
}

} // namespace
