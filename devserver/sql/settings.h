#pragma once
// A session's SET options, as a connection pool's reset returns them to their defaults.

#include "sqltypes.h"

#include <cstdint>
#include <set>
#include <utility>

namespace devserver::sql {

struct SessionSettings
{
    bool nocount = false;
    bool xactAbort = false;
    bool implicitTransactions = false;
    DateOrder dateOrder = DateOrder::MDY;
    int64_t lockTimeout = -1; // milliseconds; -1 waits as long as it takes
    int64_t rowcount = 0;     // 0: no limit
    int64_t textsize = 2147483647;
    std::set<std::pair<int, int64_t>> identityInsert; // IDENTITY_INSERT ON: (dbid, object id)
};

} // namespace devserver::sql
