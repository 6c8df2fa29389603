#pragma once

#include "locks/accountsetdatabase.h"
#include "locks/masterdatabase.h"
#include "tasks/intervaltimer.h"
#include "tasks/systemdatabase.h"

#include <QList>
#include <QWidget>

#include <initializer_list>

class BitBtn;
class ClickLabel;
class DBGrid;
class KeyDispatch;
class LookupBox;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProxyStyle;
class QPushButton;

namespace db {
struct Credentials;
}

// The tool's one window, MainFm. It owns every control, the three databases' connections, queries
// and statements, and the timer, and maps each control's event to its handler; the steps and SQL
// of the task and lock actions live in the tasks and locks libraries. Every control, connection,
// query and the timer carry their designed names (BitBtn3, ADOC3, ADOQ1, Timer1, ...) as their
// objectName, which is how tests find them.
class TMainFm : public QWidget
{
    Q_OBJECT
public:
    static constexpr int ClientWidth = 688;
    static constexpr int ClientHeight = 394;
    static constexpr int ScreenLeft = 71;
    static constexpr int ScreenTop = 98;

    explicit TMainFm(QWidget *parent = nullptr);
    ~TMainFm() override;

    static QString titleText();
    static QString creditText();

    // Enter goes to the first enabled of these, in window order; Esc to the cancel button.
    QList<QPushButton *> defaultButtons() const;
    QPushButton *cancelButton() const;

    // The factor applied to every designed position and size (1 at a 13-pixel text height).
    qreal layoutScale() const { return m_scale; }

    // Gives the server box the keyboard focus, as at start.
    void focusServerBox();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Tests reach what no control shows (the statements, the chosen account set, the task
    // description) through this one seam.
    friend class WindowProbe;

    QRect scaled(int left, int top, int width, int height) const;
    void createControls();
    void setTabOrders();
    void connectHandlers();
    void handle(void (TMainFm::*handler)());
    static void setControlsEnabled(std::initializer_list<QWidget *> controls, bool enabled);
    // The current texts of the server and password boxes.
    db::Credentials credentials() const;

    // Handlers, one per event, each run under the window's guard (guard.h).
    void connectToServer();      // "连接"
    void disconnectFromServer(); // "断开"
    void showCredit();           // a click on "服务器："
    void refreshTaskList();      // "刷新" under the task grid
    void clearAbnormalTasks();   // "清除异常任务"
    void clearAllTasks();        // "清除所有任务"
    void clearChosenTask();      // "清除指定ID任务": the task chosen in the task-ID box
    void switchAutoClear();      // a click on "定时自动清除 每隔"
    void autoClearTasks();       // a tick of the timer
    void chooseAccountSet();     // a choice in the account-set box
    void selectAccountSet();     // "选择"
    void refreshLockList();      // "刷新" under the lock grid
    void clearDocumentLocks();   // "清除单据锁定"
    void autoClearTick();        // the timer's tick, which runs autoClearTasks() when it may
    void serverWaitFinished();   // after each wait: a tick it held up, handlers it deferred
    void runDeferredHandlers();  // the handlers asked for during a wait, in order

    qreal m_scale = 1.0;

    // Data members.
    locks::MasterDatabase m_master;         // ADOC1 and the account-set list Test
    tasks::SystemDatabase m_system;         // ADOC3, the task list ADOQ1, Clear1, Clear2, clear3
    locks::AccountSetDatabase m_accountSet; // ADOC2, the lock list ADOQ3, unlock
    tasks::IntervalTimer m_autoClearTimer;  // Timer1: automatic clearing; off at start
    QString m_chosenAccountSet;             // the account set "选择" connects to
    QString m_taskDescription;              // the task being cleared by ID, for its message

    // Controls, in the window's order, with their designed names.
    ClickLabel *m_serverLabel = nullptr;        // Label1
    QLabel *m_passwordLabel = nullptr;          // Label3
    QLineEdit *m_serverEdit = nullptr;          // Edit1
    BitBtn *m_connectButton = nullptr;          // BitBtn1
    BitBtn *m_disconnectButton = nullptr;       // BitBtn2
    QLineEdit *m_passwordEdit = nullptr;        // Psw
    QGroupBox *m_abnormalGroup = nullptr;       // GroupBox1
    QGroupBox *m_systemGroup = nullptr;         // GroupBox3
    QLabel *m_taskIdLabel = nullptr;            // Label4
    BitBtn *m_clearAbnormalButton = nullptr;    // BitBtn3
    BitBtn *m_clearAllButton = nullptr;         // BitBtn4
    BitBtn *m_clearTaskButton = nullptr;        // BitBtn7
    LookupBox *m_taskIdBox = nullptr;           // DBBox2
    QGroupBox *m_runningGroup = nullptr;        // GroupBox5
    QLabel *m_secondsLabel = nullptr;           // Label5
    DBGrid *m_taskGrid = nullptr;               // DBGrid1
    BitBtn *m_refreshTasksButton = nullptr;     // BitBtn99
    QCheckBox *m_autoClearBox = nullptr;        // CheckBox1
    QLineEdit *m_intervalEdit = nullptr;        // Edit3
    QGroupBox *m_locksGroup = nullptr;          // GroupBox6
    QGroupBox *m_accountSetGroup = nullptr;     // GroupBox2
    QLabel *m_accountSetLabel = nullptr;        // Label2
    LookupBox *m_accountSetBox = nullptr;       // DBBox1
    BitBtn *m_selectAccountSetButton = nullptr; // BitBtn5
    QGroupBox *m_lockStateGroup = nullptr;      // GroupBox4
    DBGrid *m_lockGrid = nullptr;               // DBGrid2
    BitBtn *m_refreshLocksButton = nullptr;     // BitBtn98
    BitBtn *m_clearLocksButton = nullptr;       // BitBtn6

    QProxyStyle *m_passwordStyle = nullptr;
    QProxyStyle *m_groupBoxStyle = nullptr;
    bool m_ticking = false;
    bool m_tickMissed = false; // a tick fell due while a call waited for the server
    bool m_closing = false;    // closed while a call waited for the server
    int m_handlerDepth = 0;    // handlers running, counting a tick inside another one's box
    QList<void (TMainFm::*)()> m_deferredHandlers;
    KeyDispatch *m_keys = nullptr;
};
