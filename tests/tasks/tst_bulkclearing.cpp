// Refreshing the task list and clearing abnormal or all tasks through the window, checked against
// the stand-in's tables over a connection of their own.

#include "taskwindow.h"

#include "db/connectionstring.h"

using namespace tasktest;

namespace {

const QStringList AllLogIds{u"0001"_qs, u"0002"_qs, u"0003"_qs, u"0004"_qs, u"0005"_qs,
                            u"0006"_qs, u"0007"_qs, u"0007"_qs, u"0008"_qs, u"0009"_qs,
                            u"0010"_qs, u"0010"_qs, u"0011"_qs};
const QStringList AllTaskIds{u"0001"_qs, u"0005"_qs, u"0006"_qs, u"0007"_qs, u"0007"_qs,
                             u"0009"_qs, u"0010"_qs, u"0011"_qs, u"0099"_qs, u"0100"_qs};
const QStringList NormalLogIds{u"0001"_qs, u"0002"_qs, u"0003"_qs, u"0004"_qs,
                               u"0005"_qs, u"0010"_qs, u"0010"_qs, u"0011"_qs};
const QStringList ClosedGrid{QString()};

} // namespace

class TestBulkClearing : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { initialiseApplication(); }
    void init() { QVERIFY2(m.start(), m.server ? qPrintable(m.server->errorString()) : "no server"); }
    void cleanup() { m.stop(); }

    void refreshShowsTheTableAsItIs();
    void clearAbnormal();
    void clearAbnormalWithNoneAbnormal();
    void clearAllAnsweredNo();
    void clearAllAnsweredYes();
    void failingStatementLeavesTheListClosed();
    void failingReconnectKeepsTheLastString();
    void clearingGoesToTheServerNowTyped();

private:
    Fixture m;
};

void TestBulkClearing::refreshShowsTheTableAsItIs()
{
    m.server->exec(u"zdsystem"_qs, u"insert into UA_TaskLog values ('0200', N'新任务', N'PC20', 0)"_qs);
    QVERIFY(!gridIds(m.ui.taskGrid).contains(u"0200"_qs));
    QTest::mouseClick(m.ui.refreshTasksButton, Qt::LeftButton);
    QCOMPARE(gridIds(m.ui.taskGrid), AllLogIds + QStringList{u"0200"_qs});
    QVERIFY(MessageBox::takeShown().isEmpty());
}

void TestBulkClearing::clearAbnormal()
{
    QTest::mouseClick(m.ui.clearAbnormalButton, Qt::LeftButton);

    QCOMPARE(MessageBox::takeShown(), messagesShown({u"已成功清除异常任务，谢谢使用！"_qs}));
    // Log rows above state 4 are gone with every UA_Task row of their tasks; state 4, other tasks
    // and tasks without any log row stay.
    QCOMPARE(logIds(*m.server), NormalLogIds);
    QCOMPARE(taskIds(*m.server),
             (QStringList{u"0001"_qs, u"0005"_qs, u"0010"_qs, u"0011"_qs, u"0099"_qs, u"0100"_qs}));
    QCOMPARE(column(*m.server, u"select cTaskId from UA_TaskLog where TaskState = 4"_qs),
             (QStringList{u"0005"_qs, u"0010"_qs}));
    // The list was read again.
    QVERIFY(m.ui.taskList->isOpen());
    QCOMPARE(gridIds(m.ui.taskGrid), NormalLogIds);
}

void TestBulkClearing::clearAbnormalWithNoneAbnormal()
{
    m.server->exec(u"zdsystem"_qs, u"delete from UA_TaskLog where TaskState > 4"_qs);
    QTest::mouseClick(m.ui.clearAbnormalButton, Qt::LeftButton);
    QCOMPARE(MessageBox::takeShown(), messagesShown({u"已成功清除异常任务，谢谢使用！"_qs}));
    QCOMPARE(logIds(*m.server), NormalLogIds);
    QCOMPARE(taskIds(*m.server), AllTaskIds);
}

void TestBulkClearing::clearAllAnsweredNo()
{
    m.server->exec(u"zdsystem"_qs, u"insert into UA_TaskLog values ('0200', N'新任务', N'PC20', 0)"_qs);
    MessageBox::queueAnswer(MessageBox::Answer::No);
    QTest::mouseClick(m.ui.clearAllButton, Qt::LeftButton);

    const QList<MessageBox::Shown> shown = MessageBox::takeShown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].kind, MessageBox::Kind::Question);
    QCOMPARE(shown[0].caption, u"提示"_qs);
    QCOMPARE(shown[0].text,
             u"您必须先关闭所有Zendorin模块(包括系统控制台及服务器上的系统管理)，您准备好了吗?"_qs);
    QCOMPARE(taskIds(*m.server), AllTaskIds);
    // Nothing deleted, yet the list was read again.
    QCOMPARE(gridIds(m.ui.taskGrid), AllLogIds + QStringList{u"0200"_qs});
}

void TestBulkClearing::clearAllAnsweredYes()
{
    MessageBox::queueAnswer(MessageBox::Answer::Yes);
    QTest::mouseClick(m.ui.clearAllButton, Qt::LeftButton);

    const QList<MessageBox::Shown> shown = MessageBox::takeShown();
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown[0].kind, MessageBox::Kind::Question);
    QCOMPARE(shown[1], messageShown(u"已成功清除所有任务，谢谢使用！"_qs));
    QCOMPARE(taskIds(*m.server), QStringList());
    QCOMPARE(logIds(*m.server), QStringList());
    QVERIFY(m.ui.taskList->isOpen());
    QCOMPARE(m.ui.taskList->rowCount(), 0);
}

void TestBulkClearing::failingStatementLeavesTheListClosed()
{
    m.server->exec(u"zdsystem"_qs, u"drop table UA_Task"_qs);
    QTest::mouseClick(m.ui.clearAbnormalButton, Qt::LeftButton);

    // The server's error, no success message; the log rows were not touched either, since the
    // batch stopped at its first statement.
    QCOMPARE(MessageBox::takeShown(),
             QList<MessageBox::Shown>{errorShown(u"Invalid object name 'UA_Task'"_qs)});
    QCOMPARE(logIds(*m.server), AllLogIds);
    QVERIFY(!m.ui.taskList->isOpen());
    QCOMPARE(gridIds(m.ui.taskGrid), ClosedGrid);

    QTest::mouseClick(m.ui.refreshTasksButton, Qt::LeftButton);
    QVERIFY(MessageBox::takeShown().isEmpty());
    QCOMPARE(gridIds(m.ui.taskGrid), AllLogIds);
}

void TestBulkClearing::failingReconnectKeepsTheLastString()
{
    TMainFm &fm = *m.window;
    const testsupport::WindowParts ui(fm);
    ui.passwordEdit->setText(u"wrong"_qs);
    QTest::mouseClick(ui.clearAbnormalButton, Qt::LeftButton);
    QCOMPARE(MessageBox::takeShown().value(0).kind, MessageBox::Kind::Error);
    QVERIFY(!ui.systemConnection->isOpen());
    QCOMPARE(gridIds(ui.taskGrid), ClosedGrid);
    QCOMPARE(taskIds(*m.server), AllTaskIds);

    // A refresh opens ADOC3 with the string it was last given, not with the text now typed.
    ui.passwordEdit->setText(m.server->password());
    QTest::mouseClick(ui.refreshTasksButton, Qt::LeftButton);
    const QList<MessageBox::Shown> refused = MessageBox::takeShown();
    QCOMPARE(refused.size(), 1);
    QVERIFY2(refused[0].text.contains(u"Login failed for user 'sa'"_qs), qPrintable(refused[0].text));
    QCOMPARE(ui.systemConnection->connectionString(),
             db::connectionString(u"wrong"_qs, u"zdsystem"_qs, m.server->serverText()));

    // Clearing builds the string afresh.
    QTest::mouseClick(ui.clearAbnormalButton, Qt::LeftButton);
    QCOMPARE(MessageBox::takeShown(), messagesShown({u"已成功清除异常任务，谢谢使用！"_qs}));
    QCOMPARE(gridIds(ui.taskGrid), NormalLogIds);
}

void TestBulkClearing::clearingGoesToTheServerNowTyped()
{
    testsupport::DevServer second;
    second.setInitScript(Seed);
    QVERIFY2(second.start(), qPrintable(second.errorString()));
    second.setPassword(m.server->password());

    TMainFm &fm = *m.window;

    const testsupport::WindowParts ui(fm);
    const QStringList accountSets = [&] {
        QStringList names;
        for (int r = 0; r < ui.accountSets->rowCount(); ++r)
            names << ui.accountSets->snapshot().text(r, 0);
        return names;
    }();
    ui.serverEdit->setText(second.serverText());
    ui.passwordEdit->setText(second.password());
    QTest::mouseClick(ui.clearAbnormalButton, Qt::LeftButton);

    QCOMPARE(MessageBox::takeShown(), messagesShown({u"已成功清除异常任务，谢谢使用！"_qs}));
    QCOMPARE(logIds(second), NormalLogIds);
    QCOMPARE(logIds(*m.server), AllLogIds);
    // The account-set list still comes from the first server.
    QVERIFY(ui.accountSets->isOpen());
    QCOMPARE(ui.accountSets->rowCount(), accountSets.size());
}

QTEST_MAIN(TestBulkClearing)
#include "tst_bulkclearing.moc"
