#include "main.h"

#include "bitbtn.h"
#include "clicklabel.h"
#include "dbgrid.h"
#include "glyphs.h"
#include "groupboxstyle.h"
#include "guard.h"
#include "keydispatch.h"
#include "lookupbox.h"
#include "messagebox.h"
#include "windowfont.h"

#include "db/reconnect.h"
#include "db/serverwait.h"
#include "locks/accountsets.h"
#include "locks/locklist.h"
#include "tasks/cleartaskbyid.h"
#include "tasks/interval.h"
#include "tasks/taskclearing.h"
#include "tasks/tasklist.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QTimer>

#include <cmath>

namespace {

// Shows every character of a password as "*".
class PasswordStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return u'*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

TMainFm::TMainFm(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_master(this), m_system(this), m_accountSet(this), m_autoClearTimer(this)
{
    setObjectName(QStringLiteral("MainFm"));
    setWindowTitle(titleText());
    m_autoClearTimer.setObjectName(QStringLiteral("Timer1"));

    const QFont font = windowfont::font(logicalDpiY());
    setFont(font);
    m_scale = windowfont::layoutScale(font);

    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setAutoFillBackground(true);

    setGeometry(QRect(QPoint(ScreenLeft, ScreenTop), scaled(0, 0, ClientWidth, ClientHeight).size()));
    setFixedSize(size());

    m_groupBoxStyle = new GroupBoxStyle;
    createControls();
    setTabOrders();
    connectHandlers();
    m_keys = new KeyDispatch(this, defaultButtons(), cancelButton());
    focusServerBox();
}

TMainFm::~TMainFm()
{
    db::ServerWait::instance().resume();
    delete m_keys;
    // The controls go first: grids and lookup boxes hold on to the queries, which are members.
    qDeleteAll(findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    delete m_passwordStyle;
    delete m_groupBoxStyle;
}

QString TMainFm::titleText()
{
    return QStringLiteral("Zendorin清除异常工具--示例经销商 电话 000-00000000 www.example.com");
}

QString TMainFm::creditText()
{
    return QStringLiteral("本工具用于清除Zendorin系统遗留的异常任务和单据锁定。");
}

void TMainFm::focusServerBox()
{
    m_serverEdit->setFocus();
}

QRect TMainFm::scaled(int left, int top, int width, int height) const
{
    const auto s = [this](int v) { return int(std::lround(v * m_scale)); };
    return {s(left), s(top), s(width), s(height)};
}

void TMainFm::createControls()
{
    const auto place = [this](QWidget *w, const QString &name, int left, int top, int width, int height) {
        w->setObjectName(name);
        w->setGeometry(scaled(left, top, width, height));
    };
    const auto label = [&](QWidget *parent, const QString &name, const QString &text, int l, int t, int w,
                           int h) {
        auto *lbl = new QLabel(text, parent);
        lbl->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        place(lbl, name, l, t, w, h);
        return lbl;
    };
    const auto edit = [&](QWidget *parent, const QString &name, const QString &text, int l, int t, int w,
                          int h) {
        auto *e = new QLineEdit(text, parent);
        place(e, name, l, t, w, h);
        return e;
    };
    const auto button = [&](QWidget *parent, const QString &name, const QString &text, const QIcon &glyph,
                            int l, int t, int w, int h, bool hand) {
        auto *b = new BitBtn(text, glyph, parent);
        place(b, name, l, t, w, h);
        if (hand)
            b->setCursor(Qt::PointingHandCursor);
        return b;
    };
    const auto group = [&](QWidget *parent, const QString &name, const QString &title, int l, int t, int w,
                           int h) {
        auto *g = new QGroupBox(title, parent);
        g->setStyle(m_groupBoxStyle);
        place(g, name, l, t, w, h);
        return g;
    };
    const auto lookup = [&](QWidget *parent, const QString &name, int l, int t, int w, int h) {
        auto *box = new LookupBox(parent);
        place(box, name, l, t, w, h);
        return box;
    };

    // Each picture drawn once; the buttons that show the same one share it.
    const QIcon yes = glyphs::yes();
    const QIcon ok = glyphs::ok();
    const QIcon retry = glyphs::retry();

    m_serverLabel = new ClickLabel(QStringLiteral("服务器："), this);
    m_serverLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    place(m_serverLabel, QStringLiteral("Label1"), 60, 13, 52, 13);
    m_serverLabel->setCursor(Qt::PointingHandCursor);
    m_passwordLabel = label(this, QStringLiteral("Label3"), QStringLiteral("SA口令："), 247, 11, 53, 13);
    m_serverEdit = edit(this, QStringLiteral("Edit1"), QStringLiteral("(local)"), 112, 7, 121, 21);
    m_connectButton = button(this, QStringLiteral("BitBtn1"), QStringLiteral("连接"), glyphs::connect(), 429,
                             6, 84, 25, true);
    m_disconnectButton =
        button(this, QStringLiteral("BitBtn2"), QStringLiteral("断开"), glyphs::no(), 525, 6, 76, 25, true);
    m_passwordEdit = edit(this, QStringLiteral("Psw"), QString(), 296, 7, 105, 21);
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    m_passwordStyle = new PasswordStyle;
    m_passwordEdit->setStyle(m_passwordStyle);

    m_abnormalGroup = group(this, QStringLiteral("GroupBox1"), QStringLiteral("清除异常"), 9, 36, 320, 350);
    m_systemGroup =
        group(m_abnormalGroup, QStringLiteral("GroupBox3"), QStringLiteral("系统管理"), 15, 17, 294, 104);
    m_taskIdLabel = label(m_systemGroup, QStringLiteral("Label4"), QStringLiteral("任务ID"), 10, 68, 40, 13);
    m_clearAbnormalButton = button(m_systemGroup, QStringLiteral("BitBtn3"), QStringLiteral("清除异常任务"),
                                   yes, 18, 20, 121, 25, true);
    m_clearAllButton = button(m_systemGroup, QStringLiteral("BitBtn4"), QStringLiteral("清除所有任务"), yes,
                              160, 20, 121, 25, true);
    m_clearTaskButton = button(m_systemGroup, QStringLiteral("BitBtn7"), QStringLiteral("清除指定ID任务"), ok,
                               160, 62, 121, 25, true);
    m_clearTaskButton->setToolTip(
        QStringLiteral("有时工作站在还没退出Zendorin模块时死机时会出现“实际已经异常但却显示为正常的任务”"));
    m_taskIdBox = lookup(m_systemGroup, QStringLiteral("DBBox2"), 57, 64, 82, 21);

    m_runningGroup =
        group(m_abnormalGroup, QStringLiteral("GroupBox5"), QStringLiteral("运行情况"), 15, 128, 293, 209);
    m_secondsLabel = label(m_runningGroup, QStringLiteral("Label5"), QStringLiteral("秒"), 226, 148, 13, 13);
    m_taskGrid = new DBGrid(m_runningGroup);
    place(m_taskGrid, QStringLiteral("DBGrid1"), 8, 16, 278, 121);
    m_taskGrid->setToolTip(QStringLiteral("运行状态值>=5时为异常"));
    m_refreshTasksButton = button(m_runningGroup, QStringLiteral("BitBtn99"), QStringLiteral("刷新"), retry,
                                  105, 170, 75, 25, true);
    m_autoClearBox = new QCheckBox(QStringLiteral("定时自动清除 每隔"), m_runningGroup);
    place(m_autoClearBox, QStringLiteral("CheckBox1"), 25, 147, 132, 17);
    m_autoClearBox->setToolTip(QStringLiteral("只能清除显示为“异常”的任务"));
    m_intervalEdit = edit(m_runningGroup, QStringLiteral("Edit3"), QStringLiteral("600"), 160, 144, 58, 21);
    m_intervalEdit->setLayoutDirection(Qt::LeftToRight);

    m_locksGroup = group(this, QStringLiteral("GroupBox6"), QStringLiteral("清除锁定"), 341, 36, 338, 349);
    m_accountSetGroup =
        group(m_locksGroup, QStringLiteral("GroupBox2"), QStringLiteral("锁定"), 11, 18, 317, 56);
    m_accountSetLabel =
        label(m_accountSetGroup, QStringLiteral("Label2"), QStringLiteral("选择帐套："), 16, 26, 65, 13);
    m_accountSetBox = lookup(m_accountSetGroup, QStringLiteral("DBBox1"), 81, 21, 144, 21);
    m_accountSetBox->setCursor(Qt::PointingHandCursor);
    m_selectAccountSetButton = button(m_accountSetGroup, QStringLiteral("BitBtn5"), QStringLiteral("选择"),
                                      ok, 240, 18, 65, 25, false);

    m_lockStateGroup =
        group(m_locksGroup, QStringLiteral("GroupBox4"), QStringLiteral("锁定情况"), 13, 81, 313, 256);
    m_lockGrid = new DBGrid(m_lockStateGroup);
    place(m_lockGrid, QStringLiteral("DBGrid2"), 8, 16, 297, 167);
    m_refreshLocksButton = button(m_lockStateGroup, QStringLiteral("BitBtn98"), QStringLiteral("刷新"), retry,
                                  55, 215, 75, 25, true);
    m_clearLocksButton = button(m_lockStateGroup, QStringLiteral("BitBtn6"), QStringLiteral("清除单据锁定"),
                                ok, 151, 214, 121, 27, true);

    m_taskGrid->bind(&m_system.taskList,
                     {{QStringLiteral("cTaskId"), QStringLiteral("任务ID"), 54},
                      {QStringLiteral("cSub_Name"), QStringLiteral("子系统"), 56},
                      {QStringLiteral("cStation"), QStringLiteral("工作站"), 70},
                      {QStringLiteral("TaskState"), QStringLiteral("运行状态"), 57}},
                     Qt::AlignHCenter, m_scale);
    m_lockGrid->bind(&m_accountSet.lockList,
                     {{QStringLiteral("cVouchType"), QStringLiteral("单据类型"), 55},
                      {QStringLiteral("ID"), QStringLiteral("ID"), 33},
                      {QStringLiteral("cAuth"), QStringLiteral("处理名称"), 55},
                      {QStringLiteral("cUser"), QStringLiteral("用户名"), 55},
                      {QStringLiteral("cWorkStation"), QStringLiteral("机器名"), 77}},
                     Qt::AlignLeft, m_scale);
    // A screen reader names each box after its label.
    const auto namedBy = [](QWidget *control, const QLabel *caption) {
        QString name = caption->text();
        if (name.endsWith(u'：'))
            name.chop(1);
        control->setAccessibleName(name);
    };
    namedBy(m_serverEdit, m_serverLabel);
    namedBy(m_passwordEdit, m_passwordLabel);
    namedBy(m_taskIdBox, m_taskIdLabel);
    namedBy(m_accountSetBox, m_accountSetLabel);

    m_accountSetBox->bind(&m_master.accountSets, QStringLiteral("name"));
    m_taskIdBox->bind(&m_system.taskList, QStringLiteral("cTaskId"));
    m_lockGrid->setEditable(locks::lockTable());
    m_taskGrid->markWorkstations(QStringLiteral("cStation"), &m_system.sessions);
    m_lockGrid->markWorkstations(QStringLiteral("cWorkStation"), &m_accountSet.sessions);

    setControlsEnabled({m_disconnectButton, m_clearAbnormalButton, m_clearAllButton, m_clearTaskButton,
                        m_refreshTasksButton, m_autoClearBox, m_intervalEdit, m_selectAccountSetButton,
                        m_refreshLocksButton, m_clearLocksButton},
                       false);
}

void TMainFm::setTabOrders()
{
    // Depth first, each parent's children in their tab order.
    const QList<QWidget *> chain{m_serverEdit,
                                 m_connectButton,
                                 m_disconnectButton,
                                 m_passwordEdit,
                                 m_clearAbnormalButton,
                                 m_clearAllButton,
                                 m_clearTaskButton,
                                 m_taskIdBox,
                                 m_taskGrid,
                                 m_refreshTasksButton,
                                 m_autoClearBox,
                                 m_intervalEdit,
                                 m_accountSetBox,
                                 m_selectAccountSetButton,
                                 m_lockGrid,
                                 m_refreshLocksButton,
                                 m_clearLocksButton};
    for (qsizetype i = 1; i < chain.size(); ++i)
        setTabOrder(chain[i - 1], chain[i]);
}

void TMainFm::setControlsEnabled(std::initializer_list<QWidget *> controls, bool enabled)
{
    for (QWidget *control : controls)
        control->setEnabled(enabled);
}

QList<QPushButton *> TMainFm::defaultButtons() const
{
    return {m_connectButton,   m_clearAbnormalButton,    m_clearAllButton,
            m_clearTaskButton, m_selectAccountSetButton, m_clearLocksButton};
}

QPushButton *TMainFm::cancelButton() const
{
    return m_disconnectButton;
}

db::Credentials TMainFm::credentials() const
{
    return {m_serverEdit->text(), m_passwordEdit->text()};
}

void TMainFm::handle(void (TMainFm::*handler)())
{
    // While a call waits for the server the platform holds user input back (serverwait.h). What
    // comes through all the same (a screen reader pressing a button) runs after the handler that
    // waits, as the input would.
    if (db::ServerWait::instance().isWaiting()) {
        m_deferredHandlers.append(handler);
        return;
    }
    ++m_handlerDepth;
    runGuarded([this, handler] { (this->*handler)(); });
    --m_handlerDepth;
    if (m_handlerDepth == 0)
        runDeferredHandlers();
}

void TMainFm::runDeferredHandlers()
{
    while (!m_deferredHandlers.isEmpty() && !m_closing && !db::ServerWait::instance().isWaiting())
        handle(m_deferredHandlers.takeFirst());
}

void TMainFm::serverWaitFinished()
{
    if (m_closing) {
        // The handler that waited ends at once (db::Abandoned); then later ones may wait again.
        QTimer::singleShot(0, this, [this] {
            m_closing = false;
            db::ServerWait::instance().resume();
        });
        return;
    }
    if (m_tickMissed) {
        m_tickMissed = false;
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_autoClearTimer.isActive())
                    autoClearTick();
            },
            Qt::QueuedConnection);
    }
    // A wait outside the window's handlers (a row written by the lock grid) leaves them for later.
    if (m_handlerDepth == 0 && !m_deferredHandlers.isEmpty())
        QMetaObject::invokeMethod(
            this, [this] { runDeferredHandlers(); }, Qt::QueuedConnection);
}

void TMainFm::closeEvent(QCloseEvent *event)
{
    // Closed while a call waits for the server: the window goes at once, the program (its event
    // loop quits) once the call has returned, which its time-out bounds. The handler that waits
    // ends there, without its later steps.
    if (db::ServerWait::instance().isWaiting()) {
        m_closing = true;
        db::ServerWait::instance().abandon();
    }
    QWidget::closeEvent(event);
}

void TMainFm::connectHandlers()
{
    const auto on = [this](auto *sender, auto signal, void (TMainFm::*handler)()) {
        connect(sender, signal, this, [this, handler] { handle(handler); });
    };
    on(m_connectButton, &QPushButton::clicked, &TMainFm::connectToServer);
    on(m_disconnectButton, &QPushButton::clicked, &TMainFm::disconnectFromServer);
    on(m_serverLabel, &ClickLabel::clicked, &TMainFm::showCredit);
    on(m_refreshTasksButton, &QPushButton::clicked, &TMainFm::refreshTaskList);
    on(m_clearAbnormalButton, &QPushButton::clicked, &TMainFm::clearAbnormalTasks);
    on(m_clearAllButton, &QPushButton::clicked, &TMainFm::clearAllTasks);
    on(m_clearTaskButton, &QPushButton::clicked, &TMainFm::clearChosenTask);
    on(m_autoClearBox, &QCheckBox::clicked, &TMainFm::switchAutoClear);
    on(m_accountSetBox, &LookupBox::choice, &TMainFm::chooseAccountSet);
    on(m_selectAccountSetButton, &QPushButton::clicked, &TMainFm::selectAccountSet);
    on(m_refreshLocksButton, &QPushButton::clicked, &TMainFm::refreshLockList);
    on(m_clearLocksButton, &QPushButton::clicked, &TMainFm::clearDocumentLocks);
    connect(&m_autoClearTimer, &tasks::IntervalTimer::timeout, this, &TMainFm::autoClearTick);
    connect(&db::ServerWait::instance(), &db::ServerWait::finished, this, &TMainFm::serverWaitFinished);
}

void TMainFm::connectToServer()
{
    locks::openAccountSets(m_master, credentials());
    tasks::openTaskList(m_system, credentials());
    m_connectButton->setEnabled(false);
    setControlsEnabled({m_disconnectButton, m_clearAbnormalButton, m_clearAllButton, m_selectAccountSetButton,
                        m_clearTaskButton, m_refreshTasksButton, m_autoClearBox, m_intervalEdit},
                       true);
    m_chosenAccountSet = m_accountSetBox->text();
}

void TMainFm::disconnectFromServer()
{
    m_master.connection.close();
    m_accountSet.connection.close();
    m_system.connection.close();
    m_connectButton->setEnabled(true);
    setControlsEnabled({m_disconnectButton, m_clearAbnormalButton, m_clearAllButton, m_selectAccountSetButton,
                        m_clearLocksButton, m_clearTaskButton, m_refreshTasksButton, m_refreshLocksButton,
                        m_autoClearBox, m_intervalEdit},
                       false);
    m_chosenAccountSet.clear();
}

void TMainFm::showCredit()
{
    MessageBox::message(creditText());
}

void TMainFm::refreshTaskList()
{
    tasks::refreshTaskList(m_system);
}

void TMainFm::clearAbnormalTasks()
{
    tasks::clearAbnormalTasks(m_system, credentials());
    MessageBox::message(tasks::abnormalClearedText());
    tasks::refreshTaskList(m_system);
}

void TMainFm::clearAllTasks()
{
    if (MessageBox::question(tasks::clearAllQuestion(m_system))) {
        tasks::clearAllTasks(m_system, credentials());
        MessageBox::message(tasks::allClearedText());
    }
    tasks::refreshTaskList(m_system);
}

void TMainFm::clearChosenTask()
{
    if (m_taskIdBox->text().isEmpty()) {
        MessageBox::message(tasks::noTaskChosenText());
        return;
    }
    if (!MessageBox::question(tasks::clearTaskQuestion(m_system, m_taskIdBox->text())))
        return;
    // Read after the question: a timer tick may have refreshed the list meanwhile, and a task it
    // no longer finds leaves the box empty.
    const QString taskId = m_taskIdBox->text();
    if (taskId.isEmpty()) {
        MessageBox::message(tasks::noTaskChosenText());
        return;
    }
    // Before the clearing, which closes the task list the description is read from.
    m_taskDescription = tasks::taskDescription(m_system.taskList, taskId);
    tasks::clearTask(m_system, taskId, credentials());
    MessageBox::message(tasks::taskClearedText(m_taskDescription));
    tasks::refreshTaskList(m_system);
}

void TMainFm::switchAutoClear()
{
    if (!m_autoClearBox->isChecked()) {
        m_autoClearTimer.stop();
        return;
    }
    quint32 milliseconds = 0;
    try {
        milliseconds = tasks::intervalMilliseconds(m_intervalEdit->text());
    } catch (...) {
        // The box shows what the timer does: off.
        m_autoClearBox->setChecked(false);
        throw;
    }
    m_autoClearTimer.start(milliseconds);
}

void TMainFm::autoClearTasks()
{
    tasks::autoClearTasks(m_system, credentials());
}

void TMainFm::autoClearTick()
{
    // A tick that falls due while a call waits for the server runs once after it, as a tick the
    // thread missed.
    if (db::ServerWait::instance().isWaiting()) {
        m_tickMissed = true;
        return;
    }
    // A tick runs while another handler's box is open, but never inside an earlier tick: that one
    // is only still running while its error box is open, and a lasting fault must not stack boxes.
    if (m_ticking)
        return;
    m_ticking = true;
    handle(&TMainFm::autoClearTasks);
    m_ticking = false;
}

void TMainFm::chooseAccountSet()
{
    m_chosenAccountSet = m_accountSetBox->text();
    setControlsEnabled({m_clearLocksButton, m_refreshLocksButton}, false);
    m_selectAccountSetButton->setEnabled(true);
}

void TMainFm::selectAccountSet()
{
    if (m_chosenAccountSet.isEmpty()) {
        MessageBox::message(locks::noAccountSetChosenText());
        return;
    }
    locks::selectAccountSet(m_accountSet, m_chosenAccountSet, credentials());
    m_selectAccountSetButton->setEnabled(false);
    setControlsEnabled({m_clearLocksButton, m_refreshLocksButton}, true);
    locks::refreshLockList(m_accountSet);
}

void TMainFm::refreshLockList()
{
    locks::refreshLockList(m_accountSet);
}

void TMainFm::clearDocumentLocks()
{
    locks::clearLocks(m_accountSet);
    MessageBox::message(locks::locksClearedText(m_chosenAccountSet));
    locks::refreshLockList(m_accountSet);
}
