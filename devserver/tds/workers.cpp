#include "workers.h"

#include "log.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace devserver::tds {

namespace {

// A thread without work this long ends; a few stay for the next requests.
constexpr std::chrono::seconds IdleLifetime{10};
constexpr size_t KeptThreads = 4;

} // namespace

void WorkerPool::post(std::function<void()> job)
{
    std::lock_guard lock(m_mutex);
    joinEnded();
    m_jobs.push_back(std::move(job));
    if (m_waiting >= m_jobs.size()) {
        m_work.notify_one();
        return;
    }
    try {
        m_threads.emplace_back([this] { run(); });
    } catch (const std::system_error &e) {
        m_log.error(std::string("zd-devserver: no thread for a connection (it waits for one): ") + e.what());
    }
}

void WorkerPool::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_waiting;
        const bool got = m_work.wait_for(lock, IdleLifetime, [&] { return !m_jobs.empty() || m_stopping; });
        --m_waiting;
        if (!got && m_threads.size() - m_ended.size() > KeptThreads) {
            m_ended.push_back(std::this_thread::get_id());
            return;
        }
        if (m_jobs.empty()) {
            if (m_stopping)
                return;
            continue;
        }
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        job = nullptr; // what the job held goes now, not with the next one
        lock.lock();
    }
}

void WorkerPool::joinEnded()
{
    for (const std::thread::id id : m_ended) {
        const auto it = std::find_if(m_threads.begin(), m_threads.end(),
                                     [&](const std::thread &t) { return t.get_id() == id; });
        if (it != m_threads.end()) {
            it->join(); // it has returned from run() or is about to
            m_threads.erase(it);
        }
    }
    m_ended.clear();
}

void WorkerPool::stop()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_work.notify_all();
        threads.swap(m_threads);
        m_ended.clear();
    }
    for (std::thread &thread : threads)
        thread.join();
}

size_t WorkerPool::threads() const
{
    std::lock_guard lock(m_mutex);
    return m_threads.size() - m_ended.size();
}

} // namespace devserver::tds
