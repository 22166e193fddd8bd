// The live-link server on its own event-loop thread, as in the program, against clients on other
// threads with blocking sockets: round trips of /ping and /register at 1..64 concurrent clients beside
// a bare QTcpServer that writes the fixed /ping answer on the first bytes it sees (the floor of Qt's
// socket handling); a 1 MiB body in 1 KiB pieces against one write; /ping while more trickling
// connections than the cap are held; the longest gap of a 1 ms heartbeat on the server's thread; and
// honest /ping latency while 16, 100 and 300 local connections send nothing or one byte a second and
// reconnect whenever the server closes them, beside the bare server under the same flood.
#include "link/LiveLinkServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The body after the blank line is exactly 33 bytes, the number Content-Length states by hand, so
// the two must change together. The status line is the prefix that runClients and honestPings look
// for.
const QByteArray kPingAnswer = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: 33\r\n"
                               "Connection: close\r\n\r\n{\"app\":\"Tessaline\",\"status\":\"ok\"}";

// Lives on the server thread: the server under test (or the bare reference) and the heartbeat.
class ServerSide : public QObject
{
public:
    // Runs on the server thread through onServer, so that the server and the heartbeat timer it
    // creates belong to the thread whose event loop drives them. The port is read back after the
    // start because the clients need it to connect.
    quint16 startLink()
    {
        // A child must live in its parent's thread, which holds because this runs there; the
        // parent also frees it if stopAll was not called.
        m_link = new tsln::link::LiveLinkServer(this);
        m_link->start(0, 1);
        startHeartbeat();
        return m_link->port();
    }
    quint16 startBare()
    {
        m_bare = new QTcpServer(this);
        m_bare->setListenBacklogSize(tsln::link::LiveLinkLimits().listenBacklog); // the same queue as the link's
        // Port 0 lets the system pick a free port, which serverPort() reports below. The backlog
        // has to be set before this call to take effect.
        m_bare->listen(QHostAddress::LocalHost, 0);
        connect(m_bare, &QTcpServer::newConnection, this, [this] {
            // Several connections may be waiting by the time this runs, so the loop drains the
            // queue until it returns null.
            while (QTcpSocket* s = m_bare->nextPendingConnection()) {
                auto answer = [s] {
                    // A request can arrive in several reads. Only the first may write an answer;
                    // later bytes are thrown away while the socket closes.
                    if (s->property("done").toBool()) {
                        s->skip(s->bytesAvailable());
                        return;
                    }
                    s->setProperty("done", true);
                    s->readAll();
                    s->write(kPingAnswer);
                    s->disconnectFromHost();
                };
                connect(s, &QTcpSocket::readyRead, s, answer);
                // The sockets are children of the server, so without this each closed connection
                // would stay in memory until the server is deleted.
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                // Bytes that came in before readyRead was connected may not signal again, so they
                // are answered here. A client that sends nothing simply stays open.
                if (s->bytesAvailable() > 0)
                    answer();
            }
        });
        startHeartbeat();
        return m_bare->serverPort();
    }
    // Starts a new measuring stretch. It restarts the clock too, so that time before the reset
    // cannot count as a gap. Call it through onServer, because the heartbeat changes the same two
    // fields without a lock.
    void resetGap()
    {
        m_maxGapMs = 0;
        m_last.start();
    }
    // Whole milliseconds, and only gaps that a tick has ended. It too belongs on the server
    // thread.
    qint64 maxGapMs() const { return m_maxGapMs; }
    // Must run on the server thread while its loop still turns, since sockets and timers may not
    // be destroyed from another thread. Deleting a null pointer does nothing, so the server this
    // object never started needs no test, and a second call is harmless.
    void stopAll()
    {
        delete m_link;
        delete m_bare;
        delete m_heartbeat;
        m_link = nullptr;
        m_bare = nullptr;
        m_heartbeat = nullptr;
    }

private:
    // Measures how long the event loop is kept busy: a timer can only fire when the loop turns, so
    // any long piece of work on this thread delays the next tick. Both ServerSide objects share
    // the thread, so work done for one also shows in the other's gap.
    void startHeartbeat()
    {
        m_heartbeat = new QTimer(this);
        // The default coarse timer may shift its ticks to save wake-ups, which would blur gaps of
        // a few milliseconds.
        m_heartbeat->setTimerType(Qt::PreciseTimer);
        connect(m_heartbeat, &QTimer::timeout, this, [this] {
            // restart() returns the time since the previous tick and begins the next interval at
            // once. Ticks at 0, 1 and 9 ms give gaps of 1 and 8, so 8 is kept.
            m_maxGapMs = std::max(m_maxGapMs, m_last.restart());
        });
        // The clock must be running before the first tick, because restart() on a timer never
        // started has no defined result.
        m_last.start();
        m_heartbeat->start(1);
    }

    // One object starts either the link or the bare server; the other pointer stays null.
    tsln::link::LiveLinkServer* m_link = nullptr;
    QTcpServer* m_bare = nullptr;
    QTimer* m_heartbeat = nullptr;
    QElapsedTimer m_last;
    // Plain and unlocked, as both the heartbeat and the calls through onServer run on the server
    // thread.
    qint64 m_maxGapMs = 0;
};

// Runs f on the thread of side, waits for it and hands back its result. The caller must be on
// another thread, or it would wait for itself for ever, and the server thread's event loop must be
// running. f has to return a value that can be default-constructed, which is why callers with
// nothing to return write a trailing 0.
template <typename F>
auto onServer(ServerSide* side, F f)
{
    decltype(f()) result{};
    // Capturing locals by reference is sound here because the blocking connection does not return
    // before the lambda has finished.
    QMetaObject::invokeMethod(side, [&] { result = f(); }, Qt::BlockingQueuedConnection);
    return result;
}

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address go out in network byte order: 7001 is 0x1B59 and is stored as the bytes 1B
    // 59.
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A connection that gives up on connecting or on an answer after timeoutSeconds, so that a lost answer
// counts as a failure instead of hanging the run.
int connectTo(quint16 port, int timeoutSeconds = 5)
{
    // The caller owns the returned descriptor and must close it; on a failed connect it is closed
    // here and -1 comes back.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const timeval timeout{timeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout); // bounds connect() too
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const sockaddr_in address = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // Without this, Nagle's algorithm may hold a small piece back until earlier bytes are
    // acknowledged, and the trips made of 1 KiB pieces would measure that wait instead of the
    // server.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// One complete round trip; returns the bytes of the answer (empty on failure).
std::string roundTrip(quint16 port, const std::vector<std::string>& pieces, int timeoutSeconds = 5)
{
    const int fd = connectTo(port, timeoutSeconds);
    if (fd < 0)
        return {};
    // A failed send ends the sending but not the trip: the server may have answered and closed
    // before taking the whole request, and that answer is still read below. MSG_NOSIGNAL turns a
    // closed connection into an error return instead of a SIGPIPE that would end the process.
    for (const std::string& piece : pieces)
        if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0)
            break;
    std::string answer;
    char buffer[4096];
    // The server's close marks the end of the answer, so the loop reads until recv gives 0. An
    // error or a time-out also ends it, with whatever has come so far. The time-out applies to
    // each recv, not to the whole trip.
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, size_t(n));
    }
    ::close(fd);
    return answer;
}

// What one runClients call measured. The percentiles cover failed trips as well as good ones.
struct Figures
{
    double perSecond = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    int failures = 0;
};

// Starts the client threads, lets them share `total` round trips, and merges their latencies once
// all have been joined. Each trip opens its own connection, so connecting and closing are part of
// the time.
Figures runClients(quint16 port, int clients, int total, const std::vector<std::string>& request)
{
    // Hands out the trips. With 4000 trips and 64 clients the values 0 to 3999 each start one;
    // every thread then draws one value too many and stops, leaving the counter at 4064.
    std::atomic<int> next{0};
    std::atomic<int> failures{0};
    // One list per thread, all created before the threads start, so that no lock is needed while
    // measuring.
    std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            while (next.fetch_add(1) < total) {
                const auto t0 = Clock::now();
                // Searching backwards from position 0 can only match at the very start, so this is
                // a prefix test; an empty answer fails it.
                if (roundTrip(port, request).rfind("HTTP/1.0 200 OK", 0) != 0)
                    ++failures;
                // Recorded for failures too, so a trip that timed out appears as a latency of
                // about five seconds or more.
                latencies[size_t(c)].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (const auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    Figures f;
    f.perSecond = double(all.size()) / seconds;
    // Positions in the sorted list: 4000 trips take entries 2000 and 3960. With 20 trips the 99th
    // percentile is entry 19, simply the slowest one.
    f.p50Ms = all.empty() ? 0 : all[all.size() / 2];
    f.p99Ms = all.empty() ? 0 : all[std::min(all.size() - 1, all.size() * 99 / 100)];
    f.failures = failures;
    return f;
}

// The reference may be null for rows with nothing to compare. The ratio is the bare rate divided
// by this one, so 20000 against 10000 requests a second prints 2.00x, and larger means slower than
// the bare server.
void print(const char* what, const Figures& f, const Figures* reference, qint64 gapMs)
{
    std::printf("  %-40s %9.0f req/s  p50 %7.3f ms  p99 %7.3f ms  heartbeat gap %3lld ms", what, f.perSecond, f.p50Ms,
                f.p99Ms, static_cast<long long>(gapMs));
    if (reference)
        std::printf("   vs bare %9.0f req/s = %.2fx", reference->perSecond, reference->perSecond / f.perSecond);
    if (f.failures)
        std::printf("  (%d failed)", f.failures);
    std::printf("\n");
}


// Holds `count` connections to a port from one thread, each sending nothing or one byte of a request a
// second, and opens a new one whenever the server closes one, as an adversary would.
class Flood
{
public:
    // The thread starts in the body, when every member it uses has been initialised.
    Flood(quint16 port, int count, bool trickle) : m_port(port), m_count(count), m_trickle(trickle)
    {
        m_thread = std::thread([this] { run(); });
    }
    // The loop in run() wakes at least every 20 ms, so it sees the flag soon. The join guarantees
    // that all the connections are closed when the destructor returns.
    ~Flood()
    {
        m_stop = true;
        m_thread.join();
    }
    // The two counters are atomic because the main thread reads them while run() changes them.
    int connected() const { return m_connected; }
    int reopened() const { return m_reopened; }

private:
    // State of one connection slot. A slot keeps its place in the list while its descriptor
    // changes with each reopening.
    struct Peer
    {
        int fd = -1;
        bool connected = false;
        size_t sent = 0;
        Clock::time_point nextByte;
    };

    // Begins a connection without waiting for it; run() learns from poll when it is up. It does
    // not close the descriptor the slot held before, which reopen() does first.
    void open(Peer& peer)
    {
        peer = Peer{};
        peer.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        const sockaddr_in address = loopback(m_port);
        ::connect(peer.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address); // EINPROGRESS
        // Makes the first byte due as soon as the connection is up.
        peer.nextByte = Clock::now();
    }
    void reopen(Peer& peer)
    {
        ::close(peer.fd);
        // Only a connection that was counted as up may be taken off the count; a connect that
        // failed never was.
        if (peer.connected)
            --m_connected;
        ++m_reopened;
        open(peer);
    }

    void run()
    {
        // 47 bytes of header and 13 of body: at one byte a second the full request needs about a
        // minute.
        const std::string slow = "POST /register HTTP/1.0\r\nContent-Length: 13\r\n\r\n{\"port\":7001}";
        std::vector<Peer> peers(static_cast<size_t>(m_count));
        for (Peer& peer : peers)
            open(peer);
        std::vector<pollfd> fds(peers.size());
        char sink[4096];
        while (!m_stop) {
            // Rebuilt each round because reopening changes descriptors; entry i always belongs to
            // peer i. Writability is asked for only until the connection is up, since an idle
            // connected socket is nearly always writable and poll would return at once, spinning
            // the thread.
            for (size_t i = 0; i < peers.size(); ++i)
                fds[i] = pollfd{peers[i].fd, short(POLLIN | (peers[i].connected ? 0 : POLLOUT)), 0};
            ::poll(fds.data(), fds.size(), 20);
            const auto now = Clock::now();
            for (size_t i = 0; i < peers.size(); ++i) {
                Peer& peer = peers[i];
                const short events = fds[i].revents;
                // A refused connect can report POLLOUT together with an error, so the error bits
                // must be absent before it counts as connected.
                if (!peer.connected && (events & POLLOUT) && !(events & (POLLERR | POLLHUP))) {
                    peer.connected = true;
                    ++m_connected;
                }
                bool closed = (events & (POLLERR | POLLHUP)) != 0;
                if (!closed && (events & POLLIN)) {
                    const ssize_t n = ::recv(peer.fd, sink, sizeof sink, 0);
                    // Zero means the server closed its side. Having nothing to read yet is not a
                    // close, and any bytes received are discarded.
                    closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
                }
                if (!closed && m_trickle && peer.connected && now >= peer.nextByte) {
                    // Starts over at the first byte should a connection outlive the 60 bytes.
                    const char byte = slow[peer.sent % slow.size()];
                    closed = ::send(peer.fd, &byte, 1, MSG_NOSIGNAL) < 0 && errno != EAGAIN;
                    ++peer.sent;
                    // Counted from now rather than from the time due, so a late round does not
                    // lead to a burst of bytes.
                    peer.nextByte = now + std::chrono::seconds(1);
                }
                if (closed)
                    reopen(peer);
            }
        }
        for (Peer& peer : peers)
            ::close(peer.fd);
    }

    quint16 m_port;
    int m_count;
    bool m_trickle;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connected{0};
    std::atomic<int> m_reopened{0};
    // Declared last, after the members its thread uses.
    std::thread m_thread;
};

// Latencies of honest requests made one after another, and how many failed.
struct Latencies
{
    // Successful requests only; the three times below also leave out the failures and stay 0 when
    // nothing succeeded.
    int count = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    double maxMs = 0;
    int failures = 0;
};

// One /ping after another, each on a fresh connection with generous time-outs, for `count` round trips
// or until `budgetMs` has passed, whichever comes first.
Latencies honestPings(quint16 port, int count, int budgetMs)
{
    std::vector<double> all;
    int failures = 0;
    const auto start = Clock::now();
    // The budget is checked only between trips, so the last one can run past it.
    while (int(all.size()) + failures < count
           && std::chrono::duration<double, std::milli>(Clock::now() - start).count() < budgetMs) {
        const auto t0 = Clock::now();
        // A time-out of 60 seconds lets a slow answer count as a long latency where a short one
        // would turn it into a failure.
        const std::string answer = roundTrip(port, {"GET /ping HTTP/1.0\r\n\r\n"}, 60);
        if (answer.rfind("HTTP/1.0 200 OK", 0) == 0)
            all.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        else
            ++failures;
    }
    std::sort(all.begin(), all.end());
    Latencies l;
    l.count = int(all.size());
    if (!all.empty()) {
        l.p50Ms = all[all.size() / 2];
        // With 200 answers this is entry 198, the second slowest; the slowest is reported on its
        // own.
        l.p99Ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
        l.maxMs = all.back();
    }
    l.failures = failures;
    return l;
}

void printFlood(const std::string& what, const Latencies& l, const Latencies& bare, int held, int reopened)
{
    std::printf("  %-26s n %3d  p50 %8.1f ms  p99 %8.1f ms  max %8.1f ms  (%3d held, %5d reopened)", what.c_str(),
                l.count, l.p50Ms, l.p99Ms, l.maxMs, held, reopened);
    std::printf("   vs bare p50 %5.1f ms  p99 %5.1f ms", bare.p50Ms, bare.p99Ms);
    if (l.failures || bare.failures)
        std::printf("  (%d failed, bare %d)", l.failures, bare.failures);
    std::printf("\n");
}

} // namespace

// The main thread never runs an event loop of its own: the servers live on the second thread, and
// every call to them goes through a blocking queued call. The measurements run one after another,
// because both servers share that thread.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The floods make the server log a refusal summary every second; the figures are what this prints.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
        if (!message.startsWith(QLatin1String("LiveLinkServer: ")))
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    // The floods below hold several hundred sockets on each side.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        // An ordinary process may raise its soft limit only as far as the hard one.
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    // Without buffering each row appears as soon as it is measured, even when the output goes to a
    // pipe.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    QThread thread;
    thread.start();
    // Created without a parent, as an object with a parent cannot be moved to another thread.
    auto* link = new ServerSide;
    auto* bare = new ServerSide;
    link->moveToThread(&thread);
    bare->moveToThread(&thread);
    const quint16 linkPort = onServer(link, [&] { return link->startLink(); });
    const quint16 barePort = onServer(bare, [&] { return bare->startBare(); });

    const std::vector<std::string> ping = {"GET /ping HTTP/1.0\r\n\r\n"};
    const std::string registerBody = "{\"port\":7001,\"name\":\"Blender\",\"target\":\"blender\"}";
    const std::vector<std::string> registration = {
        "POST /register HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: "
        + std::to_string(registerBody.size()) + "\r\n\r\n" + registerBody};
    // An unset, non-numeric, zero or negative variable reads as not positive, so the default
    // applies.
    const int kTotal = qEnvironmentVariableIntValue("TSLN_BENCH_TOTAL") > 0 ? qEnvironmentVariableIntValue("TSLN_BENCH_TOTAL") : 4000;
    const int kFloodPings = qEnvironmentVariableIntValue("TSLN_BENCH_FLOOD_PINGS") > 0 ? qEnvironmentVariableIntValue("TSLN_BENCH_FLOOD_PINGS") : 200;
    const int kFloodBudgetMs = 1000 * (qEnvironmentVariableIntValue("TSLN_BENCH_FLOOD_SECONDS") > 0 ? qEnvironmentVariableIntValue("TSLN_BENCH_FLOOD_SECONDS") : 20);
    std::printf("Round trips (%d each), server on one event-loop thread:\n", kTotal);
    // The bare server is measured anew for each client count, so every ratio compares runs with
    // equal concurrency.
    for (int clients : {1, 8, 16, 64}) {
        onServer(bare, [&] { return bare->resetGap(), 0; });
        const Figures reference = runClients(barePort, clients, kTotal, ping);
        onServer(link, [&] { return link->resetGap(), 0; });
        const Figures pings = runClients(linkPort, clients, kTotal, ping);
        // Read before the next reset, which would wipe it.
        const qint64 pingGap = onServer(link, [&] { return link->maxGapMs(); });
        onServer(link, [&] { return link->resetGap(), 0; });
        const Figures registers = runClients(linkPort, clients, kTotal, registration);
        const qint64 registerGap = onServer(link, [&] { return link->maxGapMs(); });
        const std::string n = std::to_string(clients);
        print(("bare /ping, " + n + " clients").c_str(), reference, nullptr,
              onServer(bare, [&] { return bare->maxGapMs(); }));
        print(("/ping, " + n + " clients").c_str(), pings, &reference, pingGap);
        print(("/register, " + n + " clients").c_str(), registers, &reference, registerGap);
    }

    std::printf("A 1 MiB body (/ping with Content-Length 1048576), 20 round trips each:\n");
    const std::string header = "POST /ping HTTP/1.0\r\nContent-Length: 1048576\r\n\r\n";
    const std::string body(1048576, 'x');
    // The header and then 1024 pieces of 1024 bytes, so 1025 sends for each trip against a single
    // one for the whole request.
    std::vector<std::string> pieces = {header};
    for (size_t at = 0; at < body.size(); at += 1024)
        pieces.push_back(body.substr(at, 1024));
    onServer(link, [&] { return link->resetGap(), 0; });
    const Figures whole = runClients(linkPort, 1, 20, {header + body});
    const qint64 wholeGap = onServer(link, [&] { return link->maxGapMs(); });
    onServer(link, [&] { return link->resetGap(), 0; });
    const Figures split = runClients(linkPort, 1, 20, pieces);
    const qint64 splitGap = onServer(link, [&] { return link->maxGapMs(); });
    print("one write", whole, nullptr, wholeGap);
    print("1 KiB pieces", split, nullptr, splitGap);
    std::printf("  pieces against one write: p50 %.2fx\n", split.p50Ms / whole.p50Ms);

    std::printf("/ping while 24 connections trickle a byte every 100 ms (cap 16), 200 round trips:\n");
    // The baseline for the ratio below, taken before any trickler connects.
    const Figures idle = runClients(linkPort, 1, 200, ping);
    std::atomic<bool> stop{false};
    std::vector<std::thread> tricklers;
    for (int i = 0; i < 24; ++i) {
        tricklers.emplace_back([&] {
            const std::string slow = "POST /register HTTP/1.0\r\nContent-Length: 13\r\n\r\n{\"port\":7001}";
            // Each thread keeps one connection at a time. The 60 bytes take about six seconds;
            // when they are sent, or a send fails, it closes the connection and opens the next.
            while (!stop) {
                const int fd = connectTo(linkPort);
                // The flag is tested before each byte, so the threads finish soon after it is set
                // rather than at the end of a request.
                for (size_t at = 0; fd >= 0 && at < slow.size() && !stop; ++at) {
                    if (::send(fd, slow.data() + at, 1, MSG_NOSIGNAL) <= 0)
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                if (fd >= 0)
                    ::close(fd);
            }
        });
    }
    // Gives the tricklers time to connect before the measured pings start.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    onServer(link, [&] { return link->resetGap(), 0; });
    const Figures held = runClients(linkPort, 1, 200, ping);
    const qint64 heldGap = onServer(link, [&] { return link->maxGapMs(); });
    stop = true;
    for (std::thread& t : tricklers)
        t.join();
    print("idle", idle, nullptr, 0);
    print("with tricklers", held, nullptr, heldGap);
    std::printf("  p50 with tricklers against idle: %.1fx\n", held.p50Ms / idle.p50Ms);

    std::printf("Honest /ping, one at a time, while local connections flood the port and reopen when closed\n"
                "(up to %d round trips or %d s each):\n", kFloodPings, kFloodBudgetMs / 1000);
    for (bool trickle : {false, true}) {
        for (int count : {16, 100, 300}) {
            Latencies bareLatencies;
            {
                // The inner block ends this flood, closing its connections, before the one against
                // the link server starts, so the two never load the shared thread together.
                Flood flood(barePort, count, trickle);
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                bareLatencies = honestPings(barePort, kFloodPings, kFloodBudgetMs);
            }
            Flood flood(linkPort, count, trickle);
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            // Leaves reopenings during the warm-up out of the printed number.
            const int reopenedBefore = flood.reopened();
            const Latencies latencies = honestPings(linkPort, kFloodPings, kFloodBudgetMs);
            printFlood(std::to_string(count) + (trickle ? " sending a byte a second" : " sending nothing"), latencies,
                       bareLatencies, flood.connected(), flood.reopened() - reopenedBefore);
        }
    }

    // The servers and timers go first, on their own thread and while its loop still runs; only
    // then can the thread be told to quit.
    onServer(link, [&] { return link->stopAll(), 0; });
    onServer(bare, [&] { return bare->stopAll(), 0; });
    QMetaObject::invokeMethod(link, [link] { delete link; }, Qt::BlockingQueuedConnection);
    QMetaObject::invokeMethod(bare, [bare] { delete bare; }, Qt::BlockingQueuedConnection);
    thread.quit();
    // A QThread object must not be destroyed while its thread is still running.
    thread.wait();
    return 0;
}
