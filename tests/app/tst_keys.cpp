#include "main.h"
#include "windowtest.h"

#include "bitbtn.h"
#include "devserver.h"
#include "lookupbox.h"
#include "messagebox.h"

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString InitScript =
    u"CREATE DATABASE zdsystem\nGO\nUSE zdsystem\n"
    u"CREATE TABLE UA_TaskLog (cTaskId varchar(20) NOT NULL, cSub_Name nvarchar(30) NULL,\n"
    u"    cStation nvarchar(30) NULL, TaskState int NOT NULL)\n"
    u"CREATE TABLE UA_Task (cTaskId varchar(20) NOT NULL)\nGO\n"
    u"CREATE DATABASE zddata_001\nGO\nUSE zddata_001\n"
    u"CREATE TABLE lockvouch (cVouchType varchar(10) NULL, ID int NULL, cAuth nvarchar(20) NULL,\n"
    u"    cUser nvarchar(20) NULL, cWorkStation nvarchar(30) NULL)\nGO\n"
    u"CREATE DATABASE zddata_002\nGO\n"_s;

// One normal task and one abnormal one, each with its UA_Task row.
const QString Seed = u"DELETE FROM UA_Task\r\nDELETE FROM UA_TaskLog\r\n"
                     u"INSERT INTO UA_TaskLog (cTaskId, cSub_Name, cStation, TaskState) VALUES\r\n"
                     u"    ('0001', N'总账', N'PC-01', 1), ('0002', N'总账', N'PC-02', 5)\r\n"
                     u"INSERT INTO UA_Task (cTaskId) VALUES ('0001'), ('0002')"_s;

} // namespace

class TestKeys : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void enterConnectsRightAfterStart_data();
    void enterConnectsRightAfterStart();
    void enterInPswClearsAbnormalTasks();
    void keysInFocusedControl_data();
    void keysInFocusedControl();
    void keysInOpenDropDown_data();
    void keysInOpenDropDown();
    void modifiedKeysNotOffered_data();
    void modifiedKeysNotOffered();
    void keysInOtherWindowsLeftAlone();
    void handlerBoxRunsInsideTheKey();

private:
    void connectToServer();
    QWidget *control(const QString &name) const;
    // Records, in order, the names of the window's buttons that get clicked.
    void watchButtons();

    testsupport::DevServer m_server;
    std::unique_ptr<TMainFm> m_window;
    testsupport::WindowParts m_ui;
    QStringList m_clicked;
};

void TestKeys::initTestCase()
{
    m_server.setInitScript(InitScript);
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
}

void TestKeys::init()
{
    m_server.exec(u"zdsystem"_s, Seed);
    MessageBox::reset();
    MessageBox::setUnattended(true);
    m_clicked.clear();
    m_window = std::make_unique<TMainFm>();
    m_ui = testsupport::WindowParts(*m_window);
    m_ui.serverEdit->setText(m_server.serverText());
    m_ui.passwordEdit->setText(m_server.password());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QTRY_VERIFY(m_ui.serverEdit->hasFocus());
    watchButtons();
}

void TestKeys::cleanup()
{
    while (QWidget *box = QApplication::activeModalWidget())
        box->close();
    m_window.reset();
    MessageBox::reset();
}

void TestKeys::connectToServer()
{
    m_ui.connectButton->click();
    QVERIFY(m_ui.disconnectButton->isEnabled());
    QVERIFY(m_ui.accountSets->isOpen());
    QVERIFY(m_ui.taskList->isOpen());
    MessageBox::takeShown();
    m_clicked.clear();
}

QWidget *TestKeys::control(const QString &name) const
{
    return m_window->findChild<QWidget *>(name);
}

void TestKeys::watchButtons()
{
    for (QPushButton *button : m_window->findChildren<QPushButton *>()) {
        QObject::connect(button, &QPushButton::clicked, this,
                         [this, button] { m_clicked << button->objectName(); });
    }
}

void TestKeys::enterConnectsRightAfterStart_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");

    QTest::newRow("Return in Edit1") << u"Edit1"_s << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::newRow("Return in Psw") << u"Psw"_s << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::newRow("keypad Enter in Psw") << u"Psw"_s << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
}

void TestKeys::enterConnectsRightAfterStart()
{
    QFETCH(QString, field);
    QFETCH(int, key);
    QFETCH(int, modifiers);

    QWidget *target = control(field);
    target->setFocus();
    QTRY_VERIFY(target->hasFocus());
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(m_clicked, QStringList{u"BitBtn1"_s});
    QVERIFY(m_ui.accountSets->isOpen());
    QVERIFY(m_ui.disconnectButton->isEnabled());
    QVERIFY(!m_ui.connectButton->isEnabled());
    QCOMPARE(MessageBox::takeShown(), QList<MessageBox::Shown>());
}

void TestKeys::enterInPswClearsAbnormalTasks()
{
    connectToServer();
    m_ui.passwordEdit->setFocus();
    QTRY_VERIFY(m_ui.passwordEdit->hasFocus());
    QTest::keyClick(m_ui.passwordEdit, Qt::Key_Return);

    QCOMPARE(m_clicked, QStringList{u"BitBtn3"_s});
    const QList<QVariantList> keptLog{{u"0001"_s}};
    QCOMPARE(m_server.select(u"zdsystem"_s, u"SELECT cTaskId FROM UA_TaskLog"_s), keptLog);
    QCOMPARE(m_server.select(u"zdsystem"_s, u"SELECT cTaskId FROM UA_Task"_s), keptLog);
    // No question first; the one box is the plain confirmation.
    const QList<MessageBox::Shown> shown = MessageBox::takeShown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().kind, MessageBox::Kind::Message);
}

// Connected, a key in the named control: which button (if any) is clicked.
void TestKeys::keysInFocusedControl_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("disabled"); // a control disabled first
    QTest::addColumn<QStringList>("clicked");

    const int enter = Qt::Key_Return;
    const int esc = Qt::Key_Escape;
    const QStringList none;
    QTest::newRow("text box, Enter") << u"Edit1"_s << enter << QString() << QStringList{u"BitBtn3"_s};
    QTest::newRow("text box, Esc") << u"Edit3"_s << esc << QString() << QStringList{u"BitBtn2"_s};
    QTest::newRow("check box, Enter") << u"CheckBox1"_s << enter << QString() << QStringList{u"BitBtn3"_s};
    QTest::newRow("lookup box, Enter") << u"DBBox2"_s << enter << QString() << QStringList{u"BitBtn3"_s};
    QTest::newRow("lookup box, Esc") << u"DBBox1"_s << esc << QString() << QStringList{u"BitBtn2"_s};
    QTest::newRow("default disabled: next") << u"Psw"_s << enter << u"BitBtn3"_s << QStringList{u"BitBtn4"_s};
    QTest::newRow("group disabled: skipped")
        << u"Psw"_s << enter << u"GroupBox3"_s << QStringList{u"BitBtn5"_s};
    QTest::newRow("cancel disabled: nothing") << u"Psw"_s << esc << u"BitBtn2"_s << none;
    QTest::newRow("focused button takes Enter")
        << u"BitBtn99"_s << enter << QString() << QStringList{u"BitBtn99"_s};
    QTest::newRow("focused default takes Enter")
        << u"BitBtn4"_s << enter << QString() << QStringList{u"BitBtn4"_s};
    QTest::newRow("focused button, Esc") << u"BitBtn99"_s << esc << QString() << QStringList{u"BitBtn2"_s};
    QTest::newRow("grid keeps Enter") << u"DBGrid1"_s << enter << QString() << none;
    QTest::newRow("grid, Esc") << u"DBGrid1"_s << esc << QString() << QStringList{u"BitBtn2"_s};
}

void TestKeys::keysInFocusedControl()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(QString, disabled);
    QFETCH(QStringList, clicked);

    connectToServer();
    if (!disabled.isEmpty())
        control(disabled)->setEnabled(false);
    QWidget *target = control(focus);
    QVERIFY(target);
    target->setFocus();
    QTRY_VERIFY(target->hasFocus());
    QTest::keyClick(target, Qt::Key(key));
    QCOMPARE(m_clicked, clicked);
}

// Connected, with DBBox1's list open: the buttons come first, only Alt+Up/Alt+Down choose.
void TestKeys::keysInOpenDropDown_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("disabled"); // a button disabled first
    QTest::addColumn<QStringList>("clicked");
    QTest::addColumn<int>("choices");

    const int none = Qt::NoModifier;
    QTest::newRow("Esc disconnects") << int(Qt::Key_Escape) << none << QString() << QStringList{u"BitBtn2"_s}
                                     << 0;
    QTest::newRow("Enter clears tasks")
        << int(Qt::Key_Return) << none << QString() << QStringList{u"BitBtn3"_s} << 0;
    QTest::newRow("Alt+Down chooses")
        << int(Qt::Key_Down) << int(Qt::AltModifier) << QString() << QStringList() << 1;
    QTest::newRow("no cancel button: Esc closes the list")
        << int(Qt::Key_Escape) << none << u"BitBtn2"_s << QStringList() << 0;
}

void TestKeys::keysInOpenDropDown()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, disabled);
    QFETCH(QStringList, clicked);
    QFETCH(int, choices);

    connectToServer();
    if (!disabled.isEmpty())
        control(disabled)->setEnabled(false);
    LookupBox *box = m_ui.accountSetBox;
    QSignalSpy chosen(box, &LookupBox::choice);
    box->setFocus();
    QTRY_VERIFY(box->hasFocus());
    QTest::mouseClick(box, Qt::LeftButton);
    QVERIFY(box->isDroppedDown());

    QTest::keyClick(box->findChild<QListView *>(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QVERIFY(!box->isDroppedDown());
    QCOMPARE(m_clicked, clicked);
    QCOMPARE(chosen.size(), choices);
    QCOMPARE(m_ui.accountSets->isOpen(), !clicked.contains(u"BitBtn2"_s));
    QCOMPARE(box->text().isEmpty(), choices == 0);
    if (choices)
        QCOMPARE(box->text(), u"zddata_001"_s);
}

void TestKeys::modifiedKeysNotOffered_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");

    QTest::newRow("Shift+Enter") << false << u"Edit1"_s << int(Qt::Key_Return) << int(Qt::ShiftModifier);
    QTest::newRow("Ctrl+Enter") << false << u"Psw"_s << int(Qt::Key_Return) << int(Qt::ControlModifier);
    QTest::newRow("Alt+Enter") << false << u"Psw"_s << int(Qt::Key_Return) << int(Qt::AltModifier);
    QTest::newRow("Shift+Enter, connected")
        << true << u"Psw"_s << int(Qt::Key_Return) << int(Qt::ShiftModifier);
    QTest::newRow("Shift+Esc, connected")
        << true << u"Edit1"_s << int(Qt::Key_Escape) << int(Qt::ShiftModifier);
    QTest::newRow("Esc, disconnected") << false << u"Edit1"_s << int(Qt::Key_Escape) << int(Qt::NoModifier);
}

void TestKeys::modifiedKeysNotOffered()
{
    QFETCH(bool, connected);
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, modifiers);

    if (connected)
        connectToServer();
    QWidget *target = control(focus);
    target->setFocus();
    QTRY_VERIFY(target->hasFocus());
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(m_clicked, QStringList());
    QCOMPARE(m_ui.accountSets->isOpen(), connected);
    QCOMPARE(m_server.select(u"zdsystem"_s, u"SELECT COUNT(*) FROM UA_TaskLog"_s).value(0).value(0).toInt(),
             2);
}

void TestKeys::keysInOtherWindowsLeftAlone()
{
    QLineEdit other;
    other.show();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    other.setFocus();
    QTRY_VERIFY(other.hasFocus());
    QTest::keyClick(&other, Qt::Key_Return);
    QCOMPARE(m_clicked, QStringList());
    QVERIFY(!m_ui.accountSets->isOpen());
}

// The button is clicked while the key is being delivered; a box the handler opens runs its own
// loop there, answers its own Enter, and the key returns after the handler.
void TestKeys::handlerBoxRunsInsideTheKey()
{
    MessageBox::setUnattended(false);
    m_ui.passwordEdit->setText(u"wrong"_s);
    m_ui.passwordEdit->setFocus();
    QTRY_VERIFY(m_ui.passwordEdit->hasFocus());

    int boxes = 0;
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, this, [&] {
        QWidget *box = QApplication::activeModalWidget();
        if (!box)
            return;
        ++boxes;
        QWidget *focus = box->focusWidget() ? box->focusWidget() : box;
        QTest::keyClick(focus, Qt::Key_Return);
    });
    answer.start();
    QTest::keyClick(m_ui.passwordEdit, Qt::Key_Return);
    answer.stop();

    QCOMPARE(boxes, 1);
    QCOMPARE(m_clicked, QStringList{u"BitBtn1"_s});
    QVERIFY(!QApplication::activeModalWidget());
    const QList<MessageBox::Shown> shown = MessageBox::takeShown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().kind, MessageBox::Kind::Error);
    QVERIFY(m_ui.connectButton->isEnabled());
    QVERIFY(!m_ui.disconnectButton->isEnabled());
}

QTEST_MAIN(TestKeys)
#include "tst_keys.moc"
