/*
 * Takes the window through one server action at a time by clicking its controls, then compares the
 * outcome with the seeded data. The steps run in order: prepare sets up the choice or selection
 * the action needs, perform clicks its button, and checkSucceeded reads the server, the grids and
 * the recorded boxes. After a failure retry stands in for perform, mending the state first where
 * the action needs it. The expected values are those of seedScript and must change together with
 * it.
 */
#include "actions.h"

#include "scenario.h"

#include "bitbtn.h"
#include "dbgrid.h"
#include "devserver.h"
#include "lookupbox.h"
#include "main.h"

#include "locks/locklist.h"
#include "tasks/taskclearing.h"

#include <QLineEdit>
#include <QTest>

namespace faults {

const QList<ActionInfo> &allActions()
{
    // FaultProxy::onRequest matches a marker byte by byte, so case and blanks count, such as the
    // two blanks after "select *". A marker may also match a longer statement: "delete from
    // UA_Task" is found in "delete from UA_TaskLog" too.
    static const QList<ActionInfo> actions{
        {Action::Connect, "connect", u"sysdatabases", true},
        {Action::RefreshTasks, "refresh tasks", u"select *  from UA_TaskLog", false},
        {Action::ClearAbnormal, "clear abnormal tasks", u"TaskState>4", true},
        {Action::ClearAll, "clear all tasks", u"delete from UA_Task", true},
        {Action::ClearOne, "clear one task", u"delete from UA_Task where cTaskId in", true},
        {Action::SelectAccountSet, "select account set", u"select * from lockvouch", true},
        {Action::RefreshLocks, "refresh locks", u"select * from lockvouch", false},
        {Action::ClearLocks, "clear locks", u"delete from lockvouch", false},
    };
    return actions;
}

void prepare(TMainFm &fm, Action action)
{
    const testsupport::WindowParts ui(fm);
    switch (action) {
    case Action::Connect:
        click(ui.disconnectButton);
        break;
    case Action::ClearOne:
        // checkSucceeded counts on this very task: its message names 0002 and PC02, and 0001 and
        // 0003 have to remain.
        choose(ui.taskIdBox, QStringLiteral("0002"));
        break;
    case Action::SelectAccountSet:
        choose(ui.accountSetBox, QStringLiteral("zddata_001"));
        break;
    case Action::RefreshLocks:
    case Action::ClearLocks:
        // The button selects whatever the box holds, so the choice comes before the click. This
        // account set has the locks 11 and 12 that checkSucceeded looks for.
        choose(ui.accountSetBox, QStringLiteral("zddata_001"));
        click(ui.selectAccountSetButton);
        break;
    default:
        break;
    }
}

void perform(TMainFm &fm, Action action)
{
    const testsupport::WindowParts ui(fm);
    switch (action) {
    case Action::Connect:
        click(ui.connectButton);
        break;
    case Action::RefreshTasks:
        click(ui.refreshTasksButton);
        break;
    case Action::ClearAbnormal:
        click(ui.clearAbnormalButton);
        break;
    case Action::ClearAll:
        // Queued before the click because the question comes up while the click is being handled.
        MessageBox::queueAnswer(MessageBox::Answer::Yes);
        click(ui.clearAllButton);
        break;
    case Action::ClearOne:
        MessageBox::queueAnswer(MessageBox::Answer::Yes);
        click(ui.clearTaskButton);
        break;
    case Action::SelectAccountSet:
        click(ui.selectAccountSetButton);
        break;
    case Action::RefreshLocks:
        click(ui.refreshLocksButton);
        break;
    case Action::ClearLocks:
        click(ui.clearLocksButton);
        break;
    }
}

void retry(TMainFm &fm, Action action)
{
    const testsupport::WindowParts ui(fm);
    if (action == Action::ClearOne)
        click(ui.refreshTasksButton);
    // Selecting that failed while reading the locks has selected the account set all the same.
    if (action == Action::SelectAccountSet && !ui.selectAccountSetButton->isEnabled())
        action = Action::RefreshLocks;
    // The parameter is a copy, so a switch to RefreshLocks stays in here. The caller may still
    // check for SelectAccountSet, as both share the same checks.
    perform(fm, action);
}

namespace {

// A row too short for column c gives an empty text, which fails the comparison instead of stopping
// the program.
QStringList column(const DBGrid *grid, int c)
{
    QStringList texts;
    for (const QStringList &row : gridRows(grid))
        texts << row.value(c);
    return texts;
}

} // namespace

void checkSucceeded(TMainFm &fm, const testsupport::DevServer &server, Action action)
{
    const testsupport::WindowParts ui(fm);
    // shown() hands the boxes over and forgets them, so they are taken once and kept for the
    // checks below.
    const QList<MessageBox::Shown> boxes = shown();
    // A failed comparison returns from this function at once, so an unexpected error box is
    // reported before the differences it would cause in the data.
    QCOMPARE_EQ(errorTexts(boxes), QStringList());
    const QStringList all{QStringLiteral("0001"), QStringLiteral("0002"), QStringLiteral("0003")};
    const QStringList locks{QStringLiteral("11"), QStringLiteral("12")};
    const auto message = testsupport::messageShown;
    switch (action) {
    case Action::Connect:
    case Action::RefreshTasks:
        QCOMPARE_EQ(column(ui.taskGrid, 0), all);
        QCOMPARE_EQ(enabledControls(fm), Connected);
        break;
    case Action::ClearAbnormal:
        // The seeded states are 0, 5 and 9. Those above 4 go, which leaves 0001.
        QCOMPARE_EQ(taskIds(server), QStringList{QStringLiteral("0001")});
        QCOMPARE_EQ(column(ui.taskGrid, 0), QStringList{QStringLiteral("0001")});
        QCOMPARE_EQ(boxes.value(0), message(tasks::abnormalClearedText()));
        break;
    case Action::ClearAll:
        QCOMPARE_EQ(taskIds(server), QStringList());
        // Box 0 is the question that was answered Yes, so the closing message is box 1. Clearing
        // the abnormal tasks asks nothing and has its message at 0.
        QCOMPARE_EQ(boxes.value(1), message(tasks::allClearedText()));
        break;
    case Action::ClearOne:
        // The outer parentheses keep the macro from taking the comma between the two texts as one
        // between its own arguments.
        QCOMPARE_EQ(taskIds(server), (QStringList{QStringLiteral("0001"), QStringLiteral("0003")}));
        QCOMPARE_EQ(column(ui.taskGrid, 0), (QStringList{QStringLiteral("0001"), QStringLiteral("0003")}));
        QCOMPARE_EQ(boxes.value(1),
                    message(QStringLiteral("已成功清除工作站PC02上的0002应收款管理任务，谢谢使用！")));
        break;
    case Action::SelectAccountSet:
    case Action::RefreshLocks:
        QCOMPARE_EQ(column(ui.lockGrid, 1), locks);
        QVERIFY(ui.clearLocksButton->isEnabled());
        QVERIFY(!ui.selectAccountSetButton->isEnabled());
        break;
    case Action::ClearLocks:
        // Asked of the server itself, so a grid that was merely emptied would not pass.
        QCOMPARE_EQ(lockIds(server, QStringLiteral("zddata_001")), QStringList());
        QCOMPARE_EQ(boxes.value(0), message(locks::locksClearedText(QStringLiteral("zddata_001"))));
        break;
    }
}

} // namespace faults
