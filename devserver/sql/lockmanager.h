#pragma once
// Write locks shared by every session of a server: exclusive locks on resources (a database
// each, as the storage allows one writer per database), held until the owner releases them,
// with a wait-for graph so that a cycle of waits is found when it closes.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

namespace devserver {
namespace sql {

class LockManager
{
public:
    enum class Result
    {
        Granted,
        TimedOut,
        Deadlock,
        Cancelled
    };

    // Takes the resource's lock for owner (a session id). timeoutMs < 0 waits until granted or
    // cancelled, 0 does not wait. A wait that would close a cycle of waits is refused at once
    // with Deadlock: the requester is the victim, the other owners go on waiting.
    Result acquire(int owner, int64_t resource, int64_t timeoutMs, const std::atomic<bool> &cancelled);

    // Gives back every lock of owner and lets the next waiters in.
    void releaseAll(int owner);

    // A wait in progress: for which resource, since when, and the owner it waits for (the
    // holder, or when the resource has just been freed, the waiter ahead that takes it next; 0
    // for none).
    struct Wait
    {
        int64_t resource = 0;
        std::chrono::steady_clock::time_point since;
        int blocker = 0;
    };
    std::optional<Wait> waitOf(int owner) const;

    // Makes waiters look at their cancel flag again.
    void wakeAll();

private:
    bool closesCycle(int owner, int64_t resource) const;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<int64_t, int> m_holders;             // resource -> owner
    std::map<int, Wait> m_waiting;                // owner -> its wait (without the blocker)
    std::map<int64_t, std::deque<int>> m_waiters; // resource -> owners in the order they came
};

} // namespace sql
} // namespace devserver
