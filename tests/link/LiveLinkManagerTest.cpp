/*
 * Tests how the live-link manager keeps its list of add-ons and how its client posts JSON to them.
 * Registrations are mostly made by calling onRegister directly, and one test sends a real request
 * through the server. For posts, FakeAddon objects listen on local ports and store what they
 * receive, while QSignalSpy collects the client's replied signals. Replies come in through the
 * event loop, so a test has to spin or wait before it looks at requests or outcomes.
 */
#include "LinkPeerFixtures.h"
#include "link/LiveLinkClient.h"
#include "link/LiveLinkManager.h"
#include "link/LiveLinkServer.h"
#include "support/LogCapture.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace tsln;
using tsln::test::FakeAddon;

namespace {

// Gives one line per add-on, such as "7001 Blender 4", in the manager's own order, so one
// comparison covers ports, names and order.
QStringList ports(const link::LiveLinkManager& manager)
{
    QStringList out;
    for (const link::LinkClient& client : manager.clients())
        out << QStringLiteral("%1 %2").arg(client.port).arg(client.name);
    return out;
}

TEST(LiveLinkManager, RegistrationKeepsOrderAndOneEntryPerPort)
{
    link::LiveLinkManager manager(nullptr, 0, 1);
    QSignalSpy changed(&manager, &link::LiveLinkManager::clientsChanged);
    QSignalSpy log(&manager, &link::LiveLinkManager::log);
    manager.onRegister(7001, QStringLiteral("Blender"), QStringLiteral("blender"), QString());
    manager.onRegister(7002, QStringLiteral("Godot"), QStringLiteral("godot"), QStringLiteral("forward"));
    // Registering a known port again replaces the entry in its old place. It raises clientsChanged
    // but adds no log line, hence three changes and two lines.
    manager.onRegister(7001, QStringLiteral("Blender 4"), QStringLiteral("blender"), QString());
    EXPECT_EQ(ports(manager), (QStringList{"7001 Blender 4", "7002 Godot"}));
    EXPECT_EQ(changed.count(), 3);
    ASSERT_EQ(log.count(), 2);
    EXPECT_EQ(log[0][0].toString(), "+ Blender connected (port 7001)");
    EXPECT_EQ(log[1][0].toString(), "+ Godot connected (port 7002)");

    // A port that was never registered changes nothing and stays silent.
    manager.onUnregister(7003);
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(log.count(), 2);
    manager.onUnregister(7001);
    EXPECT_EQ(ports(manager), QStringList{"7002 Godot"});
    EXPECT_EQ(changed.count(), 4);
    // The name comes from the latest registration, not from the first.
    EXPECT_EQ(log.last()[0].toString(), "- Blender 4 disconnected");

    // One add-on is still listed here, and emptying the list raises one more clientsChanged.
    manager.stop();
    EXPECT_TRUE(manager.clients().isEmpty());
    EXPECT_EQ(changed.count(), 5);
}

TEST(LiveLinkManager, RegistersThroughItsServerAndLogsItsStart)
{
    test::LogCapture capture;
    link::LiveLinkManager manager(nullptr, 0, 1);
    QSignalSpy log(&manager, &link::LiveLinkManager::log);
    QSignalSpy state(&manager, &link::LiveLinkManager::stateChanged);
    ASSERT_TRUE(manager.start());
    EXPECT_TRUE(manager.isRunning());
    EXPECT_EQ(log[0][0].toString(), QStringLiteral("Server listening on 127.0.0.1:%1").arg(manager.port()));
    EXPECT_EQ(state.count(), 1);
    EXPECT_TRUE(capture.messages().contains(QStringLiteral("LiveLinkManager: Server listening on 127.0.0.1:%1").arg(manager.port())));

    const QByteArray body = R"({"port":7050,"name":"Bl","target":"blender"})";
    // exchange returns when the server has closed the connection, and its loop has delivered the
    // server's signal by then, so the list can be checked at once.
    test::exchange(manager.port(),
                   "POST /register HTTP/1.0\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(ports(manager), QStringList{"7050 Bl"});

    // Holds its port until the end of the test, so the second manager finds it in use. Its start
    // must return false, say so in the log and leave port() at 0.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    link::LiveLinkManager blocked(nullptr, taken.serverPort(), 1);
    QSignalSpy blockedLog(&blocked, &link::LiveLinkManager::log);
    EXPECT_FALSE(blocked.start());
    EXPECT_EQ(blockedLog[0][0].toString(), "Server failed to start (no free port)");
    EXPECT_EQ(blocked.port(), 0);
}

TEST(LiveLinkManager, KeepsAtMostSixteenAddonsWithCleanShortTexts)
{
    test::LogCapture capture;
    link::LiveLinkManager manager(nullptr, 0, 1);
    // Seventeen add-ons ask for sixteen places. Port 8017 is turned away with a warning, and 8016
    // stays last.
    for (quint16 port = 8001; port <= 8017; ++port)
        manager.onRegister(port, QStringLiteral("A"), QStringLiteral("blender"), QString());
    EXPECT_EQ(manager.clients().size(), 16);
    EXPECT_EQ(manager.clients().back().port, 8016);
    EXPECT_EQ(capture.warningCount(QStringLiteral("LiveLinkManager: add-on on port 8017 not added")), 1);

    // Control characters turn into one space each, so the tab and the escape before "[31m" leave
    // two. The text is 17 + 300 = 317 characters long and is cut to 256.
    const QString longName = QStringLiteral("line1\nline2\t\x1b[31m") + QString(300, QLatin1Char('n'));
    // The list is full, but port 8016 is already in it, so its entry is still updated.
    manager.onRegister(8016, longName, QStringLiteral("go\rdot"), QString(400, QLatin1Char('e')));
    const link::LinkClient& last = manager.clients().back();
    EXPECT_EQ(last.port, 8016);
    EXPECT_EQ(last.name.size(), 256);
    EXPECT_TRUE(last.name.startsWith(QStringLiteral("line1 line2  [31mnnn")));
    EXPECT_EQ(last.target, QStringLiteral("go dot"));
    EXPECT_EQ(last.engine.size(), 256);
}

struct Reply
{
    quint16 port;
    QString endpoint;
    bool ok;
    QString detail;
};

// Reads the recorded arguments in signal order: port, endpoint, success, detail. The result is a
// copy and stays valid after the spy is cleared.
QList<Reply> collect(QSignalSpy& spy)
{
    QList<Reply> out;
    for (const QList<QVariant>& args : spy)
        out.append(Reply{quint16(args[0].toUInt()), args[1].toString(), args[2].toBool(), args[3].toString()});
    return out;
}

TEST(LiveLinkManager, BroadcastPostsCompactJsonToEveryAddonAndReportsEachOutcome)
{
    link::LiveLinkManager manager(nullptr, 0, 1);
    QSignalSpy replies(manager.client(), &link::LiveLinkClient::replied);
    QSignalSpy log(&manager, &link::LiveLinkManager::log);
    const QJsonObject message{{"op", "create"}, {"sets", QJsonArray{QJsonObject{{"name", "Body"}, {"maps", QJsonArray()}}}}};

    FakeAddon live;
    manager.broadcast(QStringLiteral("/material"), message); // nobody registered: nothing sent
    // Gives a wrongly sent post time to arrive; a check made at once would pass without showing
    // anything.
    QTest::qWait(50);
    EXPECT_EQ(live.connections, 0);
    EXPECT_EQ(replies.count(), 0);

    // The inner scope closes the listener again, which leaves a port number with nobody behind it.
    // Posting there has to fail.
    quint16 gonePort = 0;
    {
        QTcpServer gone;
        ASSERT_TRUE(gone.listen(QHostAddress::LocalHost, 0));
        gonePort = gone.serverPort();
    }
    manager.onRegister(live.port(), QStringLiteral("Live"), QStringLiteral("blender"), QString());
    manager.onRegister(gonePort, QStringLiteral("Gone"), QStringLiteral("godot"), QString());
    log.clear();
    manager.broadcast(QStringLiteral("/material"), message);
    // The two replies may come in either order, so the checks below go by port and not by
    // position.
    ASSERT_TRUE(test::spinUntil([&] { return replies.count() == 2; }));

    ASSERT_EQ(live.requests.size(), 1);
    const FakeAddon::Request& request = live.requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/material");
    EXPECT_TRUE(request.header.toLower().contains("\r\ncontent-type: application/json"));
    EXPECT_TRUE(request.header.toLower().contains("\r\nhost: 127.0.0.1:" + QByteArray::number(live.port())));
    EXPECT_EQ(request.body, QJsonDocument(message).toJson(QJsonDocument::Compact));

    const QList<Reply> outcomes = collect(replies);
    int okCount = 0;
    for (const Reply& reply : outcomes) {
        EXPECT_EQ(reply.endpoint, "/material");
        EXPECT_EQ(reply.ok, reply.port == live.port());
        okCount += reply.ok ? 1 : 0;
    }
    // Together with the check in the loop, this shows that the live add-on was among the replies
    // and that the same failure wasn't reported twice.
    EXPECT_EQ(okCount, 1);
    QStringList lines;
    for (const QList<QVariant>& args : log)
        lines << args[0].toString();
    EXPECT_TRUE(lines.contains(QStringLiteral("→ /material %1: {\"ok\":true}").arg(live.port())));
    EXPECT_TRUE(lines.filter(QStringLiteral("→ /material %1: FAILED (").arg(gonePort)).size() == 1);
    EXPECT_EQ(ports(manager).size(), 2); // a failure keeps the add-on
}

TEST(LiveLinkManager, PostsFollowNoRedirectAndNeedA2xxInTime)
{
    link::LiveLinkClient client;
    // Far below the 5000 ms the loop waits, so the silent add-on ends through the client's own
    // limit.
    client.setTimeoutMs(300);
    QSignalSpy replies(&client, &link::LiveLinkClient::replied);

    FakeAddon elsewhere;
    FakeAddon redirecting;
    // A 307 keeps the method and the body, so a client that followed it would post the same
    // message to `elsewhere`, where the connection count would show it.
    redirecting.status = 307;
    redirecting.extraHeaders = "Location: http://127.0.0.1:" + QByteArray::number(elsewhere.port()) + "/material\r\n";
    FakeAddon failing;
    failing.status = 500;
    FakeAddon silent;
    silent.answer = false;
    FakeAddon large;
    // An answer of 2 MiB is still a success, but the detail passed on is cut to exactly
    // kMaxDetailBytes.
    large.body = QByteArray(2 * 1024 * 1024, 'b');

    struct Case
    {
        FakeAddon* addon;
        bool ok;
    };
    const QList<Case> cases = {{&redirecting, false}, {&failing, false}, {&silent, false}, {&large, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addon->port());
        replies.clear();
        QElapsedTimer clock;
        clock.start();
        client.post(c.addon->port(), QStringLiteral("/material"), QJsonObject{{"op", "update"}});
        ASSERT_TRUE(test::spinUntil([&] { return replies.count() == 1; }, 5000));
        const Reply reply = collect(replies)[0];
        EXPECT_EQ(reply.ok, c.ok) << qPrintable(reply.detail.left(80));
        // One request per post: a failure isn't tried again.
        EXPECT_EQ(c.addon->requests.size(), 1);
        if (c.addon == &large) {
            EXPECT_EQ(reply.detail.size(), link::LiveLinkClient::kMaxDetailBytes);
        }
        // With no answer to quote, the detail must still say something about the failure.
        if (c.addon == &silent) {
            EXPECT_FALSE(reply.detail.isEmpty());
        }
    }
    QTest::qWait(50);
    EXPECT_EQ(elsewhere.connections, 0);
}

TEST(LiveLinkManager, PostsIgnoreProxySettingsOfTheEnvironment)
{
    FakeAddon proxy;
    FakeAddon addon;
    const QByteArray proxyUrl = "http://127.0.0.1:" + QByteArray::number(proxy.port());
    const QByteArray savedLower = qgetenv("http_proxy");
    const QByteArray savedUpper = qgetenv("HTTP_PROXY");
    // Both spellings are set because either may be read. This comes before the client is created,
    // so that settings read at construction would be caught too.
    qputenv("http_proxy", proxyUrl);
    qputenv("HTTP_PROXY", proxyUrl);
    {
        link::LiveLinkClient client;
        QSignalSpy replies(&client, &link::LiveLinkClient::replied);
        client.post(addon.port(), QStringLiteral("/mesh"), QJsonObject{{"path", "/tmp/x.glb"}});
        // EXPECT and not ASSERT, since an ASSERT would leave the function before the environment
        // is put back.
        EXPECT_TRUE(test::spinUntil([&] { return replies.count() == 1; }));
    }
    qputenv("http_proxy", savedLower);
    qputenv("HTTP_PROXY", savedUpper);
    EXPECT_EQ(proxy.connections, 0);
    EXPECT_EQ(addon.requests.size(), 1);
}

TEST(LiveLinkManager, PostsToOneAddonGoOneAtATimeInOrder)
{
    // A slow add-on: the first post is taken and left unanswered until the client gives up.
    FakeAddon slow;
    slow.answer = false;
    FakeAddon other;
    link::LiveLinkClient client;
    client.setTimeoutMs(400);
    QSignalSpy replies(&client, &link::LiveLinkClient::replied);
    client.post(slow.port(), QStringLiteral("/mesh"), QJsonObject{{"path", "/tmp/x.glb"}});
    client.post(slow.port(), QStringLiteral("/material"), QJsonObject{{"op", "create"}});
    client.post(other.port(), QStringLiteral("/material"), QJsonObject{{"op", "update"}});

    // Another add-on is not held up by the slow one.
    ASSERT_TRUE(test::spinUntil([&] { return other.requests.size() == 1; }));
    ASSERT_TRUE(test::spinUntil([&] { return slow.requests.size() == 1; }));
    // Shorter than the 400 ms limit, so the first post is still open when the count is checked. A
    // wait beyond the limit would let the second post through.
    QTest::qWait(150);
    ASSERT_EQ(slow.requests.size(), 1) << "the second post waits for the first";
    EXPECT_EQ(slow.requests[0].path, "/mesh");
    // Applies to requests still to come. The first stays unanswered, and its timeout is what
    // releases the second.
    slow.answer = true;
    ASSERT_TRUE(test::spinUntil([&] { return slow.requests.size() == 2; }));
    EXPECT_EQ(slow.requests[1].path, "/material");
    // The post that timed out reports as well, so three posts give three replies.
    ASSERT_TRUE(test::spinUntil([&] { return replies.count() == 3; }));

    // A burst to one add-on arrives in the order it was posted.
    FakeAddon addon;
    for (int i = 0; i < 6; ++i)
        client.post(addon.port(), QStringLiteral("/material"), QJsonObject{{"n", i}});
    ASSERT_TRUE(test::spinUntil([&] { return addon.requests.size() == 6; }));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(addon.requests[i].body, "{\"n\":" + QByteArray::number(i) + "}");
}

TEST(LiveLinkManager, PostsWaitingForAnAddonThatStoppedAnsweringAreBounded)
{
    FakeAddon stuck;
    stuck.answer = false;
    link::LiveLinkClient client;
    client.setTimeoutMs(300);
    QSignalSpy replies(&client, &link::LiveLinkClient::replied);
    // One post goes out at once and kMaxWaiting + 3 are left for kMaxWaiting places, so the three
    // oldest waiting ones, n = 1 to 3, are dropped.
    const int posts = link::LiveLinkClient::kMaxWaiting + 4;
    for (int i = 0; i < posts; ++i)
        client.post(stuck.port(), QStringLiteral("/material"), QJsonObject{{"n", i}});
    // The first request has to be taken before answers are switched on, or it would be answered
    // too instead of holding up the others.
    ASSERT_TRUE(test::spinUntil([&] { return stuck.requests.size() == 1; }));
    stuck.answer = true;
    // The first went out at once; of the rest the newest kMaxWaiting are kept.
    ASSERT_TRUE(test::spinUntil([&] { return replies.count() == 1 + link::LiveLinkClient::kMaxWaiting; }, 10000));
    // Leaves time for a dropped post to turn up after all, which would raise the count checked
    // next.
    QTest::qWait(100);
    ASSERT_EQ(stuck.requests.size(), 1 + link::LiveLinkClient::kMaxWaiting);
    EXPECT_EQ(stuck.requests[0].body, "{\"n\":0}");
    // posts - kMaxWaiting is 4, the oldest number that was kept; the last request carries the
    // newest.
    EXPECT_EQ(stuck.requests[1].body, "{\"n\":" + QByteArray::number(posts - link::LiveLinkClient::kMaxWaiting) + "}");
    EXPECT_EQ(stuck.requests.back().body, "{\"n\":" + QByteArray::number(posts - 1) + "}");
}

} // namespace
