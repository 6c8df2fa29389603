#include "sessions.h"

namespace devserver::tds {

size_t SessionList::size() const
{
    std::lock_guard lock(m_mutex);
    return m_sessions.size();
}

bool SessionList::add(uint16_t spid)
{
    std::lock_guard lock(m_mutex);
    if (m_sessions.size() >= m_capacity)
        return false;
    m_sessions.insert(spid);
    return true;
}

void SessionList::remove(uint16_t spid)
{
    std::lock_guard lock(m_mutex);
    m_sessions.erase(spid);
}

} // namespace devserver::tds
