// Text in a query snapshot is what the driver's own conversion to wide characters gives, whatever
// form the fetch code asks the driver for: char and varchar columns of the server's code page
// (GB18030 for the stand-in's Chinese_PRC collation) with ASCII, GB2312 and GBK characters,
// Latin-1 letters, characters beyond the BMP, invalid-free edge values, NULL and empty strings,
// values filling a bound buffer, values longer than a block of a long column, and nvarchar
// beside them; fetched in blocks of rows and, after a long column, cell by cell.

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
CREATE TABLE ct (id int NOT NULL, fixed char(8) NULL, word varchar(200) NULL, wide varchar(4000) NULL,
                 body varchar(max) NULL, after varchar(200) NULL, nword nvarchar(200) NULL)
)"_s;

// A T-SQL literal of the text, as national characters.
QString literal(const QString &text)
{
    QString quoted = text;
    quoted.replace(u'\'', u"''"_s);
    return u"N'"_s + quoted + u'\'';
}

QString everyAscii()
{
    QString text;
    for (char16_t c = 1; c < 0x80; ++c)
        text += QChar(c);
    return text;
}

} // namespace

class TestCharText : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void sameAsDriver_data();
    void sameAsDriver();

private:
    testsupport::DevServer m_server;
};

void TestCharText::initTestCase()
{
    m_server.setInitScript(InitScript);
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
}

void TestCharText::sameAsDriver_data()
{
    QTest::addColumn<QString>("value"); // empty with null set: NULL
    QTest::addColumn<bool>("null");
    QTest::addColumn<int>("repeat"); // copies in the varchar(4000) column, about 4000 bytes

    QTest::newRow("ASCII") << u"task-A7 0001"_s << false << 333;
    QTest::newRow("every ASCII character") << everyAscii() << false << 31;
    QTest::newRow("GB2312") << u"中文任务总账"_s << false << 333;
    QTest::newRow("GBK beyond GB2312") << u"喆昇镕堃"_s << false << 500;
    QTest::newRow("ASCII and Chinese") << u"ID-001 应收款管理"_s << false << 181;
    QTest::newRow("Latin-1 letters") << u"Müller café ß ü"_s << false << 181;
    QTest::newRow("symbols") << u"€·—“”…"_s << false << 333;
    QTest::newRow("beyond the BMP") << u"任务😀"_s << false << 500;
    QTest::newRow("empty") << QString() << false << 1;
    QTest::newRow("NULL") << QString() << true << 1;
}

void TestCharText::sameAsDriver()
{
    QFETCH(QString, value);
    QFETCH(bool, null);
    QFETCH(int, repeat);
    const QString v = null ? u"NULL"_s : literal(value);
    m_server.exec(u"zdtest"_s,
                  u"DELETE FROM ct; INSERT INTO ct VALUES (1, LEFT(%1, 4), %1, REPLICATE(%1, %2), "
                  "REPLICATE(CAST(%1 AS nvarchar(max)), %3), %1, %1)"_s.arg(v)
                      .arg(repeat)
                      .arg(repeat * 5));

    db::Connection connection(u"ADOC3"_s);
    connection.setConnectionString(
        db::connectionString(m_server.password(), u"zdtest"_s, m_server.serverText()));
    // Bound and fetched in blocks; then, after the long body, cell by cell.
    for (const QString &sql :
         {u"SELECT fixed, word, wide, nword FROM ct"_s, u"SELECT body, after, word FROM ct"_s}) {
        db::Query query(u"ADOQ1"_s, &connection, sql);
        query.open();
        const db::Snapshot &s = query.snapshot();
        const QList<QVariantList> seen = m_server.select(u"zdtest"_s, sql);
        QCOMPARE(s.rowCount(), 1);
        QCOMPARE(seen.size(), 1);
        for (int c = 0; c < s.columnCount(); ++c) {
            const QByteArray where = (sql + u" column "_s + QString::number(c)).toUtf8();
            QVERIFY2(s.isNull(0, c) == !seen[0][c].isValid(), where.constData());
            QVERIFY2(s.isNull(0, c) == null, where.constData());
            QVERIFY2(s.text(0, c) == seen[0][c].toString(), where.constData());
            if (!null)
                QCOMPARE(s.value(0, c), QVariant(s.text(0, c)));
        }
        // The plain columns hold the characters themselves.
        if (!null && !value.contains(u"😀"_s))
            QCOMPARE(s.text(0, s.columnIndex(u"word")), value);
    }
}

QTEST_GUILESS_MAIN(TestCharText)
#include "tst_chartext.moc"
