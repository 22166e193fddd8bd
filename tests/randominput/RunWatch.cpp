/*
 * Prints a report when a run stops badly and ends a run whose event loop stands still.
 * startRunWatch installs the signal handlers, then starts a detached thread that compares gBeatMs
 * with the clock about once a second. Crashes, aborts and hangs lead to printReport, which reads
 * the shared gReport and gActions and copies the log to stderr.
 */
#include "RunWatch.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace tsln::randominput {

std::atomic<long long> gBeatMs{0};
std::atomic<long long> gActions{0};
std::atomic<bool> gEnded{false};
char gReport[2048];

long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void printReport(const char* why)
{
    std::fprintf(stderr, "\nrandom-input: %s after %lld steps. %s\nrandom-input: the steps so far:\n", why,
                 gActions.load(), gReport);
    // With "log: /tmp/a.txt; more" in gReport the path becomes /tmp/a.txt; without the marker no
    // log is copied.
    const char* logPath = std::strstr(gReport, "log: ");
    if (logPath) {
        char path[1024];
        std::snprintf(path, sizeof path, "%s", logPath + 5);
        if (char* end = std::strchr(path, ';'))
            *end = '\0';
        if (FILE* f = std::fopen(path, "r")) {
            char line[4096];
            while (std::fgets(line, sizeof line, f))
                std::fputs(line, stderr);
            std::fclose(f);
        }
    }
    std::fflush(stderr);
}

namespace {

constexpr int kHangSeconds = 60;

#if defined(__SANITIZE_ADDRESS__)
void onSanitizerDeath()
{
    printReport("stopped by a sanitizer report");
}
#endif

void onFatalSignal(int signal)
{
    printReport(signal == SIGABRT ? "aborted" : "crashed");
    // With the default action back, the raised signal ends the process under its own number
    // instead of entering this handler again.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Where the window's thread is when it hangs: printed by that thread itself.
void onStackRequest(int)
{
    static const char title[] = "random-input: the window's thread is here:\n";
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, title, sizeof title - 1);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_print_stack_trace();
#else
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
#endif
}

// Ends the process when the event loop has not run for kHangSeconds.
void watchEventLoop(pthread_t window)
{
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (!gEnded && nowMs() - gBeatMs.load() > kHangSeconds * 1000LL) {
            // The signal makes the stuck thread print its own stack; the five seconds give it time
            // before _Exit ends the process without running destructors.
            pthread_kill(window, SIGUSR2);
            std::this_thread::sleep_for(std::chrono::seconds(5));
            printReport("hang: the event loop did not run for 60 s");
            std::_Exit(3);
        }
    }
}

} // namespace

void startRunWatch()
{
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reports memory errors itself; UBSan aborts (UBSAN_OPTIONS=abort_on_error=1).
    __sanitizer_set_death_callback(onSanitizerDeath);
    std::signal(SIGABRT, onFatalSignal);
#else
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        std::signal(signal, onFatalSignal);
#endif
    // The difference starts at -120 s, so without a newer beat the 60 s limit is passed after
    // about 180 s.
    gBeatMs = nowMs() + 120000; // the start-up (shaders under the sanitizers) gets two more minutes
    // Set before the thread starts, because an unhandled SIGUSR2 would end the process.
    // pthread_self() names the caller, so this must run on the window's thread.
    std::signal(SIGUSR2, onStackRequest);
    std::thread(watchEventLoop, pthread_self()).detach();
}

} // namespace tsln::randominput
