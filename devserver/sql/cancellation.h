#pragma once
// A session's cancel request (ATTENTION): raised from the connection's reading thread, seen by the
// running batch wherever it checks or sleeps.

#include "sqlerror.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace devserver::sql {

class Cancellation
{
public:
    void request()
    {
        m_requested = true;
        std::lock_guard lock(m_mutex);
        m_wake.notify_all();
    }
    void clear() { m_requested = false; }
    bool requested() const { return m_requested; }
    // For waits elsewhere (the lock manager's) that watch the flag themselves.
    const std::atomic<bool> &flag() const { return m_requested; }

    // Throws Cancelled when a request came.
    void check() const
    {
        if (m_requested)
            throw Cancelled();
    }

    // Sleeps for the duration or until a request comes; true when one came.
    template <class Rep, class Period> bool sleepFor(std::chrono::duration<Rep, Period> duration)
    {
        std::unique_lock lock(m_mutex);
        m_wake.wait_for(lock, duration, [this] { return m_requested.load(); });
        return m_requested;
    }

private:
    std::atomic<bool> m_requested{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
};

} // namespace devserver::sql
