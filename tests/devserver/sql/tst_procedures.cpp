// The system procedures behind ODBC's catalog calls, called over RPC (executeProcedure) or in
// batch text, and the error for an unknown procedure.

#include "batches.h"
#include "recorder.h"

#include <QTest>

using namespace sqltest;

// QTest::addColumn looks its type up in Qt's metatype system, and the data table of primaryKeys
// has a column of parameter lists. The macro specializes a Qt template, so it has to stay at
// global scope, before the anonymous namespace and the first use of the type.
Q_DECLARE_METATYPE(std::vector<devserver::Parameter>)

namespace {

// Makes an nvarchar(128) value whatever the text's length, and never a NULL one. Numbers go as
// text too, as "3" for @ODBCVer does.
Parameter named(const char *name, const char *value)
{
    Parameter p;
    p.name = name;
    p.type.type = SqlType::NVarChar;
    p.type.length = 128;
    p.value = std::string(value);
    return p;
}

// The procedure binds such a value by its place in the list, so the order in the caller's braces
// matters.
Parameter positional(const char *value)
{
    return named("", value);
}

// Reads the first result set only, so the call must have produced one. Callers compare errors()
// beforehand, which makes a refused call show its message.
QStringList columnNames(const Recorder &r)
{
    QStringList names;
    for (const ColumnInfo &c : r.results.at(0).columns)
        names << QString::fromStdString(c.name);
    return names;
}

// Chosen columns of every row, as "a|b".
QStringList pick(const Recorder &r, const QList<int> &columns)
{
    // Indexes count from 0 and the cells come out in the order asked for: {3, 4} on sp_columns
    // gives "cVouchType|-9".
    QStringList out;
    for (const auto &row : r.results.at(0).rows) {
        QStringList cells;
        for (int c : columns)
            cells << valueText(row.at(static_cast<size_t>(c)));
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

} // namespace

// QTest calls init before each test function and each data row, so every case starts from a newly
// seeded catalog and cannot see another's changes. A call goes in through executeProcedure, which
// reports to the Recorder it is given, or through run, which takes batch text and returns a
// Recorder. Both ways end in the same comparisons of errors, columns and rows.
class TestProcedures : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void primaryKeys_data();
    void primaryKeys();
    void columns();
    void tables();
    void unknownProcedure();
    void executeSql();

private:
    std::shared_ptr<Catalog> m_catalog;
    std::unique_ptr<Session> m_session;
};

void TestProcedures::init()
{
    m_catalog = Catalog::inMemory();
    m_session = std::make_unique<Session>(m_catalog, 51);
    // GO ends a batch, so the database exists before the batch that uses it starts. The key names
    // ID before cVouchType while the table lists them the other way round, which lets primaryKeys
    // tell key order from column order. The second table gives sp_tables more than one row to
    // return.
    QVERIFY(seed(*m_session,
                 splitGoBatches("create database zddata_001\nGO\nuse zddata_001\n"
                                "create table lockvouch (cVouchType nvarchar(20) NOT NULL, ID varchar(30) "
                                "NOT NULL, cAuth nvarchar(50) NULL,\n"
                                "    cUser nvarchar(20) NULL, cWorkStation nvarchar(40) NULL, dLock datetime "
                                "NULL DEFAULT getdate(),\n"
                                "    n int IDENTITY(1,1) NOT NULL, amount decimal(12,2) NOT NULL DEFAULT 0,\n"
                                "    CONSTRAINT PK_lockvouch PRIMARY KEY (ID, cVouchType))\n"
                                "create table other (x int)")));
}

// The rows are different ways to make one call, and primaryKeys expects the same answer from them
// all. The flag rpc says whether parameters or batch is used; the other column is left empty.
void TestProcedures::primaryKeys_data()
{
    QTest::addColumn<bool>("rpc");
    QTest::addColumn<QString>("batch");
    QTest::addColumn<std::vector<Parameter>>("parameters");

    QTest::newRow("rpc, named") << true << QString()
                                << std::vector<Parameter>{named("@table_name", "lockvouch"),
                                                          named("@table_owner", "dbo")};
    // The upper-case name has to find the table, and the answer still shows the stored spelling,
    // lockvouch.
    QTest::newRow("rpc, positional") << true << QString() << std::vector<Parameter>{positional("LOCKVOUCH")};
    QTest::newRow("rpc, qualifier") << true << QString()
                                    << std::vector<Parameter>{named("@table_name", "lockvouch"),
                                                              named("@table_qualifier", "zddata_001")};
    QTest::newRow("exec with a literal")
        << false << QStringLiteral("exec sp_pkeys 'lockvouch'") << std::vector<Parameter>{};
    // Only the first statement of a batch may call a procedure without EXEC. The unquoted word
    // after it is an argument taken as text, not a column.
    QTest::newRow("bare first statement")
        << false << QStringLiteral("sp_pkeys lockvouch") << std::vector<Parameter>{};
    QTest::newRow("execute with a named argument")
        << false << QStringLiteral("execute dbo.sp_pkeys @table_name = N'lockvouch'")
        << std::vector<Parameter>{};
}

void TestProcedures::primaryKeys()
{
    QFETCH(bool, rpc);
    QFETCH(QString, batch);
    QFETCH(std::vector<Parameter>, parameters);
    Recorder r;
    if (rpc)
        m_session->executeProcedure("sp_pkeys", parameters, r);
    else
        r = run(*m_session, batch);
    QCOMPARE(r.errors(), QStringList());
    QCOMPARE(columnNames(r),
             QStringLiteral("TABLE_QUALIFIER TABLE_OWNER TABLE_NAME COLUMN_NAME KEY_SEQ PK_NAME")
                 .split(QLatin1Char(' ')));
    // The rows are compared as text, where a smallint 1 and an int 1 look alike, so the type of
    // KEY_SEQ (index 4) needs its own check.
    QCOMPARE(r.results[0].columns[4].type.type, SqlType::SmallInt);
    // KEY_SEQ follows the constraint: ID gets 1 although it is the table's second column.
    QCOMPARE(r.rows(), (QStringList{QStringLiteral("zddata_001|dbo|lockvouch|ID|1|PK_lockvouch"),
                                    QStringLiteral("zddata_001|dbo|lockvouch|cVouchType|2|PK_lockvouch")}));
}

// PRECISION counts characters and LENGTH bytes, so nvarchar(20) gives 20 and 40 but varchar(30)
// gives 30 twice. For decimal(12,2) LENGTH is 14, the precision plus 2. Defaults come back in
// added parentheses: 0 as ((0)), getdate() as (getdate()).
void TestProcedures::columns()
{
    Recorder r;
    m_session->executeProcedure("sp_columns", {named("@table_name", "lockvouch"), named("@ODBCVer", "3")}, r);
    QCOMPARE(r.errors(), QStringList());
    QCOMPARE(
        columnNames(r),
        QStringLiteral(
            "TABLE_QUALIFIER TABLE_OWNER TABLE_NAME COLUMN_NAME DATA_TYPE TYPE_NAME PRECISION LENGTH SCALE "
            "RADIX NULLABLE REMARKS COLUMN_DEF SQL_DATA_TYPE SQL_DATETIME_SUB CHAR_OCTET_LENGTH "
            "ORDINAL_POSITION IS_NULLABLE SS_DATA_TYPE")
            .split(QLatin1Char(' ')));
    // COLUMN_NAME, DATA_TYPE, TYPE_NAME, PRECISION, LENGTH, SCALE, NULLABLE, COLUMN_DEF, SQL_DATA_TYPE,
    // ORDINAL_POSITION
    QCOMPARE(pick(r, {3, 4, 5, 6, 7, 8, 10, 12, 13, 16}),
             (QStringList{QStringLiteral("cVouchType|-9|nvarchar|20|40|NULL|0|NULL|-9|1"),
                          QStringLiteral("ID|12|varchar|30|30|NULL|0|NULL|12|2"),
                          QStringLiteral("cAuth|-9|nvarchar|50|100|NULL|1|NULL|-9|3"),
                          QStringLiteral("cUser|-9|nvarchar|20|40|NULL|1|NULL|-9|4"),
                          QStringLiteral("cWorkStation|-9|nvarchar|40|80|NULL|1|NULL|-9|5"),
                          QStringLiteral("dLock|93|datetime|23|16|3|1|(getdate())|9|6"),
                          QStringLiteral("n|4|int identity|10|4|0|0|NULL|4|7"),
                          QStringLiteral("amount|3|decimal|12|14|2|0|((0))|3|8")}));

    // The fourth argument is a pattern for column names: c% keeps the four that begin with c and
    // drops ID, dLock, n and amount.
    Recorder one;
    m_session->executeProcedure(
        "sp_columns", {positional("lockvouch"), positional(""), positional(""), positional("c%")}, one);
    QCOMPARE(pick(one, {3}), (QStringList{QStringLiteral("cVouchType"), QStringLiteral("cAuth"),
                                          QStringLiteral("cUser"), QStringLiteral("cWorkStation")}));
}

void TestProcedures::tables()
{
    Recorder r;
    // The single quotes are part of the type filter's value, not C++ or SQL quoting around it.
    m_session->executeProcedure("sp_tables", {named("@table_name", "%"), named("@table_type", "'TABLE'")}, r);
    QCOMPARE(r.errors(), QStringList());
    QCOMPARE(
        columnNames(r),
        QStringLiteral("TABLE_QUALIFIER TABLE_OWNER TABLE_NAME TABLE_TYPE REMARKS").split(QLatin1Char(' ')));
    QCOMPARE(r.rows(), (QStringList{QStringLiteral("zddata_001|dbo|lockvouch|TABLE|NULL"),
                                    QStringLiteral("zddata_001|dbo|other|TABLE|NULL")}));

    // The seed creates no view, so the same call with this filter must come back without rows.
    Recorder views;
    m_session->executeProcedure("sp_tables", {named("@table_name", "%"), named("@table_type", "'VIEW'")},
                                views);
    QCOMPARE(views.rows(), QStringList());
}

// The name is reported twice, in the message text and in the message's procedure field. The call
// still ends as a statement, marked as an error and without a row count.
void TestProcedures::unknownProcedure()
{
    Recorder r;
    m_session->executeProcedure("sp_nosuch", {}, r);
    QCOMPARE(r.errors(), QStringList{QStringLiteral("2812: Could not find stored procedure 'sp_nosuch'.")});
    QCOMPARE(r.messages[0].procedure, std::string("sp_nosuch"));
    QCOMPARE(r.statementEnds(), QStringList{QStringLiteral("other - error")});
}

// The first two parameters are the statement and its declarations; the rest fill the declared
// variables in order, so x goes to @id and y to @t. The table is empty, yet count(*) returns one
// row holding 0.
void TestProcedures::executeSql()
{
    Parameter statement = named("", "select count(*) from lockvouch where ID = @id and cVouchType = @t");
    Parameter declarations = named("", "@id varchar(30),@t nvarchar(20)");
    Recorder r;
    m_session->executeProcedure("sp_executesql", {statement, declarations, positional("x"), positional("y")},
                                r);
    QCOMPARE(r.errors(), QStringList());
    QCOMPARE(r.rows(), QStringList{QStringLiteral("0")});
    // In batch text the value is bound by name instead, and 41 + 1 proves that it arrived as an
    // int.
    const Recorder inBatch =
        run(*m_session, QStringLiteral("exec sp_executesql N'select @a + 1', N'@a int', @a = 41"));
    QCOMPARE(inBatch.errors(), QStringList());
    QCOMPARE(inBatch.rows(), QStringList{QStringLiteral("42")});
}

// Supplies a main with a QCoreApplication, so the test needs no display. The moc file is included
// below because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestProcedures)
#include "tst_procedures.moc"
