#pragma once
// What a batch keeps from one statement to the next: its variables, @@ROWCOUNT and @@ERROR, the
// identity values the running INSERT hands out and the last one handed out, and the clock of the
// running statement (every GETDATE() of one statement is the same instant).

#include "engine.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace devserver::sql {

struct Variable
{
    std::string name;
    TypeInfo type;
    Value value;
};

// By folded name.
using Variables = std::map<std::string, Variable>;

struct StatementClock
{
    std::string now;    // GETDATE(), datetime
    std::string now2;   // SYSDATETIME(), datetime2(7)
    std::string utcNow; // GETUTCDATE()

    void start(); // the running statement's instant
};

// The identity values of the running INSERT, one slot per identity column it fills.
class Identities
{
public:
    struct Slot
    {
        int64_t next = 0;
        int64_t increment = 1;
        bool used = false;
    };

    void begin(size_t slots, int64_t first, int64_t increment)
    {
        m_slots.assign(slots, {first, increment, false});
    }
    void end() { m_slots.clear(); }
    int64_t next(int64_t slot); // 0 for a slot that does not exist
    const Slot *slot(size_t i) const { return i < m_slots.size() ? &m_slots[i] : nullptr; }

    // @@IDENTITY and SCOPE_IDENTITY().
    std::optional<int64_t> last;

private:
    std::vector<Slot> m_slots;
};

struct BatchState
{
    Variables variables;
    int64_t rowCount = 0; // @@ROWCOUNT
    int lastError = 0;    // @@ERROR
    Identities identities;
    StatementClock clock;
};

} // namespace devserver::sql
