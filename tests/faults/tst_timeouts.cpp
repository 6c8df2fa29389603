// Time-outs through the window: a host that takes the connection and never answers, and
// statements that run longer than their time-out because another session holds the rows. The
// real 15 s login and 30 s statement time-outs run once each; the other cases shorten them on the
// window's connections and statements. After each the window goes on, and the statement's
// connection serves the next action.

#include "actions.h"
#include "faultproxy.h"
#include "scenario.h"

#include "bitbtn.h"
#include "clicklabel.h"
#include "dbgrid.h"
#include "devserver.h"
#include "lockholder.h"
#include "main.h"
#include "silenthost.h"
#include "startup.h"

#include "locks/locklist.h"
#include "tasks/taskclearing.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>

#include <memory>

using namespace faults;

namespace {

const QString LoginTimedOut = QStringLiteral("Timeout expired\nUnable to connect to data source.");
const QString StatementTimedOut = QStringLiteral("Timeout expired\nOperation was cancelled.");

} // namespace

class TestTimeouts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void silentHostConnect();
    void silentHostShort_data();
    void silentHostShort();
    void longStatement();
    void longStatementShort_data();
    void longStatementShort();

private:
    void startWindow();

    testsupport::WindowFixture m;
};

void TestTimeouts::initTestCase()
{
    initialiseApplication();
    MessageBox::setUnattended(true);
}

void TestTimeouts::init()
{
    MessageBox::reset();
    QVERIFY(m.startServer(seedScript()));
    QVERIFY(m.showWindow());
}

void TestTimeouts::cleanup()
{
    m.stop();
}

void TestTimeouts::startWindow()
{
    connectTo(*m.window, m.server->serverText(), m.server->password());
    QCOMPARE(errorTexts(shown()), QStringList());
    QCOMPARE(enabledControls(*m.window), Connected);
}

void TestTimeouts::silentHostConnect()
{
    TMainFm &fm = *m.window;
    const testsupport::WindowParts ui(fm);
    testsupport::SilentHost silent;
    QCOMPARE(ui.masterConnection->loginTimeout(), 15);
    QElapsedTimer clock;
    clock.start();
    connectTo(fm, silent.serverText(), m.server->password());
    const qint64 elapsed = clock.elapsed();
    qInfo("the connect gave up after %lld ms", elapsed);
    QCOMPARE(errorTexts(shown()), QStringList{LoginTimedOut});
    // It waited for the whole login time-out (the bound that proves which time-out applied).
    QVERIFY2(elapsed >= 15000, qPrintable(QString::number(elapsed)));
    QCOMPARE(enabledControls(fm), Disconnected);

    // The window goes on: the right server connects at once.
    ui.serverEdit->setText(m.server->serverText());
    click(ui.connectButton);
    QCOMPARE(errorTexts(shown()), QStringList());
    QCOMPARE(enabledControls(fm), Connected);
}

void TestTimeouts::silentHostShort_data()
{
    QTest::addColumn<Action>("action");
    QTest::newRow("connect") << Action::Connect;
    QTest::newRow("clear abnormal tasks") << Action::ClearAbnormal;
    QTest::newRow("select account set") << Action::SelectAccountSet;
}

void TestTimeouts::silentHostShort()
{
    QFETCH(Action, action);
    TMainFm &fm = *m.window;
    const testsupport::WindowParts ui(fm);
    for (db::Connection *c : {ui.masterConnection, ui.accountSetConnection, ui.systemConnection})
        c->setLoginTimeout(1);
    startWindow();
    prepare(fm, action);
    QCOMPARE(errorTexts(shown()), QStringList());

    // The server box now names a host that never answers; every reconnect goes there.
    testsupport::SilentHost silent;
    ui.serverEdit->setText(silent.serverText());
    perform(fm, action);
    QCOMPARE(errorTexts(shown()), QStringList{LoginTimedOut});

    ui.serverEdit->setText(m.server->serverText());
    retry(fm, action);
    checkSucceeded(fm, *m.server, action);
}

void TestTimeouts::longStatement()
{
    TMainFm &fm = *m.window;
    const testsupport::WindowParts ui(fm);
    QCOMPARE(ui.unlockStatement->timeout(), 30);
    startWindow();
    prepare(fm, Action::ClearLocks);
    QCOMPARE(errorTexts(shown()), QStringList());

    testsupport::LockHolder holder(*m.server, QStringLiteral("zddata_001"), QStringLiteral("lockvouch"),
                                   QStringLiteral("cUser"));
    QVERIFY2(holder.isHolding(), qPrintable(holder.errorText()));
    QElapsedTimer clock;
    clock.start();
    click(ui.clearLocksButton);
    const qint64 elapsed = clock.elapsed();
    qInfo("the statement gave up after %lld ms", elapsed);
    QCOMPARE(errorTexts(shown()), QStringList{StatementTimedOut});
    QVERIFY2(elapsed >= 30000, qPrintable(QString::number(elapsed)));
    QCOMPARE(lockIds(*m.server, QStringLiteral("zddata_001")).size(), 2);

    // The same connection reads the locks, and clears them once the other session is done.
    click(ui.refreshLocksButton);
    QCOMPARE(errorTexts(shown()), QStringList());
    QCOMPARE(gridRows(ui.lockGrid).size(), 2);
    holder.release();
    perform(fm, Action::ClearLocks);
    checkSucceeded(fm, *m.server, Action::ClearLocks);
}

void TestTimeouts::longStatementShort_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("table"); // the one the other session holds
    QTest::newRow("clear abnormal tasks") << Action::ClearAbnormal << QStringLiteral("UA_Task");
    QTest::newRow("clear all tasks") << Action::ClearAll << QStringLiteral("UA_Task");
    QTest::newRow("clear one task") << Action::ClearOne << QStringLiteral("UA_Task");
    QTest::newRow("clear locks") << Action::ClearLocks << QStringLiteral("lockvouch");
}

void TestTimeouts::longStatementShort()
{
    QFETCH(Action, action);
    QFETCH(QString, table);
    TMainFm &fm = *m.window;
    const testsupport::WindowParts ui(fm);
    for (db::Statement *s :
         {ui.clearAbnormalStatement, ui.clearAllStatement, ui.clearTaskStatement, ui.unlockStatement})
        s->setTimeout(1);
    startWindow();
    prepare(fm, action);
    QCOMPARE(errorTexts(shown()), QStringList());

    const QStringList tasksBefore = taskIds(*m.server);
    {
        const bool lockTable = table == u"lockvouch";
        testsupport::LockHolder holder(
            *m.server, lockTable ? QStringLiteral("zddata_001") : QStringLiteral("zdsystem"), table,
            lockTable ? QStringLiteral("cUser") : QStringLiteral("cUser_Id"));
        QVERIFY2(holder.isHolding(), qPrintable(holder.errorText()));
        perform(fm, action);
        QCOMPARE(errorTexts(shown()), QStringList{StatementTimedOut});
        QCOMPARE(taskIds(*m.server), tasksBefore);
        // The statement's connection serves the next action at once.
        click(table == u"lockvouch" ? static_cast<QWidget *>(ui.refreshLocksButton) : ui.refreshTasksButton);
        QCOMPARE(errorTexts(shown()), QStringList());
    }
    retry(fm, action);
    checkSucceeded(fm, *m.server, action);
}

QTEST_MAIN(TestTimeouts)
#include "tst_timeouts.moc"
