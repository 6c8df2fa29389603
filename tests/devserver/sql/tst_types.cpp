// Result columns carry their SQL Server types; values come as the contract describes them
// (numbers, text, decimal and date-time text, bytes, NULL); parameters keep their types.

#include "recorder.h"

#include <QTest>

using namespace sqltest;

// addColumn and QFETCH carry values through Qt's meta-type system, which has to know the enum. The
// macro must stand outside any namespace.
Q_DECLARE_METATYPE(devserver::SqlType)

namespace {

// The first row fills every column and the second leaves all but id NULL. The column id is not in
// the value lists, because IDENTITY numbers the rows 1 and 2, and the tests pick a row by that
// number. Several values are changed on the way in: 'ab' is shorter than char(4), 123.456 has more
// digits than decimal(10,2), and 4000000000 does not fit a 32-bit int.
const char *const kTable =
    "CREATE TABLE typed (i int, si smallint, ti tinyint, bi bigint, b bit, c char(4), vc varchar(10), nc "
    "nchar(3),\n"
    "    nv nvarchar(20), vm varchar(max), nvm nvarchar(max), tx text, ntx ntext, dt datetime, dt2 "
    "datetime2(3), f float,\n"
    "    r real, d decimal(10,2), n numeric(5,0), bin binary(2), vb varbinary(10), id int IDENTITY(1,1) NOT "
    "NULL)\n"
    "INSERT INTO typed VALUES (1, 2, 3, 4000000000, 1, 'ab', 'xyz', N'中', N'中文', 'big', N'大', 'text', "
    "N'文本',\n"
    "    '2024-05-01 13:45:00', '2024-05-01 13:45:00.1234', 1.5, 2.5, 123.456, 42, 0x0102, 0xABCD)\n"
    "INSERT INTO typed (i) VALUES (NULL)";

// Names the alternative that the variant holds. Whatever is none of the four tested here is called
// bytes, so a further alternative in Value would need its own branch.
QString kindOf(const Value &v)
{
    if (std::holds_alternative<std::monostate>(v))
        return QStringLiteral("null");
    if (std::holds_alternative<int64_t>(v))
        return QStringLiteral("int");
    if (std::holds_alternative<double>(v))
        return QStringLiteral("double");
    if (std::holds_alternative<std::string>(v))
        return QStringLiteral("text");
    return QStringLiteral("bytes");
}

// Builds a parameter from plain values. The name includes its @, callers pass 0 for a length,
// precision or scale that the type does not use, and a default-constructed Value stands for NULL.
Parameter parameter(const char *name, SqlType type, int length, int precision, int scale, Value value,
                    bool output = false)
{
    Parameter p;
    p.name = name;
    p.type.type = type;
    p.type.length = length;
    p.type.precision = precision;
    p.type.scale = scale;
    p.value = std::move(value);
    p.output = output;
    return p;
}

} // namespace

// The catalog and session are replaced by init() before each run, so nothing written by one test
// reaches the next.
class TestTypes : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void columns_data();
    void columns();
    void nulls();
    void parameters();
    void outputParameter();

private:
    // Declared before the session, so the session is destroyed first.
    std::shared_ptr<Catalog> m_catalog;
    std::unique_ptr<Session> m_session;
};

// QTest calls this before each test function and again before each data row. The row with the
// count of 2 and the identity values 1 and 2 depend on the table being new every time, as
// parameters() inserts a further row.
void TestTypes::init()
{
    m_catalog = Catalog::inMemory();
    m_session = std::make_unique<Session>(m_catalog, 51);
    QVERIFY(seed(*m_session, {kTable}));
}

// Each row gives an expression, the type its column must report, the kind of the value and its
// text. Types without a length or precision expect 0, a (max) type expects length -1, and lengths
// of national text count characters. An empty text means that the value is not compared.
void TestTypes::columns_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<SqlType>("type");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("precision");
    QTest::addColumn<int>("scale");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("value");

    const QString i = QStringLiteral("int"), d = QStringLiteral("double"), t = QStringLiteral("text"),
                  b = QStringLiteral("bytes");
    QTest::newRow("int") << QStringLiteral("i") << SqlType::Int << 0 << 0 << 0 << i << QStringLiteral("1");
    QTest::newRow("smallint") << QStringLiteral("si") << SqlType::SmallInt << 0 << 0 << 0 << i
                              << QStringLiteral("2");
    QTest::newRow("tinyint") << QStringLiteral("ti") << SqlType::TinyInt << 0 << 0 << 0 << i
                             << QStringLiteral("3");
    QTest::newRow("bigint") << QStringLiteral("bi") << SqlType::BigInt << 0 << 0 << 0 << i
                            << QStringLiteral("4000000000");
    QTest::newRow("bit") << QStringLiteral("b") << SqlType::Bit << 0 << 0 << 0 << i << QStringLiteral("1");
    // char(4) fills 'ab' up with two blanks, and these are part of the value.
    QTest::newRow("char pads") << QStringLiteral("c") << SqlType::Char << 4 << 0 << 0 << t
                               << QStringLiteral("ab  ");
    QTest::newRow("varchar") << QStringLiteral("vc") << SqlType::VarChar << 10 << 0 << 0 << t
                             << QStringLiteral("xyz");
    // Padding counts characters and not bytes: one Chinese character and two blanks make up the
    // three of nchar(3).
    QTest::newRow("nchar pads") << QStringLiteral("nc") << SqlType::NChar << 3 << 0 << 0 << t
                                << QStringLiteral("中  ");
    QTest::newRow("nvarchar") << QStringLiteral("nv") << SqlType::NVarChar << 20 << 0 << 0 << t
                              << QStringLiteral("中文");
    // The length -1 marks varchar(max) and keeps it apart from both a sized varchar and the old
    // text type, which reports 0.
    QTest::newRow("varchar(max)") << QStringLiteral("vm") << SqlType::VarChar << -1 << 0 << 0 << t
                                  << QStringLiteral("big");
    QTest::newRow("nvarchar(max)") << QStringLiteral("nvm") << SqlType::NVarChar << -1 << 0 << 0 << t
                                   << QStringLiteral("大");
    QTest::newRow("text") << QStringLiteral("tx") << SqlType::Text << 0 << 0 << 0 << t
                          << QStringLiteral("text");
    QTest::newRow("ntext") << QStringLiteral("ntx") << SqlType::NText << 0 << 0 << 0 << t
                           << QStringLiteral("文本");
    QTest::newRow("datetime") << QStringLiteral("dt") << SqlType::DateTime << 0 << 0 << 0 << t
                              << QStringLiteral("2024-05-01 13:45:00.000");
    // The inserted .1234 has one digit more than scale 3 can hold, so .123 comes back.
    QTest::newRow("datetime2(3)") << QStringLiteral("dt2") << SqlType::DateTime2 << 0 << 0 << 3 << t
                                  << QStringLiteral("2024-05-01 13:45:00.123");
    QTest::newRow("float") << QStringLiteral("f") << SqlType::Float << 0 << 0 << 0 << d
                           << QStringLiteral("1.5");
    QTest::newRow("real") << QStringLiteral("r") << SqlType::Real << 0 << 0 << 0 << d
                          << QStringLiteral("2.5");
    // 123.456 becomes 123.46 at scale 2. Decimals travel as text, which keeps their digits exact.
    QTest::newRow("decimal rounds to its scale")
        << QStringLiteral("d") << SqlType::Decimal << 0 << 10 << 2 << t << QStringLiteral("123.46");
    QTest::newRow("numeric") << QStringLiteral("n") << SqlType::Numeric << 0 << 5 << 0 << t
                             << QStringLiteral("42");
    QTest::newRow("binary") << QStringLiteral("bin") << SqlType::Binary << 2 << 0 << 0 << b
                            << QStringLiteral("0x0102");
    QTest::newRow("varbinary") << QStringLiteral("vb") << SqlType::VarBinary << 10 << 0 << 0 << b
                               << QStringLiteral("0xABCD");
    QTest::newRow("identity") << QStringLiteral("id") << SqlType::Int << 0 << 0 << 0 << i
                              << QStringLiteral("1");
    QTest::newRow("integer literal") << QStringLiteral("7") << SqlType::Int << 0 << 0 << 0 << i
                                     << QStringLiteral("7");
    // A literal has the length of its own text, here two characters.
    QTest::newRow("unicode literal") << QStringLiteral("N'中文'") << SqlType::NVarChar << 2 << 0 << 0 << t
                                     << QStringLiteral("中文");
    QTest::newRow("text literal") << QStringLiteral("'abc'") << SqlType::VarChar << 3 << 0 << 0 << t
                                  << QStringLiteral("abc");
    // Three digits with two after the point make 1.50 a numeric(3,2). The trailing zero belongs to
    // the value and must not be lost.
    QTest::newRow("decimal literal") << QStringLiteral("1.50") << SqlType::Numeric << 0 << 3 << 2 << t
                                     << QStringLiteral("1.50");
    QTest::newRow("count") << QStringLiteral("count(*)") << SqlType::Int << 0 << 0 << 0 << i
                           << QStringLiteral("2");
    // The sum widens the precision from 10 to 38 and keeps scale 2. The NULL of the second row is
    // skipped, so the sum is that of the first row alone.
    QTest::newRow("sum of decimals") << QStringLiteral("sum(d)") << SqlType::Decimal << 0 << 38 << 2 << t
                                     << QStringLiteral("123.46");
    // The current time cannot be known beforehand, so the text is left empty and only type and
    // kind are checked.
    QTest::newRow("getdate") << QStringLiteral("cast(getdate() as datetime)") << SqlType::DateTime << 0 << 0
                             << 0 << t << QString();
    QTest::newRow("cast to varchar") << QStringLiteral("cast(i as varchar(8))") << SqlType::VarChar << 8 << 0
                                     << 0 << t << QStringLiteral("1");
    // CONVERT to nvarchar without a length gives 30 characters.
    QTest::newRow("convert with default length")
        << QStringLiteral("convert(nvarchar, d)") << SqlType::NVarChar << 30 << 0 << 0 << t
        << QStringLiteral("123.46");
    QTest::newRow("cast to decimal") << QStringLiteral("cast(f as decimal(6,3))") << SqlType::Decimal << 0
                                     << 6 << 3 << t << QStringLiteral("1.500");
    // A datetime counts in steps of 1/300 second. 0.005 s is 1.5 steps, which rounds to 2, and
    // 2/300 s is 0.00667 s, shown as .007.
    QTest::newRow("datetime rounds to 1/300 s")
        << QStringLiteral("cast('2024-05-01 10:00:00.005' as datetime)") << SqlType::DateTime << 0 << 0 << 0
        << t << QStringLiteral("2024-05-01 10:00:00.007");
    // 0.999 s is 299.7 steps and rounds to 300, a full second. The carry then runs through minute,
    // hour, day and month into the new year.
    QTest::newRow("datetime rounds into the next day")
        << QStringLiteral("cast('2024-12-31 23:59:59.999' as datetime)") << SqlType::DateTime << 0 << 0 << 0
        << t << QStringLiteral("2025-01-01 00:00:00.000");
    QTest::newRow("datetime from a date alone")
        << QStringLiteral("cast('20240501' as datetime)") << SqlType::DateTime << 0 << 0 << 0 << t
        << QStringLiteral("2024-05-01 00:00:00.000");
    // The default style pads both day and hour to two places with a blank, hence the double
    // spaces. The text has 19 characters and just fits varchar(20).
    QTest::newRow("datetime to text, default style")
        << QStringLiteral("cast(dt as varchar(20))") << SqlType::VarChar << 20 << 0 << 0 << t
        << QStringLiteral("May  1 2024  1:45PM");
    // -2.345 lies exactly halfway between two values of scale 2. Rounding half to even would give
    // -2.34, so this row tells the two rules apart.
    QTest::newRow("decimal rounds half away from zero")
        << QStringLiteral("cast(-2.345 as decimal(5,2))") << SqlType::Decimal << 0 << 5 << 2 << t
        << QStringLiteral("-2.35");
    // varchar(10) and nvarchar(20) join to nvarchar(30): the national type wins and the lengths
    // add up.
    QTest::newRow("concatenation") << QStringLiteral("vc + nv") << SqlType::NVarChar << 30 << 0 << 0 << t
                                   << QStringLiteral("xyz中文");
    // 1 + 2 * 2 is 5, and int with smallint stays int.
    QTest::newRow("int arithmetic") << QStringLiteral("i + si * 2") << SqlType::Int << 0 << 0 << 0 << i
                                    << QStringLiteral("5");
}

// Selects one expression from the table and compares the column's description first, then the kind
// of the value, then its text. The description and the value are thus checked on the same result.
void TestTypes::columns()
{
    QFETCH(QString, expression);
    QFETCH(SqlType, type);
    QFETCH(int, length);
    QFETCH(int, precision);
    QFETCH(int, scale);
    QFETCH(QString, kind);
    QFETCH(QString, value);
    // count and sum have to see both rows, so they get no WHERE clause; with "id = 1" the expected
    // count of 2 would be 1. Other expressions need the clause to give the filled row. A test of
    // another aggregate must be added here, as it is recognised by the start of its name.
    const bool aggregate =
        expression.contains(QLatin1Char('(')) &&
        (expression.startsWith(QStringLiteral("count")) || expression.startsWith(QStringLiteral("sum")));
    const Recorder r =
        run(*m_session, QStringLiteral("select ") + expression + QStringLiteral(" from typed") +
                            (aggregate ? QString() : QStringLiteral(" where id = 1")));
    QCOMPARE(r.errors(), QStringList());
    QCOMPARE(r.results.size(), size_t(1));
    // at() throws on a missing column, so an empty result cannot be read by mistake. The same goes
    // for the row and the cell below.
    const ColumnInfo &c = r.results[0].columns.at(0);
    QCOMPARE(c.type.type, type);
    QCOMPARE(c.type.length, length);
    QCOMPARE(c.type.precision, precision);
    QCOMPARE(c.type.scale, scale);
    const Value &v = r.results[0].rows.at(0).at(0);
    QCOMPARE(kindOf(v), kind);
    // Only the getdate row leaves the text empty.
    if (!value.isEmpty())
        QCOMPARE(valueText(v), value);
}

// Reads the second row, where NULL must arrive as the empty alternative for every type and not as
// 0 or an empty string. The column descriptions must still be right although no value is there to
// derive them from.
void TestTypes::nulls()
{
    const Recorder r =
        run(*m_session,
            QStringLiteral(
                "select i, c, nv, dt, f, d, vb, null, cast(null as varchar(5)) from typed where id = 2"));
    QCOMPARE(r.errors(), QStringList());
    for (const Value &v : r.results.at(0).rows.at(0))
        QVERIFY(std::holds_alternative<std::monostate>(v));
    const std::vector<ColumnInfo> &c = r.results[0].columns;
    QCOMPARE(c[0].name, std::string("i"));
    QVERIFY(c[0].nullable);
    // A NULL that was cast keeps the type it was cast to, length included. Index 8 is the cast,
    // and index 7 is the bare null, whose type is not checked.
    QCOMPARE(c[8].type.type, SqlType::VarChar);
    QCOMPARE(c[8].type.length, 5);
    // id is declared NOT NULL and must say so, in contrast to the nullable column i above.
    QVERIFY(!run(*m_session, QStringLiteral("select id from typed")).results.at(0).columns.at(0).nullable);
}

// One parameter for each kind of value, and a NULL that still has a type. The first query returns
// them as they are, and the second uses one both to insert a row and to find it.
void TestTypes::parameters()
{
    const std::vector<Parameter> ps = {
        parameter("@i", SqlType::Int, 0, 0, 0, int64_t(7)),
        parameter("@s", SqlType::NVarChar, 10, 0, 0, std::string("中文")),
        parameter("@d", SqlType::Decimal, 0, 10, 2, std::string("12.30")),
        parameter("@t", SqlType::DateTime2, 0, 0, 7, std::string("2024-05-01 13:45:00.0000000")),
        parameter("@n", SqlType::Int, 0, 0, 0, Value()),
    };
    // The subquery compares the datetime2 parameter with a datetime column. It counts the filled
    // row, so the two must compare as times, because their texts have different numbers of
    // decimals.
    const Recorder r =
        run(*m_session,
            QStringLiteral(
                "select @i + 1, @s, @d, @t, @n, (select count(*) from typed where dt = @t and nv = @s)"),
            ps);
    QCOMPARE(r.errors(), QStringList());
    // @i + 1 is 8, 12.30 keeps its zero at scale 2, and the time keeps seven decimals.
    QCOMPARE(r.rows(), QStringList{QString::fromUtf8("8|中文|12.30|2024-05-01 13:45:00.0000000|NULL|1")});
    // The selected parameters report the types they were declared with, not types guessed from
    // their values.
    const std::vector<ColumnInfo> &c = r.results[0].columns;
    QCOMPARE(c[1].type.type, SqlType::NVarChar);
    QCOMPARE(c[1].type.length, 10);
    QCOMPARE(c[2].type.type, SqlType::Decimal);
    QCOMPARE(c[2].type.scale, 2);
    QCOMPARE(c[3].type.type, SqlType::DateTime2);

    // Bound values are never text of the statement: quotes in them stay data.
    const Recorder q = run(
        *m_session, QStringLiteral("insert into typed (vc) values (@P1) select vc from typed where vc = @P1"),
        {parameter("@P1", SqlType::NVarChar, 10, 0, 0, std::string("a'b--"))});
    QCOMPARE(q.errors(), QStringList());
    // Getting the row back by the same parameter shows that it was stored and compared unchanged,
    // with its quote and dashes.
    QCOMPARE(q.rows(), QStringList{QStringLiteral("a'b--")});
}

// @o goes in as NULL and marked as output, the batch sets it to 21 * 2, and it comes back through
// the recorder's returned list.
void TestTypes::outputParameter()
{
    const Recorder r = run(*m_session, QStringLiteral("set @o = @i * 2"),
                           {parameter("@i", SqlType::Int, 0, 0, 0, int64_t(21)),
                            parameter("@o", SqlType::Int, 0, 0, 0, Value(), true)});
    QCOMPARE(r.errors(), QStringList());
    // Only the output parameter is returned. @i is an input, so it does not appear.
    QCOMPARE(r.returned.size(), size_t(1));
    QCOMPARE(r.returned[0].name, std::string("@o"));
    QCOMPARE(valueText(r.returned[0].value), QStringLiteral("42"));
}

// Provides a main() with a QCoreApplication, so no display is needed. The .moc file is included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestTypes)
#include "tst_types.moc"
