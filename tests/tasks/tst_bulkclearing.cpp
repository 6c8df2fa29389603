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
    QVERIFY(!gridIds(m.window->DBGrid1).contains(u"0200"_qs));
    QTest::mouseClick(m.window->BitBtn99, Qt::LeftButton);
    QCOMPARE(gridIds(m.window->DBGrid1), AllLogIds + QStringList{u"0200"_qs});
    QVERIFY(MessageBox::takeShown().isEmpty());
}

void TestBulkClearing::clearAbnormal()
{
    QTest::mouseClick(m.window->BitBtn3, Qt::LeftButton);

    QCOMPARE(MessageBox::takeShown(), messages({u"已成功清除异常任务，谢谢使用！"_qs}));
    // Log rows above state 4 are gone with every UA_Task row of their tasks; state 4, other tasks
    // and tasks without any log row stay.
    QCOMPARE(logIds(*m.server), NormalLogIds);
    QCOMPARE(taskIds(*m.server),
             (QStringList{u"0001"_qs, u"0005"_qs, u"0010"_qs, u"0011"_qs, u"0099"_qs, u"0100"_qs}));
    QCOMPARE(column(*m.server, u"select cTaskId from UA_TaskLog where TaskState = 4"_qs),
             (QStringList{u"0005"_qs, u"0010"_qs}));
    // The list was read again.
    QVERIFY(m.window->ADOQ1.isOpen());
    QCOMPARE(gridIds(m.window->DBGrid1), NormalLogIds);
}

void TestBulkClearing::clearAbnormalWithNoneAbnormal()
{
    m.server->exec(u"zdsystem"_qs, u"delete from UA_TaskLog where TaskState > 4"_qs);
    QTest::mouseClick(m.window->BitBtn3, Qt::LeftButton);
    QCOMPARE(MessageBox::takeShown(), messages({u"已成功清除异常任务，谢谢使用！"_qs}));
    QCOMPARE(logIds(*m.server), NormalLogIds);
    QCOMPARE(taskIds(*m.server), AllTaskIds);
}

void TestBulkClearing::clearAllAnsweredNo()
{
    m.server->exec(u"zdsystem"_qs, u"insert into UA_TaskLog values ('0200', N'新任务', N'PC20', 0)"_qs);
    MessageBox::queueAnswer(MessageBox::Answer::No);
    QTest::mouseClick(m.window->BitBtn4, Qt::LeftButton);

    const QList<MessageBox::Shown> shown = MessageBox::takeShown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].kind, MessageBox::Kind::Question);
    QCOMPARE(shown[0].caption, u"提示"_qs);
    QCOMPARE(shown[0].text,
             u"您必须先关闭所有Zendorin模块(包括系统控制台及服务器上的系统管理)，您准备好了吗?"_qs);
    QCOMPARE(taskIds(*m.server), AllTaskIds);
    // Nothing deleted, yet the list was read again.
    QCOMPARE(gridIds(m.window->DBGrid1), AllLogIds + QStringList{u"0200"_qs});
}

void TestBulkClearing::clearAllAnsweredYes()
{
    MessageBox::queueAnswer(MessageBox::Answer::Yes);
    QTest::mouseClick(m.window->BitBtn4, Qt::LeftButton);

    const QList<MessageBox::Shown> shown = MessageBox::takeShown();
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown[0].kind, MessageBox::Kind::Question);
    QCOMPARE(shown[1], messages({u"已成功清除所有任务，谢谢使用！"_qs}).first());
    QCOMPARE(taskIds(*m.server), QStringList());
    QCOMPARE(logIds(*m.server), QStringList());
    QVERIFY(m.window->ADOQ1.isOpen());
    QCOMPARE(m.window->ADOQ1.rowCount(), 0);
}

void TestBulkClearing::failingStatementLeavesTheListClosed()
{
    m.server->exec(u"zdsystem"_qs, u"drop table UA_Task"_qs);
    QTest::mouseClick(m.window->BitBtn3, Qt::LeftButton);

    // The server's error, no success message; the log rows were not touched either, since the
    // batch stopped at its first statement.
    QCOMPARE(MessageBox::takeShown(),
             QList<MessageBox::Shown>{errorShown(u"Invalid object name 'UA_Task'"_qs)});
    QCOMPARE(logIds(*m.server), AllLogIds);
    QVERIFY(!m.window->ADOQ1.isOpen());
    QCOMPARE(gridIds(m.window->DBGrid1), ClosedGrid);

    QTest::mouseClick(m.window->BitBtn99, Qt::LeftButton);
    QVERIFY(MessageBox::takeShown().isEmpty());
    QCOMPARE(gridIds(m.window->DBGrid1), AllLogIds);
}

void TestBulkClearing::failingReconnectKeepsTheLastString()
{
    TMainFm &fm = *m.window;
    fm.Psw->setText(u"wrong"_qs);
    QTest::mouseClick(fm.BitBtn3, Qt::LeftButton);
    QCOMPARE(MessageBox::takeShown().value(0).kind, MessageBox::Kind::Error);
    QVERIFY(!fm.ADOC3.isOpen());
    QCOMPARE(gridIds(fm.DBGrid1), ClosedGrid);
    QCOMPARE(taskIds(*m.server), AllTaskIds);

    // A refresh opens ADOC3 with the string it was last given, not with the text now typed.
    fm.Psw->setText(m.server->password());
    QTest::mouseClick(fm.BitBtn99, Qt::LeftButton);
    const QList<MessageBox::Shown> refused = MessageBox::takeShown();
    QCOMPARE(refused.size(), 1);
    QVERIFY2(refused[0].text.contains(u"Login failed for user 'sa'"_qs), qPrintable(refused[0].text));
    QCOMPARE(fm.ADOC3.connectionString(),
             db::connectionString(u"wrong"_qs, u"zdsystem"_qs, m.server->serverText()));

    // Clearing builds the string afresh.
    QTest::mouseClick(fm.BitBtn3, Qt::LeftButton);
    QCOMPARE(MessageBox::takeShown(), messages({u"已成功清除异常任务，谢谢使用！"_qs}));
    QCOMPARE(gridIds(fm.DBGrid1), NormalLogIds);
}

void TestBulkClearing::clearingGoesToTheServerNowTyped()
{
    testsupport::DevServer second;
    second.setInitScript(Seed);
    QVERIFY2(second.start(), qPrintable(second.errorString()));
    second.setPassword(m.server->password());

    TMainFm &fm = *m.window;
    const QStringList accountSets = [&] {
        QStringList names;
        for (int r = 0; r < fm.Test.rowCount(); ++r)
            names << fm.Test.snapshot().text(r, 0);
        return names;
    }();
    fm.Edit1->setText(second.serverText());
    fm.Psw->setText(second.password());
    QTest::mouseClick(fm.BitBtn3, Qt::LeftButton);

    QCOMPARE(MessageBox::takeShown(), messages({u"已成功清除异常任务，谢谢使用！"_qs}));
    QCOMPARE(logIds(second), NormalLogIds);
    QCOMPARE(logIds(*m.server), AllLogIds);
    // The account-set list still comes from the first server.
    QVERIFY(fm.Test.isOpen());
    QCOMPARE(fm.Test.rowCount(), accountSets.size());
}

QTEST_MAIN(TestBulkClearing)
#include "tst_bulkclearing.moc"
