// Which workstations are connected, as the window shows it: the rows of both grids marked by the
// server's sessions (workstations logged in over the tests' ODBC client under host names of their
// own), the tooltips, the added lines of the two clearing questions, every read of a list reading
// the sessions again, and nothing shown when the server will not tell.

#include "startup.h"
#include "windowtest.h"
#include "workstations.h"

#include "db/connectionstring.h"
#include "db/serversessions.h"
#include "tasks/cleartaskbyid.h"
#include "tasks/taskclearing.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QToolTip>

using namespace testsupport;
using db::Presence;

namespace {

// Stations in the task list's order: PC01 twice (once in lower case with trailing blanks), a task
// without a station, PC04 to PC08 for a long list of names.
const QString Seed = QStringLiteral(R"(
CREATE DATABASE zdsystem
GO
USE zdsystem
CREATE TABLE UA_TaskLog (cTaskId varchar(20) NOT NULL, cSub_Name nvarchar(30) NULL,
                         cStation nvarchar(30) NULL, TaskState int NOT NULL)
CREATE TABLE UA_Task (cTaskId varchar(20) NOT NULL)
GO
INSERT INTO UA_TaskLog VALUES
    ('0001', N'总账', N'PC01', 0), ('0002', N'应收款管理', N'PC02', 1), ('0003', N'应付款管理', N'PC03', 6),
    ('0004', N'固定资产', N'pc01   ', 2), ('0005', N'成本管理', NULL, 3), ('0006', N'销售管理', N'PC04', 1),
    ('0007', N'采购管理', N'PC05', 1), ('0008', N'库存管理', N'PC06', 1), ('0009', N'存货核算', N'PC07', 1),
    ('0010', N'薪资管理', N'PC08', 1)
INSERT INTO UA_Task VALUES ('0001'), ('0002'), ('0003')
GO
CREATE DATABASE zddata_001
GO
USE zddata_001
CREATE TABLE lockvouch (cVouchType varchar(10) NULL, ID varchar(20) NULL, cAuth nvarchar(30) NULL,
                        cUser nvarchar(20) NULL, cWorkStation nvarchar(30) NULL)
GO
INSERT INTO lockvouch VALUES ('01', '1001', N'填制凭证', N'张三', N'PC02'),
    ('01', '1002', N'审核', N'李四', N'PC03'), ('26', '2601', N'记账', N'王五', NULL),
    ('26', '2602', N'结账', N'赵六', N'pc01 ')
GO
)");

const QString RefusedSql = QStringLiteral("select hostname, program_name from master..sysprocesses_missing");

enum class Grid
{
    Tasks,
    Locks
};

} // namespace

Q_DECLARE_METATYPE(Grid)

namespace {

QString stationField(Grid grid)
{
    return grid == Grid::Tasks ? QStringLiteral("cStation") : QStringLiteral("cWorkStation");
}

// One row as the grid tells it: the station shown, whether it is connected, its tooltip.
struct Mark
{
    QString station;
    int presence; // PresenceRole: a db::Presence, or -1 for none
    QString toolTip;
    bool operator==(const Mark &) const = default;
};

char *toString(const Mark &mark)
{
    return QTest::toString(QStringLiteral("%1 %2 %3").arg(mark.station).arg(mark.presence).arg(mark.toolTip));
}

QList<Mark> marks(const DBGrid *grid, const QString &field)
{
    const QueryModel *model = grid->queryModel();
    int column = -1;
    for (int c = 0; c < model->columnCount(); ++c)
        if (model->columns()[c].field == field)
            column = c;
    QList<Mark> rows;
    for (int r = 0; r < model->rowCount(); ++r) {
        const QVariant presence = model->index(r, 0).data(QueryModel::PresenceRole);
        rows.append({model->index(r, column).data().toString(), presence.isValid() ? presence.toInt() : -1,
                     model->index(r, 0).data(Qt::ToolTipRole).toString()});
        // Every cell of a row tells the same.
        for (int c = 1; c < model->columnCount(); ++c) {
            if (model->index(r, c).data(QueryModel::PresenceRole) != presence ||
                model->index(r, c).data(Qt::ToolTipRole).toString() != rows.last().toolTip)
                rows.last().toolTip = QStringLiteral("cells differ");
        }
    }
    return rows;
}

Mark connected(const QString &station, const QString &name)
{
    return {station, int(Presence::Connected), QStringLiteral("工作站 %1 当前连接在服务器上").arg(name)};
}

Mark notConnected(const QString &station, const QString &name)
{
    return {station, int(Presence::NotConnected), QStringLiteral("工作站 %1 当前没有连接到服务器").arg(name)};
}

Mark unmarked(const QString &station)
{
    return {station, -1, QString()};
}

// The tooltip the grid shows when the pointer rests at pos of its viewport, or on its titles.
QString toolTipAt(QWidget *widget, QPoint pos)
{
    QToolTip::hideText();
    if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }))
        return QStringLiteral("an earlier tooltip stays");
    QHelpEvent event(QEvent::ToolTip, pos, widget->mapToGlobal(pos));
    QApplication::sendEvent(widget, &event);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// The darkest grey of the text in one cell.
int darkest(DBGrid *grid, int row, int column)
{
    const QImage image = grid->viewport()->grab().toImage();
    const QRect rect = grid->visualRect(grid->model()->index(row, column)).adjusted(2, 2, -2, -2);
    int dark = 255;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            dark = qMin(dark, qGray(image.pixel(x, y)));
    return dark;
}

} // namespace

class TestWorkstations : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { initialiseApplication(); }
    void init();
    void cleanup();

    void marksFollowTheServer_data();
    void marksFollowTheServer();
    void everyReadOfAList_data();
    void everyReadOfAList();
    void toolsOwnSessionsNeverCount();
    void toolTips();
    void mutedText();
    void clearTaskQuestion_data();
    void clearTaskQuestion();
    void clearAllQuestion_data();
    void clearAllQuestion();
    void serverWillNotTell();

private:
    // The stand-in, the window shown and workstations PC01 and PC02 logged in; connected unless
    // the sessions' text is to be changed first.
    bool start(bool connect = true);
    bool selectAccountSet()
    {
        m.ui.accountSetBox->setFocus();
        QTest::keyClicks(m.ui.accountSetBox, QStringLiteral("zddata_001"));
        QTest::mouseClick(m.ui.selectAccountSetButton, Qt::LeftButton);
        return m.ui.lockList->isOpen() && MessageBox::takeShown().isEmpty();
    }
    DBGrid *grid(Grid which) const { return which == Grid::Tasks ? m.ui.taskGrid : m.ui.lockGrid; }
    void chooseTask(const QString &taskId)
    {
        m.ui.taskIdBox->setFocus();
        QTest::keyClicks(m.ui.taskIdBox, taskId);
    }

    WindowFixture m;
    std::unique_ptr<Workstations> m_workstations;
};

void TestWorkstations::init()
{
    MessageBox::reset();
    MessageBox::setUnattended(true);
}

bool TestWorkstations::start(bool connect)
{
    if (!m.startServer(Seed) || !m.showWindow(true))
        return false;
    m_workstations = std::make_unique<Workstations>(*m.server);
    if (!m_workstations->connect(QStringLiteral("PC01")) || !m_workstations->connect(QStringLiteral("PC02")))
        return false;
    return !connect || m.connect();
}

void TestWorkstations::cleanup()
{
    m_workstations.reset();
    m.stop();
}

void TestWorkstations::marksFollowTheServer_data()
{
    QTest::addColumn<Grid>("which");
    QTest::newRow("task grid") << Grid::Tasks;
    QTest::newRow("lock grid") << Grid::Locks;
}

void TestWorkstations::marksFollowTheServer()
{
    QFETCH(Grid, which);
    QVERIFY(start());
    QVERIFY(selectAccountSet());
    const QString field = stationField(which);
    QList<Mark> before, after;
    if (which == Grid::Tasks) {
        before = {connected(u"PC01"_qs, u"PC01"_qs),
                  connected(u"PC02"_qs, u"PC02"_qs),
                  notConnected(u"PC03"_qs, u"PC03"_qs),
                  connected(u"pc01   "_qs, u"pc01"_qs),
                  unmarked(QString()),
                  notConnected(u"PC04"_qs, u"PC04"_qs),
                  notConnected(u"PC05"_qs, u"PC05"_qs),
                  notConnected(u"PC06"_qs, u"PC06"_qs),
                  notConnected(u"PC07"_qs, u"PC07"_qs),
                  notConnected(u"PC08"_qs, u"PC08"_qs)};
    } else {
        before = {connected(u"PC02"_qs, u"PC02"_qs), notConnected(u"PC03"_qs, u"PC03"_qs),
                  unmarked(QString()), connected(u"pc01 "_qs, u"pc01"_qs)};
    }
    QCOMPARE(marks(grid(which), field), before);

    // One of them goes; the next read of the list shows it.
    QVERIFY(m_workstations->disconnect(u"PC02"_qs));
    QCOMPARE(marks(grid(which), field), before);
    QTest::mouseClick(which == Grid::Tasks ? m.ui.refreshTasksButton : m.ui.refreshLocksButton,
                      Qt::LeftButton);
    after = before;
    after[which == Grid::Tasks ? 1 : 0] = notConnected(u"PC02"_qs, u"PC02"_qs);
    QCOMPARE(marks(grid(which), field), after);

    // And comes back.
    QVERIFY(m_workstations->connect(u"PC02"_qs));
    QTest::mouseClick(which == Grid::Tasks ? m.ui.refreshTasksButton : m.ui.refreshLocksButton,
                      Qt::LeftButton);
    QCOMPARE(marks(grid(which), field), before);
    QVERIFY(MessageBox::takeShown().isEmpty());
}

void TestWorkstations::everyReadOfAList_data()
{
    QTest::addColumn<Grid>("which");
    QTest::addColumn<QString>("action");
    QTest::newRow("refresh tasks") << Grid::Tasks << u"BitBtn99"_qs;
    QTest::newRow("clear abnormal tasks") << Grid::Tasks << u"BitBtn3"_qs;
    QTest::newRow("clear all tasks, answered No") << Grid::Tasks << u"BitBtn4"_qs;
    QTest::newRow("clear one task") << Grid::Tasks << u"BitBtn7"_qs;
    QTest::newRow("timer tick") << Grid::Tasks << u"Timer1"_qs;
    QTest::newRow("connect again") << Grid::Tasks << u"BitBtn1"_qs;
    QTest::newRow("refresh locks") << Grid::Locks << u"BitBtn98"_qs;
    QTest::newRow("select the account set again") << Grid::Locks << u"BitBtn5"_qs;
    QTest::newRow("clear document locks") << Grid::Locks << u"BitBtn6"_qs;
}

void TestWorkstations::everyReadOfAList()
{
    QFETCH(Grid, which);
    QFETCH(QString, action);
    QVERIFY(start());
    QVERIFY(selectAccountSet());
    db::ServerSessions &sessions =
        *(which == Grid::Tasks ? WindowProbe::taskSessions(*m.window) : WindowProbe::lockSessions(*m.window));
    QCOMPARE(sessions.presence(u"PC02"_qs), Presence::Connected);

    QVERIFY(m_workstations->disconnect(u"PC02"_qs));
    if (action == u"Timer1") {
        emit m.ui.autoClearTimer->timeout();
    } else if (action == u"BitBtn1") {
        QTest::mouseClick(m.ui.disconnectButton, Qt::LeftButton);
        QVERIFY(!sessions.isKnown());
        QVERIFY(m.connect());
    } else if (action == u"BitBtn5") {
        QVERIFY(selectAccountSet());
    } else {
        if (action == u"BitBtn7")
            chooseTask(u"0003"_qs);
        MessageBox::queueAnswer(action == u"BitBtn4" ? MessageBox::Answer::No : MessageBox::Answer::Yes);
        QTest::mouseClick(m.window->findChild<QPushButton *>(action), Qt::LeftButton);
    }
    QVERIFY(errorTexts(MessageBox::takeShown()).isEmpty());
    QCOMPARE(sessions.presence(u"PC02"_qs), Presence::NotConnected);
    QCOMPARE(sessions.presence(u"PC01"_qs), Presence::Connected);
}

void TestWorkstations::toolsOwnSessionsNeverCount()
{
    QVERIFY(start());
    QVERIFY(selectAccountSet());
    // The tool has three sessions open now (master, zdsystem, the account set), all from this
    // machine; a task and a lock of this machine are still not from a connected workstation.
    const QStringList own = m_workstations->hostsOf(db::applicationName());
    QCOMPARE(own.size(), 1);
    const QString host = own[0];
    m.server->exec(u"zdsystem"_qs,
                   u"update UA_TaskLog set cStation = N'%1' where cTaskId = '0002'"_qs.arg(host));
    m.server->exec(u"zddata_001"_qs,
                   u"update lockvouch set cWorkStation = N'%1' where ID = '1001'"_qs.arg(host));
    QTest::mouseClick(m.ui.refreshTasksButton, Qt::LeftButton);
    QTest::mouseClick(m.ui.refreshLocksButton, Qt::LeftButton);
    QCOMPARE(marks(m.ui.taskGrid, u"cStation"_qs).value(1), notConnected(host, host));
    QCOMPARE(marks(m.ui.lockGrid, u"cWorkStation"_qs).value(0), notConnected(host, host));
}

void TestWorkstations::toolTips()
{
    QVERIFY(start());
    QVERIFY(selectAccountSet());
    const QString gridOwn = u"运行状态值>=5时为异常"_qs;
    DBGrid *tasks = m.ui.taskGrid;
    const auto cell = [](DBGrid *g, int row, int column) {
        return g->visualRect(g->model()->index(row, column)).center();
    };
    // A row of a known machine: what it says, then the grid's own text.
    QCOMPARE(toolTipAt(tasks->viewport(), cell(tasks, 2, 3)),
             u"工作站 PC03 当前没有连接到服务器\n"_qs + gridOwn);
    QCOMPARE(toolTipAt(tasks->viewport(), cell(tasks, 0, 0)),
             u"工作站 PC01 当前连接在服务器上\n"_qs + gridOwn);
    // Where no row tells anything: the grid's own.
    QCOMPARE(toolTipAt(tasks->viewport(), cell(tasks, 4, 1)), gridOwn);
    QCOMPARE(toolTipAt(tasks->horizontalHeader()->viewport(), QPoint(20, 5)), gridOwn);
    QCOMPARE(toolTipAt(tasks->verticalHeader()->viewport(), QPoint(4, cell(tasks, 2, 0).y())), gridOwn);
    // The lock grid has no tooltip of its own.
    DBGrid *locks = m.ui.lockGrid;
    QCOMPARE(toolTipAt(locks->viewport(), cell(locks, 1, 4)), u"工作站 PC03 当前没有连接到服务器"_qs);
    QCOMPARE(toolTipAt(locks->viewport(), cell(locks, 2, 4)), QString());
    // Disconnected: the lists are closed, nothing is known.
    QTest::mouseClick(m.ui.disconnectButton, Qt::LeftButton);
    QCOMPARE(toolTipAt(tasks->viewport(), cell(tasks, 0, 0)), gridOwn);
    QToolTip::hideText();
}

void TestWorkstations::mutedText()
{
    QVERIFY(start());
    DBGrid *tasks = m.ui.taskGrid;
    // Away from the current cell, which is drawn highlighted.
    const int connectedRow = 1, notConnectedRow = 2, station = 2;
    const int normal = darkest(tasks, connectedRow, station);
    const int muted = darkest(tasks, notConnectedRow, station);
    QVERIFY2(normal < 80, qPrintable(QString::number(normal)));
    // Apart from the other rows, yet dark enough to read.
    QVERIFY2(muted > normal + 40 && muted < 170, qPrintable(u"%1 against %2"_qs.arg(muted).arg(normal)));
    // The texts themselves are untouched.
    QCOMPARE(gridRows(tasks).value(notConnectedRow),
             (QStringList{u"0003"_qs, u"应付款管理"_qs, u"PC03"_qs, u"6"_qs}));

    QVERIFY(m_workstations->connect(u"PC03"_qs));
    QTest::mouseClick(m.ui.refreshTasksButton, Qt::LeftButton);
    QVERIFY(darkest(tasks, notConnectedRow, station) < 80);
}

void TestWorkstations::clearTaskQuestion_data()
{
    QTest::addColumn<QString>("taskId");
    QTest::addColumn<QString>("line"); // added to the question; empty: none
    QTest::newRow("connected") << u"0001"_qs << u"工作站 PC01 当前仍连接在服务器上，该任务可能仍在运行。"_qs;
    QTest::newRow("connected, named in another case")
        << u"0004"_qs << u"工作站 pc01 当前仍连接在服务器上，该任务可能仍在运行。"_qs;
    QTest::newRow("not connected") << u"0003"_qs << QString();
    QTest::newRow("no station") << u"0005"_qs << QString();
}

void TestWorkstations::clearTaskQuestion()
{
    QFETCH(QString, taskId);
    QFETCH(QString, line);
    QVERIFY(start());
    chooseTask(taskId);
    MessageBox::queueAnswer(MessageBox::Answer::No);
    QTest::mouseClick(m.ui.clearTaskButton, Qt::LeftButton);
    const QString base = u"您清除该指定ID任务吗?"_qs;
    QCOMPARE(MessageBox::takeShown(),
             QList<MessageBox::Shown>{questionShown(line.isEmpty() ? base : base + u'\n' + line)});
}

void TestWorkstations::clearAllQuestion_data()
{
    QTest::addColumn<QStringList>("also"); // workstations connected besides PC01 and PC02
    QTest::addColumn<QString>("line");
    QTest::newRow("two") << QStringList()
                         << u"工作站 PC01、PC02 当前仍连接在服务器上，其任务可能仍在运行。"_qs;
    QTest::newRow("five")
        << QStringList{u"PC06"_qs, u"PC04"_qs, u"PC99"_qs, u"PC05"_qs}
        << u"工作站 PC01、PC02、PC04、PC05、PC06 当前仍连接在服务器上，其任务可能仍在运行。"_qs;
    QTest::newRow("seven")
        << QStringList{u"PC08"_qs, u"PC04"_qs, u"PC05"_qs, u"PC06"_qs, u"PC07"_qs}
        << u"工作站 PC01、PC02、PC04、PC05、PC06 等 7 台当前仍连接在服务器上，其任务可能仍在运行。"_qs;
}

void TestWorkstations::clearAllQuestion()
{
    QFETCH(QStringList, also);
    QFETCH(QString, line);
    QVERIFY(start(false));
    for (const QString &host : also)
        QVERIFY(m_workstations->connect(host));
    QVERIFY(m.connect());
    MessageBox::queueAnswer(MessageBox::Answer::No);
    QTest::mouseClick(m.ui.clearAllButton, Qt::LeftButton);
    const QString base =
        u"您必须先关闭所有Zendorin模块(包括系统控制台及服务器上的系统管理)，您准备好了吗?"_qs;
    QCOMPARE(MessageBox::takeShown(), QList<MessageBox::Shown>{questionShown(base + u'\n' + line)});

    // None of them connected any more: the question as it was.
    QVERIFY(m_workstations->disconnect(u"PC01"_qs));
    QVERIFY(m_workstations->disconnect(u"PC02"_qs));
    for (const QString &host : also)
        QVERIFY(m_workstations->disconnect(host));
    QTest::mouseClick(m.ui.refreshTasksButton, Qt::LeftButton);
    MessageBox::queueAnswer(MessageBox::Answer::No);
    QTest::mouseClick(m.ui.clearAllButton, Qt::LeftButton);
    QCOMPARE(MessageBox::takeShown(), QList<MessageBox::Shown>{questionShown(base)});
}

void TestWorkstations::serverWillNotTell()
{
    // Known at first, then the server refuses (as one without the view, or a login without the
    // right, does): the next read of each list takes the marks away.
    QVERIFY(start());
    QVERIFY(selectAccountSet());
    QCOMPARE(marks(m.ui.taskGrid, u"cStation"_qs).value(0), connected(u"PC01"_qs, u"PC01"_qs));
    WindowProbe::taskSessions(*m.window)->setSql(RefusedSql);
    WindowProbe::lockSessions(*m.window)->setSql(RefusedSql);
    QTest::mouseClick(m.ui.refreshTasksButton, Qt::LeftButton);
    QTest::mouseClick(m.ui.refreshLocksButton, Qt::LeftButton);

    // The lists as ever, no marks, no box.
    QCOMPARE(gridRows(m.ui.taskGrid).size(), 10);
    QCOMPARE(gridRows(m.ui.lockGrid).size(), 4);
    for (const Mark &mark : marks(m.ui.taskGrid, u"cStation"_qs))
        QCOMPARE(mark, unmarked(mark.station));
    for (const Mark &mark : marks(m.ui.lockGrid, u"cWorkStation"_qs))
        QCOMPARE(mark, unmarked(mark.station));
    QVERIFY(MessageBox::takeShown().isEmpty());
    QCOMPARE(toolTipAt(m.ui.taskGrid->viewport(),
                       m.ui.taskGrid->visualRect(m.ui.taskGrid->model()->index(0, 0)).center()),
             u"运行状态值>=5时为异常"_qs);
    QToolTip::hideText();

    // Neither question gains a line.
    chooseTask(u"0001"_qs);
    MessageBox::queueAnswer(MessageBox::Answer::No);
    QTest::mouseClick(m.ui.clearTaskButton, Qt::LeftButton);
    MessageBox::queueAnswer(MessageBox::Answer::No);
    QTest::mouseClick(m.ui.clearAllButton, Qt::LeftButton);
    QCOMPARE(MessageBox::takeShown(), (QList<MessageBox::Shown>{questionShown(tasks::clearTaskQuestion()),
                                                                questionShown(tasks::clearAllQuestion())}));
    // The window goes on as before.
    QVERIFY(m.ui.taskList->isOpen() && m.ui.lockList->isOpen());
    QVERIFY(m.ui.clearAllButton->isEnabled() && m.ui.clearLocksButton->isEnabled());
}

QTEST_MAIN(TestWorkstations)
#include "tst_workstations.moc"
