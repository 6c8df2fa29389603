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

#include "locks/accountsets.h"
#include "locks/locklist.h"
#include "tasks/cleartaskbyid.h"
#include "tasks/interval.h"
#include "tasks/reconnect.h"
#include "tasks/taskclearing.h"
#include "tasks/tasklist.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>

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
      ADOC1(QStringLiteral("ADOC1")), ADOC2(QStringLiteral("ADOC2")), ADOC3(QStringLiteral("ADOC3")),
      Test(QStringLiteral("Test"), &ADOC1, locks::accountSetsSql()),
      ADOQ1(QStringLiteral("ADOQ1"), &ADOC3, tasks::taskListSql()),
      ADOQ3(QStringLiteral("ADOQ3"), &ADOC2, locks::lockListSql()), Clear1(&ADOC3, tasks::clearAbnormalSql()),
      Clear2(&ADOC3, tasks::clearAllSql()), clear3(&ADOC3, tasks::clearTaskSql()),
      unlock(&ADOC2, locks::unlockSql())
{
    setObjectName(QStringLiteral("MainFm"));
    setWindowTitle(titleText());
    Timer1.setObjectName(QStringLiteral("Timer1"));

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
    Edit1->setFocus();
}

TMainFm::~TMainFm()
{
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

    Label1 = new ClickLabel(QStringLiteral("服务器："), this);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    place(Label1, QStringLiteral("Label1"), 60, 13, 52, 13);
    Label1->setCursor(Qt::PointingHandCursor);
    Label3 = label(this, QStringLiteral("Label3"), QStringLiteral("SA口令："), 247, 11, 53, 13);
    Edit1 = edit(this, QStringLiteral("Edit1"), QStringLiteral("(local)"), 112, 7, 121, 21);
    BitBtn1 = button(this, QStringLiteral("BitBtn1"), QStringLiteral("连接"), glyphs::connect(), 429, 6, 84,
                     25, true);
    BitBtn2 =
        button(this, QStringLiteral("BitBtn2"), QStringLiteral("断开"), glyphs::no(), 525, 6, 76, 25, true);
    Psw = edit(this, QStringLiteral("Psw"), QString(), 296, 7, 105, 21);
    Psw->setEchoMode(QLineEdit::Password);
    m_passwordStyle = new PasswordStyle;
    Psw->setStyle(m_passwordStyle);

    GroupBox1 = group(this, QStringLiteral("GroupBox1"), QStringLiteral("清除异常"), 9, 36, 320, 350);
    GroupBox3 = group(GroupBox1, QStringLiteral("GroupBox3"), QStringLiteral("系统管理"), 15, 17, 294, 104);
    Label4 = label(GroupBox3, QStringLiteral("Label4"), QStringLiteral("任务ID"), 10, 68, 40, 13);
    BitBtn3 = button(GroupBox3, QStringLiteral("BitBtn3"), QStringLiteral("清除异常任务"), glyphs::yes(), 18,
                     20, 121, 25, true);
    BitBtn4 = button(GroupBox3, QStringLiteral("BitBtn4"), QStringLiteral("清除所有任务"), glyphs::yes(), 160,
                     20, 121, 25, true);
    BitBtn7 = button(GroupBox3, QStringLiteral("BitBtn7"), QStringLiteral("清除指定ID任务"), glyphs::ok(),
                     160, 62, 121, 25, true);
    BitBtn7->setToolTip(
        QStringLiteral("有时工作站在还没退出Zendorin模块时死机时会出现“实际已经异常但却显示为正常的任务”"));
    DBBox2 = lookup(GroupBox3, QStringLiteral("DBBox2"), 57, 64, 82, 21);
    Edit4 = edit(GroupBox3, QStringLiteral("Edit4"), QString(), 8, 40, 9, 21);
    Edit4->hide();

    GroupBox5 = group(GroupBox1, QStringLiteral("GroupBox5"), QStringLiteral("运行情况"), 15, 128, 293, 209);
    Label5 = label(GroupBox5, QStringLiteral("Label5"), QStringLiteral("秒"), 226, 148, 13, 13);
    DBGrid1 = new DBGrid(GroupBox5);
    place(DBGrid1, QStringLiteral("DBGrid1"), 8, 16, 278, 121);
    DBGrid1->setToolTip(QStringLiteral("运行状态值>=5时为异常"));
    BitBtn99 = button(GroupBox5, QStringLiteral("BitBtn99"), QStringLiteral("刷新"), glyphs::retry(), 105,
                      170, 75, 25, true);
    CheckBox1 = new QCheckBox(QStringLiteral("定时自动清除 每隔"), GroupBox5);
    place(CheckBox1, QStringLiteral("CheckBox1"), 25, 147, 132, 17);
    CheckBox1->setToolTip(QStringLiteral("只能清除显示为“异常”的任务"));
    Edit3 = edit(GroupBox5, QStringLiteral("Edit3"), QStringLiteral("600"), 160, 144, 58, 21);
    Edit3->setLayoutDirection(Qt::LeftToRight);

    GroupBox6 = group(this, QStringLiteral("GroupBox6"), QStringLiteral("清除锁定"), 341, 36, 338, 349);
    GroupBox2 = group(GroupBox6, QStringLiteral("GroupBox2"), QStringLiteral("锁定"), 11, 18, 317, 56);
    Label2 = label(GroupBox2, QStringLiteral("Label2"), QStringLiteral("选择帐套："), 16, 26, 65, 13);
    DBBox1 = lookup(GroupBox2, QStringLiteral("DBBox1"), 81, 21, 144, 21);
    DBBox1->setCursor(Qt::PointingHandCursor);
    Edit2 = edit(GroupBox2, QStringLiteral("Edit2"), QString(), 144, 56, 33, 21);
    Edit2->hide();
    BitBtn5 = button(GroupBox2, QStringLiteral("BitBtn5"), QStringLiteral("选择"), glyphs::ok(), 240, 18, 65,
                     25, false);

    GroupBox4 = group(GroupBox6, QStringLiteral("GroupBox4"), QStringLiteral("锁定情况"), 13, 81, 313, 256);
    DBGrid2 = new DBGrid(GroupBox4);
    place(DBGrid2, QStringLiteral("DBGrid2"), 8, 16, 297, 167);
    BitBtn98 = button(GroupBox4, QStringLiteral("BitBtn98"), QStringLiteral("刷新"), glyphs::retry(), 55, 215,
                      75, 25, true);
    BitBtn6 = button(GroupBox4, QStringLiteral("BitBtn6"), QStringLiteral("清除单据锁定"), glyphs::ok(), 151,
                     214, 121, 27, true);

    DBGrid1->bind(&ADOQ1,
                  {{QStringLiteral("cTaskId"), QStringLiteral("任务ID"), 54},
                   {QStringLiteral("cSub_Name"), QStringLiteral("子系统"), 56},
                   {QStringLiteral("cStation"), QStringLiteral("工作站"), 70},
                   {QStringLiteral("TaskState"), QStringLiteral("运行状态"), 57}},
                  Qt::AlignHCenter, m_scale);
    DBGrid2->bind(&ADOQ3,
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
    namedBy(Edit1, Label1);
    namedBy(Psw, Label3);
    namedBy(DBBox2, Label4);
    namedBy(DBBox1, Label2);

    DBBox1->bind(&Test, QStringLiteral("name"));
    DBBox2->bind(&ADOQ1, QStringLiteral("cTaskId"));
    DBGrid2->setEditable(locks::lockTable());

    setControlsEnabled(
        {BitBtn2, BitBtn3, BitBtn4, BitBtn7, BitBtn99, CheckBox1, Edit3, BitBtn5, BitBtn98, BitBtn6}, false);
}

void TMainFm::setTabOrders()
{
    // Depth first, each parent's children in their tab order.
    const QList<QWidget *> chain{Edit1,  BitBtn1, BitBtn2, Psw,      BitBtn3,   BitBtn4, BitBtn7,
                                 DBBox2, Edit4,   DBGrid1, BitBtn99, CheckBox1, Edit3,   DBBox1,
                                 Edit2,  BitBtn5, DBGrid2, BitBtn98, BitBtn6};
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
    return {BitBtn1, BitBtn3, BitBtn4, BitBtn7, BitBtn5, BitBtn6};
}

QPushButton *TMainFm::cancelButton() const
{
    return BitBtn2;
}

void TMainFm::handle(void (TMainFm::*handler)())
{
    runGuarded([this, handler] { (this->*handler)(); });
}

void TMainFm::connectHandlers()
{
    connect(BitBtn1, &QPushButton::clicked, this, [this] { handle(&TMainFm::BitBtn1Click); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { handle(&TMainFm::BitBtn2Click); });
    connect(Label1, &ClickLabel::clicked, this, [this] { handle(&TMainFm::Label1Click); });
    connect(BitBtn99, &QPushButton::clicked, this, [this] { handle(&TMainFm::BitBtn99Click); });
    connect(BitBtn3, &QPushButton::clicked, this, [this] { handle(&TMainFm::BitBtn3Click); });
    connect(BitBtn4, &QPushButton::clicked, this, [this] { handle(&TMainFm::BitBtn4Click); });
    connect(BitBtn7, &QPushButton::clicked, this, [this] { handle(&TMainFm::BitBtn7Click); });
    connect(CheckBox1, &QCheckBox::clicked, this, [this] { handle(&TMainFm::CheckBox1Click); });
    connect(DBBox1, &LookupBox::choice, this, [this] { handle(&TMainFm::DBBox1Click); });
    connect(BitBtn5, &QPushButton::clicked, this, [this] { handle(&TMainFm::BitBtn5Click); });
    connect(BitBtn98, &QPushButton::clicked, this, [this] { handle(&TMainFm::BitBtn98Click); });
    connect(BitBtn6, &QPushButton::clicked, this, [this] { handle(&TMainFm::BitBtn6Click); });
    connect(&Timer1, &tasks::IntervalTimer::timeout, this, &TMainFm::tick);
}

void TMainFm::BitBtn1Click()
{
    // A connect that failed half-way may have left ADOC1 open; it is opened afresh on the new string.
    tasks::reconnect(ADOC1, locks::masterCatalog(), Psw->text(), Edit1->text());
    Test.open();
    reconnectSystem();
    ADOQ1.open();
    BitBtn1->setEnabled(false);
    setControlsEnabled({BitBtn2, BitBtn3, BitBtn4, BitBtn5, BitBtn7, BitBtn99, CheckBox1, Edit3}, true);
    Edit2->setText(DBBox1->text());
}

void TMainFm::BitBtn2Click()
{
    ADOC1.close();
    ADOC2.close();
    ADOC3.close();
    BitBtn1->setEnabled(true);
    setControlsEnabled(
        {BitBtn2, BitBtn3, BitBtn4, BitBtn5, BitBtn6, BitBtn7, BitBtn99, BitBtn98, CheckBox1, Edit3}, false);
    Edit2->clear();
}

void TMainFm::Label1Click()
{
    MessageBox::message(creditText());
}

void TMainFm::reconnectSystem()
{
    tasks::reconnect(ADOC3, tasks::systemCatalog(), Psw->text(), Edit1->text());
}

void TMainFm::BitBtn99Click()
{
    tasks::refreshTaskList(ADOQ1);
}

void TMainFm::BitBtn3Click()
{
    reconnectSystem();
    Clear1.execute();
    MessageBox::message(tasks::abnormalClearedText());
    tasks::refreshTaskList(ADOQ1);
}

void TMainFm::BitBtn4Click()
{
    if (MessageBox::question(tasks::clearAllQuestion())) {
        reconnectSystem();
        Clear2.execute();
        MessageBox::message(tasks::allClearedText());
    }
    tasks::refreshTaskList(ADOQ1);
}

void TMainFm::BitBtn7Click()
{
    if (DBBox2->text().isEmpty()) {
        MessageBox::message(tasks::noTaskChosenText());
        return;
    }
    if (!MessageBox::question(tasks::clearTaskQuestion()))
        return;
    // Read after the question: a timer tick may have refreshed the list meanwhile, and a task it
    // no longer finds leaves the box empty.
    const QString taskId = DBBox2->text();
    if (taskId.isEmpty()) {
        MessageBox::message(tasks::noTaskChosenText());
        return;
    }
    clear3.setParameters(tasks::clearTaskParameters(taskId));
    Edit4->setText(tasks::taskDescription(ADOQ1, taskId));
    reconnectSystem();
    clear3.execute();
    MessageBox::message(tasks::taskClearedText(Edit4->text()));
    tasks::refreshTaskList(ADOQ1);
}

void TMainFm::CheckBox1Click()
{
    if (!CheckBox1->isChecked()) {
        Timer1.stop();
        return;
    }
    quint32 milliseconds = 0;
    try {
        milliseconds = tasks::intervalMilliseconds(Edit3->text());
    } catch (...) {
        // The box shows what the timer does: off.
        CheckBox1->setChecked(false);
        throw;
    }
    Timer1.start(milliseconds);
}

void TMainFm::Timer1Timer()
{
    reconnectSystem();
    Clear1.execute();
    tasks::refreshTaskList(ADOQ1);
}

void TMainFm::tick()
{
    // A tick runs while another handler's box is open, but never inside an earlier tick: that one
    // is only still running while its error box is open, and a lasting fault must not stack boxes.
    if (m_ticking)
        return;
    m_ticking = true;
    handle(&TMainFm::Timer1Timer);
    m_ticking = false;
}

void TMainFm::DBBox1Click()
{
    Edit2->setText(DBBox1->text());
    setControlsEnabled({BitBtn6, BitBtn98}, false);
    BitBtn5->setEnabled(true);
}

void TMainFm::BitBtn5Click()
{
    if (Edit2->text().isEmpty()) {
        MessageBox::message(locks::noAccountSetChosenText());
        return;
    }
    tasks::reconnect(ADOC2, Edit2->text(), Psw->text(), Edit1->text());
    BitBtn5->setEnabled(false);
    setControlsEnabled({BitBtn6, BitBtn98}, true);
    locks::refreshLockList(ADOQ3);
}

void TMainFm::BitBtn98Click()
{
    locks::refreshLockList(ADOQ3);
}

void TMainFm::BitBtn6Click()
{
    unlock.execute();
    MessageBox::message(locks::locksClearedText(Edit2->text()));
    locks::refreshLockList(ADOQ3);
}
