// The window while the server keeps it waiting: a query that takes its time, a statement that
// waits for another session's lock until its time-out, and a host that takes the connection and
// never answers the login. Throughout each wait the window answers (events posted to it are
// handled at once), shows the wait cursor and runs nothing else: input, a press that comes through
// and a timer tick that fall into the wait are handled after it, in order. Closing the window
// during a wait ends the program once the call has returned, without the handler's later steps.

#include "main.h"

#include "lockholder.h"
#include "messagebox.h"
#include "silenthost.h"
#include "startup.h"
#include "windowtest.h"

#include "db/serverwait.h"
#include "tasks/taskclearing.h"
#include "tasks/tasklist.h"

#include <QAccessible>
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QEvent>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

const QString Seed =
    u"CREATE DATABASE zdsystem\nGO\nUSE zdsystem\n"
    u"CREATE TABLE UA_TaskLog (cTaskId varchar(20) NOT NULL, cSub_Name nvarchar(30) NULL,\n"
    u"    cStation nvarchar(30) NULL, TaskState int NOT NULL)\n"
    u"CREATE TABLE UA_Task (cTaskId varchar(20) NOT NULL, cUser_Id nvarchar(20) NULL)\n"
    u"INSERT INTO UA_TaskLog VALUES ('0001', N'总账', N'PC-01', 1), ('0002', N'总账', N'PC-02', 5)\n"
    u"INSERT INTO UA_Task VALUES ('0001', N'甲'), ('0002', N'乙')\nGO\n"
    u"CREATE DATABASE zddata_001\nGO\nUSE zddata_001\n"
    u"CREATE TABLE lockvouch (cVouchType varchar(10) NULL, ID int NULL, cAuth nvarchar(20) NULL,\n"
    u"    cUser nvarchar(20) NULL, cWorkStation nvarchar(30) NULL)\nGO\n"_s;

constexpr int WaitSeconds = 2;
// How long the window may take to handle an event posted to it while it waits. Under Wine every
// event also passes through the Wine server, whose share of a busy machine is not the window's
// doing: there the limit is the second in which Windows expects a window to answer (the WM_NULL
// test below holds the Windows build to that).
#ifdef Q_OS_WIN
constexpr qint64 AnswerLimitMs = 1000;
#else
constexpr qint64 AnswerLimitMs = 100;
#endif

using Clock = std::chrono::steady_clock;

// Posts an event to the window's thread every 10 ms from a thread of its own and notes how long
// each took to be handled, and which cursor the window showed then.
class AnswerProbe : public QObject
{
public:
    AnswerProbe()
    {
        m_poster = std::thread([this] {
            while (!m_stop.load()) {
                QCoreApplication::postEvent(this, new Probe(Clock::now(), m_measuring.load()));
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~AnswerProbe() override
    {
        m_stop.store(true);
        m_poster.join();
        QCoreApplication::removePostedEvents(this);
    }

    // What is posted between start() and stop() counts, handled then or later: stop() hands over
    // what is still waiting.
    void start() { m_measuring.store(true); }
    void stop()
    {
        m_measuring.store(false);
        QCoreApplication::sendPostedEvents(this, Probe::Type);
    }

    int answers() const { return m_answers; }
    qint64 worstMs() const { return m_worstMs; }
    QList<int> cursors() const { return m_cursors; } // the override cursor's shapes seen, -1 for none

protected:
    bool event(QEvent *event) override
    {
        if (event->type() != Probe::Type)
            return QObject::event(event);
        const auto *probe = static_cast<Probe *>(event);
        if (probe->measured) {
            const auto took = Clock::now() - probe->posted;
            m_worstMs = std::max<qint64>(m_worstMs,
                                         std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
            ++m_answers;
            // The cursor of the moment, for what is handled before stop().
            const QCursor *cursor = QApplication::overrideCursor();
            const int shape = cursor ? int(cursor->shape()) : -1;
            if (m_measuring.load() && !m_cursors.contains(shape))
                m_cursors << shape;
        }
        return true;
    }

private:
    struct Probe : QEvent
    {
        static constexpr QEvent::Type Type = QEvent::Type(QEvent::User + 71);
        Probe(Clock::time_point at, bool whileMeasuring) : QEvent(Type), posted(at), measured(whileMeasuring)
        {
        }
        Clock::time_point posted;
        bool measured;
    };

    std::thread m_poster;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_measuring{false};
    int m_answers = 0;
    qint64 m_worstMs = 0;
    QList<int> m_cursors;
};

enum class Slowdown
{
    Query,
    Lock,
    Login
};

constexpr int Wait = int(Qt::WaitCursor);
constexpr int Normal = -1;

int cursorNow()
{
    const QCursor *cursor = QApplication::overrideCursor();
    return cursor ? int(cursor->shape()) : Normal;
}

QStringList taskIds(const testsupport::DevServer &server)
{
    QStringList ids;
    for (const QVariantList &row :
         server.select(u"zdsystem"_s, u"SELECT cTaskId FROM UA_TaskLog ORDER BY cTaskId"_s))
        ids << row.value(0).toString();
    return ids;
}

} // namespace

Q_DECLARE_METATYPE(Slowdown)

class TestWaiting : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initialiseApplication(); }
    void init() { QVERIFY2(m.start(Seed), m.server ? qPrintable(m.server->errorString()) : "no server"); }
    void cleanup()
    {
        m_holder.reset();
        m_silent.reset();
        m.stop();
    }

    void answersWhileWaiting_data();
    void answersWhileWaiting();
    void pressDuringWaitRunsAfter();
    void tickDuringWaitRunsOnceAfter();
    void inputDuringWaitHandledAfter();
    void closingDuringWait();
    void windowsMessagesAnswered_data() { answersWhileWaiting_data(); }
    void windowsMessagesAnswered();

private:
    // Makes the action of the button returned wait as asked: WaitSeconds for the data, or the
    // statement or login time-out shortened to WaitSeconds.
    QPushButton *slowDown(Slowdown slowdown);

    // Makes the task list take WaitSeconds more to read.
    void slowDownTaskList()
    {
        m.ui.taskList->setSql(u"WAITFOR DELAY '00:00:0%1'\r\n"_s.arg(WaitSeconds) + tasks::taskListSql());
    }

    testsupport::ConnectedWindow m;
    std::unique_ptr<testsupport::LockHolder> m_holder;
    std::unique_ptr<testsupport::SilentHost> m_silent;
};

void TestWaiting::answersWhileWaiting_data()
{
    QTest::addColumn<Slowdown>("slowdown");
    QTest::addColumn<QString>("error"); // the error box's text at the end, empty for none
    QTest::newRow("a query that takes its time") << Slowdown::Query << QString();
    QTest::newRow("another session's lock")
        << Slowdown::Lock << u"Timeout expired\nOperation was cancelled."_s;
    QTest::newRow("a host that never answers the login")
        << Slowdown::Login << u"Timeout expired\nUnable to connect to data source."_s;
}

QPushButton *TestWaiting::slowDown(Slowdown slowdown)
{
    // The full time-outs (15 s and 30 s) when asked for, to measure the window over them.
    const bool full = qEnvironmentVariableIsSet("ZD_WAITING_FULL_TIMEOUTS");
    switch (slowdown) {
    case Slowdown::Query:
        slowDownTaskList();
        return m.ui.refreshTasksButton;
    case Slowdown::Lock:
        m_holder =
            std::make_unique<testsupport::LockHolder>(*m.server, u"zdsystem"_s, u"UA_Task"_s, u"cUser_Id"_s);
        if (!m_holder->isHolding())
            qWarning("%s", qPrintable(m_holder->errorText()));
        if (!full)
            m.ui.clearAbnormalStatement->setTimeout(WaitSeconds);
        return m.ui.clearAbnormalButton;
    case Slowdown::Login:
        m_silent = std::make_unique<testsupport::SilentHost>();
        m.ui.serverEdit->setText(m_silent->serverText());
        if (!full)
            m.ui.systemConnection->setLoginTimeout(WaitSeconds);
        return m.ui.clearAbnormalButton;
    }
    return nullptr;
}

void TestWaiting::answersWhileWaiting()
{
    QFETCH(Slowdown, slowdown);
    QFETCH(QString, error);
    QPushButton *button = slowDown(slowdown);
    QVERIFY(!m_holder || m_holder->isHolding());
    QVERIFY(!m_silent || m_silent->port() > 0);

    AnswerProbe probe;
    QCOMPARE(cursorNow(), Normal);
    QElapsedTimer clock;
    clock.start();
    probe.start();
    QTest::mouseClick(button, Qt::LeftButton); // returns once the handler has ended
    probe.stop();
    const qint64 waited = clock.elapsed();
    qInfo("waited %lld ms; the window answered %d times, within %lld ms at worst", waited, probe.answers(),
          probe.worstMs());

    QVERIFY2(waited >= WaitSeconds * 1000 - 100, qPrintable(QString::number(waited)));
    // Answered throughout: about once every 10 ms, never later than the limit.
    QVERIFY2(probe.answers() >= waited / 50, qPrintable(QString::number(probe.answers())));
    QVERIFY2(probe.worstMs() < AnswerLimitMs, qPrintable(QString::number(probe.worstMs())));
    // The wait cursor all along, the normal one again afterwards.
    QCOMPARE(probe.cursors(), QList<int>{Wait});
    QCOMPARE(cursorNow(), Normal);

    const QList<MessageBox::Shown> shown = MessageBox::takeShown();
    if (error.isEmpty()) {
        QCOMPARE(shown, QList<MessageBox::Shown>());
        QCOMPARE(m.ui.taskList->rowCount(), 2);
    } else {
        QCOMPARE(shown, QList<MessageBox::Shown>{testsupport::errorShown(error)});
        QCOMPARE(taskIds(*m.server), (QStringList{u"0001"_s, u"0002"_s}));
    }
}

// A press that comes through while the window waits (as a screen reader's action does) and a
// click delivered to it meanwhile run after the handler that waits, in the order they came.
void TestWaiting::pressDuringWaitRunsAfter()
{
    slowDownTaskList();
    std::optional<QList<MessageBox::Shown>> atEnd;
    bool pressed = false;
    // Every connection to a lambda over this function's locals ends with the function: the window
    // still sends signals as the fixture deletes it.
    QObject scope;
    connect(m.ui.taskList, &db::Query::opened, &scope, [&] {
        if (!atEnd)
            atEnd = MessageBox::takeShown();
    });
    QTimer during;
    during.setSingleShot(true);
    connect(&during, &QTimer::timeout, this, [&] {
        QVERIFY(db::ServerWait::instance().isWaiting());
        QTest::mouseClick(m.ui.serverLabel, Qt::LeftButton);
        QAccessibleInterface *button = QAccessible::queryAccessibleInterface(m.ui.clearAbnormalButton);
        QVERIFY(button && button->actionInterface());
        button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        pressed = true;
    });
    during.start(500);
    QTest::mouseClick(m.ui.refreshTasksButton, Qt::LeftButton);

    QVERIFY(pressed);
    // Nothing of it ran before the list was read; then the credit message, then the clearing.
    QVERIFY(atEnd);
    QCOMPARE(*atEnd, QList<MessageBox::Shown>());
    QCOMPARE(MessageBox::takeShown(),
             (QList<MessageBox::Shown>{testsupport::messageShown(TMainFm::creditText()),
                                       testsupport::messageShown(tasks::abnormalClearedText())}));
    QCOMPARE(taskIds(*m.server), QStringList{u"0001"_s});
}

// Two ticks fall due during a wait: the clearing runs once, right after it.
void TestWaiting::tickDuringWaitRunsOnceAfter()
{
    m.ui.intervalEdit->setText(u"1"_s);
    QTest::mouseClick(m.ui.autoClearBox, Qt::LeftButton);
    QVERIFY(m.ui.autoClearTimer->isActive());
    m.ui.taskList->setSql(u"WAITFOR DELAY '00:00:02.500'\r\n"_s + tasks::taskListSql());
    int clearings = 0;
    QObject scope; // the connection below ends with the function
    connect(m.ui.systemConnection, &db::Connection::aboutToClose, &scope, [&] { ++clearings; });

    QTest::mouseClick(m.ui.refreshTasksButton, Qt::LeftButton);
    m.ui.taskList->setSql(tasks::taskListSql());
    QCOMPARE(clearings, 0);
    QCOMPARE(taskIds(*m.server), (QStringList{u"0001"_s, u"0002"_s}));

    QTRY_COMPARE(taskIds(*m.server), QStringList{u"0001"_s});
    QCOMPARE(clearings, 1);
    QTest::mouseClick(m.ui.autoClearBox, Qt::LeftButton);
    QVERIFY(!m.ui.autoClearTimer->isActive());
    QCOMPARE(MessageBox::takeShown(), QList<MessageBox::Shown>());
}

// Real input through the platform (on an X display, sent by xdotool while the window waits): a
// click on "服务器：" and keys typed into the server box are handled after the wait, in order.
void TestWaiting::inputDuringWaitHandledAfter()
{
    if (QGuiApplication::platformName() != u"xcb"_s)
        QSKIP("needs an X display (the test app_waiting_x11 runs it on one)");
    slowDownTaskList();
    const QString before = m.ui.serverEdit->text();
    QStringList handled;
    QString atEnd;
    QObject scope; // the connections below end with the function
    connect(m.ui.taskList, &db::Query::opened, &scope,
            [&] { atEnd = m.ui.serverEdit->text() + handled.join(u','); });
    connect(m.ui.serverLabel, &ClickLabel::clicked, &scope, [&] { handled << u"credit"_s; });
    connect(m.ui.serverEdit, &QLineEdit::textEdited, &scope,
            [&](const QString &text) { handled << text.right(1); });

    const auto centre = [this](QWidget *w) { return w->mapTo(m.window.get(), w->rect().center()); };
    const QPoint label = centre(m.ui.serverLabel);
    const QPoint edit = centre(m.ui.serverEdit);
    const QString window = QString::number(m.window->winId());
    QProcess xdotool;
    xdotool.start(u"xdotool"_s, {u"sleep"_s,
                                 u"0.5"_s,
                                 u"mousemove"_s,
                                 u"--window"_s,
                                 window,
                                 QString::number(label.x()),
                                 QString::number(label.y()),
                                 u"click"_s,
                                 u"1"_s,
                                 u"mousemove"_s,
                                 u"--window"_s,
                                 window,
                                 QString::number(edit.x()),
                                 QString::number(edit.y()),
                                 u"click"_s,
                                 u"1"_s,
                                 u"key"_s,
                                 u"End"_s,
                                 u"type"_s,
                                 u"--delay"_s,
                                 u"30"_s,
                                 u"xyz"_s});
    QVERIFY2(xdotool.waitForStarted(), qPrintable(xdotool.errorString()));
    QTest::mouseClick(m.ui.refreshTasksButton, Qt::LeftButton);
    QVERIFY(xdotool.state() == QProcess::NotRunning || xdotool.waitForFinished());
    QCOMPARE(xdotool.exitCode(), 0);

    // Nothing was handled while the list was read.
    QCOMPARE(atEnd, before);
    QTRY_COMPARE(m.ui.serverEdit->text(), before + u"xyz"_s);
    QCOMPARE(handled, (QStringList{u"credit"_s, u"x"_s, u"y"_s, u"z"_s}));
    QCOMPARE(MessageBox::takeShown(),
             QList<MessageBox::Shown>{testsupport::messageShown(TMainFm::creditText())});
}

// Closed while "清除异常任务" waits for its statement: the window goes at once; the statement
// finishes, then the program ends, without the success message or the refresh.
void TestWaiting::closingDuringWait()
{
    m.ui.clearAbnormalStatement->setSql(u"WAITFOR DELAY '00:00:0%1'\r\n"_s.arg(WaitSeconds) +
                                        tasks::clearAbnormalSql());
    bool hiddenAtOnce = false;
    bool lastWindowClosed = false;
    QObject scope; // the connection below ends with the function
    connect(qApp, &QGuiApplication::lastWindowClosed, &scope, [&] { lastWindowClosed = true; });
    QElapsedTimer clock;
    QTimer click;
    click.setSingleShot(true);
    connect(&click, &QTimer::timeout, this, [&] {
        clock.start();
        QTest::mouseClick(m.ui.clearAbnormalButton, Qt::LeftButton);
    });
    QTimer closer;
    closer.setSingleShot(true);
    connect(&closer, &QTimer::timeout, this, [&] {
        QVERIFY(db::ServerWait::instance().isWaiting());
        m.window->close();
        hiddenAtOnce = !m.window->isVisible();
    });
    click.start(0);
    closer.start(500);
    // Should the program not end, the test does after a while.
    QTimer giveUp;
    giveUp.setSingleShot(true);
    connect(&giveUp, &QTimer::timeout, qApp, &QCoreApplication::quit);
    giveUp.start(20000);
    QCoreApplication::exec();
    const qint64 elapsed = clock.elapsed();

    QVERIFY(hiddenAtOnce);
    QVERIFY(lastWindowClosed);
    QVERIFY2(elapsed >= WaitSeconds * 1000 - 100 && elapsed < 15000, qPrintable(QString::number(elapsed)));
    QCOMPARE(taskIds(*m.server), QStringList{u"0001"_s}); // the statement did its work
    QCOMPARE(MessageBox::takeShown(), QList<MessageBox::Shown>());
    QVERIFY(!m.ui.taskList->isOpen()); // no refresh after the statement
}

// Windows' own check that a window hangs: a probe program sends it WM_NULL with
// SendMessageTimeout (1 s) every 100 ms while it waits; every message is answered within the second.
void TestWaiting::windowsMessagesAnswered()
{
#ifndef Q_OS_WIN
    QSKIP("Windows' messages");
#else
    QFETCH(Slowdown, slowdown);
    if (QGuiApplication::platformName() != u"windows"_s)
        QSKIP("needs Windows' own platform (the test app_waiting_windows runs it there)");
    QPushButton *button = slowDown(slowdown);
    QVERIFY(!m_holder || m_holder->isHolding());
    QProcess probe;
    probe.start(QCoreApplication::applicationDirPath() + u"/zd-wmnull-probe.exe"_s,
                {QString::number(quintptr(m.window->winId()))});
    QVERIFY2(probe.waitForStarted(), qPrintable(probe.errorString()));
    QVERIFY(probe.waitForReadyRead(10000)); // "ready": it found the window and begins
    QTest::mouseClick(button, Qt::LeftButton);
    probe.closeWriteChannel(); // the wait is over
    QVERIFY(probe.state() == QProcess::NotRunning || probe.waitForFinished(20000));
    QCOMPARE(probe.exitCode(), 0);
    MessageBox::takeShown();
    // "sent N answered M worst W ms"
    const QString report = QString::fromLatin1(probe.readAll()).trimmed().split(u'\n').last().trimmed();
    qInfo("probe: %s", qPrintable(report));
    const QStringList words = report.split(u' ');
    QCOMPARE(words.size(), 7);
    QVERIFY2(words[1].toInt() >= WaitSeconds * 5, qPrintable(report));
    QCOMPARE(words[3], words[1]);
    QVERIFY2(words[5].toInt() < 1000, qPrintable(report));
#endif
}

QTEST_MAIN(TestWaiting)
#include "tst_waiting.moc"
