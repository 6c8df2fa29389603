// Connecting and disconnecting through the window against the SQL Server stand-in: what gets
// opened and listed, which controls are enabled, and what a failed connect leaves behind.

#include "bitbtn.h"
#include "clicklabel.h"
#include "dbgrid.h"
#include "devserver.h"
#include "lookupbox.h"
#include "main.h"
#include "messagebox.h"
#include "startup.h"
#include "windowtest.h"

#include "db/connectionstring.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

using testsupport::gridRows;

namespace {

// Each GO ends a batch, and CREATE DATABASE has to finish in its own batch before USE can name the
// new database. The three tasks differ in state (0, 5, 9), and the last one has a NULL station, so
// connectLists also sees how a missing value is shown. cSub_Id is filled but never appears in the
// expected grid rows.
const QString SystemSeed = QStringLiteral(R"(
CREATE DATABASE zdsystem
GO
USE zdsystem
CREATE TABLE UA_TaskLog (cTaskId varchar(20) NOT NULL, cSub_Id char(2) NULL, cSub_Name nvarchar(30) NULL,
                         cStation nvarchar(30) NULL, TaskState int NOT NULL)
CREATE TABLE UA_Task (cTaskId varchar(20) NOT NULL, cUser_Id nvarchar(20) NULL)
GO
INSERT INTO UA_TaskLog (cTaskId, cSub_Id, cSub_Name, cStation, TaskState) VALUES
    ('0001', 'GL', N'总账', N'PC01', 0),
    ('0002', 'AR', N'应收款管理', N'PC02', 5),
    ('0003', 'FA', N'固定资产', NULL, 9)
INSERT INTO UA_Task (cTaskId, cUser_Id) VALUES ('0001', N'demo'), ('0002', N'张三')
GO
)");

// Account sets created out of order, and names the list must leave out.
const QString AccountSetSeed = QStringLiteral(R"(
CREATE DATABASE zddata_002
GO
CREATE DATABASE other
GO
CREATE DATABASE zddata_003
GO
CREATE DATABASE zddata
GO
CREATE DATABASE zddata_001
GO
)");

// Every control a connect or disconnect switches, plus the two text boxes that are never disabled.
QStringList enabledControls(const TMainFm &fm)
{
    // isEnabled() is also false for a control inside a disabled parent, so a switched-off group
    // counts here just like a control switched off by itself.
    const testsupport::WindowParts ui(fm);
    QStringList names;
    for (const QWidget *w : std::initializer_list<const QWidget *>{
             ui.serverEdit, ui.passwordEdit, ui.connectButton, ui.disconnectButton, ui.clearAbnormalButton,
             ui.clearAllButton, ui.selectAccountSetButton, ui.clearLocksButton, ui.clearTaskButton,
             ui.refreshLocksButton, ui.refreshTasksButton, ui.autoClearBox, ui.intervalEdit})
        if (w->isEnabled())
            names << w->objectName();
    // The names come out in the order of the list above, not in tab or creation order. The
    // expected lists below are compared element by element, so a control added or moved above has
    // to be added or moved there too.
    return names;
}

// The state before any connect, after a disconnect and after every failed connect: only the two
// text boxes and the connect button can be used.
const QStringList Disconnected{QStringLiteral("Edit1"), QStringLiteral("Psw"), QStringLiteral("BitBtn1")};
// Ten of the thirteen controls checked. BitBtn1 is missing, so a second connect cannot be started
// by a click while connected; the other two missing controls stay disabled until more than a
// connect has happened.
const QStringList Connected{QStringLiteral("Edit1"),     QStringLiteral("Psw"),
                            QStringLiteral("BitBtn2"),   QStringLiteral("BitBtn3"),
                            QStringLiteral("BitBtn4"),   QStringLiteral("BitBtn5"),
                            QStringLiteral("BitBtn7"),   QStringLiteral("BitBtn99"),
                            QStringLiteral("CheckBox1"), QStringLiteral("Edit3")};

// Reads one column straight from the query's snapshot, so the result does not depend on any grid,
// its column choice or its current row.
QStringList columnTexts(const db::Query &query, int column)
{
    QStringList texts;
    for (int r = 0; r < query.rowCount(); ++r)
        texts << query.snapshot().text(r, column);
    return texts;
}

// A name the resolver rejects on its own (a label longer than 63 characters cannot be put into
// a DNS query), so no name server is ever asked.
QString unresolvableHost()
{
    // The 70 characters before the dot form a single label, 7 over the limit. The .invalid ending
    // is reserved and never names a real host.
    return QString(70, u'x') + QStringLiteral(".invalid");
}

} // namespace

// One server is shared by the test functions, while each test, and each data row of connectFails,
// gets a new window. Tests must therefore leave the databases on m_server as they found them;
// halfFailedConnect, which creates databases, starts a server of its own for that.
class TestConnect : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void connectLists();
    void disconnectEmpties();
    void connectFails_data();
    void connectFails();
    void halfFailedConnect();

private:
    // Goes through the real text boxes and the real button. The callers check the outcome right
    // after this returns, so they rely on the whole connect, failed or not, being finished inside
    // the click.
    void connectTo(const QString &server, const QString &password)
    {
        m_ui.serverEdit->setText(server);
        m_ui.passwordEdit->setText(password);
        QTest::mouseClick(m_ui.connectButton, Qt::LeftButton);
    }

    testsupport::DevServer m_server;
    // Set in initTestCase and read by connectFails_data. That order holds because QtTest runs
    // initTestCase before it asks for the data of any test.
    int m_closedPort = 0;
    std::unique_ptr<TMainFm> m_window;
    // Refers to controls owned by m_window, so it is only usable between init and cleanup.
    testsupport::WindowParts m_ui;
};

void TestConnect::initTestCase()
{
    initialiseApplication();
    // A real modal box would hold up the simulated click until somebody answered it. Unattended,
    // the boxes are only recorded, and the tests fetch them with takeShown.
    MessageBox::setUnattended(true);
    // The first script ends with GO on its own line and the second starts with a line break, so
    // joining them keeps the batches apart.
    m_server.setInitScript(SystemSeed + AccountSetSeed);
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));

    // A port nobody listens on any more.
    testsupport::DevServer gone;
    // Starting a server and stopping it again gives a port number that was really in use, instead
    // of a fixed one that might be taken on some machine.
    QVERIFY2(gone.start(), qPrintable(gone.errorString()));
    // Noted while the server is still running, before stop gives the port up.
    m_closedPort = gone.port();
    gone.stop();
}

void TestConnect::init()
{
    // Cleared before the window is built, so a box raised during construction would still be
    // counted for this test.
    MessageBox::reset();
    m_window = std::make_unique<TMainFm>();
    // Looked up anew for every window, since the controls of the previous one were destroyed in
    // cleanup.
    m_ui = testsupport::WindowParts(*m_window);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestConnect::cleanup()
{
    // The window goes first, so anything it might record while closing is wiped by the reset that
    // follows and does not reach the next test.
    m_window.reset();
    MessageBox::reset();
}

void TestConnect::connectLists()
{
    TMainFm &fm = *m_window;
    const testsupport::WindowParts ui(fm);
    connectTo(m_server.serverText(), m_server.password());
    // takeShown also empties the record, so a later call in the same test sees only the boxes
    // shown since this one.
    QCOMPARE(MessageBox::takeShown(), QList<MessageBox::Shown>());

    // The whole string is compared with one built from the same password, database and server, so
    // a mix-up of any of the three shows here.
    QCOMPARE(ui.masterConnection->connectionString(),
             db::connectionString(m_server.password(), QStringLiteral("master"), m_server.serverText()));
    QCOMPARE(ui.systemConnection->connectionString(),
             db::connectionString(m_server.password(), QStringLiteral("zdsystem"), m_server.serverText()));
    QVERIFY(ui.masterConnection->isOpen());
    QVERIFY(ui.systemConnection->isOpen());
    // Connecting opens only the master and system databases; the third connection stays closed
    // while no account set has been selected.
    QVERIFY(!ui.accountSetConnection->isOpen());

    // Only the account sets, sorted by name.
    QVERIFY(ui.accountSets->isOpen());
    // The seed creates 002, 003 and 001 in that order, plus "other" and the bare "zddata". Both a
    // missing sort and a filter that is too wide would change this list.
    QCOMPARE(columnTexts(*ui.accountSets, 0),
             (QStringList{QStringLiteral("zddata_001"), QStringLiteral("zddata_002"),
                          QStringLiteral("zddata_003")}));

    QVERIFY(ui.taskList->isOpen());
    // Cells are compared as texts, so state 5 is "5". The NULL station of task 0003 becomes an
    // empty cell, and the row is still listed.
    const QList<QStringList> tasks{
        {QStringLiteral("0001"), QStringLiteral("总账"), QStringLiteral("PC01"), QStringLiteral("0")},
        {QStringLiteral("0002"), QStringLiteral("应收款管理"), QStringLiteral("PC02"), QStringLiteral("5")},
        {QStringLiteral("0003"), QStringLiteral("固定资产"), QString(), QStringLiteral("9")},
    };
    QCOMPARE(gridRows(ui.taskGrid), tasks);
    QCOMPARE(ui.taskGrid->indicatorRow(), 0);
    QCOMPARE(ui.taskGrid->currentIndex().row(), 0);
    // The lock grid waits for an account set.
    QCOMPARE(gridRows(ui.lockGrid), (QList<QStringList>{qtcompat::filledList(5, QString())}));

    QCOMPARE(enabledControls(fm), Connected);
    // Nothing is chosen by default, although three account sets are on offer.
    QCOMPARE(ui.chosenAccountSet(), ui.accountSetBox->text());
    QVERIFY(ui.chosenAccountSet().isEmpty());

    // The grid and the task list share one current row.
    const QRect cell = ui.taskGrid->visualRect(ui.taskGrid->model()->index(2, 1));
    // visualRect gives viewport coordinates, so the click goes to the viewport and not to the grid
    // itself.
    QTest::mouseClick(ui.taskGrid->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(ui.taskList->currentRow(), 2);
    QCOMPARE(ui.taskGrid->indicatorRow(), 2);
    // Now the other way round: moving the query's row has to move both the grid's current cell and
    // the mark beside it.
    ui.taskList->setCurrentRow(1);
    QCOMPARE(ui.taskGrid->currentIndex().row(), 1);
    QCOMPARE(ui.taskGrid->indicatorRow(), 1);
}

void TestConnect::disconnectEmpties()
{
    TMainFm &fm = *m_window;
    const testsupport::WindowParts ui(fm);
    connectTo(m_server.serverText(), m_server.password());
    QCOMPARE(enabledControls(fm), Connected);
    ui.accountSetBox->setFocus();
    // Typing the full name counts as choosing it; no entry has to be picked from the list.
    QTest::keyClicks(ui.accountSetBox, QStringLiteral("zddata_001"));
    QCOMPARE(ui.chosenAccountSet(), QStringLiteral("zddata_001"));
    // Ticked only so that the end of the test can show that a disconnect disables the box without
    // clearing it.
    ui.autoClearBox->setChecked(true);

    QTest::mouseClick(ui.disconnectButton, Qt::LeftButton);
    QCOMPARE(MessageBox::takeShown(), QList<MessageBox::Shown>());
    // The message names the connection, since the line number alone would not tell which of the
    // three was left open.
    for (const db::Connection *c : {ui.masterConnection, ui.accountSetConnection, ui.systemConnection})
        QVERIFY2(!c->isOpen(), qPrintable(c->name()));
    QVERIFY(!ui.accountSets->isOpen());
    QVERIFY(!ui.taskList->isOpen());
    QCOMPARE(enabledControls(fm), Disconnected);
    QVERIFY(ui.chosenAccountSet().isEmpty());
    // Titles and one empty row in both grids; both boxes empty. The check mark stays.
    QCOMPARE(gridRows(ui.taskGrid), (QList<QStringList>{qtcompat::filledList(4, QString())}));
    QCOMPARE(gridRows(ui.lockGrid), (QList<QStringList>{qtcompat::filledList(5, QString())}));
    QCOMPARE(ui.taskGrid->indicatorRow(), -1);
    QVERIFY(ui.accountSetBox->text().isEmpty());
    QVERIFY(ui.taskIdBox->text().isEmpty());
    QVERIFY(ui.autoClearBox->isChecked());

    // And connecting again works.
    QTest::mouseClick(ui.connectButton, Qt::LeftButton);
    // Nothing is typed again: the click used the server and password still in their boxes, so a
    // disconnect must not clear them.
    QCOMPARE(MessageBox::takeShown(), QList<MessageBox::Shown>());
    QCOMPARE(enabledControls(fm), Connected);
    // Three rows and not six: the list is replaced on reconnecting, not added to.
    QCOMPARE(ui.taskGrid->model()->rowCount(), 3);
}

void TestConnect::connectFails_data()
{
    // The column names and types have to match the QFETCH lines in connectFails.
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("cause"); // the first line of the error box

    QTest::newRow("wrong password") << m_server.serverText() << QStringLiteral("not-the-password")
                                    << QStringLiteral("Login failed for user 'sa'");
    QTest::newRow("unknown host") << unresolvableHost() + QStringLiteral(",1433") << m_server.password()
                                  << QStringLiteral("Unknown host machine name");
    QTest::newRow("closed port")
        << QStringLiteral("127.0.0.1,%1").arg(m_closedPort) << m_server.password()
        << QStringLiteral("Unable to connect: Adaptive Server is unavailable or does not exist");
}

void TestConnect::connectFails()
{
    QFETCH(QString, server);
    QFETCH(QString, password);
    QFETCH(QString, cause);
    TMainFm &fm = *m_window;
    const testsupport::WindowParts ui(fm);

    connectTo(server, password);
    const QList<MessageBox::Shown> shown = MessageBox::takeShown();
    // QCOMPARE leaves the function when it fails, so shown[0] below is reached only if a box
    // exists.
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].kind, MessageBox::Kind::Error);
    QCOMPARE(shown[0].caption, QCoreApplication::applicationName());
    // The driver's summary line follows the cause; the error box adds the full stop.
    QCOMPARE(shown[0].text, cause + QStringLiteral("\nUnable to connect to data source."));

    // Nothing opened, nothing enabled, and the typed texts stay.
    QVERIFY(!ui.masterConnection->isOpen());
    QVERIFY(!ui.systemConnection->isOpen());
    QVERIFY(!ui.accountSets->isOpen());
    QCOMPARE(enabledControls(fm), Disconnected);
    QCOMPARE(ui.serverEdit->text(), server);
    QCOMPARE(ui.passwordEdit->text(), password);
}

void TestConnect::halfFailedConnect()
{
    // A server without the system database: the master connection and the account-set list
    // succeed, the system database does not.
    testsupport::DevServer bare;
    // No zdsystem here, which m_server could not offer because its seed creates that database.
    bare.setInitScript(QStringLiteral("CREATE DATABASE zddata_001\nGO\n"));
    QVERIFY2(bare.start(), qPrintable(bare.errorString()));
    TMainFm &fm = *m_window;
    const testsupport::WindowParts ui(fm);

    connectTo(bare.serverText(), bare.password());
    const QList<MessageBox::Shown> shown = MessageBox::takeShown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].kind, MessageBox::Kind::Error);
    // Only the database name is looked for, so the test does not depend on the rest of the
    // message.
    QVERIFY2(shown[0].text.contains(QStringLiteral("zdsystem")), qPrintable(shown[0].text));

    QVERIFY(ui.masterConnection->isOpen());
    QVERIFY(ui.accountSets->isOpen());
    QCOMPARE(columnTexts(*ui.accountSets, 0), QStringList{QStringLiteral("zddata_001")});
    QVERIFY(!ui.systemConnection->isOpen());
    QVERIFY(!ui.taskList->isOpen());
    // Although the master connection is open, the window counts as disconnected, which keeps the
    // connect button usable for the retry below.
    QCOMPARE(enabledControls(fm), Disconnected);

    // Once the system database exists the next connect goes through, and the still-open master
    // connection reads the account sets afresh.
    bare.exec(QStringLiteral("master"), QStringLiteral("CREATE DATABASE zdsystem"));
    // This table has no cSub_Id, so the INSERT below, which names no columns, supplies exactly
    // four values. UA_Task is not created at all, and connecting has to work without it.
    bare.exec(
        QStringLiteral("zdsystem"),
        QStringLiteral("CREATE TABLE UA_TaskLog (cTaskId varchar(20) NOT NULL, cSub_Name nvarchar(30) NULL, "
                       "cStation nvarchar(30) NULL, TaskState int NOT NULL)"));
    bare.exec(QStringLiteral("zdsystem"),
              QStringLiteral("INSERT INTO UA_TaskLog VALUES ('0042', N'总账', N'PC09', 6)"));
    // Created after the account sets were first listed, so it can appear below only if the list is
    // really read again.
    bare.exec(QStringLiteral("master"), QStringLiteral("CREATE DATABASE zddata_004"));

    QTest::mouseClick(ui.connectButton, Qt::LeftButton);
    QCOMPARE(MessageBox::takeShown(), QList<MessageBox::Shown>());
    QCOMPARE(enabledControls(fm), Connected);
    QCOMPARE(columnTexts(*ui.accountSets, 0),
             (QStringList{QStringLiteral("zddata_001"), QStringLiteral("zddata_004")}));
    QCOMPARE(gridRows(ui.taskGrid), (QList<QStringList>{{QStringLiteral("0042"), QStringLiteral("总账"),
                                                         QStringLiteral("PC09"), QStringLiteral("6")}}));
}

// The include below is needed because the Q_OBJECT class is defined in this source file, not in a
// header.
QTEST_MAIN(TestConnect)
#include "tst_connect.moc"
