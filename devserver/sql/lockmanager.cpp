/*
 * Grants exclusive locks in order of arrival and blocks the calling thread until its turn comes.
 * One mutex guards the three maps, and one condition variable serves the waiters of all resources,
 * so each signal makes every waiter test its own state again. A request that may wait joins the
 * resource's queue, and releaseAll, a failed wait or wakeAll signals those in the queues.
 */
#include "lockmanager.h"

#include <algorithm>
#include <chrono>

namespace devserver {
namespace sql {

// The caller must hold m_mutex. If owner 1 holds 10 and asks for 20, while owner 2 holds 20 and
// waits for 10, the walk goes from 20 to owner 2 to 10 to owner 1 and returns true.
bool LockManager::closesCycle(int owner, int64_t resource) const
{
    // Each owner waits for one resource and each resource has one holder, so the waits form
    // chains: follow the one starting at this request.
    int64_t r = resource;
    for (size_t steps = 0; steps <= m_waiting.size(); ++steps) {
        const auto holder = m_holders.find(r);
        if (holder == m_holders.end())
            return false;
        if (holder->second == owner)
            return true;
        const auto next = m_waiting.find(holder->second);
        if (next == m_waiting.end())
            return false;
        r = next->second.resource;
    }
    return false;
}

LockManager::Result LockManager::acquire(int owner, int64_t resource, int64_t timeoutMs,
                                         const std::atomic<bool> &cancelled)
{
    std::unique_lock lock(m_mutex);
    const auto held = m_holders.find(resource);
    if (held != m_holders.end() && held->second == owner)
        return Result::Granted;
    std::deque<int> &queue = m_waiters[resource];
    // A free resource with a queue is not handed to a newcomer, so nobody overtakes the waiters.
    if (held == m_holders.end() && queue.empty()) {
        m_holders[resource] = owner;
        return Result::Granted;
    }
    if (timeoutMs == 0)
        return Result::TimedOut;
    if (cancelled)
        return Result::Cancelled;
    if (closesCycle(owner, resource))
        return Result::Deadlock;

    // The wait is recorded under the same lock as the cycle check, so a later request sees it.
    queue.push_back(owner);
    m_waiting[owner] = Wait{resource, std::chrono::steady_clock::now(), 0};
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<int64_t>(timeoutMs, 0));
    Result result = Result::Granted;
    for (;;) {
        std::deque<int> &q = m_waiters[resource];
        if (!m_holders.count(resource) && !q.empty() && q.front() == owner)
            break;
        if (cancelled) {
            result = Result::Cancelled;
            break;
        }
        if (timeoutMs < 0) {
            m_changed.wait(lock);
        } else if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            // The lock may have been freed just as the time ran out, so it is tested once more.
            if (!m_holders.count(resource) && !m_waiters[resource].empty() &&
                m_waiters[resource].front() == owner)
                break;
            result = Result::TimedOut;
            break;
        }
    }
    std::deque<int> &q = m_waiters[resource];
    q.erase(std::find(q.begin(), q.end(), owner));
    if (q.empty())
        m_waiters.erase(resource);
    m_waiting.erase(owner);
    if (result == Result::Granted)
        m_holders[resource] = owner;
    else
        m_changed.notify_all(); // the next in line may be free to go now
    return result;
}

void LockManager::releaseAll(int owner)
{
    std::lock_guard lock(m_mutex);
    bool released = false;
    for (auto it = m_holders.begin(); it != m_holders.end();) {
        if (it->second == owner) {
            it = m_holders.erase(it);
            released = true;
        } else {
            ++it;
        }
    }
    if (released)
        m_changed.notify_all();
}

std::optional<LockManager::Wait> LockManager::waitOf(int owner) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_waiting.find(owner);
    if (it == m_waiting.end())
        return std::nullopt;
    Wait wait = it->second;
    const auto holder = m_holders.find(wait.resource);
    if (holder != m_holders.end()) {
        wait.blocker = holder->second;
    } else {
        const auto queue = m_waiters.find(wait.resource);
        if (queue != m_waiters.end() && !queue->second.empty() && queue->second.front() != owner)
            wait.blocker = queue->second.front();
    }
    return wait;
}

// Set the cancel flag before calling this. Taking the mutex means a waiter is either before its
// test of the flag or already waiting, so the signal is not lost.
void LockManager::wakeAll()
{
    std::lock_guard lock(m_mutex);
    m_changed.notify_all();
}

} // namespace sql
} // namespace devserver
