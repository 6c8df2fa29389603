/*
 * Qt Test cases for turning typed text into a 32-bit whole number, turning that into a millisecond
 * interval, and running a repeating timer. Each slot ending in _data fills a table, and the slot
 * of the same name then runs once per row, fetching the columns by name. The timer tests use real
 * time and get their ticks while QSignalSpy::wait runs the event loop.
 */
#include "db/error.h"
#include "tasks/interval.h"
#include "tasks/intervaltimer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

// The interval box's whole-number rule and the timer that runs with its value.
class TestInterval : public QObject
{
    Q_OBJECT
private slots:
    void wholeNumber_data();
    void wholeNumber();
    void milliseconds_data();
    void milliseconds();
    void timerRestartsItsPeriod();
    void timerStops();
};

void TestInterval::wholeNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");

    QTest::newRow("plain") << u"600"_qs << true << 600;
    QTest::newRow("leading blanks") << u"  600"_qs << true << 600;
    QTest::newRow("trailing blank") << u"600 "_qs << false << 0;
    QTest::newRow("plus") << u"+25"_qs << true << 25;
    QTest::newRow("minus") << u"-25"_qs << true << -25;
    QTest::newRow("blank after sign") << u"- 25"_qs << false << 0;
    // 2*256 + 5*16 + 8 = 600.
    QTest::newRow("dollar hex") << u"$258"_qs << true << 600;
    QTest::newRow("x hex") << u"x1F"_qs << true << 31;
    QTest::newRow("X hex") << u"X1f"_qs << true << 31;
    QTest::newRow("0x hex") << u"0x10"_qs << true << 16;
    QTest::newRow("0X hex") << u"0XfF"_qs << true << 255;
    // Hex is read as a 32-bit pattern, so eight F digits give -1; a ninth significant digit is
    // rejected.
    QTest::newRow("hex full pattern") << u"$FFFFFFFF"_qs << true << -1;
    QTest::newRow("hex too wide") << u"$100000000"_qs << false << 0;
    QTest::newRow("hex without digits") << u"$"_qs << false << 0;
    QTest::newRow("0x without digits") << u"0x"_qs << false << 0;
    QTest::newRow("sign before hex") << u"-$10"_qs << false << 0;
    QTest::newRow("int max") << u"2147483647"_qs << true << 2147483647;
    QTest::newRow("int min") << u"-2147483648"_qs << true << int(-2147483648LL);
    QTest::newRow("above int max") << u"2147483648"_qs << false << 0;
    QTest::newRow("below int min") << u"-2147483649"_qs << false << 0;
    // Leading zeros don't count towards overflow: the value is limited, not the length of the
    // text.
    QTest::newRow("many digits") << u"000000000000000000001"_qs << true << 1;
    QTest::newRow("empty") << QString() << false << 0;
    QTest::newRow("blanks only") << u"   "_qs << false << 0;
    QTest::newRow("letters") << u"abc"_qs << false << 0;
    QTest::newRow("decimal point") << u"1.5"_qs << false << 0;
    QTest::newRow("full-width digits") << u"６００"_qs << false << 0;
    QTest::newRow("tab before") << u"\t600"_qs << false << 0;
}

void TestInterval::wholeNumber()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, value);
    const std::optional<qint32> parsed = tasks::parseWholeNumber(text);
    QCOMPARE(parsed.has_value(), valid);
    // Rejected rows carry a dummy 0, and an empty optional must not be dereferenced.
    if (valid)
        QCOMPARE(*parsed, value);
}

void TestInterval::milliseconds_data()
{
    QTest::addColumn<QString>("text");
    // 64 bits wide, so the column holds both the negative markers and values above the int
    // maximum.
    QTest::addColumn<qlonglong>("milliseconds"); // -1: not a whole number, -2: out of range

    QTest::newRow("ten minutes") << u"600"_qs << 600000LL;
    QTest::newRow("hex") << u"$258"_qs << 600000LL;
    QTest::newRow("one second") << u"1"_qs << 1000LL;
    // 4294967 * 1000 = 4294967000 still fits in quint32 (at most 4294967295); one second more does
    // not.
    QTest::newRow("largest") << u"4294967"_qs << 4294967000LL;
    QTest::newRow("too large") << u"4294968"_qs << -2LL;
    QTest::newRow("zero") << u"0"_qs << -2LL;
    QTest::newRow("negative") << u"-5"_qs << -2LL;
    // Parses as -1, so it fails on range and not as a malformed number.
    QTest::newRow("hex negative pattern") << u"$FFFFFFFF"_qs << -2LL;
    QTest::newRow("not a number") << u"abc"_qs << -1LL;
    QTest::newRow("trailing blank") << u"600 "_qs << -1LL;
}

void TestInterval::milliseconds()
{
    QFETCH(QString, text);
    QFETCH(qlonglong, milliseconds);
    try {
        const quint32 ms = tasks::intervalMilliseconds(text);
        // Also fails a row that expected an error but got none, since ms can't equal -1 or -2.
        QCOMPARE(qlonglong(ms), milliseconds);
    } catch (const db::Error &e) {
        if (milliseconds == -1)
            QCOMPARE(e.message(), u"'%1' is not a valid integer value"_qs.arg(text));
        else
            QVERIFY2(milliseconds == -2 && e.message().contains(u"4294967"_qs), qPrintable(e.message()));
    }
}

void TestInterval::timerRestartsItsPeriod()
{
    tasks::IntervalTimer timer;
    QSignalSpy ticks(&timer, &tasks::IntervalTimer::timeout);
    timer.start(300);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(ticks.wait(2000));
    // The clock starts just after the timer, so a little under 300 ms is accepted.
    QVERIFY(clock.elapsed() >= 290);
    // Starting again mid-period: the next tick is a whole interval after the restart.
    QTest::qWait(150);
    // Had the old 300 ms period carried on, a tick would come about 150 ms from here and fail the
    // 390 check below.
    timer.start(400);
    clock.restart();
    QVERIFY(ticks.wait(2000));
    QVERIFY(clock.elapsed() >= 390);
    QCOMPARE(ticks.count(), 2);
    QVERIFY(timer.isActive());
}

void TestInterval::timerStops()
{
    tasks::IntervalTimer timer;
    QSignalSpy ticks(&timer, &tasks::IntervalTimer::timeout);
    timer.start(50);
    QVERIFY(ticks.wait(2000));
    timer.stop();
    const int seen = ticks.count();
    // 300 ms spans six periods of 50, so a timer still running would tick within the wait.
    QVERIFY(!ticks.wait(300));
    QCOMPARE(ticks.count(), seen);
    QVERIFY(!timer.isActive());
}

// Supplies a QCoreApplication, whose event loop the timers need, without requiring a display.
QTEST_GUILESS_MAIN(TestInterval)
#include "tst_interval.moc"
