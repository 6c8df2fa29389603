#include "tasks/cleartaskbyid.h"

#include "tasks/systemdatabase.h"
#include "tasks/tasklist.h"

#include "db/query.h"
#include "db/reconnect.h"
#include "db/serversessions.h"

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

QString clearTaskQuestion(const SystemDatabase &system, const QString &taskId)
{
    const QString station = db::hostName(taskField(system.taskList, taskId, u"cStation"));
    if (system.sessions.presence(station) != db::Presence::Connected)
        return clearTaskQuestion();
    return clearTaskQuestion() + u'\n' + stationConnectedText(station);
}

QString stationConnectedText(const QString &station)
{
    return QStringLiteral("工作站 %1 当前仍连接在服务器上，该任务可能仍在运行。").arg(station);
}

QString taskField(const db::Query &taskList, const QString &taskId, QStringView field)
{
    if (!taskList.isOpen())
        return {};
    const db::Snapshot &rows = taskList.snapshot();
    const int idColumn = rows.columnIndex(u"cTaskId");
    const int column = rows.columnIndex(field);
    if (idColumn < 0 || column < 0)
        return {};
    for (int row = 0; row < rows.rowCount(); ++row) {
        if (rows.text(row, idColumn) == taskId)
            return rows.text(row, column);
    }
    return {};
}

QString taskDescription(const db::Query &taskList, const QString &taskId)
{
    return QStringLiteral("工作站") + taskField(taskList, taskId, u"cStation") + QStringLiteral("上的") +
           taskId + taskField(taskList, taskId, u"cSub_Name") + QStringLiteral("任务");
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
