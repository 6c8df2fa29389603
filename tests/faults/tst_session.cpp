// A scripted session of every action, round after round in one window: connect, list, clear one
// task, the abnormal ones, all of them (and a No), select an account set, list and clear its
// locks, switch the timer on and off, show the credit, fail a login, disconnect; the data is laid
// anew between rounds. Every round must end as the first did. The number of rounds comes from
// ZD_SESSION_ROUNDS (2 by default): the leak check runs it under valgrind with N and 2N rounds.

#include "actions.h"
#include "scenario.h"

#include "dbgrid.h"
#include "devserver.h"
#include "main.h"
#include "startup.h"

#include "locks/locklist.h"
#include "tasks/cleartaskbyid.h"
#include "tasks/taskclearing.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTest>

using namespace faults;

namespace {

const QString Reseed =
    QStringLiteral("DELETE FROM UA_TaskLog DELETE FROM UA_Task\n"
                   "INSERT INTO UA_TaskLog VALUES ('0001', 'GL', N'总账', N'PC01', 0), ('0002', 'AR', "
                   "N'应收款管理', N'PC02', 5),\n"
                   "                              ('0003', 'FA', N'固定资产', N'PC03', 9)\n"
                   "INSERT INTO UA_Task VALUES ('0001', N'demo'), ('0002', N'张三'), ('0003', N'李四')");
const QString ReseedLocks = QStringLiteral(
    "DELETE FROM lockvouch INSERT INTO lockvouch VALUES (N'凭证', 11, N'填制凭证', N'张三', N'PC01'), "
    "(N'凭证', 12, N'审核凭证', N'李四', N'PC02')");

} // namespace

class TestSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyActionRoundAfterRound();
};

void TestSession::initTestCase()
{
    initialiseApplication();
    MessageBox::setUnattended(true);
}

void TestSession::everyActionRoundAfterRound()
{
    const int rounds = qEnvironmentVariableIsSet("ZD_SESSION_ROUNDS")
                           ? qEnvironmentVariableIntValue("ZD_SESSION_ROUNDS")
                           : 2;
    QVERIFY(rounds > 0);
    testsupport::DevServer server;
    server.setInitScript(seedScript());
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    TMainFm fm;
    const testsupport::WindowParts ui(fm);
    fm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fm));
    using testsupport::messageShown;
    using testsupport::questionShown;

    for (int round = 0; round < rounds; ++round) {
        connectTo(fm, server.serverText(), server.password());
        click(ui.refreshTasksButton);
        QCOMPARE(gridRows(ui.taskGrid).size(), 3);

        choose(ui.taskIdBox, QStringLiteral("0002"));
        MessageBox::queueAnswer(MessageBox::Answer::Yes);
        click(ui.clearTaskButton);
        click(ui.clearAbnormalButton);
        MessageBox::queueAnswer(MessageBox::Answer::No);
        click(ui.clearAllButton);
        MessageBox::queueAnswer(MessageBox::Answer::Yes);
        click(ui.clearAllButton);
        QCOMPARE(taskIds(server), QStringList());

        choose(ui.accountSetBox, QStringLiteral("zddata_001"));
        click(ui.selectAccountSetButton);
        click(ui.refreshLocksButton);
        QCOMPARE(gridRows(ui.lockGrid).size(), 2);
        click(ui.clearLocksButton);
        QCOMPARE(lockIds(server, QStringLiteral("zddata_001")), QStringList());

        click(ui.autoClearBox);
        QVERIFY(ui.autoClearTimer->isActive());
        click(ui.autoClearBox);
        QVERIFY(!ui.autoClearTimer->isActive());
        click(ui.serverLabel);
        click(ui.disconnectButton);

        ui.passwordEdit->setText(QStringLiteral("wrong"));
        click(ui.connectButton);
        ui.passwordEdit->setText(server.password());

        QCOMPARE(shown(),
                 (QList<MessageBox::Shown>{
                     questionShown(tasks::clearTaskQuestion()),
                     messageShown(QStringLiteral("已成功清除工作站PC02上的0002应收款管理任务，谢谢使用！")),
                     messageShown(tasks::abnormalClearedText()),
                     questionShown(tasks::clearAllQuestion()),
                     questionShown(tasks::clearAllQuestion()),
                     messageShown(tasks::allClearedText()),
                     messageShown(locks::locksClearedText(QStringLiteral("zddata_001"))),
                     messageShown(TMainFm::creditText()),
                     MessageBox::Shown{
                         MessageBox::Kind::Error, QCoreApplication::applicationName(),
                         QStringLiteral("Login failed for user 'sa'\nUnable to connect to data source.")},
                 }));
        QCOMPARE(enabledControls(fm), Disconnected);

        server.exec(QStringLiteral("zdsystem"), Reseed);
        server.exec(QStringLiteral("zddata_001"), ReseedLocks);
    }
}

QTEST_MAIN(TestSession)
#include "tst_session.moc"
