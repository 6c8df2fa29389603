#include "tasks/cleartaskbyid.h"

#include "tasks/systemdatabase.h"
#include "tasks/tasklist.h"

#include "db/query.h"
#include "db/reconnect.h"

namespace tasks {

QString clearTaskSql()
{
    return QStringLiteral("delete from UA_Task where cTaskId in "
                          "(select cTaskId from UA_TaskLog where cTaskId=?)\r\n"
                          "delete from UA_TaskLog where cTaskId=?");
}

QVariantList clearTaskParameters(const QString &taskId)
{
    return {taskId, taskId};
}

QString noTaskChosenText()
{
    return QStringLiteral("请指定任务ID！");
}

QString clearTaskQuestion()
{
    return QStringLiteral("您清除该指定ID任务吗?");
}

QString taskDescription(const db::Query &taskList, const QString &taskId)
{
    QString station, subsystem;
    if (taskList.isOpen()) {
        const db::Snapshot &rows = taskList.snapshot();
        const int idColumn = rows.columnIndex(u"cTaskId");
        const int stationColumn = rows.columnIndex(u"cStation");
        const int subsystemColumn = rows.columnIndex(u"cSub_Name");
        for (int row = 0; idColumn >= 0 && row < rows.rowCount(); ++row) {
            if (rows.text(row, idColumn) != taskId)
                continue;
            if (stationColumn >= 0)
                station = rows.text(row, stationColumn);
            if (subsystemColumn >= 0)
                subsystem = rows.text(row, subsystemColumn);
            break;
        }
    }
    return QStringLiteral("工作站") + station + QStringLiteral("上的") + taskId + subsystem +
           QStringLiteral("任务");
}

void clearTask(SystemDatabase &system, const QString &taskId, const db::Credentials &credentials)
{
    system.clearTask.setParameters(clearTaskParameters(taskId));
    db::reconnect(system.connection, systemCatalog(), credentials);
    system.clearTask.execute();
}

QString taskClearedText(const QString &description)
{
    return QStringLiteral("已成功清除") + description + QStringLiteral("，谢谢使用！");
}

} // namespace tasks
