#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace tsln::test {

// Turns a hang into a failure. Code that, when broken, blocks inside one call (a GL driver busy for
// minutes on the GUI thread) cannot be timed out by an event-loop wait, because the wait never gets
// to run. Unless released within the limit, the guard prints what was awaited and ends the process
// with a failing status. The limit only bounds a broken run: tests still assert what happened, never
// how long it took, so pick it far above any healthy run.
class HangGuard
{
public:
    HangGuard(std::string what, int seconds)
        : m_what(std::move(what)), m_seconds(seconds), m_thread([this] { watch(); })
    {
    }
    ~HangGuard() { release(); }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

    void release()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_released = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void watch()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_wake.wait_for(lock, std::chrono::seconds(m_seconds), [this] { return m_released; }))
            return;
        std::fprintf(stderr, "HangGuard: %s did not finish within %d s; failing the run.\n", m_what.c_str(),
                     m_seconds);
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }

    std::string m_what;
    int m_seconds;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_released = false;
    std::thread m_thread; // last: starts once the members it reads exist
};

} // namespace tsln::test
