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

// Reads the task list again. With the list, every time, which workstations are connected to the
// server at the moment (a refusal of that leaves it unknown; serversessions.h).
void refreshTaskList(SystemDatabase &system);

} // namespace tasks
