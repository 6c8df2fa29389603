#include "tasks/taskclearing.h"

#include "tasks/systemdatabase.h"
#include "tasks/tasklist.h"

#include "db/reconnect.h"
#include "db/serversessions.h"

#include <QSet>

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

QString clearAllQuestion(const SystemDatabase &system)
{
    const QStringList stations = connectedStations(system);
    if (stations.isEmpty())
        return clearAllQuestion();
    return clearAllQuestion() + u'\n' + stationsConnectedText(stations);
}

QStringList connectedStations(const SystemDatabase &system)
{
    QStringList stations;
    if (!system.sessions.isKnown() || !system.taskList.isOpen())
        return stations;
    const db::Snapshot &rows = system.taskList.snapshot();
    const int column = rows.columnIndex(u"cStation");
    if (column < 0)
        return stations;
    // Each name once, as the server compares host names; the list holds many rows of few stations.
    QSet<QString> seen;
    for (int row = 0; row < rows.rowCount(); ++row) {
        const QString station = db::hostName(rows.text(row, column));
        const QString key = db::hostKey(station);
        if (key.isEmpty() || seen.contains(key))
            continue;
        seen.insert(key);
        if (system.sessions.presence(station) == db::Presence::Connected)
            stations.append(station);
    }
    return stations;
}

QString stationsConnectedText(const QStringList &stations)
{
    constexpr int Named = 5;
    const QString names = stations.mid(0, Named).join(u'、');
    if (stations.size() <= Named)
        return QStringLiteral("工作站 %1 当前仍连接在服务器上，其任务可能仍在运行。").arg(names);
    return QStringLiteral("工作站 %1 等 %2 台当前仍连接在服务器上，其任务可能仍在运行。")
        .arg(names)
        .arg(stations.size());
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
    refreshTaskList(system);
}

} // namespace tasks
