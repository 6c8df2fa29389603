/*
 * Reads the clock for a running statement and deals out identity values from the numbered slots.
 */
#include "batchstate.h"

#include "statements_p.h"

namespace devserver::sql {

void StatementClock::start()
{
    now = nowText(makeType(SqlType::DateTime), false);
    now2 = nowText(makeType(SqlType::DateTime2, 0, 0, 7), false);
    utcNow = nowText(makeType(SqlType::DateTime), true);
}

int64_t Identities::next(int64_t slot)
{
    if (slot < 0 || slot >= static_cast<int64_t>(m_slots.size()))
        return 0;
    Slot &s = m_slots[static_cast<size_t>(slot)];
    // With a first value of 10 and an increment of 5, successive calls return 10, then 15.
    const int64_t v = s.next;
    s.next += s.increment;
    s.used = true;
    // Shared by all slots, so the latest call wins.
    last = v;
    return v;
}

} // namespace devserver::sql
