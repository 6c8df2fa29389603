#pragma once
// The server's sessions as the views that list them show them (sysprocesses,
// sys.dm_exec_sessions): each session keeps its own entry, from its login to its end, with what
// its client said of itself and what it is doing. Shared by every session; thread-safe.

#include "datetimes.h"
#include "engine.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace devserver::sql {

struct SessionRecord
{
    using Clock = std::chrono::system_clock;

    int spid = 0;
    ClientInfo client;
    Clock::time_point loginTime;
    Clock::time_point requestStarted; // the last request's start (the login's time before the first)
    Clock::time_point requestEnded;
    bool requestDone = false; // a request has ended since the login
    bool running = false;     // a request is in progress
    int dbid = 1;
    int tranCount = 0;   // @@TRANCOUNT
    std::string command; // what the running statement is, as SQL Server names it ("SELECT")
    // The SET options the views show, as of the end of the last statement.
    int64_t textSize = 2147483647;
    int64_t lockTimeout = -1;
    DateOrder dateOrder = DateOrder::MDY;
};

class SessionRegistry
{
public:
    void add(const SessionRecord &record);
    void remove(int spid);

    // Changes a session's entry, if it has one (f takes a SessionRecord &).
    template <typename F> void update(int spid, F &&f)
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_sessions.find(spid);
        if (it != m_sessions.end())
            f(it->second);
    }

    // The sessions now, in the order of their spids.
    std::vector<SessionRecord> snapshot() const;

private:
    mutable std::mutex m_mutex;
    std::map<int, SessionRecord> m_sessions;
};

} // namespace devserver::sql
