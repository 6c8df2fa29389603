/*
 * Keeps the session records in a map behind one mutex and hands readers a copy to use without the
 * lock.
 */
#include "sessionregistry.h"

namespace devserver::sql {

void SessionRegistry::add(const SessionRecord &record)
{
    std::lock_guard lock(m_mutex);
    // Overwrites an entry already under that spid.
    m_sessions[record.spid] = record;
}

void SessionRegistry::remove(int spid)
{
    std::lock_guard lock(m_mutex);
    m_sessions.erase(spid);
}

std::vector<SessionRecord> SessionRegistry::snapshot() const
{
    std::lock_guard lock(m_mutex);
    std::vector<SessionRecord> out;
    out.reserve(m_sessions.size());
    for (const auto &[spid, record] : m_sessions)
        out.push_back(record);
    return out;
}

} // namespace devserver::sql
