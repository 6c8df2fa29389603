// Automatic clearing: switching the timer with the check box, and what its ticks do, also while
// another handler's box is open, across a disconnect, and while the server is away.

#include "taskwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QTimer>

using namespace tasktest;

namespace {

const QStringList NormalLogIds{u"0001"_qs, u"0002"_qs, u"0003"_qs, u"0004"_qs,
                               u"0005"_qs, u"0010"_qs, u"0010"_qs, u"0011"_qs};

QList<QMessageBox *> openBoxes()
{
    QList<QMessageBox *> boxes;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            boxes << box;
    return boxes;
}

// Runs `step` every 50 ms inside whatever event loop is running (a modal box's included) until
// it returns true.
void whileWaiting(QObject *owner, std::function<bool()> step)
{
    auto *timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, owner, [timer, step] {
        if (step())
            timer->deleteLater();
    });
    timer->start(50);
}

} // namespace

class TestAutoClear : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { initialiseApplication(); }
    void init() { QVERIFY2(m.start(), m.server ? qPrintable(m.server->errorString()) : "no server"); }
    void cleanup();

    void switchOn_data();
    void switchOn();
    void switchOffStops();
    void ticksClearSilently();
    void tickWhileQuestionIsOpen();
    void ticksGoOnAcrossDisconnect();
    void lastingFaultShowsOneBox();

private:
    // Clicks the check box as a user does and reports whether box and timer agree.
    bool click()
    {
        QTest::mouseClick(m.ui.autoClearBox, Qt::LeftButton, {}, QPoint(4, m.ui.autoClearBox->height() / 2));
        return m.ui.autoClearBox->isChecked() == m.ui.autoClearTimer->isActive();
    }

    Fixture m;
};

void TestAutoClear::cleanup()
{
    for (QMessageBox *box : openBoxes())
        box->done(QMessageBox::Ok);
    m.stop();
    QVERIFY(openBoxes().isEmpty());
}

void TestAutoClear::switchOn_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qlonglong>("milliseconds"); // 0: refused
    QTest::addColumn<QString>("error");

    const QString range = u"定时间隔只能是1到4294967之间的整数秒."_qs;
    QTest::newRow("ten minutes") << u"600"_qs << 600000LL << QString();
    QTest::newRow("leading blank") << u" 600"_qs << 600000LL << QString();
    QTest::newRow("hex") << u"$258"_qs << 600000LL << QString();
    QTest::newRow("largest") << u"4294967"_qs << 4294967000LL << QString();
    QTest::newRow("trailing blank") << u"600 "_qs << 0LL << u"'600 ' is not a valid integer value."_qs;
    QTest::newRow("letters") << u"abc"_qs << 0LL << u"'abc' is not a valid integer value."_qs;
    QTest::newRow("empty") << QString() << 0LL << u"'' is not a valid integer value."_qs;
    QTest::newRow("zero") << u"0"_qs << 0LL << range;
    QTest::newRow("negative") << u"-1"_qs << 0LL << range;
    QTest::newRow("too long") << u"4294968"_qs << 0LL << range;
}

void TestAutoClear::switchOn()
{
    QFETCH(QString, text);
    QFETCH(qlonglong, milliseconds);
    QFETCH(QString, error);

    m.ui.intervalEdit->setText(text);
    QVERIFY(click());
    if (milliseconds) {
        QVERIFY(m.ui.autoClearTimer->isActive());
        QCOMPARE(qlonglong(m.ui.autoClearTimer->interval()), milliseconds);
        QVERIFY(MessageBox::takeShown().isEmpty());
    } else {
        QVERIFY(!m.ui.autoClearBox->isChecked());
        QCOMPARE(MessageBox::takeShown(),
                 (QList<MessageBox::Shown>{
                     {MessageBox::Kind::Error, QCoreApplication::applicationName(), error}}));
    }
}

void TestAutoClear::switchOffStops()
{
    m.ui.intervalEdit->setText(u"600"_qs);
    QVERIFY(click());
    QVERIFY(m.ui.autoClearTimer->isActive());
    // Changing the text while running changes nothing until the next switch-on.
    m.ui.intervalEdit->setText(u"5"_qs);
    QCOMPARE(m.ui.autoClearTimer->interval(), 600000u);
    QVERIFY(click());
    QVERIFY(!m.ui.autoClearTimer->isActive());
    QVERIFY(click());
    QCOMPARE(m.ui.autoClearTimer->interval(), 5000u);
}

void TestAutoClear::ticksClearSilently()
{
    m.ui.intervalEdit->setText(u"1"_qs);
    QVERIFY(click());
    QTRY_COMPARE_WITH_TIMEOUT(logIds(*m.server), NormalLogIds, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(gridIds(m.ui.taskGrid), NormalLogIds, 10000);
    QVERIFY(!taskIds(*m.server).contains(u"0007"_qs));
    QVERIFY(MessageBox::takeShown().isEmpty());
    QVERIFY(m.ui.autoClearTimer->isActive());
}

void TestAutoClear::tickWhileQuestionIsOpen()
{
    MessageBox::setUnattended(false);
    m.ui.intervalEdit->setText(u"1"_qs);
    QVERIFY(click());

    // While the clear-all question waits, a tick clears the abnormal tasks; then the question is
    // answered No.
    bool tickedWhileOpen = false;
    QElapsedTimer clock;
    clock.start();
    whileWaiting(this, [&] {
        const QList<QMessageBox *> boxes = openBoxes();
        if (boxes.isEmpty())
            return false;
        tickedWhileOpen = logIds(*m.server) == NormalLogIds;
        if (!tickedWhileOpen && clock.elapsed() < 10000)
            return false;
        boxes.first()->button(QMessageBox::No)->click();
        return true;
    });
    QTest::mouseClick(m.ui.clearAllButton, Qt::LeftButton);

    QVERIFY(tickedWhileOpen);
    // The handler went on after the box: nothing more deleted, the list read again.
    QCOMPARE(logIds(*m.server), NormalLogIds);
    QVERIFY(taskIds(*m.server).contains(u"0099"_qs));
    QVERIFY(m.ui.taskList->isOpen());
    QCOMPARE(gridIds(m.ui.taskGrid), NormalLogIds);
}

void TestAutoClear::ticksGoOnAcrossDisconnect()
{
    TMainFm &fm = *m.window;
    const testsupport::WindowParts ui(fm);
    ui.intervalEdit->setText(u"1"_qs);
    QVERIFY(click());
    QTest::mouseClick(ui.disconnectButton, Qt::LeftButton);
    QVERIFY(!ui.autoClearBox->isEnabled());
    QVERIFY(ui.autoClearBox->isChecked());
    QVERIFY(ui.autoClearTimer->isActive());

    // Each tick reconnects by itself and fills the grid again.
    QTRY_VERIFY_WITH_TIMEOUT(ui.taskList->isOpen(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(logIds(*m.server), NormalLogIds, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(gridIds(ui.taskGrid), NormalLogIds, 10000);
    QVERIFY(MessageBox::takeShown().isEmpty());

    // Connecting again enables the box with its check mark as it was.
    QTest::mouseClick(ui.connectButton, Qt::LeftButton);
    QVERIFY(ui.autoClearBox->isEnabled());
    QVERIFY(ui.autoClearBox->isChecked());
    QVERIFY(ui.autoClearTimer->isActive());
}

void TestAutoClear::lastingFaultShowsOneBox()
{
    MessageBox::setUnattended(false);
    TMainFm &fm = *m.window;
    const testsupport::WindowParts ui(fm);
    ui.intervalEdit->setText(u"1"_qs);
    QVERIFY(click());

    // The first failing tick opens an error box, and the box's own loop runs the next ticks: for
    // more than two intervals no other box opens and the timer stays on. Then the server comes
    // back and the box is closed.
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int boxesSeen = 0;
    bool timerOn = false;
    bool done = false;
    QElapsedTimer sinceOpened;
    whileWaiting(this, [&] {
        const QList<QMessageBox *> boxes = openBoxes();
        if (boxes.isEmpty())
            return false;
        if (!sinceOpened.isValid()) {
            sinceOpened.start();
            text = boxes.first()->text();
            icon = boxes.first()->icon();
        }
        boxesSeen = std::max(boxesSeen, int(boxes.size()));
        if (sinceOpened.elapsed() < 2500)
            return false;
        timerOn = ui.autoClearTimer->isActive();
        m.server->restart();
        boxes.first()->button(QMessageBox::Ok)->click();
        done = true;
        return true;
    });
    m.server->stop();

    QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
    QCOMPARE(icon, QMessageBox::Critical);
    QVERIFY2(text.contains(u"Unable to connect"_qs), qPrintable(text));
    QCOMPARE(boxesSeen, 1);
    QVERIFY(timerOn);

    // Ticks work again.
    QTRY_COMPARE_WITH_TIMEOUT(logIds(*m.server), NormalLogIds, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(ui.taskList->isOpen(), 10000);
    QVERIFY(openBoxes().isEmpty());
    QVERIFY(ui.autoClearBox->isChecked());
    QVERIFY(ui.autoClearTimer->isActive());
}

QTEST_MAIN(TestAutoClear)
#include "tst_autoclear.moc"
