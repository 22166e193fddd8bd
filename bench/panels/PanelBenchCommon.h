#pragma once

// What the panel benchmarks share: a quiet message handler, the application's theme, the settling
// of the event loop between rounds and the best-of timing.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace tsln::bench {

// The offscreen platform says once per detached widget that it keeps no size hints; that says
// nothing here and would bury the figures.
inline void quietHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (!message.startsWith(QLatin1String("This plugin does not support")))
        std::fprintf(stderr, "%s\n", qPrintable(message));
    if (type == QtFatalMsg)
        std::abort();
}

// Before the application is made: the offscreen platform unless one is chosen, and the quiet handler.
inline void useQuietOffscreen()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quietHandler);
}

// The whole number after `option` ("--rounds") on the command line, at least `least`; `fallback`
// when it is not given.
inline int intOption(int argc, char** argv, const char* option, int fallback, int least)
{
    int value = fallback;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], option) == 0)
            value = std::max(least, std::atoi(argv[i + 1]));
    }
    return value;
}

// Whether `flag` ("--no-theme") is on the command line.
inline bool hasFlag(int argc, char** argv, const char* flag)
{
    return std::find_if(argv, argv + argc, [flag](const char* a) { return std::strcmp(a, flag) == 0; }) !=
           argv + argc;
}

// The application's theme from `file`, as the main window applies it, unless --no-theme is given;
// says which it used. False when the file cannot be read.
inline bool applyTheme(QApplication& app, int argc, char** argv, const char* file)
{
    if (!hasFlag(argc, argv, "--no-theme")) {
        QFile theme(QString::fromUtf8(file));
        if (!theme.open(QIODevice::ReadOnly | QIODevice::Text)) {
            std::fprintf(stderr, "cannot read the theme %s\n", file);
            return false;
        }
        app.setStyleSheet(QString::fromUtf8(theme.readAll()));
    }
    std::printf("theme: %s\n", app.styleSheet().isEmpty() ? "none" : "the application's");
    return true;
}

// Deletes what the round before took out and runs the events it posted.
inline void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

// Milliseconds of one round, settling included.
inline double timed(const std::function<void()>& round)
{
    QElapsedTimer timer;
    timer.start();
    round();
    settle();
    return timer.nsecsElapsed() / 1e6;
}

// Milliseconds per round, the best of `rounds` (a noisy machine only ever adds time).
inline double bestOf(int rounds, const std::function<void()>& round)
{
    double best = 1e300;
    for (int r = 0; r < rounds; ++r)
        best = std::min(best, timed(round));
    return best;
}

} // namespace tsln::bench
