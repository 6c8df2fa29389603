#include "tasks/tasklist.h"

#include "tasks/systemdatabase.h"

#include "db/reconnect.h"

namespace tasks {

QString systemCatalog()
{
    return QStringLiteral("zdsystem");
}

QString taskListSql()
{
    return QStringLiteral("select *  from UA_TaskLog");
}

void openTaskList(SystemDatabase &system, const db::Credentials &credentials)
{
    db::reconnect(system.connection, systemCatalog(), credentials);
    system.taskList.open();
    system.sessions.read();
}

void refreshTaskList(SystemDatabase &system)
{
    system.taskList.refresh();
    system.sessions.read();
}

} // namespace tasks
