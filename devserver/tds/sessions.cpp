#include "sessions.h"

namespace devserver::tds {

size_t SessionList::size() const
{
    std::lock_guard lock(m_mutex);
    return m_sessions.size();
}

bool SessionList::add(const SessionFacts &facts)
{
    std::lock_guard lock(m_mutex);
    if (m_sessions.size() >= m_capacity)
        return false;
    m_sessions[facts.spid] = facts;
    return true;
}

void SessionList::remove(uint16_t spid)
{
    std::lock_guard lock(m_mutex);
    m_sessions.erase(spid);
}

void SessionList::setDatabase(uint16_t spid, const std::string &database)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_sessions.find(spid);
    if (it != m_sessions.end())
        it->second.database = database;
}

void SessionList::setRunning(uint16_t spid, bool running)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_sessions.find(spid);
    if (it == m_sessions.end())
        return;
    it->second.running = running;
    if (running)
        it->second.lastBatch = std::chrono::system_clock::now();
}

std::vector<SessionFacts> SessionList::snapshot() const
{
    std::lock_guard lock(m_mutex);
    std::vector<SessionFacts> out;
    out.reserve(m_sessions.size());
    for (const auto &[spid, facts] : m_sessions)
        out.push_back(facts);
    return out;
}

} // namespace devserver::tds
