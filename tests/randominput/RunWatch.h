#pragma once

#include <atomic>

namespace tsln::randominput {

// What a failing run leaves for the user: the seed, the log of steps and the scratch folder, printed
// when the run stops at a crash, a sanitizer report or a hang. Read by the hang watchdog and the
// crash report, which run off the event loop.
extern std::atomic<long long> gBeatMs; // the event loop's last heartbeat (nowMs)
extern std::atomic<long long> gActions; // steps taken so far
extern std::atomic<bool> gEnded;        // the window has closed: no more heartbeats come
extern char gReport[2048];              // the seed, how to replay, the log's path ("log: PATH;")

// A steady clock in milliseconds.
long long nowMs();

// The report line and the whole log, written with plain calls (a crash or the watchdog prints it).
void printReport(const char* why);

// Prints the report at a crash or a sanitizer report, and starts the watchdog that ends the process
// when the event loop has not run for 60 s (the start-up gets two more minutes).
void startRunWatch();

} // namespace tsln::randominput
