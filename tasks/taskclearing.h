#pragma once

#include <QString>
#include <QStringList>

namespace db {
struct Credentials;
}

namespace tasks {

struct SystemDatabase;

// Abnormal tasks are those with a log row whose state is above 4. First every UA_Task row of such
// a task goes, found through the abnormal log rows, then those log rows themselves; the order
// cannot be swapped. Sent as one batch.
QString clearAbnormalSql();

// Empties both tables, UA_Task first. Sent as one batch.
QString clearAllSql();

QString abnormalClearedText(); // shown after the abnormal tasks were cleared
QString clearAllQuestion();    // asked before all tasks are cleared
QString allClearedText();      // shown after all tasks were cleared

// The question as asked: with a second line, stationsConnectedText(), naming the workstations that
// have tasks in the list and are connected to the server as last read with the list.
QString clearAllQuestion(const SystemDatabase &system);
// The workstations of the task list connected to the server, in the order of the list, each once.
QStringList connectedStations(const SystemDatabase &system);
// That these workstations are still connected and their tasks may still be running: the first
// five named, then "等 N 台" for all of them when there are more.
QString stationsConnectedText(const QStringList &stations);

// Each connects to the system database afresh with the credentials (which closes the task list)
// and then clears. A failing step throws db::Error and skips the rest.
void clearAbnormalTasks(SystemDatabase &system, const db::Credentials &credentials);
void clearAllTasks(SystemDatabase &system, const db::Credentials &credentials);

// The timer's clearing: the abnormal tasks as above, then the task list read again.
void autoClearTasks(SystemDatabase &system, const db::Credentials &credentials);

} // namespace tasks
