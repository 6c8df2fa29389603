#pragma once

#include "db/connection.h"
#include "db/query.h"
#include "db/serversessions.h"
#include "db/statement.h"

namespace tasks {

// What the tool holds of the system database: the connection ADOC3, the task list ADOQ1 read over
// it with the workstations connected at the time, and the statements that clear tasks (Clear1,
// Clear2, clear3). The connection and the query are children of owner.
struct SystemDatabase
{
    explicit SystemDatabase(QObject *owner = nullptr);

    db::Connection connection;
    db::Query taskList;          // every row of UA_TaskLog (tasklist.h)
    db::Statement clearAbnormal; // the abnormal tasks (taskclearing.h)
    db::Statement clearAll;      // every task (taskclearing.h)
    db::Statement clearTask;     // the task of one ID (cleartaskbyid.h)
    db::ServerSessions sessions; // read with the task list (tasklist.h)
};

} // namespace tasks
