#include "db/connection.h"
#include "db/connectionstring.h"
#include "db/error.h"
#include "db/query.h"

#include "devserver.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int ManyRows = 1300; // more than two fetch blocks

QString initScript()
{
    QString script = uR"(CREATE DATABASE zdtest
GO
USE zdtest
GO
CREATE TABLE kinds (id int NOT NULL, tiny tinyint, small smallint, big bigint, flag bit, r real, f float,
                    d decimal(18,4), dt datetime, vc varchar(20), nvc nvarchar(20), bin varbinary(8))
INSERT INTO kinds VALUES (1, 255, -32768, 9007199254740993, 1, 0.1, 0.1, -1234.5678,
                          '2024-05-01 13:45:00.997', 'abc', N'汉字', 0x01AB)
INSERT INTO kinds VALUES (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)
CREATE TABLE notes (id int NOT NULL, body nvarchar(max), tail int)
CREATE TABLE many (id int NOT NULL, name varchar(10))
GO
)"_s;
    // SQL Server takes at most 1000 rows per VALUES list.
    for (int first = 1; first <= ManyRows; first += 500) {
        QStringList rows;
        for (int i = first; i < first + 500 && i <= ManyRows; ++i)
            rows.append(u"(%1, 'n%1')"_s.arg(i));
        script += u"INSERT INTO many (id, name) VALUES "_s + rows.join(u", "_s) + u"\nGO\n"_s;
    }
    return script;
}

QString fieldError(const db::Query &query, const QString &column)
{
    try {
        query.field(column);
    } catch (const db::Error &e) {
        return e.message();
    }
    return QString();
}

} // namespace

class TestQuery : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void columnKinds_data();
    void columnKinds();
    void currentRowAndSignals();
    void fieldErrors();
    void manyRows();
    void longText();
    void failures_data();
    void failures();
    void editing();

private:
    testsupport::DevServer m_server;
    std::unique_ptr<db::Connection> m_connection;
};

void TestQuery::initTestCase()
{
    m_server.setInitScript(initScript());
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
}

void TestQuery::init()
{
    m_connection = std::make_unique<db::Connection>(u"ADOC3"_s);
    m_connection->setConnectionString(
        db::connectionString(m_server.password(), u"zdtest"_s, m_server.serverText()));
}

void TestQuery::columnKinds_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QVariant>("value"); // row 1; row 2 is NULL throughout
    QTest::addColumn<QString>("text");
    QTest::newRow("tinyint") << u"tiny"_s << int(db::ColumnKind::Integer) << QVariant(255) << u"255"_s;
    QTest::newRow("smallint") << u"small"_s << int(db::ColumnKind::Integer) << QVariant(-32768)
                              << u"-32768"_s;
    QTest::newRow("bigint") << u"big"_s << int(db::ColumnKind::Integer) << QVariant(9007199254740993LL)
                            << u"9007199254740993"_s;
    QTest::newRow("bit") << u"flag"_s << int(db::ColumnKind::Bit) << QVariant(true) << u"True"_s;
    QTest::newRow("real") << u"r"_s << int(db::ColumnKind::Real) << QVariant(double(0.1f)) << u"0.1"_s;
    QTest::newRow("float") << u"f"_s << int(db::ColumnKind::Real) << QVariant(0.1) << u"0.1"_s;
    QTest::newRow("decimal") << u"d"_s << int(db::ColumnKind::Decimal) << QVariant(u"-1234.5678"_s)
                             << u"-1234.5678"_s;
    QTest::newRow("datetime") << u"dt"_s << int(db::ColumnKind::DateTime)
                              << QVariant(QDateTime(QDate(2024, 5, 1), QTime(13, 45, 0, 997)))
                              << u"2024-05-01 13:45:00.997"_s;
    QTest::newRow("varchar") << u"vc"_s << int(db::ColumnKind::Text) << QVariant(u"abc"_s) << u"abc"_s;
    QTest::newRow("nvarchar") << u"nvc"_s << int(db::ColumnKind::Text) << QVariant(u"汉字"_s) << u"汉字"_s;
    QTest::newRow("varbinary") << u"bin"_s << int(db::ColumnKind::Binary)
                               << QVariant(QByteArray("\x01\xab", 2)) << u"0x01AB"_s;
}

void TestQuery::columnKinds()
{
    QFETCH(QString, column);
    QFETCH(int, kind);
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    db::Query query(u"ADOQ1"_s, m_connection.get(), u"SELECT id, %1 FROM kinds ORDER BY id"_s.arg(column));
    query.open();
    const db::Snapshot &s = query.snapshot();
    QCOMPARE(s.rowCount(), 2);
    QCOMPARE(s.columnCount(), 2);
    QCOMPARE(s.column(1).name, column);
    QCOMPARE(int(s.column(1).kind), kind);
    QCOMPARE(s.value(0, 1), value);
    QCOMPARE(s.text(0, 1), text);
    QCOMPARE(query.field(column), value);
    QVERIFY(s.isNull(1, 1));
    QVERIFY(s.value(1, 1).isNull());
    QCOMPARE(s.text(1, 1), QString());
}

void TestQuery::currentRowAndSignals()
{
    db::Query query(u"ADOQ1"_s, m_connection.get(), u"SELECT id, name FROM many WHERE id <= 3 ORDER BY id"_s);
    QSignalSpy opened(&query, &db::Query::opened);
    QSignalSpy rowChanged(&query, &db::Query::currentRowChanged);
    QCOMPARE(query.currentRow(), -1);
    query.open();
    QCOMPARE(opened.count(), 1);
    QCOMPARE(query.currentRow(), 0);
    QCOMPARE(rowChanged.count(), 1);
    QCOMPARE(query.field(u"NAME"_s).toString(), u"n1"_s);

    query.setCurrentRow(2);
    QCOMPARE(query.field(u"name"_s).toString(), u"n3"_s);
    QCOMPARE(rowChanged.last().at(0).toInt(), 2);
    query.setCurrentRow(3); // past the end: stays
    query.setCurrentRow(-1);
    QCOMPARE(query.currentRow(), 2);

    // Opening an open query does nothing: the snapshot is not read again.
    m_server.exec(u"zdtest"_s, u"UPDATE many SET name = 'changed' WHERE id = 3"_s);
    query.open();
    QCOMPARE(opened.count(), 1);
    QCOMPARE(query.field(u"name"_s).toString(), u"n3"_s);
    // A refresh is close and open.
    query.close();
    query.open();
    QCOMPARE(opened.count(), 2);
    QCOMPARE(query.currentRow(), 0);
    query.setCurrentRow(2);
    QCOMPARE(query.field(u"name"_s).toString(), u"changed"_s);
    m_server.exec(u"zdtest"_s, u"UPDATE many SET name = 'n3' WHERE id = 3"_s);

    db::Query empty(u"ADOQ3"_s, m_connection.get(), u"SELECT id, name FROM many WHERE id < 0"_s);
    empty.open();
    QVERIFY(empty.isOpen());
    QCOMPARE(empty.rowCount(), 0);
    QCOMPARE(empty.currentRow(), -1);
    QVERIFY(empty.field(u"name"_s).isNull());
}

void TestQuery::fieldErrors()
{
    db::Query query(u"ADOQ1"_s, m_connection.get(), u"SELECT id FROM many WHERE id = 1"_s);
    QCOMPARE(fieldError(query, u"id"_s), u"ADOQ1: Field 'id' not found"_s);
    query.open();
    QCOMPARE(fieldError(query, u"id"_s), QString());
    QCOMPARE(fieldError(query, u"cTaskId"_s), u"ADOQ1: Field 'cTaskId' not found"_s);
    query.close();
    QCOMPARE(fieldError(query, u"id"_s), u"ADOQ1: Field 'id' not found"_s);
}

void TestQuery::manyRows()
{
    db::Query query(u"ADOQ1"_s, m_connection.get(), u"SELECT id, name FROM many ORDER BY id"_s);
    query.open();
    const db::Snapshot &s = query.snapshot();
    QCOMPARE(s.rowCount(), ManyRows);
    for (int row : {0, 511, 512, 1023, 1024, ManyRows - 1}) {
        QCOMPARE(s.value(row, 0).toInt(), row + 1);
        QCOMPARE(s.text(row, 1), u"n%1"_s.arg(row + 1));
    }
}

void TestQuery::longText()
{
    const QString body = QString(u"长文本"_s).repeated(3000); // 9000 characters
    m_server.exec(u"zdtest"_s,
                  u"DELETE FROM notes; INSERT INTO notes VALUES (1, N'%1', 7); "
                  "INSERT INTO notes VALUES (2, NULL, 8); INSERT INTO notes VALUES (3, N'', 9)"_s.arg(body));
    db::Query query(u"ADOQ1"_s, m_connection.get(), u"SELECT id, body, tail FROM notes ORDER BY id"_s);
    query.open();
    const db::Snapshot &s = query.snapshot();
    QCOMPARE(s.rowCount(), 3);
    QCOMPARE(s.text(0, 1), body);
    QVERIFY(s.isNull(1, 1));
    QVERIFY(!s.isNull(2, 1));
    QCOMPARE(s.text(2, 1), QString());
    QCOMPARE(s.value(0, 2).toInt(), 7);
    QCOMPARE(s.value(2, 2).toInt(), 9);
}

void TestQuery::failures_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("expected");
    QTest::newRow("unknown table") << u"SELECT * FROM nosuch"_s << u"Invalid object name 'nosuch'"_s;
    QTest::newRow("error after the rows")
        << u"SELECT id FROM many WHERE id = 1; SELECT * FROM nosuch"_s << u"Invalid object name 'nosuch'"_s;
}

void TestQuery::failures()
{
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    db::Query query(u"Test"_s, m_connection.get(), sql);
    QSignalSpy opened(&query, &db::Query::opened);
    try {
        query.open();
        QFAIL("the query opened");
    } catch (const db::Error &e) {
        QCOMPARE(e.message(), expected);
    }
    QVERIFY(!query.isOpen());
    QCOMPARE(opened.count(), 0);
    // The connection is left idle for the next command.
    db::Query next(u"ADOQ1"_s, m_connection.get(), u"SELECT name FROM many WHERE id = 2"_s);
    next.open();
    QCOMPARE(next.field(u"name"_s).toString(), u"n2"_s);
}

void TestQuery::editing()
{
    db::Query query(u"ADOQ3"_s, m_connection.get(), u"SELECT id, name FROM many WHERE id <= 3 ORDER BY id"_s);
    query.open();
    QSignalSpy changed(&query, &db::Query::rowChanged);
    QSignalSpy inserted(&query, &db::Query::rowInserted);
    QSignalSpy removed(&query, &db::Query::rowRemoved);
    QSignalSpy current(&query, &db::Query::currentRowChanged);

    query.setValue(1, 1, u"edited"_s);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toInt(), 1);
    QCOMPARE(query.snapshot().text(1, 1), u"edited"_s);

    query.setCurrentRow(2);
    query.removeRow(0);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(query.rowCount(), 2);
    QCOMPARE(query.currentRow(), 1); // still on id 3
    QCOMPARE(query.field(u"id"_s).toInt(), 3);
    query.removeRow(1);
    QCOMPARE(query.currentRow(), 0); // the last row went: the one before it
    QCOMPARE(query.field(u"name"_s).toString(), u"edited"_s);

    query.insertRow(1);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(query.currentRow(), 1);
    QVERIFY(query.field(u"id"_s).isNull());
    QCOMPARE(current.last().at(0).toInt(), 1);
}

QTEST_GUILESS_MAIN(TestQuery)
#include "tst_query.moc"
