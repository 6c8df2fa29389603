// Databases that are not as the tool expects: an account set dropped between listing and
// selecting, UA_TaskLog, UA_Task or lockvouch missing or with other columns. The grids show what
// they can, the error box says what is wrong in the server's words (a full stop added only after
// a letter, digit or the like), and the controls stay where the failing step left them.

#include "actions.h"
#include "scenario.h"

#include "dbgrid.h"
#include "devserver.h"
#include "main.h"
#include "startup.h"

#include <QLineEdit>
#include <QTest>

#include <memory>

using namespace faults;

namespace {

using Rows = QList<QStringList>;

// A grid with nothing to list is expected to read as one row of blank cells, not as zero rows, so
// an empty Rows would not compare equal. Four cells match the task grid's columns, the five below
// those of the lock grid.
const QStringList EmptyTaskRow(4, QString());
const QStringList EmptyLockRow(5, QString());
// The comparison goes element by element, so the order counts as much as the names: they stand in
// string order, BitBtn7 before BitBtn98.
const QStringList SelectedSet{
    QStringLiteral("BitBtn2"),  QStringLiteral("BitBtn3"),   QStringLiteral("BitBtn4"),
    QStringLiteral("BitBtn6"),  QStringLiteral("BitBtn7"),   QStringLiteral("BitBtn98"),
    QStringLiteral("BitBtn99"), QStringLiteral("CheckBox1"), QStringLiteral("Edit3")};

// cMemo takes the place of cStation while TaskState stays an int. The 'x' must turn up in no cell,
// which shows that the grid goes by column name and not by position.
const QString TaskLogWithoutStation = QStringLiteral(
    "DROP TABLE UA_TaskLog\n"
    "CREATE TABLE UA_TaskLog (cTaskId varchar(20) NOT NULL, cSub_Name nvarchar(30) NULL, TaskState int NOT "
    "NULL, "
    "cMemo nvarchar(10) NULL)\n"
    "INSERT INTO UA_TaskLog VALUES ('0001', N'总账', 0, N'x'), ('0002', N'应收款管理', 5, NULL)");
// Comparing a varchar with a number makes the server convert the column to int. '0' converts, '异常'
// does not, so a statement that tests the state fails on the second task.
const QString TaskStateAsText = QStringLiteral("DROP TABLE UA_TaskLog\n"
                                               "CREATE TABLE UA_TaskLog (cTaskId varchar(20) NOT NULL, "
                                               "cSub_Name nvarchar(30) NULL, cStation nvarchar(30) NULL, "
                                               "TaskState varchar(10) NULL)\n"
                                               "INSERT INTO UA_TaskLog VALUES ('0001', N'总账', N'PC01', "
                                               "'0'), ('0002', N'应收款管理', N'PC02', '异常')");
// The table exists but lacks the column, so the server complains of the column name and not of the
// object.
const QString TaskWithoutId = QStringLiteral("DROP TABLE UA_Task\n"
                                             "CREATE TABLE UA_Task (id int NOT NULL)\n"
                                             "INSERT INTO UA_Task VALUES (1)");
// ID and cVouchType are kept but swapped, with cNote between them. A grid filled by position would
// show 7 and 'n' first; the expected row has 凭证, then 7, then three blanks.
const QString LocksOfOtherColumns = QStringLiteral(
    "DROP TABLE lockvouch\n"
    "CREATE TABLE lockvouch (ID int NOT NULL, cNote nvarchar(10) NULL, cVouchType nvarchar(20) NULL)\n"
    "INSERT INTO lockvouch VALUES (7, N'n', N'凭证')");

} // namespace

// One test body driven by a table of rows: each row names a change to a database, the action that
// meets it, and the error, grid content and enabled controls that must follow.
class TestSchema : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void unexpectedDatabase_data();
    void unexpectedDatabase();

private:
    testsupport::WindowFixture m;
};

void TestSchema::initTestCase()
{
    initialiseApplication();
    MessageBox::setUnattended(true);
}

// Qt Test calls this before each data row, which the rows depend on: they drop tables and even a
// whole database, so none could start from what another left. If a check here fails, the row's
// test body is not run.
void TestSchema::init()
{
    MessageBox::reset();
    QVERIFY(m.startServer(seedScript()));
    QVERIFY(m.showWindow());
}

// Runs after a failed row as well, so the fixture is stopped before the next init() starts it
// again.
void TestSchema::cleanup()
{
    m.stop();
}

void TestSchema::unexpectedDatabase_data()
{
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("change"); // made after the window connected, before the action
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("error"); // empty when the action works
    QTest::addColumn<int>("grid");      // the grid checked afterwards: 1 tasks, 2 locks
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<QStringList>("enabled");

    const QString system = QStringLiteral("zdsystem");
    const QString set = QStringLiteral("zddata_001");
    const QString noTaskLog = QStringLiteral("Invalid object name 'UA_TaskLog'");
    const QString noTask = QStringLiteral("Invalid object name 'UA_Task'");
    const QString noLocks = QStringLiteral("Invalid object name 'lockvouch'");

    // Run from master because a database cannot be dropped by a session that is using it. The
    // selection fails, so the controls stay as after connecting and do not reach SelectedSet.
    QTest::newRow("account set dropped before selecting")
        << QStringLiteral("master") << QStringLiteral("DROP DATABASE zddata_001") << Action::SelectAccountSet
        << QStringLiteral("Login failed for user 'sa'\n"
                          "Cannot open database \"zddata_001\" requested by the login. The login failed\n"
                          "Unable to connect to data source.")
        << 2 << Rows{EmptyLockRow} << Connected;
    // The same missing table as in the next row, but here the listing is part of connecting, so
    // its failure must leave the window disconnected; a failed refresh keeps the connection.
    QTest::newRow("UA_TaskLog missing at connect")
        << system << QStringLiteral("DROP TABLE UA_TaskLog") << Action::Connect << noTaskLog << 1
        << Rows{EmptyTaskRow} << Disconnected;
    QTest::newRow("UA_TaskLog missing at refresh")
        << system << QStringLiteral("DROP TABLE UA_TaskLog") << Action::RefreshTasks << noTaskLog << 1
        << Rows{EmptyTaskRow} << Connected;
    // All three ways of clearing must stop with the same error and a blank task grid, so they
    // differ only in the action and the row's name.
    for (Action action : {Action::ClearAbnormal, Action::ClearAll, Action::ClearOne}) {
        const QByteArray name =
            QByteArray("UA_Task missing, ") + (action == Action::ClearAbnormal ? "abnormal"
                                               : action == Action::ClearAll    ? "all"
                                                                               : "one");
        QTest::newRow(name.constData()) << system << QStringLiteral("DROP TABLE UA_Task") << action << noTask
                                        << 1 << Rows{EmptyTaskRow} << Connected;
    }
    QTest::newRow("UA_Task without cTaskId")
        << system << TaskWithoutId << Action::ClearAbnormal << QStringLiteral("Invalid column name 'cTaskId'")
        << 1 << Rows{EmptyTaskRow} << Connected;
    // An empty error means that the refresh has to succeed: the station cells are blank and the
    // other three columns are filled as usual.
    QTest::newRow("UA_TaskLog without cStation")
        << system << TaskLogWithoutStation << Action::RefreshTasks << QString() << 1
        << Rows{{QStringLiteral("0001"), QStringLiteral("总账"), QString(), QStringLiteral("0")},
                {QStringLiteral("0002"), QStringLiteral("应收款管理"), QString(), QStringLiteral("5")}}
        << Connected;
    // The whole statement fails, so the grid ends blank although the first task's state could be
    // converted.
    QTest::newRow("TaskState as text")
        << system << TaskStateAsText << Action::ClearAbnormal
        << QStringLiteral("Conversion failed when converting the varchar value '异常' to data type int.") << 1
        << Rows{EmptyTaskRow} << Connected;
    // The set counts as selected even though its locks cannot be listed, hence SelectedSet beside
    // a blank lock grid.
    QTest::newRow("lockvouch missing at select")
        << set << QStringLiteral("DROP TABLE lockvouch") << Action::SelectAccountSet << noLocks << 2
        << Rows{EmptyLockRow} << SelectedSet;
    // The locks were listed before the table went, and a failed clearing must leave those two rows
    // in the grid, unlike the task grid, which is blank after a failed clearing.
    QTest::newRow("lockvouch missing at clear")
        << set << QStringLiteral("DROP TABLE lockvouch") << Action::ClearLocks << noLocks << 2
        << Rows{{QStringLiteral("凭证"), QStringLiteral("11"), QStringLiteral("填制凭证"),
                 QStringLiteral("张三"), QStringLiteral("PC01")},
                {QStringLiteral("凭证"), QStringLiteral("12"), QStringLiteral("审核凭证"),
                 QStringLiteral("李四"), QStringLiteral("PC02")}}
        << SelectedSet;
    QTest::newRow("lockvouch of other columns")
        << set << LocksOfOtherColumns << Action::SelectAccountSet << QString() << 2
        << Rows{{QStringLiteral("凭证"), QStringLiteral("7"), QString(), QString(), QString()}}
        << SelectedSet;
}

void TestSchema::unexpectedDatabase()
{
    QFETCH(QString, database);
    QFETCH(QString, change);
    QFETCH(Action, action);
    QFETCH(QString, error);
    QFETCH(int, grid);
    QFETCH(Rows, rows);
    QFETCH(QStringList, enabled);
    TMainFm &fm = *m.window;
    const testsupport::WindowParts ui(fm);
    // Connecting and preparing happen while the databases are still intact, and both must pass
    // without an error box. Whatever is reported later therefore comes from the change.
    connectTo(fm, m.server->serverText(), m.server->password());
    QCOMPARE(errorTexts(shown()), QStringList());
    prepare(fm, action);
    QCOMPARE(errorTexts(shown()), QStringList());

    // Made on the server directly, not through the window, so the tool learns of it only when the
    // action runs.
    m.server->exec(database, change);
    perform(fm, action);
    // The whole list is compared: a second error box fails the row just as a missing one does.
    QCOMPARE(errorTexts(shown()), error.isEmpty() ? QStringList() : QStringList{error});
    // 1 picks the task grid; any other number picks the lock grid.
    QCOMPARE(gridRows(grid == 1 ? ui.taskGrid : ui.lockGrid), rows);
    QCOMPARE(enabledControls(fm), enabled);
}

QTEST_MAIN(TestSchema)
#include "tst_schema.moc"
