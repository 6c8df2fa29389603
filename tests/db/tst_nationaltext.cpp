// National text (nchar, nvarchar) in a query snapshot: the characters the server holds, whether
// the column is fetched in blocks of rows or, after a long column, cell by cell; the same as an
// independent ODBC reader sees them.

#include "db/connection.h"
#include "db/connectionstring.h"
#include "db/query.h"

#include "devserver.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString InitScript = uR"(CREATE DATABASE zdtest
GO
USE zdtest
GO
CREATE TABLE nt (id int NOT NULL, fixed nchar(3), word nvarchar(6), body nvarchar(max), after nvarchar(6))
)"_s;

} // namespace

class TestNationalText : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void values_data();
    void values();

private:
    testsupport::DevServer m_server;
};

void TestNationalText::initTestCase()
{
    m_server.setInitScript(InitScript);
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
}

void TestNationalText::values_data()
{
    QTest::addColumn<QString>("literal"); // as the value is written in T-SQL
    QTest::addColumn<QString>("word");    // what an nvarchar(6) holds
    QTest::addColumn<QString>("fixed");   // what an nchar(3) holds

    QTest::newRow("Chinese") << u"N'汉字'"_s << u"汉字"_s << u"汉字 "_s;
    QTest::newRow("Latin-1 and ASCII") << u"N'äb'"_s << u"äb"_s << u"äb "_s;
    QTest::newRow("outside the BMP") << u"N'😀x'"_s << u"😀x"_s << u"😀x"_s;
    QTest::newRow("empty") << u"N''"_s << QString() << u"   "_s;
    QTest::newRow("full length") << u"N'一二三四五六'"_s << u"一二三四五六"_s << u"一二三"_s;
    QTest::newRow("NULL") << u"NULL"_s << QString() << QString();
}

void TestNationalText::values()
{
    QFETCH(QString, literal);
    QFETCH(QString, word);
    QFETCH(QString, fixed);
    m_server.exec(u"zdtest"_s,
                  u"DELETE FROM nt; INSERT INTO nt VALUES (1, LEFT(%1, 3), %1, N'长', %1)"_s.arg(literal));
    const bool null = literal == u"NULL";

    db::Connection connection(u"ADOC3"_s);
    connection.setConnectionString(
        db::connectionString(m_server.password(), u"zdtest"_s, m_server.serverText()));
    // Bound and fetched in blocks: fixed and word; after the long body, read cell by cell: after.
    db::Query query(u"ADOQ1"_s, &connection, u"SELECT fixed, word, body, after FROM nt"_s);
    query.open();
    const db::Snapshot &s = query.snapshot();
    QCOMPARE(s.rowCount(), 1);
    QCOMPARE(s.isNull(0, 0), null);
    QCOMPARE(s.isNull(0, 1), null);
    QCOMPARE(s.isNull(0, 3), null);
    QCOMPARE(s.text(0, 0), fixed);
    QCOMPARE(s.text(0, 1), word);
    QCOMPARE(s.text(0, 3), word);
    if (!null)
        QCOMPARE(s.value(0, 1), QVariant(word));

    const QList<QVariantList> seen = m_server.select(u"zdtest"_s, u"SELECT fixed, word, after FROM nt"_s);
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0][0].toString(), s.text(0, 0));
    QCOMPARE(seen[0][1].toString(), s.text(0, 1));
    QCOMPARE(seen[0][2].toString(), s.text(0, 3));
}

QTEST_GUILESS_MAIN(TestNationalText)
#include "tst_nationaltext.moc"
