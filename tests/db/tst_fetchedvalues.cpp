// Numbers and date-times in a query snapshot are what the driver's own conversions give (its C
// integers, and its text of a datetime), whatever form the fetch code asks the driver for: every
// integer width at its limits, NULL, and datetime values at each 1/300 s tick of a second, before
// and after 1900-01-01 and at the ends of the type's range.

#include "db/connection.h"
#include "db/connectionstring.h"
#include "db/query.h"

#include "devserver.h"

#include <QDateTime>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

QString initScript()
{
    QString script = uR"(CREATE DATABASE zdtest
GO
USE zdtest
GO
CREATE TABLE ints (id int NOT NULL, t tinyint NULL, s smallint NULL, i int NULL, b bigint NULL)
INSERT INTO ints VALUES (1, 0, -32768, -2147483648, -9223372036854775807 - 1)
INSERT INTO ints VALUES (2, 255, 32767, 2147483647, 9223372036854775807)
INSERT INTO ints VALUES (3, NULL, NULL, NULL, NULL)
INSERT INTO ints VALUES (4, 7, -1, -1, -1)
CREATE TABLE dates (id int NOT NULL, dt datetime NULL)
INSERT INTO dates VALUES (1, '1753-01-01 00:00:00'), (2, '1899-12-31 23:59:59.997'), (3, '1900-01-01'),
    (4, '2000-02-29 12:00:00'), (5, '9999-12-31 23:59:59.997'), (6, NULL)
GO
)"_s;
    // Every tick of one second: the first millisecond that rounds to tick t is ceil(t * 10 / 3).
    QStringList rows;
    for (int tick = 0; tick < 300; ++tick)
        rows.append(
            u"(%1, DATEADD(ms, %2, '2026-01-05 08:00:00'))"_s.arg(100 + tick).arg((tick * 10 + 2) / 3));
    script += u"INSERT INTO dates VALUES "_s + rows.join(u", "_s) + u"\nGO\n"_s;
    return script;
}

} // namespace

class TestFetchedValues : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void sameAsDriver_data();
    void sameAsDriver();

private:
    testsupport::DevServer m_server;
};

void TestFetchedValues::initTestCase()
{
    m_server.setInitScript(initScript());
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
}

void TestFetchedValues::sameAsDriver_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("rows");
    QTest::newRow("integers") << u"SELECT id, t, s, i, b FROM ints ORDER BY id"_s << 4;
    QTest::newRow("datetime") << u"SELECT id, dt FROM dates ORDER BY id"_s << 306;
}

void TestFetchedValues::sameAsDriver()
{
    QFETCH(QString, sql);
    QFETCH(int, rows);
    db::Connection connection(u"ADOC3"_s);
    connection.setConnectionString(
        db::connectionString(m_server.password(), u"zdtest"_s, m_server.serverText()));
    db::Query query(u"ADOQ1"_s, &connection, sql);
    query.open();
    const db::Snapshot &s = query.snapshot();
    const QList<QVariantList> seen = m_server.select(u"zdtest"_s, sql);
    QCOMPARE(s.rowCount(), rows);
    QCOMPARE(seen.size(), rows);
    for (int r = 0; r < rows; ++r) {
        for (int c = 1; c < s.columnCount(); ++c) {
            const QByteArray where = u"row %1 column %2"_s.arg(r).arg(c).toUtf8();
            const QVariant driver = seen[r][c];
            QVERIFY2(s.isNull(r, c) == !driver.isValid(), where.constData());
            if (!driver.isValid())
                continue;
            if (s.column(c).kind == db::ColumnKind::Integer) {
                QVERIFY2(s.value(r, c).toLongLong() == driver.toLongLong(), where.constData());
                QVERIFY2(s.text(r, c) == driver.toString(), where.constData());
            } else {
                // The driver's text of a datetime: "yyyy-mm-dd hh:mm:ss.mmm".
                QVERIFY2(s.text(r, c) == driver.toString(),
                         (where + ' ' + driver.toString().toUtf8()).constData());
                QCOMPARE(s.value(r, c).toDateTime(),
                         QDateTime::fromString(driver.toString(), u"yyyy-MM-dd hh:mm:ss.zzz"_s));
            }
        }
    }
}

QTEST_GUILESS_MAIN(TestFetchedValues)
#include "tst_fetchedvalues.moc"
