// Integer and float arithmetic checked the way SQL Server checks it: each operator's result type,
// and the overflow errors (number, class, state and text) where the value leaves that type.

#include "batches.h"
#include "recorder.h"
#include "sqltypes.h"

#include <QTest>

using namespace sqltest;

namespace {

// One row holding the edges of every integer type, and float values near their top.
const char *const Fixture =
    "CREATE DATABASE zdsystem\nGO\nUSE zdsystem\n"
    "CREATE TABLE v (ti tinyint, si smallint, i int, bi bigint,\n"
    "    ti0 tinyint, si_min smallint, i_min int, bi_min bigint, f float, r real, n int)\n"
    "INSERT INTO v VALUES (255, 32767, 2147483647, 9223372036854775807,\n"
    "    0, -32768, -2147483648, -9223372036854775807 - 1, 1e308, 3e38, NULL)\n"
    "CREATE TABLE amounts (a int, b bigint)\n"
    "INSERT INTO amounts VALUES (1300000000, 9223372036854775000), (1200000000, 1000), (-400000000, NULL)\n"
    "CREATE TABLE odd (k int)\n"
    "INSERT INTO odd VALUES (1), (2), (-4)\n";

QString typeName(SqlType t)
{
    return QString::fromStdString(devserver::sql::baseTypeName(t));
}

} // namespace

// expressions() runs once for each row of expressions_data(), and init() builds a new database
// before each run, so the updates in errorEndsOnlyTheStatement() cannot reach another test.
class TestArithmetic : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void expressions_data();
    void expressions();
    void errorEndsOnlyTheStatement();

private:
    std::shared_ptr<Catalog> m_catalog;
    std::unique_ptr<Session> m_session;
};

void TestArithmetic::init()
{
    // The new in-memory catalog has no zdsystem yet, so the fixture's CREATE DATABASE can run
    // again.
    m_catalog = Catalog::inMemory();
    m_session = std::make_unique<Session>(m_catalog, 51);
    // GO is a separator and not SQL, so the script is split before it reaches the session.
    QVERIFY(seed(*m_session, splitGoBatches(Fixture)));
}

void TestArithmetic::expressions_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("type");   // the result's type when it succeeds
    QTest::addColumn<QString>("result"); // its values one a line, or "number: text" of the error
    QTest::addColumn<int>("state");      // the error's state

    const auto ok = [](const char *name, const char *query, const char *type, const char *value) {
        QTest::newRow(name) << QString::fromUtf8(query) << QString::fromUtf8(type) << QString::fromUtf8(value)
                            << 0;
    };
    // Leaves the type empty, and that is how expressions() knows to expect an error instead of a
    // result.
    const auto fails = [](const char *name, const char *query, const char *error, int state) {
        QTest::newRow(name) << QString::fromUtf8(query) << QString() << QString::fromUtf8(error) << state;
    };
    // The overflow texts share number 8115 and differ in the type named, so a row also proves in
    // which type the engine did the arithmetic.
    const char *const intOverflow = "8115: Arithmetic overflow error converting expression to data type int.";
    const char *const bigintOverflow =
        "8115: Arithmetic overflow error converting expression to data type bigint.";
    const char *const smallintOverflow =
        "8115: Arithmetic overflow error converting expression to data type smallint.";
    const char *const tinyintOverflow =
        "8115: Arithmetic overflow error converting expression to data type tinyint.";
    const char *const floatOverflow =
        "8115: Arithmetic overflow error converting expression to data type float.";

    // int
    fails("int + overflows", "select 2147483647 + 1", intOverflow, 2);
    fails("int column + overflows", "select i + 1 from v", intOverflow, 2);
    fails("int variable + overflows", "declare @i int = 2147483647 select @i + 1", intOverflow, 2);
    fails("int - overflows", "select i_min - 1 from v", intOverflow, 2);
    // The product is 2^32, whose low 32 bits are all zero. A check that looked for a wrong sign
    // after wrapping would miss it.
    fails("int * overflows", "select 65536 * 65536", intOverflow, 2);
    // The int range has one more negative value than positive ones, so 2147483648 does not fit.
    // Negation and ABS of the minimum fail for the same reason.
    fails("int minimum / -1", "select i_min / -1 from v", intOverflow, 2);
    fails("negated int minimum", "select -i_min from v", intOverflow, 2);
    fails("ABS of the int minimum", "select abs(i_min) from v", intOverflow, 2);
    // Evaluated from the left, this goes down to 2147483646 and back up, staying inside int at
    // each step.
    ok("int at its top", "select i - 1 + 1 from v", "int", "2147483647");
    // The remainder is 0 although the matching quotient overflows. In C++ this remainder is
    // undefined when computed in the same width, so the engine needs a special case or a wider
    // type.
    ok("int minimum % -1", "select i_min % -1 from v", "int", "0");
    ok("int minimum / 1", "select i_min / 1 from v", "int", "-2147483648");
    ok("int with a NULL", "select n + 1 from v", "int", "NULL");
    // bigint
    fails("bigint + overflows", "select bi + 1 from v", bigintOverflow, 2);
    fails("bigint * overflows", "select bi * 2 from v", bigintOverflow, 2);
    fails("bigint minimum / -1", "select bi_min / -1 from v", bigintOverflow, 2);
    fails("negated bigint minimum", "select -bi_min from v", bigintOverflow, 2);
    fails("ABS of the bigint minimum", "select abs(bi_min) from v", bigintOverflow, 2);
    // The wider operand decides the type: the same addition with a plain 1 fails as int.
    ok("int + bigint is bigint", "select i + cast(1 as bigint) from v", "bigint", "2147483648");
    ok("bigint - int", "select bi_min - -1 from v", "bigint", "-9223372036854775807");
    // smallint and tinyint keep their type when they meet their own type
    fails("smallint + smallint overflows", "select si + si from v", smallintOverflow, 2);
    // The cast matters, because a bare 1 is an int and would widen the sum, as in the "tinyint +
    // int is int" row.
    fails("tinyint + tinyint overflows", "select ti + cast(1 as tinyint) from v", tinyintOverflow, 2);
    // tinyint is unsigned, 0 to 255, so -1 already falls outside it.
    fails("tinyint - tinyint below zero", "select ti0 - cast(1 as tinyint) from v", tinyintOverflow, 2);
    fails("tinyint * tinyint overflows", "select ti * ti from v", tinyintOverflow, 2);
    // 255 + -32768 = -32513, which fits the wider of the two types.
    ok("tinyint + smallint is smallint", "select ti + si_min from v", "smallint", "-32513");
    ok("tinyint + int is int", "select ti + 1 from v", "int", "256");
    ok("smallint * int is int", "select si * 2 from v", "int", "65534");
    // tinyint has no negative values, so negation moves to smallint and -255 fits.
    ok("negated tinyint is smallint", "select -ti from v", "smallint", "-255");
    // The cast keeps the sum a smallint: -32768 + 1 = -32767, and its negation is exactly the
    // largest smallint.
    ok("negated smallint minimum + 1", "select -(si_min + cast(1 as smallint)) from v", "smallint", "32767");
    fails("negated smallint minimum", "select -si_min from v", smallintOverflow, 2);
    // The complement stays within eight bits: 255 - 5 = 250. With int bits it would be -6.
    ok("complement of a tinyint", "select ~cast(5 as tinyint)", "tinyint", "250");
    ok("complement of a bit", "select ~cast(1 as bit)", "bit", "0");
    // SUM: int for tinyint, smallint and int values, bigint for bigint ones
    fails("SUM of ints past the int range", "select sum(a) from amounts where a > 0", intOverflow, 2);
    // The rows above zero add up to 1300000000 + 1200000000 = 2500000000, past int's 2147483647,
    // so the cast has to be applied before summing.
    ok("SUM of ints as bigint", "select sum(cast(a as bigint)) from amounts where a > 0", "bigint",
       "2500000000");
    ok("SUM of tinyints is int", "select sum(ti) from v", "int", "255");
    // With no rows the sum is NULL, not 0, and the column still has the type int.
    ok("SUM of nothing", "select sum(a) from amounts where a = 0", "int", "NULL");
    // The sum is 9223372036854776000, just above the top of bigint; the NULL in the third row is
    // skipped.
    fails("SUM of bigints past the range", "select sum(b) from amounts", bigintOverflow, 2);
    // The average, 1250000000, would fit. The error comes from the sum behind it, which is held to
    // the int range.
    fails("AVG of ints past the int range", "select avg(a) from amounts where a > 0", intOverflow, 2);
    // (1 + 2 - 4) / 3 is -1 / 3, cut to 0; rounding down would give -1.
    ok("AVG of ints toward zero", "select avg(k) from odd", "int", "0");
    // Leaves 1 and -4: -3 / 2 is cut to -1, where rounding down would give -2.
    ok("AVG of negative ints toward zero", "select avg(k) from odd where k < 2", "int", "-1");
    // A windowed aggregate keeps the rows, so the average of 1 and 2, cut to 1, appears twice.
    ok("windowed AVG", "select avg(k) over () from odd where k > 0", "int", "1\n1");
    ok("AVG of distinct tinyints", "select avg(distinct ti) from v", "int", "255");
    // The strict comparison drops 1200000000 itself and leaves one row, so the running sum stays
    // within int.
    ok("windowed SUM", "select sum(a) over (order by a) from amounts where a > 1200000000", "int",
       "1300000000");
    fails("windowed SUM past the int range", "select sum(a) over () from amounts where a > 0", intOverflow,
          2);
    // POWER counts in float and names the float value when it leaves the integer type
    fails("POWER past int", "select power(2, 31)",
          "232: Arithmetic overflow error for type int, value = 2147483648.000000.", 3);
    // power(2, 31) - 1 would fail before the subtraction. Split this way, 1073741823 + 1073741824
    // reaches 2147483647 without leaving int.
    ok("POWER at int's top", "select power(2, 30) - 1 + power(2, 30)", "int", "2147483647");
    ok("POWER of a bigint", "select power(cast(2 as bigint), 62)", "bigint", "4611686018427387904");
    // The float result 0.5 is cut to 0 because the result takes the type of the first argument.
    ok("POWER with a negative exponent", "select power(2, -1)", "int", "0");
    // conversions between integer types
    fails("int to tinyint", "select cast(300 as tinyint)",
          "220: Arithmetic overflow error for data type tinyint, value = 300.", 2);
    fails("int to smallint", "select cast(i as smallint) from v",
          "220: Arithmetic overflow error for data type smallint, value = 2147483647.", 2);
    fails("negative int to tinyint", "select cast(-1 as tinyint)",
          "220: Arithmetic overflow error for data type tinyint, value = -1.", 2);
    // From bigint to int the error is 8115 without the value, unlike the 220 that int sources give
    // for smaller targets.
    fails("bigint to int", "select cast(bi as int) from v", intOverflow, 2);
    // The literal is one past int's top and is therefore numeric, so this takes the path for
    // numeric sources.
    fails("numeric literal to int", "select cast(2147483648 as int)", intOverflow, 2);
    fails("numeric literal to tinyint", "select cast(2147483649 as tinyint)", tinyintOverflow, 2);
    fails("float to int", "select cast(1e10 as int)",
          "232: Arithmetic overflow error for type int, value = 10000000000.000000.", 1);
    fails("float to tinyint", "select convert(tinyint, 12345.12e0)",
          "232: Arithmetic overflow error for type tinyint, value = 12345.120000.", 1);
    // bigint as the target gives 8115, where int and tinyint give 232 with the float's value.
    fails("float to bigint", "select cast(1e19 as bigint)", bigintOverflow, 2);
    // -2^63 is exact as a float, so the lower bound must be inclusive.
    ok("float at bigint's bottom", "select cast(-9223372036854775808e0 as bigint)", "bigint",
       "-9223372036854775808");
    // This row and the next two share number 8115, but the source type changes both the text and
    // the state: 2 for int, 8 for numeric, 6 for float.
    fails("int to a narrow numeric", "select cast(i as numeric(5, 0)) from v",
          "8115: Arithmetic overflow error converting int to data type numeric.", 2);
    fails("numeric to a narrow numeric", "select cast(123.45 as numeric(3, 1))",
          "8115: Arithmetic overflow error converting numeric to data type numeric.", 8);
    fails("float to a narrow numeric", "select cast(1e10 as numeric(5, 0))",
          "8115: Arithmetic overflow error converting float to data type numeric.", 6);
    // The message quotes the text as written, leading zero included, so it cannot be rebuilt from
    // the parsed number.
    fails("text to int", "select cast('08041159620' as int)",
          "248: The conversion of the varchar value '08041159620' overflowed an int column.", 1);
    // Twenty digits do not fit 64 bits either, so parsing must report an overflow even when no
    // integer can hold the value. The N prefix makes the message say nvarchar.
    fails("text past bigint to int", "select cast(N'99999999999999999999' as int)",
          "248: The conversion of the nvarchar value '99999999999999999999' overflowed an int column.", 1);
    // tinyint and smallint targets use 244 and name the column INT1 or INT2, while int uses 248.
    fails("text to tinyint", "select cast('300' as tinyint)",
          "244: The conversion of the varchar value '300' overflowed an INT1 column. Use a larger integer "
          "column.",
          1);
    fails("text to smallint", "select cast('-40000' as smallint)",
          "244: The conversion of the varchar value '-40000' overflowed an INT2 column. Use a larger integer "
          "column.",
          1);
    ok("tinyint to bigint", "select cast(ti as bigint) + bi_min from v", "bigint", "-9223372036854775553");
    // float
    fails("float * overflows", "select 1e308 * 10", floatOverflow, 2);
    fails("float column + overflows", "select f + f from v", floatOverflow, 2);
    fails("float / overflows", "select f / 0.5e0 from v", floatOverflow, 2);
    // 3e39 would fit a float, so the limit checked has to be that of real, about 3.4e38.
    fails("real * overflows", "select r * cast(10 as real) from v",
          "8115: Arithmetic overflow error converting expression to data type real.", 2);
    ok("float at its top", "select f * 1 from v", "float", "1e+308");
    ok("int and float make float", "select i * 2e0 from v", "float", "4294967294");
    // division by zero still comes first
    fails("int divide by zero", "select i_min / 0 from v", "8134: Divide by zero error encountered.", 1);
}

void TestArithmetic::expressions()
{
    QFETCH(QString, query);
    QFETCH(QString, type);
    QFETCH(QString, result);
    QFETCH(int, state);
    const Recorder r = run(*m_session, query);
    if (type.isEmpty()) {
        QCOMPARE(r.errors(), QStringList{result});
        // Takes the last message to be the error. The comparison above has already returned if
        // there was none, so the list is not empty here.
        const ServerMessage &m = r.messages.back();
        QCOMPARE(m.severity, 16);
        QCOMPARE(m.state, state);
        // Besides the message, exactly one statement end must carry the error flag.
        QCOMPARE(r.statementEnds().filter(QStringLiteral("error")).size(), 1);
        return;
    }
    QCOMPARE(r.errors(), QStringList());
    QCOMPARE(r.results.size(), size_t(1));
    // The type is checked apart from the value, which matters for rows whose result is NULL.
    QCOMPARE(typeName(r.results[0].columns[0].type.type), type);
    QCOMPARE(r.rows().join(QLatin1Char('\n')), result);
}

// An overflow ends its statement and the batch goes on; an open transaction stays open.
void TestArithmetic::errorEndsOnlyTheStatement()
{
    // The first update overflows in the int addition itself. In the second, si + 1 is computed as
    // int 32768 and fails when stored as smallint, so the error is 220 with the value. The
    // variable does the same: 250 + 10 = 260 does not fit tinyint.
    const Recorder r = run(*m_session, QStringLiteral("begin tran\n"
                                                      "update v set i += 1\n"
                                                      "update v set si = si + 1, ti = 1\n"
                                                      "declare @t tinyint = 250\n"
                                                      "set @t += 10\n"
                                                      "select i, si, ti, @t, @@trancount from v\n"
                                                      "commit"));
    QCOMPARE(r.errors(),
             (QStringList{
                 QStringLiteral("8115: Arithmetic overflow error converting expression to data type int."),
                 QStringLiteral("220: Arithmetic overflow error for data type smallint, value = 32768."),
                 QStringLiteral("220: Arithmetic overflow error for data type tinyint, value = 260.")}));
    // Lines count from 1 within the batch, with "begin tran" as the first.
    QCOMPARE(r.messages[0].line, 2);
    QCOMPARE(r.messages[1].line, 3);
    // Every target keeps its old value. ti is still 255 although its own assignment was valid,
    // since the update fails as a whole, and the trailing 1 shows the transaction still open
    // before the commit.
    QCOMPARE(r.rows(), QStringList{QStringLiteral("2147483647|32767|255|250|1")});
}

QTEST_GUILESS_MAIN(TestArithmetic)
#include "tst_arithmetic.moc"
