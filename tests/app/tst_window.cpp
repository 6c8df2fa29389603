// The main window as it starts: every control, its place and state, the window frame, fonts,
// glyphs, the grids with their queries closed, the credit message and the start-up texts.

#include "bitbtn.h"
#include "clicklabel.h"
#include "dbgrid.h"
#include "lookupbox.h"
#include "main.h"
#include "messagebox.h"
#include "programtitle.h"
#include "startup.h"
#include "windowtest.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionHeader>
#include <QTest>

#include <cmath>
#include <memory>

namespace {

// Reads a widget's text through the first type that matches, so that controls() and labelsFit()
// can treat all controls alike. QAbstractButton covers push buttons and check boxes. Anything
// else, such as a grid, yields an empty string, which is why the grid rows in controls_data()
// expect no text.
QString shownText(QWidget *w)
{
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        return button->text();
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        return edit->text();
    if (auto *group = qobject_cast<QGroupBox *>(w))
        return group->title();
    if (auto *box = qobject_cast<LookupBox *>(w))
        return box->text();
    return {};
}

// Channel totals over the counted pixels of an image, with their number in opaque. Totals are
// enough to compare channels, since all three are summed over the same pixels.
struct Rgb
{
    int red = 0, green = 0, blue = 0, opaque = 0;
};

Rgb colourSums(const QImage &image)
{
    Rgb sum;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = image.pixel(x, y);
            // Pixels less than half opaque are left out: alpha 127 is skipped, 128 counts. Faint
            // edges therefore affect neither the colour nor the count.
            if (qAlpha(px) < 128)
                continue;
            sum.red += qRed(px);
            sum.green += qGreen(px);
            sum.blue += qBlue(px);
            ++sum.opaque;
        }
    return sum;
}

} // namespace

// Checks a newly built main window against tables of its designed layout. init() builds and shows
// a window for each test and each data row, and cleanup() destroys it, so a test may change the
// window freely. Design coordinates go through designed() before they are compared, which lets the
// same tables serve at any scale.
class TestWindow : public QObject
{
    Q_OBJECT

public:
    // Scaled as the program is (the suite also runs at 125 % and 150 %).
    static void initMain() { prepareApplication(); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void controls_data();
    void controls();
    void tabOrder();
    void initialState();
    void frame();
    void font();
    void labelsFit();
    void glyphs_data();
    void glyphs();
    void closedGrids_data();
    void closedGrids();
    void credit();
    void programTitle_data();
    void programTitle();

private:
    // Turns design coordinates into expected pixels. Each value is rounded on its own: at a scale
    // of 1.25, a left of 13 is 16.25 and becomes 16, and a width of 54 is 67.5 and becomes 68.
    // Needs m_window, whose scale it reads.
    QRect designed(int l, int t, int w, int h) const
    {
        const qreal s = m_window->layoutScale();
        const auto r = [s](int v) { return int(std::lround(v * s)); };
        return {r(l), r(t), r(w), r(h)};
    }

    std::unique_ptr<TMainFm> m_window;
    // Points into the current window, so it is filled again after each new m_window and must not
    // be used once that window is gone.
    testsupport::WindowParts m_ui;
};

void TestWindow::initTestCase()
{
    initialiseApplication();
    // credit() makes the window show messages with no handler to close them; unattended, they are
    // recorded and do not block. This is set once, so the tests rely on the mode outlasting the
    // reset() in init().
    MessageBox::setUnattended(true);
}

void TestWindow::init()
{
    MessageBox::reset();
    m_window = std::make_unique<TMainFm>();
    m_ui = testsupport::WindowParts(*m_window);
    m_window->show();
    // Visibility, focus and geometry are checked on a window that is really on the screen, so a
    // test starts only after it has been exposed.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestWindow::cleanup()
{
    // The window goes first, so that a box shown during its destruction is caught below as well.
    // Each test must take the messages it expects, or it fails here.
    m_window.reset();
    QCOMPARE(MessageBox::takeShown(), QList<MessageBox::Shown>());
}

// One row for each control. The row's tag is the control's object name, by which controls() finds
// it, so a tag can't be reworded freely.
void TestWindow::controls_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tooltip");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("hand");

    const QString window = QStringLiteral("MainFm");
    // Takes the tooltip last so that most rows can omit it, then streams it before the three
    // flags: values must follow the order of the columns above.
    const auto row = [](const char *name, const char *kind, const QString &parent, QRect geometry,
                        const QString &text, bool enabled, bool visible, bool hand,
                        const QString &tooltip = {}) {
        QTest::newRow(name) << QString::fromLatin1(kind) << parent << geometry << text << tooltip << enabled
                            << visible << hand;
    };
    // Geometry as designed; compared after the window's layout scale.
    row("Label1", "QLabel", window, {60, 13, 52, 13}, QStringLiteral("服务器："), true, true, true);
    row("Label3", "QLabel", window, {247, 11, 53, 13}, QStringLiteral("SA口令："), true, true, false);
    row("Edit1", "QLineEdit", window, {112, 7, 121, 21}, QStringLiteral("(local)"), true, true, false);
    row("BitBtn1", "BitBtn", window, {429, 6, 84, 25}, QStringLiteral("连接"), true, true, true);
    // The opposite of BitBtn1: with nothing connected, disconnecting is disabled, as are the
    // clearing and refresh buttons below.
    row("BitBtn2", "BitBtn", window, {525, 6, 76, 25}, QStringLiteral("断开"), false, true, true);
    row("Psw", "QLineEdit", window, {296, 7, 105, 21}, QString(), true, true, false);
    row("GroupBox1", "QGroupBox", window, {9, 36, 320, 350}, QStringLiteral("清除异常"), true, true, false);
    // A child's position is relative to its parent: (15, 17) inside GroupBox1 at (9, 36) is (24,
    // 53) in the window.
    row("GroupBox3", "QGroupBox", QStringLiteral("GroupBox1"), {15, 17, 294, 104}, QStringLiteral("系统管理"),
        true, true, false);
    row("Label4", "QLabel", QStringLiteral("GroupBox3"), {10, 68, 40, 13}, QStringLiteral("任务ID"), true,
        true, false);
    row("BitBtn3", "BitBtn", QStringLiteral("GroupBox3"), {18, 20, 121, 25}, QStringLiteral("清除异常任务"),
        false, true, true);
    row("BitBtn4", "BitBtn", QStringLiteral("GroupBox3"), {160, 20, 121, 25}, QStringLiteral("清除所有任务"),
        false, true, true);
    row("BitBtn7", "BitBtn", QStringLiteral("GroupBox3"), {160, 62, 121, 25},
        QStringLiteral("清除指定ID任务"), false, true, true,
        QStringLiteral("有时工作站在还没退出Zendorin模块时死机时会出现“实际已经异常但却显示为正常的任务”"));
    row("DBBox2", "LookupBox", QStringLiteral("GroupBox3"), {57, 64, 82, 21}, QString(), true, true, false);
    row("GroupBox5", "QGroupBox", QStringLiteral("GroupBox1"), {15, 128, 293, 209},
        QStringLiteral("运行情况"), true, true, false);
    row("Label5", "QLabel", QStringLiteral("GroupBox5"), {226, 148, 13, 13}, QStringLiteral("秒"), true, true,
        false);
    // The empty text stands for a type shownText() does not read, not for an empty grid title.
    row("DBGrid1", "DBGrid", QStringLiteral("GroupBox5"), {8, 16, 278, 121}, QString(), true, true, false,
        QStringLiteral("运行状态值>=5时为异常"));
    row("BitBtn99", "BitBtn", QStringLiteral("GroupBox5"), {105, 170, 75, 25}, QStringLiteral("刷新"), false,
        true, true);
    row("CheckBox1", "QCheckBox", QStringLiteral("GroupBox5"), {25, 147, 132, 17},
        QStringLiteral("定时自动清除 每隔"), false, true, false,
        QStringLiteral("只能清除显示为“异常”的任务"));
    row("Edit3", "QLineEdit", QStringLiteral("GroupBox5"), {160, 144, 58, 21}, QStringLiteral("600"), false,
        true, false);
    row("GroupBox6", "QGroupBox", window, {341, 36, 338, 349}, QStringLiteral("清除锁定"), true, true, false);
    row("GroupBox2", "QGroupBox", QStringLiteral("GroupBox6"), {11, 18, 317, 56}, QStringLiteral("锁定"),
        true, true, false);
    row("Label2", "QLabel", QStringLiteral("GroupBox2"), {16, 26, 65, 13}, QStringLiteral("选择帐套："), true,
        true, false);
    // Of the two lookup boxes this one has the hand cursor, DBBox2 does not.
    row("DBBox1", "LookupBox", QStringLiteral("GroupBox2"), {81, 21, 144, 21}, QString(), true, true, true);
    // The one button here without the hand cursor.
    row("BitBtn5", "BitBtn", QStringLiteral("GroupBox2"), {240, 18, 65, 25}, QStringLiteral("选择"), false,
        true, false);
    row("GroupBox4", "QGroupBox", QStringLiteral("GroupBox6"), {13, 81, 313, 256}, QStringLiteral("锁定情况"),
        true, true, false);
    row("DBGrid2", "DBGrid", QStringLiteral("GroupBox4"), {8, 16, 297, 167}, QString(), true, true, false);
    row("BitBtn98", "BitBtn", QStringLiteral("GroupBox4"), {55, 215, 75, 25}, QStringLiteral("刷新"), false,
        true, true);
    row("BitBtn6", "BitBtn", QStringLiteral("GroupBox4"), {151, 214, 121, 27}, QStringLiteral("清除单据锁定"),
        false, true, true);
}

void TestWindow::controls()
{
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(QString, tooltip);
    QFETCH(bool, enabled);
    QFETCH(bool, visible);
    QFETCH(bool, hand);

    const QString name = QString::fromLatin1(QTest::currentDataTag());
    const QList<QWidget *> found = m_window->findChildren<QWidget *>(name);
    // The search covers all levels below the window, so a missing name and a name used twice both
    // fail here.
    QCOMPARE(found.size(), 1);
    QWidget *w = found.front();
    // Accepts subclasses too: a row may name a base class such as QLabel for a more special label.
    QVERIFY2(w->inherits(kind.toLatin1().constData()), w->metaObject()->className());
    QCOMPARE(w->parentWidget()->objectName(), parent);
    QCOMPARE(w->geometry(), designed(geometry.x(), geometry.y(), geometry.width(), geometry.height()));
    QCOMPARE(shownText(w), text);
    QCOMPARE(w->toolTip(), tooltip);
    QCOMPARE(w->isEnabled(), enabled);
    // isHidden() reports the control's own state, whereas isVisible() would also depend on its
    // parents.
    QCOMPARE(!w->isHidden(), visible);
    // A widget without a cursor of its own reports its parent's, so a hand set on a group box
    // would show up in its children's rows.
    QCOMPARE(w->cursor().shape() == Qt::PointingHandCursor, hand);
    if (auto *button = qobject_cast<QPushButton *>(w)) {
        // Enter and Esc are the window's key dispatch's business, not the buttons' own; the
        // dispatch draws as default only the button Enter clicks at start.
        QVERIFY(!button->autoDefault());
        QCOMPARE(button->isDefault(), name == QStringLiteral("BitBtn1"));
        QVERIFY(!button->icon().isNull());
    }
}

// Follows the focus chain once round from the first edit and keeps the names of interest. The
// expected order is not simply left to right: BitBtn1, at 429, comes before Psw, at 296.
void TestWindow::tabOrder()
{
    const QStringList expected{
        QStringLiteral("Edit1"),    QStringLiteral("BitBtn1"),   QStringLiteral("BitBtn2"),
        QStringLiteral("Psw"),      QStringLiteral("BitBtn3"),   QStringLiteral("BitBtn4"),
        QStringLiteral("BitBtn7"),  QStringLiteral("DBBox2"),    QStringLiteral("DBGrid1"),
        QStringLiteral("BitBtn99"), QStringLiteral("CheckBox1"), QStringLiteral("Edit3"),
        QStringLiteral("DBBox1"),   QStringLiteral("BitBtn5"),   QStringLiteral("DBGrid2"),
        QStringLiteral("BitBtn98"), QStringLiteral("BitBtn6")};
    QStringList chain;
    QWidget *w = m_ui.serverEdit;
    // The body runs before the test because the walk begins at the widget that also ends it.
    do {
        // The chain also holds labels, group boxes and inner parts of controls, which are passed
        // over.
        if (expected.contains(w->objectName()))
            chain << w->objectName();
        // The size limit stops the walk at 18 names, one more than the 17 expected, if names
        // repeat before the start comes round again; the comparison then fails.
        w = w->nextInFocusChain();
    } while (w != m_ui.serverEdit && chain.size() <= expected.size());
    QCOMPARE(chain, expected);
}

void TestWindow::initialState()
{
    TMainFm &fm = *m_window;
    const testsupport::WindowParts ui(fm);
    QCOMPARE(fm.objectName(), QStringLiteral("MainFm"));
    // An application has no focus widget until one of its windows is active, so this wait must
    // precede the focus check.
    QVERIFY(QTest::qWaitForWindowActive(&fm));
    QCOMPARE(QApplication::focusWidget(), ui.serverEdit);

    QCOMPARE(ui.passwordEdit->echoMode(), QLineEdit::Password);
    // Asks the style with the edit itself as the widget, because the mask character may be set for
    // this edit alone.
    QCOMPARE(
        ui.passwordEdit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, ui.passwordEdit),
        int(u'*'));
    QVERIFY(!ui.autoClearBox->isChecked());
    QVERIFY(!ui.autoClearTimer->isActive());
    QCOMPARE(ui.autoClearTimer->objectName(), QStringLiteral("Timer1"));

    // Nothing is connected and no query has run.
    for (const db::Connection *c : {ui.masterConnection, ui.accountSetConnection, ui.systemConnection})
        QVERIFY2(!c->isOpen(), qPrintable(c->name()));
    for (const db::Query *q : {ui.accountSets, ui.taskList, ui.lockList})
        QVERIFY2(!q->isOpen(), qPrintable(q->name()));
    QCOMPARE(ui.masterConnection->name(), QStringLiteral("ADOC1"));
    QCOMPARE(ui.taskList->name(), QStringLiteral("ADOQ1"));
    // Each query must sit on its own connection: the list of databases is read over the master
    // connection, tasks over the system one and locks over that of the chosen account set.
    QCOMPARE(ui.accountSets->connection(), ui.masterConnection);
    QCOMPARE(ui.taskList->connection(), ui.systemConnection);
    QCOMPARE(ui.lockList->connection(), ui.accountSetConnection);
    // Compared character by character, including the CR LF between the lines here and the two
    // blanks after the asterisk in the next statement.
    QCOMPARE(ui.accountSets->sql(),
             QStringLiteral("select name from sysdatabases where name like 'zddata_%'\r\norder by name"));
    QCOMPARE(ui.taskList->sql(), QStringLiteral("select *  from UA_TaskLog"));
    QCOMPARE(ui.lockList->sql(), QStringLiteral("select * from lockvouch"));
    // No account set is chosen and no task has been described yet.
    QVERIFY(ui.chosenAccountSet().isEmpty());
    QVERIFY(ui.taskDescription().isEmpty());

    // Lists compare by order as well as content, so moving a button within defaultButtons() fails
    // too. The refresh buttons are not among them, and the disconnect button is the cancel button
    // instead.
    const QList<QPushButton *> defaults{ui.connectButton,   ui.clearAbnormalButton,    ui.clearAllButton,
                                        ui.clearTaskButton, ui.selectAccountSetButton, ui.clearLocksButton};
    QCOMPARE(fm.defaultButtons(), defaults);
    QCOMPARE(fm.cancelButton(), ui.disconnectButton);
    QCOMPARE(ui.taskGrid->editTriggers(), QAbstractItemView::NoEditTriggers);
}

void TestWindow::frame()
{
    TMainFm &fm = *m_window;
    const testsupport::WindowParts ui(fm);
    QVERIFY(fm.windowTitle().startsWith(QStringLiteral("Zendorin清除异常工具--")));
    // Something must follow the fixed prefix, but this test leaves open what.
    QVERIFY(fm.windowTitle().size() > QStringLiteral("Zendorin清除异常工具--").size());
    // Equal current, minimum and maximum sizes are what make the window fixed, at the scaled
    // client size.
    const QSize client = designed(0, 0, TMainFm::ClientWidth, TMainFm::ClientHeight).size();
    QCOMPARE(fm.size(), client);
    QCOMPARE(fm.minimumSize(), client);
    QCOMPARE(fm.maximumSize(), client);
    // geometry() leaves out the window frame, so this is the corner of the client area. The
    // position is compared as it stands, without the layout scale that the size gets.
    QCOMPARE(fm.geometry().topLeft(), QPoint(TMainFm::ScreenLeft, TMainFm::ScreenTop));

    const Qt::WindowFlags flags = fm.windowFlags();
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);

    // Neither maximising nor resizing changes it.
    fm.showMaximized();
    QCOMPARE(fm.size(), client);
    // Back to the normal state first, so that the resize below is tried on a window that is not
    // maximised.
    fm.showNormal();
    fm.resize(client * 2);
    // Twice the size lies beyond the maximum, to which Qt limits a resize.
    QCOMPARE(fm.size(), client);

    QCOMPARE(fm.palette().color(QPalette::Window), fm.palette().color(QPalette::Button));
    QVERIFY(fm.findChildren<QMenuBar *>().isEmpty());
}

void TestWindow::font()
{
    TMainFm &fm = *m_window;
    const testsupport::WindowParts ui(fm);
    const QFont f = fm.font();
    QCOMPARE(f.family(), QStringLiteral("宋体"));
    // The size is 13 pixels at 96 dpi and follows the screen's logical resolution: 120 dpi gives
    // 16.25, rounded to 16.
    QCOMPARE(f.pixelSize(), int(std::lround(13 * fm.logicalDpiY() / 96.0)));
    QVERIFY(!f.bold());
    QVERIFY(!f.italic());
    // 宋体 itself where Windows has it, else the Song face Debian ships (also the one Wine offers),
    // whose text height is the designed one.
    const QString expected = qtcompat::hasFontFamily(QStringLiteral("SimSun"))
                                 ? QStringLiteral("SimSun")
                                 : QStringLiteral("AR PL UMing CN");
    // family() above is the name asked for; QFontInfo tells which face the system really found for
    // it.
    QCOMPARE(QFontInfo(f).family(), expected);
    const int height = QFontMetrics(f).height();
    // The scale comes from the height of the real font, not from the resolution: a height of 16
    // gives 16/13, about 1.23. All positions and sizes checked through designed() depend on it.
    QCOMPARE(fm.layoutScale(), height == 13 ? 1.0 : height / 13.0);
    // A sample of different control types, to show that none of them replaces the window's font.
    for (QWidget *w :
         std::initializer_list<QWidget *>{ui.serverLabel, ui.clearLocksButton, ui.lockGrid, ui.intervalEdit})
        QCOMPARE(w->font(), f);
    // Every character of the texts has a glyph in that face.
    const QFontMetrics metrics(f);
    for (const QString &text :
         {QStringLiteral("服务器：SA口令：连接断开清除异常系统管理任务ID所有指定刷新定时自动每隔秒"),
          QStringLiteral("运行情况锁定选择帐套单据用户名机器名处理名称类型子系统工作站状态")})
        for (QChar c : text)
            QVERIFY2(metrics.inFont(c), qPrintable(QString(c)));
}

// Every text the window shows fits its control, whatever the screen's scaling (CTest runs this
// also with QT_SCALE_FACTOR 1.25 and 1.5, as Windows' 125 % and 150 % settings).
void TestWindow::labelsFit()
{
    int checked = 0;
    for (QWidget *w : m_window->findChildren<QWidget *>()) {
        const QString text = shownText(w);
        // Edits and lookup boxes are left out because their content is data that may be longer
        // than the field.
        if (text.isEmpty() || !w->isVisible() || qobject_cast<QLineEdit *>(w) || qobject_cast<LookupBox *>(w))
            continue;
        const QFontMetrics metrics(w->font());
        QString plain = text;
        // An ampersand marks a shortcut key and takes no room when drawn.
        plain.remove(u'&');
        int needed = metrics.horizontalAdvance(plain);
        int room = w->width();
        if (auto *box = qobject_cast<QCheckBox *>(w)) {
            // The part beside the indicator that the style leaves for the text.
            QStyleOptionButton option;
            option.initFrom(box);
            option.text = box->text();
            // The control's full width would be too generous, since the indicator and its spacing
            // take part of it.
            room = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box).width();
        } else if (auto *button = qobject_cast<QPushButton *>(w))
            needed += button->icon().isNull() ? 0 : button->iconSize().width();
        // For a push button the icon counts too: six characters of 13 pixels beside a 16-pixel
        // icon need 94 pixels. The message names the control and both widths, so a failure at one
        // scale can be read from the log.
        QVERIFY2(
            needed <= room,
            qPrintable(
                QStringLiteral("%1 “%2”: %3 > %4 pixels").arg(w->objectName(), text).arg(needed).arg(room)));
        // A group box is as high as its contents require, so its height says nothing about its
        // title.
        if (!qobject_cast<QGroupBox *>(w))
            QVERIFY2(metrics.height() <= w->height(), qPrintable(w->objectName()));
        ++checked;
    }
    // Without this the test would pass even if every control had been skipped, for example in a
    // window that is not visible.
    QVERIFY(checked >= 10);
}

void TestWindow::glyphs_data()
{
    // Rows are tagged with the button's object name, as in controls_data(); "any" leaves just the
    // checks on shape and on the grey image.
    QTest::addColumn<QString>("colour"); // the image's dominant colour: red, green, or any
    QTest::newRow("BitBtn1") << QStringLiteral("any");
    QTest::newRow("BitBtn2") << QStringLiteral("red");
    QTest::newRow("BitBtn3") << QStringLiteral("green");
    QTest::newRow("BitBtn4") << QStringLiteral("green");
    QTest::newRow("BitBtn7") << QStringLiteral("green");
    QTest::newRow("BitBtn99") << QStringLiteral("green");
    QTest::newRow("BitBtn5") << QStringLiteral("green");
    QTest::newRow("BitBtn98") << QStringLiteral("green");
    QTest::newRow("BitBtn6") << QStringLiteral("green");
}

void TestWindow::glyphs()
{
    QFETCH(QString, colour);
    auto *button = m_window->findChild<QPushButton *>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(button);
    const QSize size = button->iconSize();
    // Both images are taken at the button's own icon size, so their pixel counts can be compared.
    const QImage normal = button->icon().pixmap(size, QIcon::Normal).toImage();
    const QImage disabled = button->icon().pixmap(size, QIcon::Disabled).toImage();

    const Rgb n = colourSums(normal);
    // Rules out an empty or nearly empty image, which a row with "any" would otherwise accept.
    QVERIFY(n.opaque > 10);
    // The named channel must be more than twice each of the others in total: averages of 60, 200
    // and 60 pass as green, while 110, 200 and 60 do not, as 200 is below 220.
    if (colour == QStringLiteral("green"))
        QVERIFY(n.green > 2 * n.red && n.green > 2 * n.blue);
    else if (colour == QStringLiteral("red"))
        QVERIFY(n.red > 2 * n.green && n.red > 2 * n.blue);

    // The disabled image keeps the shape, in grey only.
    QCOMPARE(colourSums(disabled).opaque, n.opaque);
    for (int y = 0; y < disabled.height(); ++y)
        for (int x = 0; x < disabled.width(); ++x) {
            const QRgb px = disabled.pixel(x, y);
            // Stricter than colourSums(): only fully transparent pixels are skipped, so faint edge
            // pixels must be grey as well.
            if (qAlpha(px) == 0)
                continue;
            // Neighbouring channels may differ by 2, which allows for rounding: 120, 121, 122
            // still counts as grey.
            QVERIFY(qAbs(qRed(px) - qGreen(px)) <= 2 && qAbs(qGreen(px) - qBlue(px)) <= 2);
        }
}

void TestWindow::closedGrids_data()
{
    QTest::addColumn<QString>("grid");
    QTest::addColumn<QStringList>("titles");
    // Design widths, scaled by the test like all other geometry.
    QTest::addColumn<QList<int>>("widths");
    QTest::addColumn<int>("alignment");
    QTest::newRow("tasks") << QStringLiteral("DBGrid1")
                           << QStringList{QStringLiteral("任务ID"), QStringLiteral("子系统"),
                                          QStringLiteral("工作站"), QStringLiteral("运行状态")}
                           << QList<int>{54, 56, 70, 57} << int(Qt::AlignHCenter);
    // Titles are left-aligned here, but centred in the task grid.
    QTest::newRow("locks") << QStringLiteral("DBGrid2")
                           << QStringList{QStringLiteral("单据类型"), QStringLiteral("ID"),
                                          QStringLiteral("处理名称"), QStringLiteral("用户名"),
                                          QStringLiteral("机器名")}
                           << QList<int>{55, 33, 55, 55, 77} << int(Qt::AlignLeft);
}

void TestWindow::closedGrids()
{
    QFETCH(QString, grid);
    QFETCH(QStringList, titles);
    QFETCH(QList<int>, widths);
    QFETCH(int, alignment);

    auto *view = m_window->findChild<DBGrid *>(grid);
    QVERIFY(view);
    // The test goes through the model, since a closed query still has to present its columns and a
    // row.
    const QAbstractItemModel *model = view->model();
    // Titles and one empty row.
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->columnCount(), titles.size());
    for (int c = 0; c < titles.size(); ++c) {
        QCOMPARE(model->headerData(c, Qt::Horizontal).toString(), titles[c]);
        // The role also carries the vertical alignment, which the mask removes before the
        // comparison.
        QCOMPARE(model->headerData(c, Qt::Horizontal, Qt::TextAlignmentRole).toInt() &
                     Qt::AlignHorizontal_Mask,
                 alignment);
        // Only the width matters, so the other values are 0. At a scale of 1.25 a column of 56
        // must be 70 pixels wide.
        QCOMPARE(view->columnWidth(c), designed(0, 0, widths[c], 0).width());
        // An invalid value means the cell has no data at all, which differs from an empty string.
        QVERIFY(!model->data(model->index(0, c)).isValid());
        // The title fits the part of its section that the style gives the text, which clips it.
        QHeaderView *header = view->horizontalHeader();
        // Describes one header section by hand, with the column's real width, so that the style
        // can be asked for its text area without painting.
        QStyleOptionHeader option;
        option.initFrom(header);
        option.rect = QRect(0, 0, view->columnWidth(c), header->height());
        option.section = c;
        option.text = titles[c];
        // Narrower than the column by whatever margins the style keeps, so a title may be clipped
        // although it is narrower than its column.
        const int room = header->style()->subElementRect(QStyle::SE_HeaderLabel, &option, header).width();
        const int needed = QFontMetrics(header->font()).horizontalAdvance(titles[c]);
        QVERIFY2(needed <= room,
                 qPrintable(QStringLiteral("“%1”: %2 > %3 pixels").arg(titles[c]).arg(needed).arg(room)));
    }
    // With no record open, no row carries the indicator; -1 stands for none.
    QCOMPARE(view->indicatorRow(), -1);
    QVERIFY(view->verticalHeader()->isVisible());
    // The vertical header serves as a narrow strip. The second column is the strictest measure in
    // the lock grid, being its narrowest at 33.
    QVERIFY(view->verticalHeader()->width() < view->columnWidth(1));
    QVERIFY(view->showGrid());
    // QTableView does not let users move columns by default, so the grid has to switch this on.
    QVERIFY(view->horizontalHeader()->sectionsMovable());
    QCOMPARE(view->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
}

void TestWindow::credit()
{
    TMainFm &fm = *m_window;
    const testsupport::WindowParts ui(fm);
    const QList<MessageBox::Shown> once{testsupport::messageShown(TMainFm::creditText())};

    // The clicks return without a box to close because initTestCase() made the boxes unattended.
    QTest::mouseClick(ui.serverLabel, Qt::LeftButton);
    QCOMPARE(MessageBox::takeShown(), once);

    // A double click: press, release, then a second press that the system reports as a double click.
    QTest::mousePress(ui.serverLabel, Qt::LeftButton);
    QTest::mouseRelease(ui.serverLabel, Qt::LeftButton);
    QTest::mousePress(ui.serverLabel, Qt::LeftButton);
    QTest::mouseDClick(ui.serverLabel, Qt::LeftButton);
    QTest::mouseRelease(ui.serverLabel, Qt::LeftButton);
    // The whole sequence must add one message; a label that answered both presses would leave two.
    QCOMPARE(MessageBox::takeShown(), once);

    // Other labels are not clickable.
    QTest::mouseClick(ui.passwordLabel, Qt::LeftButton);
    QCOMPARE(MessageBox::takeShown(), QList<MessageBox::Shown>());
}

// The rows fix these rules: the folder is dropped, the name ends at its first dot, the first
// character stays as it is and the rest becomes lower case. "ZD.Clean.exe" is cut to "ZD" and
// gives "Zd".
void TestWindow::programTitle_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("title");
    QTest::newRow("built") << QStringLiteral("ZdClean") << QStringLiteral("Zdclean");
    QTest::newRow("extension") << QStringLiteral("ZdClean.exe") << QStringLiteral("Zdclean");
    QTest::newRow("first dot") << QStringLiteral("ZD.Clean.exe") << QStringLiteral("Zd");
    // The folder has a dot of its own, so it must be removed before the name is cut: cutting first
    // would leave "/opt/Tools".
    QTest::newRow("folder") << QStringLiteral("/opt/Tools.d/ZDCLEAN") << QStringLiteral("Zdclean");
    QTest::newRow("lower first") << QStringLiteral("zdClean") << QStringLiteral("zdclean");
    // A first character without case is kept, and the Latin letters after it are still lowered.
    QTest::newRow("chinese") << QStringLiteral("清除ABC.exe") << QStringLiteral("清除abc");
    QTest::newRow("one letter") << QStringLiteral("z") << QStringLiteral("z");
    // Nothing precedes the first dot, so the title is empty.
    QTest::newRow("dot first") << QStringLiteral(".Hidden") << QString();
}

void TestWindow::programTitle()
{
    QFETCH(QString, file);
    QFETCH(QString, title);
    // The leading colons are needed: inside the class the plain name means this test method, which
    // hides the free function.
    QCOMPARE(::programTitle(file), title);
}

// QTEST_MAIN calls initMain() before it creates the QApplication, the moment at which scaling
// settings can still take effect.
QTEST_MAIN(TestWindow)
#include "tst_window.moc"
