// Date-times in the form the SQL side stores them ("yyyy-MM-dd hh:mm:ss" with or without ".zzz"),
// read by the result encoder's parser: the fields Qt's own calendar reads from the same text, and
// a refusal wherever Qt finds no such moment.

#include "literals.h"

#include <QDateTime>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace devserver::tds;

// The rows carry no expected outcome. Qt parses the same text with a matching format, and its
// verdict is what the parser's return value is held against, so a new row needs only a name and a
// text.
class TestStoredDateTimes : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
};

void TestStoredDateTimes::parse_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("with milliseconds") << u"2026-01-05 08:00:00.997"_s;
    QTest::newRow("without milliseconds") << u"2026-01-05 08:00:07"_s;
    QTest::newRow("first day") << u"0001-01-01 00:00:00.000"_s;
    QTest::newRow("last moment") << u"9999-12-31 23:59:59.999"_s;
    QTest::newRow("leap day") << u"2024-02-29 12:30:45.500"_s;
    QTest::newRow("no leap day") << u"2023-02-29 12:30:45.500"_s;
    QTest::newRow("century without leap day") << u"1900-02-29 00:00:00"_s;
    QTest::newRow("day 31 of a short month") << u"2024-04-31 00:00:00"_s;
    QTest::newRow("month 13") << u"2024-13-01 00:00:00"_s;
    QTest::newRow("month 0") << u"2024-00-10 00:00:00"_s;
    QTest::newRow("hour 24") << u"2024-05-01 24:00:00.000"_s;
    QTest::newRow("minute 60") << u"2024-05-01 10:60:00"_s;
    QTest::newRow("second 60") << u"2024-05-01 10:00:60"_s;
    QTest::newRow("letter in the year") << u"2O24-05-01 10:00:00"_s;
    QTest::newRow("letter in the milliseconds") << u"2024-05-01 10:00:00.1a3"_s;
}

void TestStoredDateTimes::parse()
{
    QFETCH(QString, text);
    // Qt wants the whole text to fit the format, so the length picks it: 23 characters with
    // milliseconds, 19 without. The wrong format would make Qt refuse a good text and turn the
    // expectation round.
    const QString format = text.size() == 23 ? u"yyyy-MM-dd HH:mm:ss.zzz"_s : u"yyyy-MM-dd HH:mm:ss"_s;
    const QDateTime expected = QDateTime::fromString(text, format);

    DateTimeParts parts;
    QCOMPARE(parseDateTime(text.toStdString(), parts), expected.isValid());
    // After a refusal both sides have agreed and there are no fields to compare.
    if (!expected.isValid())
        return;
    // One millisecond is 10000 units of fraction: .997 has to arrive as 9970000, which gives 997
    // here.
    QCOMPARE(QDateTime(QDate(parts.year, parts.month, parts.day),
                       QTime(parts.hour, parts.minute, parts.second, int(parts.fraction / 10000))),
             expected);
    // The division above drops any remainder, so 9970001 would pass there and is caught only here.
    QCOMPARE(parts.fraction % 10000, 0u);
}

QTEST_GUILESS_MAIN(TestStoredDateTimes)
#include "tst_storeddatetimes.moc"
