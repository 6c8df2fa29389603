// Clearing the one task chosen in the task-ID box, checked against the stand-in's tables.

#include "taskwindow.h"

using namespace tasktest;

namespace {

// A task ID that would widen the deletes if it were spliced into the statement text.
const QString HostileId = u"x' or '1'='1"_qs;

} // namespace

class TestClearTask : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { initialiseApplication(); }
    void init()
    {
        QVERIFY2(m.start(Seed + extraSeed()), m.server ? qPrintable(m.server->errorString()) : "no server");
    }
    void cleanup() { m.stop(); }

    void nothingChosen();
    void answeredNo();
    void clearsEveryRowOfTheTask();
    void taskAlreadyGone();
    void messageNamesTheRemovedTask();
    void nullStation();
    void idIsNeverPartOfTheSql();
    void failingStatement();

private:
    static QString extraSeed()
    {
        return u"USE zdsystem\nINSERT INTO UA_TaskLog VALUES ('%1', N'总账', N'PC66', 1)\n"
               u"INSERT INTO UA_Task VALUES ('%1', N'癸')\nGO\n"_qs.arg(
                   QString(HostileId).replace(u"'"_qs, u"''"_qs));
    }

    // Chooses a task the way a user does: typing its ID into the closed box.
    void choose(const QString &taskId)
    {
        m.ui.taskIdBox->setFocus();
        QTest::keyClicks(m.ui.taskIdBox, taskId);
        QCOMPARE(m.ui.taskIdBox->text(), taskId);
    }

    QList<MessageBox::Shown> clickClear(MessageBox::Answer answer)
    {
        MessageBox::queueAnswer(answer);
        QTest::mouseClick(m.ui.clearTaskButton, Qt::LeftButton);
        return MessageBox::takeShown();
    }

    static MessageBox::Shown question() { return questionShown(u"您清除该指定ID任务吗?"_qs); }

    static QList<MessageBox::Shown> clearedOne(const QString &description)
    {
        return {question(), messageShown(u"已成功清除"_qs + description + u"，谢谢使用！"_qs)};
    }

    Fixture m;
};

void TestClearTask::nothingChosen()
{
    QVERIFY(m.ui.taskIdBox->text().isEmpty());
    QTest::mouseClick(m.ui.clearTaskButton, Qt::LeftButton);
    QCOMPARE(MessageBox::takeShown(), messagesShown({u"请指定任务ID！"_qs}));
}

void TestClearTask::answeredNo()
{
    choose(u"0007"_qs);
    const QStringList before = logIds(*m.server);
    QCOMPARE(clickClear(MessageBox::Answer::No), QList<MessageBox::Shown>{question()});
    QCOMPARE(logIds(*m.server), before);
    QVERIFY(taskIds(*m.server).contains(u"0007"_qs));
    QVERIFY(m.ui.taskList->isOpen());
}

void TestClearTask::clearsEveryRowOfTheTask()
{
    choose(u"0007"_qs);
    const QStringList logBefore = logIds(*m.server);
    const QStringList tasksBefore = taskIds(*m.server);

    QCOMPARE(clickClear(MessageBox::Answer::Yes), clearedOne(u"工作站PC07上的0007库存管理任务"_qs));

    // Both log rows and both UA_Task rows of 0007 went, nothing else.
    QStringList logAfter = logBefore, tasksAfter = tasksBefore;
    logAfter.removeAll(u"0007"_qs);
    tasksAfter.removeAll(u"0007"_qs);
    QCOMPARE(logIds(*m.server), logAfter);
    QCOMPARE(taskIds(*m.server), tasksAfter);
    QCOMPARE(m.ui.taskDescription(), u"工作站PC07上的0007库存管理任务"_qs);
    // The list was read again; the box has nothing left to show.
    QVERIFY(!gridIds(m.ui.taskGrid).contains(u"0007"_qs));
    QVERIFY(m.ui.taskIdBox->text().isEmpty());
}

void TestClearTask::taskAlreadyGone()
{
    choose(u"0009"_qs);
    m.server->exec(
        u"zdsystem"_qs,
        u"delete from UA_Task where cTaskId = '0009' delete from UA_TaskLog where cTaskId = '0009'"_qs);
    QCOMPARE(clickClear(MessageBox::Answer::Yes), clearedOne(u"工作站PC09上的0009薪资管理任务"_qs));
    QVERIFY(!logIds(*m.server).contains(u"0009"_qs));
}

void TestClearTask::messageNamesTheRemovedTask()
{
    choose(u"0002"_qs);
    // Another row made current in the grid: the box still says 0002, and 0002 is what goes.
    DBGrid *grid = m.ui.taskGrid;
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->visualRect(grid->model()->index(5, 1)).center());
    QCOMPARE(m.ui.taskList->currentRow(), 5);
    QCOMPARE(m.ui.taskIdBox->text(), u"0002"_qs);

    QCOMPARE(clickClear(MessageBox::Answer::Yes), clearedOne(u"工作站PC02上的0002应收款管理任务"_qs));
    QVERIFY(!logIds(*m.server).contains(u"0002"_qs));
    QVERIFY(logIds(*m.server).contains(u"0006"_qs));
}

void TestClearTask::nullStation()
{
    choose(u"0011"_qs);
    QCOMPARE(clickClear(MessageBox::Answer::Yes), clearedOne(u"工作站上的0011成本管理任务"_qs));
    QVERIFY(!logIds(*m.server).contains(u"0011"_qs));
    QVERIFY(!taskIds(*m.server).contains(u"0011"_qs));
}

void TestClearTask::idIsNeverPartOfTheSql()
{
    choose(HostileId);
    const QStringList logBefore = logIds(*m.server);
    const QStringList tasksBefore = taskIds(*m.server);
    QCOMPARE(clickClear(MessageBox::Answer::Yes),
             clearedOne(u"工作站PC66上的"_qs + HostileId + u"总账任务"_qs));

    QStringList logAfter = logBefore, tasksAfter = tasksBefore;
    logAfter.removeAll(HostileId);
    tasksAfter.removeAll(HostileId);
    QCOMPARE(logIds(*m.server), logAfter);
    QCOMPARE(taskIds(*m.server), tasksAfter);
}

void TestClearTask::failingStatement()
{
    choose(u"0007"_qs);
    m.server->exec(u"zdsystem"_qs, u"drop table UA_Task"_qs);
    const QList<MessageBox::Shown> shown = clickClear(MessageBox::Answer::Yes);
    QCOMPARE(shown, (QList<MessageBox::Shown>{question(), errorShown(u"Invalid object name 'UA_Task'"_qs)}));
    // The description stays for the record; the list stays closed until the next refresh.
    QCOMPARE(m.ui.taskDescription(), u"工作站PC07上的0007库存管理任务"_qs);
    QVERIFY(!m.ui.taskList->isOpen());
    QVERIFY(logIds(*m.server).contains(u"0007"_qs));
}

QTEST_MAIN(TestClearTask)
#include "tst_cleartask.moc"
