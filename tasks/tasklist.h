#pragma once

#include <QString>

namespace db {
struct Credentials;
}

namespace tasks {

struct SystemDatabase;

// The system database that holds UA_Task and UA_TaskLog.
QString systemCatalog();

// The task list: every row of UA_TaskLog, in the order the server returns them.
QString taskListSql();

// Connects to the system database afresh and reads the task list.
void openTaskList(SystemDatabase &system, const db::Credentials &credentials);

} // namespace tasks
