// The server going away under the window: stopped between two actions, killed while an action's
// statement runs, and both under the timer. Each time the error box says what happened, the window
// stays usable, and once the server is back the same action works without restarting the tool.

#include "actions.h"
#include "faultproxy.h"
#include "scenario.h"

#include "clicklabel.h"
#include "devserver.h"
#include "main.h"
#include "startup.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTest>

#include <csignal>
#include <memory>

using namespace faults;

namespace {

// Nobody listens: an action that connects afresh.
const QString Unreachable = QStringLiteral(
    "Unable to connect: Adaptive Server is unavailable or does not exist\nUnable to connect to data source.");
// The link of an open connection turned out broken.
const QString LinkFailed = QStringLiteral("Communication link failure.");
// The server went while the tool waited for its answer.
const QString ServerGone = QStringLiteral("Unexpected EOF from the server.");

} // namespace

class TestOutage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void stoppedBetweenActions_data();
    void stoppedBetweenActions();
    void killedDuringStatement_data();
    void killedDuringStatement();
    void tickWhileStopped();
    void killedDuringTick();

private:
    void addActionRows();
    void startWindow(const QString &server);
    void checkUsable();

    testsupport::WindowFixture m;
};

void TestOutage::initTestCase()
{
    initialiseApplication();
    MessageBox::setUnattended(true);
}

void TestOutage::init()
{
    MessageBox::reset();
    QVERIFY(m.startServer(seedScript()));
}

void TestOutage::cleanup()
{
    m.stop();
}

void TestOutage::startWindow(const QString &server)
{
    QVERIFY(m.showWindow());
    connectTo(*m.window, server, m.server->password());
    QCOMPARE(errorTexts(shown()), QStringList());
    QCOMPARE(enabledControls(*m.window), Connected);
}

// The window still answers: the credit message comes, the texts can be edited. (A running timer
// may add error boxes of its own meanwhile.)
void TestOutage::checkUsable()
{
    click(m.ui.serverLabel);
    QStringList messages;
    for (const MessageBox::Shown &box : shown())
        if (box.kind == MessageBox::Kind::Message)
            messages << box.text;
    QCOMPARE(messages, QStringList{TMainFm::creditText()});
    QVERIFY(m.ui.serverEdit->isEnabled());
    QVERIFY(m.ui.passwordEdit->isEnabled());
}

void TestOutage::addActionRows()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("marker");
    QTest::addColumn<bool>("reconnects");
    for (const ActionInfo &info : allActions())
        QTest::newRow(info.name) << info.action << QString::fromUtf16(info.marker) << info.reconnects;
}

void TestOutage::stoppedBetweenActions_data()
{
    addActionRows();
}

void TestOutage::stoppedBetweenActions()
{
    QFETCH(Action, action);
    QFETCH(bool, reconnects);
    startWindow(m.server->serverText());
    prepare(*m.window, action);
    QCOMPARE(errorTexts(shown()), QStringList());

    m.server->stop();
    perform(*m.window, action);
    QCOMPARE(errorTexts(shown()), QStringList{reconnects ? Unreachable : LinkFailed});
    checkUsable();

    QVERIFY2(m.server->restart(), qPrintable(m.server->errorString()));
    retry(*m.window, action);
    checkSucceeded(*m.window, *m.server, action);
}

void TestOutage::killedDuringStatement_data()
{
    addActionRows();
}

void TestOutage::killedDuringStatement()
{
    QFETCH(Action, action);
    QFETCH(QString, marker);
    FaultProxy proxy(m.server->port());
    startWindow(proxy.serverText());
    prepare(*m.window, action);
    QCOMPARE(errorTexts(shown()), QStringList());

    const pid_t pid = listeningProcess(m.server->port());
    QVERIFY(pid > 0);
    proxy.onRequest(marker, [pid] { ::kill(pid, SIGKILL); });
    perform(*m.window, action);
    QCOMPARE(errorTexts(shown()), QStringList{ServerGone});
    QVERIFY(proxy.fired());
    checkUsable();

    m.server->kill();
    QVERIFY2(m.server->restart(), qPrintable(m.server->errorString()));
    retry(*m.window, action);
    checkSucceeded(*m.window, *m.server, action);
}

void TestOutage::tickWhileStopped()
{
    startWindow(m.server->serverText());
    TMainFm &fm = *m.window;
    const testsupport::WindowParts ui(fm);
    m.server->stop();
    ui.intervalEdit->setText(QStringLiteral("1"));
    click(ui.autoClearBox);
    QVERIFY(ui.autoClearTimer->isActive());

    QStringList errors;
    QTRY_VERIFY_WITH_TIMEOUT(!(errors += errorTexts(shown())).isEmpty(), 10000);
    QCOMPARE(errors.first(), Unreachable);
    QVERIFY(ui.autoClearTimer->isActive());
    checkUsable();

    // Back again: the next tick clears the abnormal tasks and lists what is left.
    QVERIFY2(m.server->restart(), qPrintable(m.server->errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(taskIds(*m.server), QStringList{QStringLiteral("0001")}, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(gridRows(ui.taskGrid).size(), 1, 10000);
    click(ui.autoClearBox);
    QVERIFY(!ui.autoClearTimer->isActive());
    shown();
}

void TestOutage::killedDuringTick()
{
    FaultProxy proxy(m.server->port());
    startWindow(proxy.serverText());
    TMainFm &fm = *m.window;
    const testsupport::WindowParts ui(fm);
    const pid_t pid = listeningProcess(m.server->port());
    QVERIFY(pid > 0);
    proxy.onRequest(QStringLiteral("TaskState>4"), [pid] { ::kill(pid, SIGKILL); });
    ui.intervalEdit->setText(QStringLiteral("1"));
    click(ui.autoClearBox);

    QStringList errors;
    QTRY_VERIFY_WITH_TIMEOUT(!(errors += errorTexts(shown())).isEmpty(), 10000);
    QVERIFY(proxy.fired());
    QCOMPARE(errors.first(), ServerGone);
    QVERIFY(ui.autoClearTimer->isActive());
    checkUsable();

    m.server->kill();
    QVERIFY2(m.server->restart(), qPrintable(m.server->errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(taskIds(*m.server), QStringList{QStringLiteral("0001")}, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(gridRows(ui.taskGrid).size(), 1, 10000);
    click(ui.autoClearBox);
    shown();
}

QTEST_MAIN(TestOutage)
#include "tst_outage.moc"
