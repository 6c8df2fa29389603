#pragma once
// What the window tests share: the window's parts under names that say what each is, the real
// window against a freshly seeded stand-in, and plain views of what the window shows. For tests
// that link the window library.

#include "bitbtn.h"
#include "boxes.h"
#include "clicklabel.h"
#include "dbgrid.h"
#include "devserver.h"
#include "lookupbox.h"
#include "main.h"
#include "messagebox.h"

#include "db/connection.h"
#include "db/query.h"
#include "db/serversessions.h"
#include "db/statement.h"
#include "tasks/intervaltimer.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <memory>

// The window's one seam for tests: what no control shows.
class WindowProbe
{
public:
    static db::Statement *clearAbnormalStatement(TMainFm &window) { return &window.m_system.clearAbnormal; }
    static db::Statement *clearAllStatement(TMainFm &window) { return &window.m_system.clearAll; }
    static db::Statement *clearTaskStatement(TMainFm &window) { return &window.m_system.clearTask; }
    static db::Statement *unlockStatement(TMainFm &window) { return &window.m_accountSet.unlock; }
    // The server's sessions as read with the task list and with the lock list.
    static db::ServerSessions *taskSessions(TMainFm &window) { return &window.m_system.sessions; }
    static db::ServerSessions *lockSessions(TMainFm &window) { return &window.m_accountSet.sessions; }
    // The account set "选择" connects to, and the description of the task last cleared by ID.
    static QString chosenAccountSet(const TMainFm &window) { return window.m_chosenAccountSet; }
    static QString taskDescription(const TMainFm &window) { return window.m_taskDescription; }
};

namespace testsupport {

// The window's parts, found the way the outside world finds them: the controls, connections,
// queries and the timer by their designed names (objectName), the statements through the seam.
struct WindowParts
{
    WindowParts() = default;
    explicit WindowParts(const TMainFm &w) : WindowParts(const_cast<TMainFm &>(w), 0) {}

    QString chosenAccountSet() const { return WindowProbe::chosenAccountSet(*window); }
    QString taskDescription() const { return WindowProbe::taskDescription(*window); }

private:
    WindowParts(TMainFm &w, int)
        : window(&w), serverLabel(part<ClickLabel>("Label1")), passwordLabel(part<QLabel>("Label3")),
          serverEdit(part<QLineEdit>("Edit1")), connectButton(part<BitBtn>("BitBtn1")),
          disconnectButton(part<BitBtn>("BitBtn2")), passwordEdit(part<QLineEdit>("Psw")),
          abnormalGroup(part<QGroupBox>("GroupBox1")), systemGroup(part<QGroupBox>("GroupBox3")),
          taskIdLabel(part<QLabel>("Label4")), clearAbnormalButton(part<BitBtn>("BitBtn3")),
          clearAllButton(part<BitBtn>("BitBtn4")), clearTaskButton(part<BitBtn>("BitBtn7")),
          taskIdBox(part<LookupBox>("DBBox2")), runningGroup(part<QGroupBox>("GroupBox5")),
          secondsLabel(part<QLabel>("Label5")), taskGrid(part<DBGrid>("DBGrid1")),
          refreshTasksButton(part<BitBtn>("BitBtn99")), autoClearBox(part<QCheckBox>("CheckBox1")),
          intervalEdit(part<QLineEdit>("Edit3")), locksGroup(part<QGroupBox>("GroupBox6")),
          accountSetGroup(part<QGroupBox>("GroupBox2")), accountSetLabel(part<QLabel>("Label2")),
          accountSetBox(part<LookupBox>("DBBox1")), selectAccountSetButton(part<BitBtn>("BitBtn5")),
          lockStateGroup(part<QGroupBox>("GroupBox4")), lockGrid(part<DBGrid>("DBGrid2")),
          refreshLocksButton(part<BitBtn>("BitBtn98")), clearLocksButton(part<BitBtn>("BitBtn6")),
          masterConnection(part<db::Connection>("ADOC1")),
          accountSetConnection(part<db::Connection>("ADOC2")),
          systemConnection(part<db::Connection>("ADOC3")), accountSets(part<db::Query>("Test")),
          taskList(part<db::Query>("ADOQ1")), lockList(part<db::Query>("ADOQ3")),
          autoClearTimer(part<tasks::IntervalTimer>("Timer1")),
          clearAbnormalStatement(WindowProbe::clearAbnormalStatement(w)),
          clearAllStatement(WindowProbe::clearAllStatement(w)),
          clearTaskStatement(WindowProbe::clearTaskStatement(w)),
          unlockStatement(WindowProbe::unlockStatement(w))
    {
    }

public:
    TMainFm *window = nullptr;
    ClickLabel *serverLabel = nullptr;
    QLabel *passwordLabel = nullptr;
    QLineEdit *serverEdit = nullptr;
    BitBtn *connectButton = nullptr;
    BitBtn *disconnectButton = nullptr;
    QLineEdit *passwordEdit = nullptr;
    QGroupBox *abnormalGroup = nullptr;
    QGroupBox *systemGroup = nullptr;
    QLabel *taskIdLabel = nullptr;
    BitBtn *clearAbnormalButton = nullptr;
    BitBtn *clearAllButton = nullptr;
    BitBtn *clearTaskButton = nullptr;
    LookupBox *taskIdBox = nullptr;
    QGroupBox *runningGroup = nullptr;
    QLabel *secondsLabel = nullptr;
    DBGrid *taskGrid = nullptr;
    BitBtn *refreshTasksButton = nullptr;
    QCheckBox *autoClearBox = nullptr;
    QLineEdit *intervalEdit = nullptr;
    QGroupBox *locksGroup = nullptr;
    QGroupBox *accountSetGroup = nullptr;
    QLabel *accountSetLabel = nullptr;
    LookupBox *accountSetBox = nullptr;
    BitBtn *selectAccountSetButton = nullptr;
    QGroupBox *lockStateGroup = nullptr;
    DBGrid *lockGrid = nullptr;
    BitBtn *refreshLocksButton = nullptr;
    BitBtn *clearLocksButton = nullptr;

    db::Connection *masterConnection = nullptr;
    db::Connection *accountSetConnection = nullptr;
    db::Connection *systemConnection = nullptr;
    db::Query *accountSets = nullptr;
    db::Query *taskList = nullptr;
    db::Query *lockList = nullptr;
    tasks::IntervalTimer *autoClearTimer = nullptr;
    db::Statement *clearAbnormalStatement = nullptr;
    db::Statement *clearAllStatement = nullptr;
    db::Statement *clearTaskStatement = nullptr;
    db::Statement *unlockStatement = nullptr;

private:
    template <typename T> T *part(const char *name) const
    {
        T *found = window->findChild<T *>(QString::fromLatin1(name));
        if (!found)
            qFatal("the window has no %s named %s", T::staticMetaObject.className(), name);
        return found;
    }
};

// What a grid shows, row by row; one empty row while its query is closed.
inline QList<QStringList> gridRows(const DBGrid *grid)
{
    const QAbstractItemModel *model = grid->model();
    QList<QStringList> rows;
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < model->columnCount(); ++c)
            row << model->data(model->index(r, c)).toString();
        rows << row;
    }
    return rows;
}

// The real window and a stand-in, for one test function: the stand-in seeded and started as
// asked, the window shown. stop() ends both and forgets the boxes recorded.
class WindowFixture
{
public:
    // Starts a stand-in seeded with the script (and, when given, its password, arguments and
    // loopback address); false, with the reason as a warning, when it does not come up.
    bool startServer(const QString &seed, const QString &password = {}, const QStringList &arguments = {},
                     const QString &host = {})
    {
        server = std::make_unique<DevServer>();
        server->setInitScript(seed);
        if (!password.isNull())
            server->setPassword(password);
        server->setExtraArguments(arguments);
        if (!host.isEmpty())
            server->setHost(host);
        if (!server->start()) {
            qWarning("%s", qPrintable(server->errorString()));
            return false;
        }
        return true;
    }

    // Shows a new window and waits until it is exposed (and active, when asked).
    bool showWindow(bool active = false)
    {
        window = std::make_unique<TMainFm>();
        ui = WindowParts(*window);
        window->show();
        if (!active)
            return QTest::qWaitForWindowExposed(window.get());
        window->activateWindow();
        return QTest::qWaitForWindowActive(window.get());
    }

    // Types the stand-in's server text and password and presses "连接"; true when the account sets
    // and the tasks are listed and no box was asked for.
    bool connect()
    {
        ui.serverEdit->setText(server->serverText());
        ui.passwordEdit->setText(server->password());
        QTest::mouseClick(ui.connectButton, Qt::LeftButton);
        return ui.accountSets->isOpen() && ui.taskList->isOpen() && MessageBox::takeShown().isEmpty();
    }

    void stop()
    {
        ui = WindowParts();
        window.reset();
        server.reset();
        MessageBox::reset();
    }

    std::unique_ptr<DevServer> server;
    std::unique_ptr<TMainFm> window;
    WindowParts ui;
};

// A stand-in seeded for one test function and the window connected to it, its boxes answered
// without being shown.
class ConnectedWindow : public WindowFixture
{
public:
    bool start(const QString &seed)
    {
        MessageBox::reset();
        MessageBox::setUnattended(true);
        return startServer(seed, {}, serverArguments) && showWindow(true) && connect();
    }

    QStringList serverArguments; // given to the stand-in by start(), e.g. the server generation it plays
};

} // namespace testsupport
