#pragma once

#include <QString>

namespace db {
class Query;
}

namespace tasks {

// The system database that holds UA_Task and UA_TaskLog.
QString systemCatalog();

// The task list: every row of UA_TaskLog, in the order the server returns them.
QString taskListSql();

// Reads the task list again: close, then open.
void refreshTaskList(db::Query &taskList);

} // namespace tasks
