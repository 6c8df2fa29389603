#pragma once
// Every action of the window that talks to the server, with what it needs beforehand and what it
// leaves behind when it works; the fault tests run each of them into a fault and once more after.

#include <QMetaType>
#include <QString>

class TMainFm;

namespace testsupport {
class DevServer;
}

namespace faults {

enum class Action
{
    Connect,
    RefreshTasks,
    ClearAbnormal,
    ClearAll,
    ClearOne,
    SelectAccountSet,
    RefreshLocks,
    ClearLocks,
};

struct ActionInfo
{
    Action action;
    const char *name;
    // A piece of the first SQL text the action sends for its own work.
    const char16_t *marker;
    // Whether the action opens its connection afresh before its statement.
    bool reconnects;
};

const QList<ActionInfo> &allActions();

// Brings a connected window (seeded as scenario.h says) to where the action can run: a task or
// account set chosen, an account set selected, or disconnected for a connect.
void prepare(TMainFm &fm, Action action);
// Runs the action as the user does, answering Yes to its question.
void perform(TMainFm &fm, Action action);
// The action after one that failed, as the user would go on: a failed clearing of one task left
// the task list closed and the box empty, so the list is refreshed first; a selection that failed
// while reading the locks left the account set selected, so the locks are refreshed.
void retry(TMainFm &fm, Action action);
// Checks (with QTest) what the action did when it worked: the data, the grids, the boxes shown.
// Call from a test function, then return when QTest::currentTestFailed().
void checkSucceeded(TMainFm &fm, const testsupport::DevServer &server, Action action);

} // namespace faults

Q_DECLARE_METATYPE(faults::Action)
