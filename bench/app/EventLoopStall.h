#pragma once

// What the window benchmarks measure of the process around a piece of work: its seconds, the
// longest stretch during which the event loop did not run (a 1 ms timer recording its own
// lateness), and the process's memory from /proc/self/status.
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace tsln::bench {

struct StallTiming
{
    double seconds = 0;
    double longestStallMs = 0;
};

// Runs `work`, which must let the event loop run, under the timer.
inline StallTiming measureStall(const std::function<void()>& work)
{
    QElapsedTimer gap;
    double longest = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, double(gap.nsecsElapsed()) / 1e6);
        gap.restart();
    });
    QElapsedTimer clock;
    clock.start();
    gap.start();
    ticker.start();
    work();
    ticker.stop();
    return {double(clock.nsecsElapsed()) / 1e9, std::max(longest, double(gap.nsecsElapsed()) / 1e6)};
}

// A "Vm..." line of /proc/self/status ("VmRSS:", "VmHWM:") in MB; -1 when unreadable (not Linux).
inline double processMegabytes(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

} // namespace tsln::bench
