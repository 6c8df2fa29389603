#include "tasks/taskclearing.h"

#include "tasks/systemdatabase.h"
#include "tasks/tasklist.h"

#include "db/reconnect.h"

namespace tasks {

QString clearAbnormalSql()
{
    return QStringLiteral("delete from UA_Task\r\n"
                          "where cTaskId in\r\n"
                          "(select cTaskId from UA_TaskLog where TaskState>4)\r\n"
                          "delete from UA_TaskLog where TaskState>4");
}

QString clearAllSql()
{
    return QStringLiteral("delete from UA_Task\r\n"
                          "delete from UA_TaskLog");
}

QString abnormalClearedText()
{
    return QStringLiteral("已成功清除异常任务，谢谢使用！");
}

QString clearAllQuestion()
{
    return QStringLiteral("您必须先关闭所有Zendorin模块(包括系统控制台及服务器上的系统管理)，您准备好了吗?");
}

QString allClearedText()
{
    return QStringLiteral("已成功清除所有任务，谢谢使用！");
}

void clearAbnormalTasks(SystemDatabase &system, const db::Credentials &credentials)
{
    db::reconnect(system.connection, systemCatalog(), credentials);
    system.clearAbnormal.execute();
}

void clearAllTasks(SystemDatabase &system, const db::Credentials &credentials)
{
    db::reconnect(system.connection, systemCatalog(), credentials);
    system.clearAll.execute();
}

void autoClearTasks(SystemDatabase &system, const db::Credentials &credentials)
{
    clearAbnormalTasks(system, credentials);
    system.taskList.refresh();
}

} // namespace tasks
