#include "db/snapshot.h"

#include <QDateTime>
#include <QTest>

#include <algorithm>

#ifdef _WIN32
#include <windows.h> // Windows' ODBC headers build on its types
#endif
#include <sqlext.h>

using namespace Qt::Literals::StringLiterals;

// A snapshot as the fetch code builds it: a name column (text), a number column and a binary
// column, with "-" standing for NULL.
static db::Snapshot build(const QStringList &names)
{
    db::Snapshot s;
    s.addColumn({u"Name"_s, db::ColumnKind::Text});
    s.addColumn({u"Num"_s, db::ColumnKind::Integer, SQL_INTEGER});
    s.addColumn({u"Raw"_s, db::ColumnKind::Binary});
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString &n = names.at(i);
        if (n == u"-") {
            s.appendNull(0);
            s.appendNull(1);
            s.appendNull(2);
        } else {
            s.appendText(0, reinterpret_cast<const char16_t *>(n.utf16()), n.size());
            s.appendInteger(1, i + 1);
            const QByteArray bytes = n.toUtf8();
            s.appendBinary(2, bytes.constData(), bytes.size());
        }
        s.finishRow();
    }
    return s;
}

// Every row as "name/number/bytes" ("-" for NULL), so a shifted column shows.
static QStringList rows(const db::Snapshot &s)
{
    QStringList result;
    for (int r = 0; r < s.rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < s.columnCount(); ++c) {
            const QVariant v = s.value(r, c);
            cells.append(s.isNull(r, c) ? u"-"_s
                         : c == 2       ? QString::fromUtf8(v.toByteArray())
                                        : v.toString());
        }
        result.append(cells.join(u'/'));
    }
    return result;
}

class TestSnapshot : public QObject
{
    Q_OBJECT
private slots:
    void editing_data();
    void editing();
    void valuesAndText();
    void manyValues_data();
    void manyValues();
};

void TestSnapshot::editing_data()
{
    // Operations: "set R text" (all three columns), "null R", "insert R", "remove R".
    QTest::addColumn<QStringList>("initial");
    QTest::addColumn<QStringList>("operations");
    QTest::addColumn<QStringList>("expected");
    const QStringList abc = {u"a"_s, u"bb"_s, u"ccc"_s};
    QTest::newRow("longer value in the middle")
        << abc << QStringList{u"set 1 xxxx"_s} << QStringList{u"a/1/a"_s, u"xxxx/9/xxxx"_s, u"ccc/3/ccc"_s};
    QTest::newRow("shorter value first")
        << abc << QStringList{u"set 0 "_s} << QStringList{u"/9/"_s, u"bb/2/bb"_s, u"ccc/3/ccc"_s};
    QTest::newRow("odd byte counts") << abc << QStringList{u"set 2 汉"_s, u"set 0 xyz"_s}
                                     << QStringList{u"xyz/9/xyz"_s, u"bb/2/bb"_s, u"汉/9/汉"_s};
    QTest::newRow("to null and back") << abc << QStringList{u"null 1"_s, u"set 1 q"_s}
                                      << QStringList{u"a/1/a"_s, u"q/9/q"_s, u"ccc/3/ccc"_s};
    QTest::newRow("insert first") << abc << QStringList{u"insert 0"_s}
                                  << QStringList{u"-/-/-"_s, u"a/1/a"_s, u"bb/2/bb"_s, u"ccc/3/ccc"_s};
    QTest::newRow("insert at end and fill")
        << abc << QStringList{u"insert 3"_s, u"set 3 dd"_s}
        << QStringList{u"a/1/a"_s, u"bb/2/bb"_s, u"ccc/3/ccc"_s, u"dd/9/dd"_s};
    QTest::newRow("wide text while building")
        << QStringList{u"a"_s, u"汉b"_s, u"-"_s, u"c"_s} << QStringList{u"remove 0"_s, u"set 1 d"_s}
        << QStringList{u"汉b/2/汉b"_s, u"d/9/d"_s, u"c/4/c"_s};
    QTest::newRow("remove middle") << abc << QStringList{u"remove 1"_s}
                                   << QStringList{u"a/1/a"_s, u"ccc/3/ccc"_s};
    QTest::newRow("remove all") << abc << QStringList{u"remove 2"_s, u"remove 0"_s, u"remove 0"_s}
                                << QStringList{};
    QTest::newRow("null rows kept aligned")
        << QStringList{u"a"_s, u"-"_s, u"c"_s} << QStringList{u"remove 0"_s}
        << QStringList{u"-/-/-"_s, u"c/3/c"_s};
    QTest::newRow("out of range ignored") << abc << QStringList{u"remove 3"_s, u"insert 5"_s, u"set 7 x"_s}
                                          << QStringList{u"a/1/a"_s, u"bb/2/bb"_s, u"ccc/3/ccc"_s};
}

void TestSnapshot::editing()
{
    QFETCH(QStringList, initial);
    QFETCH(QStringList, operations);
    QFETCH(QStringList, expected);
    db::Snapshot s = build(initial);
    for (const QString &op : operations) {
        const QStringList parts = op.split(u' ');
        const int row = parts.at(1).toInt();
        if (parts.at(0) == u"set") {
            const QString text = parts.value(2);
            s.setValue(row, 0, text);
            s.setValue(row, 1, 9);
            s.setValue(row, 2, text.toUtf8());
        } else if (parts.at(0) == u"null") {
            for (int c = 0; c < 3; ++c)
                s.setValue(row, c, QVariant());
        } else if (parts.at(0) == u"insert") {
            s.insertRow(row);
        } else {
            s.removeRow(row);
        }
    }
    QCOMPARE(s.rowCount(), int(expected.size()));
    QCOMPARE(rows(s), expected);
}

void TestSnapshot::valuesAndText()
{
    db::Snapshot s;
    s.addColumn({u"i"_s, db::ColumnKind::Integer, SQL_INTEGER});
    s.addColumn({u"b"_s, db::ColumnKind::Bit, SQL_BIT});
    s.addColumn({u"r"_s, db::ColumnKind::Real, SQL_DOUBLE});
    s.addColumn({u"d"_s, db::ColumnKind::Decimal, SQL_DECIMAL});
    s.addColumn({u"t"_s, db::ColumnKind::DateTime, SQL_TYPE_TIMESTAMP});
    s.addColumn({u"x"_s, db::ColumnKind::Binary, SQL_VARBINARY});
    s.addColumn({u"tiny"_s, db::ColumnKind::Integer, SQL_TINYINT});
    s.addColumn({u"small"_s, db::ColumnKind::Integer, SQL_SMALLINT});
    s.addColumn({u"big"_s, db::ColumnKind::Integer, SQL_BIGINT});
    s.addColumn({u"single"_s, db::ColumnKind::Real, SQL_REAL});
    s.appendInteger(0, -7);
    s.appendInteger(1, 1);
    s.appendReal(2, 0.1);
    const QString decimal = u"-12345678901234567.89"_s;
    s.appendText(3, reinterpret_cast<const char16_t *>(decimal.utf16()), decimal.size());
    s.appendDateTime(4, 2024, 2, 29, 23, 59, 58, 997);
    s.appendBinary(5, "\x01\xab", 2);
    s.appendInteger(6, 255);
    s.appendInteger(7, -32768);
    s.appendInteger(8, 9007199254740993LL);
    s.appendReal(9, double(0.1f));
    s.finishRow();

    QCOMPARE(s.columnIndex(u"T"), 4);
    QCOMPARE(s.columnIndex(u"missing"), -1);
    const QStringList texts = {u"-7"_s,
                               u"True"_s,
                               u"0.1"_s,
                               decimal,
                               u"2024-02-29 23:59:58.997"_s,
                               u"0x01AB"_s,
                               u"255"_s,
                               u"-32768"_s,
                               u"9007199254740993"_s,
                               u"0.1"_s};
    for (int c = 0; c < s.columnCount(); ++c)
        QCOMPARE(s.text(0, c), texts.at(c));
    QCOMPARE(s.value(0, 0), QVariant(-7));
    QCOMPARE(s.value(0, 1), QVariant(true));
    QCOMPARE(s.value(0, 3), QVariant(decimal));
    QCOMPARE(s.value(0, 4).toDateTime(), QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58, 997)));
    QCOMPARE(s.value(0, 5).toByteArray(), QByteArray("\x01\xab", 2));
    QCOMPARE(s.value(0, 8), QVariant(9007199254740993LL));
    QCOMPARE(s.value(0, 9), QVariant(double(0.1f)));
}

// The text of row i of a generated column, or a null QString for NULL.
using Generator = QString (*)(int);
Q_DECLARE_METATYPE(Generator)

void TestSnapshot::manyValues_data()
{
    // Enough rows that the values fill several of the snapshot's blocks and run over from one into
    // the next; the column's form changes part-way (one length, then others; Latin-1, then wide;
    // no NULL, then NULLs).
    QTest::addColumn<int>("count");
    QTest::addColumn<Generator>("generate");
    QTest::newRow("one length, then another")
        << 300000
        << Generator([](int i) { return i < 299990 ? u"%1"_s.arg(i % 100000, 6, 10, QChar(u'0')) : u"x"_s; });
    QTest::newRow("lengths running over blocks")
        << 20000 << Generator([](int i) { return QString(i % 997, QChar(u'a' + i % 26)); });
    QTest::newRow("Latin-1, then wide")
        << 200000 << Generator([](int i) { return i == 199000 ? u"汉字"_s : u"é-%1"_s.arg(i); });
    QTest::newRow("NULLs first, then one length")
        << 100000 << Generator([](int i) { return i < 50000 ? QString() : u"ab"_s; });
    QTest::newRow("NULLs late") << 100000 << Generator([](int i) {
        return i > 90000 && i % 7 == 0 ? QString() : u"v%1"_s.arg(i);
    });
}

void TestSnapshot::manyValues()
{
    QFETCH(int, count);
    QFETCH(Generator, generate);
    db::Snapshot s;
    s.addColumn({u"t"_s, db::ColumnKind::Text});
    s.addColumn({u"n"_s, db::ColumnKind::Integer, SQL_INTEGER});
    for (int i = 0; i < count; ++i) {
        const QString text = generate(i);
        if (text.isNull()) {
            s.appendNull(0);
            s.appendNull(1);
        } else {
            // Both ways the fetch code hands text over: Latin-1 bytes, and UTF-16.
            const bool latin1 =
                std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() <= 0xFF; });
            if (latin1 && i % 2 == 0)
                s.appendLatin1(0, text.toLatin1().constData(), text.size());
            else
                s.appendText(0, reinterpret_cast<const char16_t *>(text.utf16()), text.size());
            s.appendInteger(1, i);
        }
        s.finishRow();
    }
    s.squeeze();
    QCOMPARE(s.rowCount(), count);
    for (int i = 0; i < count; ++i) {
        const QString text = generate(i);
        if (s.text(i, 0) != text || s.isNull(i, 0) != text.isNull() || s.isNull(i, 1) != text.isNull() ||
            (!text.isNull() && s.value(i, 1).toInt() != i))
            QFAIL(qPrintable(u"row %1: %2 for %3"_s.arg(i).arg(s.text(i, 0), text)));
    }
    // Edited after it was squeezed: the rows around the edits keep their values.
    const int middle = count / 2;
    s.setValue(middle, 0, u"改"_s);
    s.insertRow(1);
    s.removeRow(count); // the last
    QCOMPARE(s.rowCount(), count);
    QVERIFY(s.isNull(1, 0));
    QCOMPARE(s.text(0, 0), generate(0));
    QCOMPARE(s.text(2, 0), generate(1));
    QCOMPARE(s.text(middle + 1, 0), u"改"_s);
    QCOMPARE(s.text(middle + 2, 0), generate(middle + 1));
    QCOMPARE(s.text(count - 1, 0), generate(count - 2));
}

QTEST_GUILESS_MAIN(TestSnapshot)
#include "tst_snapshot.moc"
