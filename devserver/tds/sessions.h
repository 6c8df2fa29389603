#pragma once
// The server's places for sessions: every client that has logged in holds one until it leaves.
// Admission counts them. (What the sessions are doing, which the session views show, is the SQL
// side's: the Session keeps it from its login on.)

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>

namespace devserver::tds {

class SessionList
{
public:
    explicit SessionList(size_t capacity) : m_capacity(capacity) {}

    // The most sessions there may be at once (SQL Server's "user connections").
    size_t capacity() const { return m_capacity; }
    size_t size() const;

    // Takes a place: false when every place is taken.
    bool add(uint16_t spid);
    void remove(uint16_t spid);

private:
    const size_t m_capacity;
    mutable std::mutex m_mutex;
    std::set<uint16_t> m_sessions;
};

} // namespace devserver::tds
