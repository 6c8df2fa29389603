#pragma once

#include "db/connection.h"
#include "db/query.h"

namespace locks {

// What the tool holds of the server's master catalog: the connection ADOC1 and the account-set
// list Test read over it (accountsets.h). Both are children of owner.
struct MasterDatabase
{
    explicit MasterDatabase(QObject *owner = nullptr);

    db::Connection connection;
    db::Query accountSets;
};

} // namespace locks
