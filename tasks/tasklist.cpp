#include "tasklist.h"

#include "db/query.h"

namespace tasks {

QString systemCatalog()
{
    return QStringLiteral("zdsystem");
}

QString taskListSql()
{
    return QStringLiteral("select *  from UA_TaskLog");
}

void refreshTaskList(db::Query &taskList)
{
    taskList.close();
    taskList.open();
}

} // namespace tasks
