// What a desktop user expects of the window beyond its own texts: Qt's texts in Chinese, the wait
// cursor while the window is busy (and the normal one in every box it opens), the default button
// drawn where Enter goes, and the boxes named after their labels for screen readers.

#include "main.h"
#include "windowtest.h"

#include "bitbtn.h"
#include "devserver.h"
#include "lookupbox.h"
#include "messagebox.h"
#include "qttranslations.h"
#include "startup.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <functional>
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
    u"    cUser nvarchar(20) NULL, cWorkStation nvarchar(30) NULL)\nGO\n"_s;

const QString Seed = u"DELETE FROM UA_Task\r\nDELETE FROM UA_TaskLog\r\n"
                     u"INSERT INTO UA_TaskLog (cTaskId, cSub_Name, cStation, TaskState) VALUES\r\n"
                     u"    ('0001', N'总账', N'PC-01', 1), ('0002', N'总账', N'PC-02', 5)\r\n"
                     u"INSERT INTO UA_Task (cTaskId) VALUES ('0001'), ('0002')"_s;

// The override cursor's shape, or -1 for the normal cursors.
int cursorNow()
{
    const QCursor *cursor = QApplication::overrideCursor();
    return cursor ? int(cursor->shape()) : -1;
}

constexpr int Normal = -1;
constexpr int Wait = int(Qt::WaitCursor);

// Answers the real boxes as they open, noting the cursor each one showed.
class BoxAnswerer : public QObject
{
public:
    struct Seen
    {
        QString box;
        int cursor;
    };

    // Called with each box as it opens, before it is answered (a tick may run there).
    std::function<void(QWidget *)> onOpen;

    BoxAnswerer()
    {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget *box = QApplication::activeModalWidget();
            if (!box || box == m_last)
                return;
            m_last = box;
            seen.append({box->objectName(), cursorNow()});
            if (onOpen)
                onOpen(box);
            if (auto *question = qobject_cast<QMessageBox *>(box);
                question && question->button(QMessageBox::Yes))
                question->button(QMessageBox::Yes)->click();
            else if (auto *plain = qobject_cast<QDialog *>(box))
                plain->accept();
        });
        m_timer.start();
    }

    QList<Seen> seen;

private:
    QTimer m_timer;
    QPointer<QWidget> m_last;
};

// The names of the buttons drawn as default.
QStringList drawnDefault(const TMainFm &fm)
{
    const testsupport::WindowParts ui(fm);
    QStringList names;
    for (const QPushButton *button : fm.findChildren<QPushButton *>()) {
        if (button->isDefault())
            names << button->objectName();
    }
    return names;
}

} // namespace

class TestDesktop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void catalogueShippedWithTheProgramFirst();
    void contextMenuInChinese_data();
    void contextMenuInChinese();
    void accessibleNames_data();
    void accessibleNames();
    void defaultButtonFollowsEnter();
    void waitCursorDuringSlowQuery();
    void normalCursorInBoxesOfAHandler();
    void waitCursorEndsOnFailure_data();
    void waitCursorEndsOnFailure();

private:
    void connectToServer();

    testsupport::DevServer m_server;
    std::unique_ptr<TMainFm> m_window;
    testsupport::WindowParts m_ui;
};

void TestDesktop::initTestCase()
{
    initialiseApplication();
    m_server.setInitScript(InitScript);
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
}

void TestDesktop::init()
{
    m_server.exec(u"zdsystem"_s, Seed);
    MessageBox::reset();
    MessageBox::setUnattended(true);
    m_window = std::make_unique<TMainFm>();
    m_ui = testsupport::WindowParts(*m_window);
    m_ui.serverEdit->setText(m_server.serverText());
    m_ui.passwordEdit->setText(m_server.password());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

void TestDesktop::cleanup()
{
    while (QWidget *popup = QApplication::activePopupWidget())
        popup->close();
    while (QWidget *box = QApplication::activeModalWidget())
        box->close();
    QVERIFY(!QApplication::activeModalWidget());
    m_window.reset();
    MessageBox::reset();
    MessageBox::setUnattended(true);
    QCOMPARE(cursorNow(), Normal);
}

void TestDesktop::connectToServer()
{
    QTest::mouseClick(m_ui.connectButton, Qt::LeftButton);
    QVERIFY(m_ui.taskList->isOpen());
    QVERIFY(m_ui.disconnectButton->isEnabled());
    QVERIFY(MessageBox::takeShown().isEmpty());
}

// A copy beside the program, in its translations folder, is taken before Qt's own.
void TestDesktop::catalogueShippedWithTheProgramFirst()
{
    const QString file = QLatin1StringView(qttranslations::Catalogue) + u".qm"_s;
    const QString system = QDir(qtcompat::libraryPath(QLibraryInfo::TranslationsPath)).filePath(file);
    QCOMPARE(qttranslations::cataloguePath(), system);

    QDir shipped(QCoreApplication::applicationDirPath());
    QVERIFY(shipped.mkpath(u"translations"_s));
    QVERIFY(shipped.cd(u"translations"_s));
    const QString copy = shipped.filePath(file);
    QVERIFY(QFile::copy(system, copy));
    const QString found = qttranslations::cataloguePath();
    QFile::remove(copy);
    shipped.removeRecursively();
    QCOMPARE(found, copy);
}

void TestDesktop::contextMenuInChinese_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QStringList>("some");
    QTest::newRow("server") << u"Edit1"_s << QStringList{u"撤消"_s, u"复制"_s, u"粘贴"_s, u"全选"_s};
    QTest::newRow("password") << u"Psw"_s << QStringList{u"撤消"_s, u"粘贴"_s, u"全选"_s};
}

// The right-click menu of a text box, as Qt builds it, speaks Chinese: every entry, stripped of
// its mnemonic "(&X)" and its shortcut, is free of Latin letters.
void TestDesktop::contextMenuInChinese()
{
    QFETCH(QString, box);
    QFETCH(QStringList, some);

    auto *edit = m_window->findChild<QLineEdit *>(box);
    QVERIFY(edit);
    edit->setText(u"abc"_s);
    const QPoint at = edit->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, edit->mapToGlobal(at));
    QApplication::sendEvent(edit, &event);
    QMenu *menu = nullptr;
    QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())));

    static const QRegularExpression mnemonic(u"\\(&.\\)|&"_s);
    QStringList entries;
    for (const QAction *action : menu->actions()) {
        if (action->isSeparator())
            continue;
        QString text = action->text().section(u'\t', 0, 0);
        text.remove(mnemonic);
        entries << text.trimmed();
    }
    QVERIFY2(entries.size() >= 4, qPrintable(entries.join(u", ")));
    for (const QString &entry : std::as_const(entries)) {
        QVERIFY2(!entry.isEmpty() && !entry.contains(QRegularExpression(u"[A-Za-z]"_s)), qPrintable(entry));
    }
    for (const QString &entry : std::as_const(some))
        QVERIFY2(entries.contains(entry), qPrintable(entries.join(u", ")));
    menu->close();
}

void TestDesktop::accessibleNames_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::newRow("Edit1") << u"Edit1"_s << u"服务器"_s;
    QTest::newRow("Psw") << u"Psw"_s << u"SA口令"_s;
    QTest::newRow("DBBox2") << u"DBBox2"_s << u"任务ID"_s;
    QTest::newRow("DBBox1") << u"DBBox1"_s << u"选择帐套"_s;
}

void TestDesktop::accessibleNames()
{
    QFETCH(QString, control);
    QFETCH(QString, name);
    auto *widget = m_window->findChild<QWidget *>(control);
    QVERIFY(widget);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), name);
}

// Exactly one button is drawn as default, the one Enter clicks, through every state of connecting,
// choosing and selecting an account set, and when a whole group is disabled.
void TestDesktop::defaultButtonFollowsEnter()
{
    const auto drawnIs = [this](const QString &name) {
        const QStringList drawn = drawnDefault(*m_window);
        if (drawn != QStringList{name})
            qWarning("drawn as default: %s, expected %s", qPrintable(drawn.join(u", ")), qPrintable(name));
        return drawn == QStringList{name};
    };
    QVERIFY(drawnIs(u"BitBtn1"_s)); // disconnected

    connectToServer();
    QVERIFY(drawnIs(u"BitBtn3"_s));

    m_ui.accountSetBox->setFocus();
    QTest::keyClick(m_ui.accountSetBox, Qt::Key_Down);
    QCOMPARE(m_ui.accountSetBox->text(), u"zddata_001"_s);
    QVERIFY(m_ui.selectAccountSetButton->isEnabled());
    QVERIFY(drawnIs(u"BitBtn3"_s)); // account set chosen

    // With the system group off, Enter goes on to the lock buttons.
    m_ui.systemGroup->setEnabled(false);
    QVERIFY(drawnIs(u"BitBtn5"_s));
    QTest::mouseClick(m_ui.selectAccountSetButton, Qt::LeftButton);
    QVERIFY(MessageBox::takeShown().isEmpty());
    QVERIFY(drawnIs(u"BitBtn6"_s)); // account set selected
    m_ui.systemGroup->setEnabled(true);
    QVERIFY(drawnIs(u"BitBtn3"_s));

    QTest::mouseClick(m_ui.disconnectButton, Qt::LeftButton);
    QVERIFY(drawnIs(u"BitBtn1"_s)); // disconnected again

    // No default button left enabled: none is drawn.
    m_ui.connectButton->setEnabled(false);
    QCOMPARE(drawnDefault(*m_window), QStringList());
}

// A query that takes a second: the cursor is the wait cursor as it ends, inside the handler, and
// the normal one again afterwards.
void TestDesktop::waitCursorDuringSlowQuery()
{
    connectToServer();
    m_ui.taskList->setSql(u"WAITFOR DELAY '00:00:01'\r\n"_s + m_ui.taskList->sql());
    QList<int> atOpened;
    QObject scope; // the connection below ends with the function
    connect(m_ui.taskList, &db::Query::opened, &scope, [&] { atOpened << cursorNow(); });

    QCOMPARE(cursorNow(), Normal);
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(m_ui.refreshTasksButton, Qt::LeftButton);
    QVERIFY(clock.elapsed() >= 900); // the delay really ran
    QVERIFY(MessageBox::takeShown().isEmpty());
    QCOMPARE(atOpened, QList<int>{Wait});
    QCOMPARE(cursorNow(), Normal);
}

// A handler that asks, runs a slow statement and confirms: its boxes show the normal cursor, its
// steps between them the wait cursor, and a timer tick run while the question is open leaves the
// question's cursor normal.
void TestDesktop::normalCursorInBoxesOfAHandler()
{
    connectToServer();
    MessageBox::setUnattended(false);
    m_ui.clearAllStatement->setSql(u"WAITFOR DELAY '00:00:01'\r\n"_s + m_ui.clearAllStatement->sql());
    QList<int> atRefresh;
    QObject scope; // the connection below ends with the function
    connect(m_ui.taskList, &db::Query::closed, &scope, [&] { atRefresh << cursorNow(); });

    BoxAnswerer answerer;
    int afterTick = 0;
    answerer.onOpen = [&](QWidget *box) {
        if (box->objectName() != u"Question"_s)
            return;
        emit m_ui.autoClearTimer->timeout(); // clears the abnormal task and reads the list again
        afterTick = cursorNow();
    };
    QTest::mouseClick(m_ui.clearAllButton, Qt::LeftButton);

    QCOMPARE(answerer.seen.size(), 2);
    QCOMPARE(answerer.seen[0].box, u"Question"_s);
    QCOMPARE(answerer.seen[0].cursor, Normal);
    QCOMPARE(afterTick, Normal);
    QCOMPARE(answerer.seen[1].box, u"PlainMessage"_s);
    QCOMPARE(answerer.seen[1].cursor, Normal);
    QCOMPARE(atRefresh, (QList<int>{Wait, Wait})); // the tick's refresh, then the handler's
    QCOMPARE(cursorNow(), Normal);
    const QList<QVariantList> left = m_server.select(u"zdsystem"_s, u"SELECT COUNT(*) FROM UA_TaskLog"_s);
    QCOMPARE(left.value(0).value(0).toInt(), 0);
}

void TestDesktop::waitCursorEndsOnFailure_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("server refuses the query after a delay") << u"query"_s;
    QTest::newRow("statement times out on a tick") << u"timeout"_s;
    QTest::newRow("connection refused") << u"connect"_s;
}

// Whatever fails, the error box shows the normal cursor and the wait cursor is gone afterwards.
void TestDesktop::waitCursorEndsOnFailure()
{
    QFETCH(QString, fault);
    connectToServer();
    MessageBox::setUnattended(false);
    BoxAnswerer answerer;

    QElapsedTimer clock;
    clock.start();
    if (fault == u"query"_s) {
        m_ui.taskList->setSql(u"WAITFOR DELAY '00:00:01'\r\nSELECT * FROM NoSuchTable"_s);
        QTest::mouseClick(m_ui.refreshTasksButton, Qt::LeftButton);
        QVERIFY(clock.elapsed() >= 900);
    } else if (fault == u"timeout"_s) {
        m_ui.clearAbnormalStatement->setSql(u"WAITFOR DELAY '00:00:05'"_s);
        m_ui.clearAbnormalStatement->setTimeout(1);
        emit m_ui.autoClearTimer->timeout();
        QVERIFY(clock.elapsed() >= 900);
    } else {
        m_ui.serverEdit->setText(u"127.0.0.1,1"_s);
        QTest::mouseClick(m_ui.clearAbnormalButton, Qt::LeftButton);
    }

    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].box, u"Error"_s);
    QCOMPARE(answerer.seen[0].cursor, Normal);
    QCOMPARE(cursorNow(), Normal);
    const QList<MessageBox::Shown> shown = MessageBox::takeShown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].kind, MessageBox::Kind::Error);
}

QTEST_MAIN(TestDesktop)
#include "tst_desktop.moc"
