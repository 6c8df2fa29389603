#pragma once
// The server's sessions: every client that has logged in, with what its LOGIN7 said about it.
// Admission counts them; the views that list sessions read them.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace devserver::tds {

struct SessionFacts
{
    uint16_t spid = 0;
    std::string loginName;
    std::string hostName;        // as the client sent it in LOGIN7
    std::string programName;     // the application name of LOGIN7
    std::string clientInterface; // the library name of LOGIN7
    uint32_t hostProcess = 0;    // the client's process id of LOGIN7
    std::string clientAddress;   // the peer's IP address
    std::string database;        // the current database
    std::chrono::system_clock::time_point loginTime;
    std::chrono::system_clock::time_point lastBatch; // the start of the last request
    bool running = false;                            // a request is being served
};

class SessionList
{
public:
    explicit SessionList(size_t capacity) : m_capacity(capacity) {}

    // The most sessions there may be at once (SQL Server's "user connections").
    size_t capacity() const { return m_capacity; }
    size_t size() const;

    // Takes a place: false when every place is taken.
    bool add(const SessionFacts &facts);
    void remove(uint16_t spid);

    void setDatabase(uint16_t spid, const std::string &database);
    // A request starts (its time becomes the last batch's) or ends.
    void setRunning(uint16_t spid, bool running);

    // The sessions now, in the order of their spids.
    std::vector<SessionFacts> snapshot() const;

private:
    const size_t m_capacity;
    mutable std::mutex m_mutex;
    std::map<uint16_t, SessionFacts> m_sessions;
};

} // namespace devserver::tds
