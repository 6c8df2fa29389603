#pragma once
// The threads that serve connections: as many as there are connections with work at once, made
// when needed and ended after a while without work, so that idle sessions cost no thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace devserver::tds {

class Log;

class WorkerPool
{
public:
    explicit WorkerPool(const Log &log) : m_log(log) {}
    ~WorkerPool() { stop(); }
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    // Runs job on an idle thread, or on a new one when none is idle. A job that finds no thread
    // (the system refuses one) waits for the next thread that becomes idle.
    void post(std::function<void()> job);
    // Runs what was posted to its end, then ends every thread.
    void stop();

    size_t threads() const;

private:
    void run();
    void joinEnded(); // with m_mutex held

    const Log &m_log;
    mutable std::mutex m_mutex;
    std::condition_variable m_work;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    std::vector<std::thread::id> m_ended; // threads that left after a while without work
    size_t m_waiting = 0;                 // threads waiting for a job
    bool m_stopping = false;
};

} // namespace devserver::tds
