#pragma once

#include "db/connection.h"
#include "db/query.h"
#include "db/serversessions.h"
#include "db/statement.h"

namespace locks {

// What the tool holds of the selected account set's database: the connection ADOC2, the lock
// list ADOQ3 read over it with the workstations connected at the time, and the statement unlock
// that clears the locks (locklist.h). The connection and the query are children of owner.
struct AccountSetDatabase
{
    explicit AccountSetDatabase(QObject *owner = nullptr);

    db::Connection connection;
    db::Query lockList;
    db::Statement unlock;
    db::ServerSessions sessions; // read with the lock list
};

} // namespace locks
