#pragma once

#include <QString>
#include <QVariantList>

namespace db {
struct Credentials;
class Query;
} // namespace db

namespace tasks {

struct SystemDatabase;

// Removes one task: first its UA_Task rows, found through its UA_TaskLog rows, then those log
// rows. The task ID travels as a bound text parameter (one marker in each statement, both given
// the same value); it is never part of the text.
QString clearTaskSql();
QVariantList clearTaskParameters(const QString &taskId);

QString noTaskChosenText();  // "请指定任务ID！"
QString clearTaskQuestion(); // asked before the task is cleared

// The question as asked: with a second line, stationConnectedText(), when the workstation of the task
// (its first row in the task list) is connected to the server as last read with the list.
QString clearTaskQuestion(const SystemDatabase &system, const QString &taskId);
// That the workstation is still connected and the task may still be running.
QString stationConnectedText(const QString &station);

// The text of a field in the first row of the task list that holds this task ID; empty when the
// list has no such row or field, or the value is NULL.
QString taskField(const db::Query &taskList, const QString &taskId, QStringView field);

// "工作站" + station + "上的" + task ID + subsystem + "任务", read from the first row of the task
// list that holds this task ID, so the text always names the task that is removed. A NULL value
// reads as empty text; with no such row only the ID is named.
QString taskDescription(const db::Query &taskList, const QString &taskId);

// Removes the task: binds its ID to the statement, connects to the system database afresh with the
// credentials (which closes the task list), executes. Throws db::Error; a failing step skips the
// rest.
void clearTask(SystemDatabase &system, const QString &taskId, const db::Credentials &credentials);

// "已成功清除" + description + "，谢谢使用！"
QString taskClearedText(const QString &description);

} // namespace tasks
