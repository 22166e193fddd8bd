// A child process for the diagnostics-log tests: the message and terminate handlers are
// process-wide, so each scenario runs in a process of its own.
//
//   tsln_log_probe log <marker>   starts the diagnostics as main does, logs "<marker> <&>" (info) and "<marker> warn"
//   tsln_log_probe terminate      installs the log and calls std::terminate() with no exception
//   tsln_log_probe throw          installs the log and lets an exception escape
//   tsln_log_probe churn          workers log while consoles are created and destroyed
//   tsln_log_probe console        logs before and after a console exists, prints the console's text
#include "app/AppStartup.h"
#include "app/DevConsole.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPlainTextEdit>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

int churn(int argc, char** argv)
{
    QApplication app(argc, argv);
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&stop, t] {
            for (int i = 0; !stop.load(); ++i)
                qDebug("worker %d line %d", t, i);
        });
    }
    for (int round = 0; round < 200; ++round) {
        auto* console = new tsln::DevConsole;
        QCoreApplication::processEvents();
        delete console;
        QCoreApplication::processEvents();
    }
    stop = true;
    for (std::thread& worker : workers)
        worker.join();
    return 0;
}

int console(int argc, char** argv)
{
    QApplication app(argc, argv);
    qInfo("before the console");
    tsln::DevConsole view;
    qWarning("after the console <b>&amp;</b>");
    QCoreApplication::processEvents();
    std::printf("%s\n", qPrintable(view.findChild<QPlainTextEdit*>()->toPlainText()));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    tsln::startDiagnostics();
    std::printf("%s\n", qPrintable(tsln::DevConsole::logFilePath()));
    std::fflush(stdout);
    if (std::strcmp(argv[1], "log") == 0 && argc > 2) {
        qInfo("%s <&>", argv[2]);
        qWarning("%s warn", argv[2]);
        return 0;
    }
    if (std::strcmp(argv[1], "terminate") == 0)
        std::terminate();
    if (std::strcmp(argv[1], "throw") == 0)
        throw std::runtime_error("probe failure");
    if (std::strcmp(argv[1], "churn") == 0)
        return churn(argc, argv);
    if (std::strcmp(argv[1], "console") == 0)
        return console(argc, argv);
    return 2;
}
