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

    std::unique_ptr<testsupport::DevServer> m_server;
    std::unique_ptr<TMainFm> m_window;
};

void TestOutage::initTestCase()
{
    initialiseApplication();
    MessageBox::setUnattended(true);
}

void TestOutage::init()
{
    MessageBox::reset();
    m_server = std::make_unique<testsupport::DevServer>();
    m_server->setInitScript(seedScript());
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
}

void TestOutage::cleanup()
{
    m_window.reset();
    m_server.reset();
    MessageBox::reset();
}

void TestOutage::startWindow(const QString &server)
{
    m_window = std::make_unique<TMainFm>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    connectTo(*m_window, server, m_server->password());
    QCOMPARE(errorTexts(shown()), QStringList());
    QCOMPARE(enabledControls(*m_window), Connected);
}

// The window still answers: the credit message comes, the texts can be edited. (A running timer
// may add error boxes of its own meanwhile.)
void TestOutage::checkUsable()
{
    click(m_window->Label1);
    QStringList messages;
    for (const MessageBox::Shown &box : shown())
        if (box.kind == MessageBox::Kind::Message)
            messages << box.text;
    QCOMPARE(messages, QStringList{TMainFm::creditText()});
    QVERIFY(m_window->Edit1->isEnabled());
    QVERIFY(m_window->Psw->isEnabled());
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
    startWindow(m_server->serverText());
    prepare(*m_window, action);
    QCOMPARE(errorTexts(shown()), QStringList());

    m_server->stop();
    perform(*m_window, action);
    QCOMPARE(errorTexts(shown()), QStringList{reconnects ? Unreachable : LinkFailed});
    checkUsable();

    QVERIFY2(m_server->restart(), qPrintable(m_server->errorString()));
    retry(*m_window, action);
    checkSucceeded(*m_window, *m_server, action);
}

void TestOutage::killedDuringStatement_data()
{
    addActionRows();
}

void TestOutage::killedDuringStatement()
{
    QFETCH(Action, action);
    QFETCH(QString, marker);
    FaultProxy proxy(m_server->port());
    startWindow(proxy.serverText());
    prepare(*m_window, action);
    QCOMPARE(errorTexts(shown()), QStringList());

    const pid_t pid = listeningProcess(m_server->port());
    QVERIFY(pid > 0);
    proxy.onRequest(marker, [pid] { ::kill(pid, SIGKILL); });
    perform(*m_window, action);
    QCOMPARE(errorTexts(shown()), QStringList{ServerGone});
    QVERIFY(proxy.fired());
    checkUsable();

    m_server->kill();
    QVERIFY2(m_server->restart(), qPrintable(m_server->errorString()));
    retry(*m_window, action);
    checkSucceeded(*m_window, *m_server, action);
}

void TestOutage::tickWhileStopped()
{
    startWindow(m_server->serverText());
    TMainFm &fm = *m_window;
    m_server->stop();
    fm.Edit3->setText(QStringLiteral("1"));
    click(fm.CheckBox1);
    QVERIFY(fm.Timer1.isActive());

    QStringList errors;
    QTRY_VERIFY_WITH_TIMEOUT(!(errors += errorTexts(shown())).isEmpty(), 10000);
    QCOMPARE(errors.first(), Unreachable);
    QVERIFY(fm.Timer1.isActive());
    checkUsable();

    // Back again: the next tick clears the abnormal tasks and lists what is left.
    QVERIFY2(m_server->restart(), qPrintable(m_server->errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(taskIds(*m_server), QStringList{QStringLiteral("0001")}, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(gridRows(fm.DBGrid1).size(), 1, 10000);
    click(fm.CheckBox1);
    QVERIFY(!fm.Timer1.isActive());
    shown();
}

void TestOutage::killedDuringTick()
{
    FaultProxy proxy(m_server->port());
    startWindow(proxy.serverText());
    TMainFm &fm = *m_window;
    const pid_t pid = listeningProcess(m_server->port());
    QVERIFY(pid > 0);
    proxy.onRequest(QStringLiteral("TaskState>4"), [pid] { ::kill(pid, SIGKILL); });
    fm.Edit3->setText(QStringLiteral("1"));
    click(fm.CheckBox1);

    QStringList errors;
    QTRY_VERIFY_WITH_TIMEOUT(!(errors += errorTexts(shown())).isEmpty(), 10000);
    QVERIFY(proxy.fired());
    QCOMPARE(errors.first(), ServerGone);
    QVERIFY(fm.Timer1.isActive());
    checkUsable();

    m_server->kill();
    QVERIFY2(m_server->restart(), qPrintable(m_server->errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(taskIds(*m_server), QStringList{QStringLiteral("0001")}, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(gridRows(fm.DBGrid1).size(), 1, 10000);
    click(fm.CheckBox1);
    shown();
}

QTEST_MAIN(TestOutage)
#include "tst_outage.moc"
