// Text compares as the server's Chinese_PRC_CI_AS collation does: case- and width-insensitive,
// accent-sensitive, trailing blanks ignored by comparisons; names of tables and columns too.

#include "batches.h"
#include "collation.h"
#include "recorder.h"

#include <QTest>

using namespace sqltest;
using devserver::sql::compareText;
using devserver::sql::likeMatch;

// Tests the comparison at two levels: compareText and likeMatch called directly, and the same
// rules seen through statements run in a session. A failure in inStatements alone points to the
// statement code and not to the comparison functions.
class TestCollation : public QObject
{
    Q_OBJECT

private slots:
    void compare_data();
    void compare();
    void like_data();
    void like();
    void inStatements_data();
    void inStatements();
};

void TestCollation::compare_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    // The sign expected of compareText(a, b): -1, 0 or 1. Its size is not tested.
    QTest::addColumn<int>("order");

    QTest::newRow("case") << QStringLiteral("ZdData_01") << QStringLiteral("zddata_01") << 0;
    QTest::newRow("trailing blanks") << QStringLiteral("abc  ") << QStringLiteral("abc") << 0;
    // Blanks are ignored at the end only. Here the first characters decide, and a blank sorts
    // before a letter.
    QTest::newRow("leading blanks count") << QStringLiteral(" abc") << QStringLiteral("abc") << -1;
    QTest::newRow("full width") << QStringLiteral("ＡＢＣ") << QStringLiteral("abc") << 0;
    QTest::newRow("accents differ") << QStringLiteral("é") << QStringLiteral("e") << 1;
    // Comparing raw bytes would put the capital B before the small a; with case ignored, a comes
    // first.
    QTest::newRow("letters before later letters") << QStringLiteral("alpha") << QStringLiteral("Beta") << -1;
    QTest::newRow("prefix first") << QStringLiteral("zddata") << QStringLiteral("zddata_1") << -1;
    // The underscore lies between the capital and the small letters in ASCII, so this order holds
    // when X is compared as x and would turn round if it were compared as a capital.
    QTest::newRow("underscore before letters")
        << QStringLiteral("zddata_1") << QStringLiteral("zddataX") << -1;
    // 中 is U+4E2D and 丁 is U+4E01, so the first is the greater.
    QTest::newRow("Chinese by code point") << QStringLiteral("中") << QStringLiteral("丁") << 1;
    QTest::newRow("Chinese equal") << QStringLiteral("总账") << QStringLiteral("总账 ") << 0;
}

void TestCollation::compare()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    const int r = compareText(a.toStdString(), b.toStdString());
    // Reduces the result to its sign, as a comparison may return any positive or negative number.
    QCOMPARE((r > 0) - (r < 0), order);
    // Swapping the arguments must turn the sign round; sorting and index lookups rely on a
    // comparison that is consistent both ways.
    const int back = compareText(b.toStdString(), a.toStdString());
    QCOMPARE((back > 0) - (back < 0), -order);
}

void TestCollation::like_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("matches");

    // The underscore in zddata_% is a wildcard for one character, not a literal. The pattern
    // therefore needs at least one more character after zddata: zddata alone fails, while zddataX
    // matches.
    QTest::newRow("account set") << QStringLiteral("zddata_001") << QStringLiteral("zddata_%") << true;
    QTest::newRow("account set, other case")
        << QStringLiteral("ZDDATA_002") << QStringLiteral("zddata_%") << true;
    QTest::newRow("exactly zddata") << QStringLiteral("zddata") << QStringLiteral("zddata_%") << false;
    QTest::newRow("zddata and one more") << QStringLiteral("zddataX") << QStringLiteral("zddata_%") << true;
    QTest::newRow("other database") << QStringLiteral("zdsystem") << QStringLiteral("zddata_%") << false;
    QTest::newRow("percent matches nothing") << QStringLiteral("abc") << QStringLiteral("abc%") << true;
    QTest::newRow("several runs") << QStringLiteral("a-b-c") << QStringLiteral("%b%c") << true;
    // The first b is followed by X, so the matcher has to go back, let the percent sign take in
    // more text and try again at the second b.
    QTest::newRow("backtracking") << QStringLiteral("aXbXbc") << QStringLiteral("a%bc") << true;
    // 中 takes three bytes in UTF-8, so the underscore must step over a whole character and not a
    // byte.
    QTest::newRow("underscore is one character") << QStringLiteral("中文") << QStringLiteral("_文") << true;
    QTest::newRow("set") << QStringLiteral("b1") << QStringLiteral("[abc]1") << true;
    QTest::newRow("range") << QStringLiteral("m") << QStringLiteral("[a-f]") << false;
    QTest::newRow("negated set") << QStringLiteral("m") << QStringLiteral("[^a-f]") << true;
    // Inside brackets the percent sign stands for itself: 50% matches and 50x in the next row does
    // not.
    QTest::newRow("bracketed percent is literal") << QStringLiteral("50%") << QStringLiteral("50[%]") << true;
    QTest::newRow("bracketed percent is not a run")
        << QStringLiteral("50x") << QStringLiteral("50[%]") << false;
    QTest::newRow("case and width") << QStringLiteral("ＡＢＣ") << QStringLiteral("a%") << true;
}

void TestCollation::like()
{
    QFETCH(QString, value);
    QFETCH(QString, pattern);
    QFETCH(bool, matches);
    // The last two arguments are the same for all rows, so the table covers likeMatch with these
    // settings only.
    QCOMPARE(likeMatch(value.toStdString(), pattern.toStdString(), 0, false), matches);
}

// The ids refer to the five names seeded in inStatements: alpha, BETA, gamma, délta and 中文.
void TestCollation::inStatements_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("equality") << QStringLiteral("select id from names where name = 'ALPHA'")
                              << QStringList{QStringLiteral("1")};
    QTest::newRow("equality ignores trailing blanks")
        << QStringLiteral("select id from names where name = 'beta   '") << QStringList{QStringLiteral("2")};
    QTest::newRow("full width equals") << QStringLiteral("select id from names where name = N'ｇａｍｍａ'")
                                       << QStringList{QStringLiteral("3")};
    // The stored name is délta, and an accent makes a different letter, so no row is found.
    QTest::newRow("accent-sensitive")
        << QStringLiteral("select id from names where name = 'delta'") << QStringList();
    QTest::newRow("less than") << QStringLiteral("select id from names where name < 'C' order by id")
                               << QStringList{QStringLiteral("1"), QStringLiteral("2")};
    // Case doesn't split the order, and délta sorts among the d words, before gamma, not after all
    // unaccented names.
    QTest::newRow("order by") << QStringLiteral("select name from names order by name")
                              << QString::fromUtf8("alpha;BETA;délta;gamma;中文").split(QLatin1Char(';'));
    QTest::newRow("in list") << QStringLiteral("select id from names where name in ('Gamma', 'x')")
                             << QStringList{QStringLiteral("3")};
    QTest::newRow("like") << QStringLiteral("select id from names where name like 'B%'")
                          << QStringList{QStringLiteral("2")};
    QTest::newRow("names of tables and columns")
        << QStringLiteral("select ID from NAMES where NAME = N'中文'") << QStringList{QStringLiteral("5")};
    // The union gives ten rows, each name once as stored and once in capitals. Grouping without
    // regard to case makes five groups of two, so none has more than two.
    QTest::newRow("group by") << QStringLiteral(
                                     "select count(*) from (select name from names union all select "
                                     "upper(name) from names) x group by name having count(*) > 2")
                              << QStringList();
    // The same ten rows collapse to five distinct names; a case-sensitive set would count more.
    QTest::newRow("distinct") << QStringLiteral("select count(distinct name) from (select name from names "
                                                "union all select upper(name) from names) x")
                              << QStringList{QStringLiteral("5")};
    QTest::newRow("literals compare too")
        << QStringLiteral("select 1 where N'Abc' = 'aBC '") << QStringList{QStringLiteral("1")};
    QTest::newRow("functions compare too")
        << QStringLiteral("select 1 where lower(N'ABC') = upper('abc')") << QStringList{QStringLiteral("1")};
    // Positions count from 1, so TA in BETA starts at 3.
    QTest::newRow("charindex") << QStringLiteral("select charindex('TA', name) from names where id = 2")
                               << QStringList{QStringLiteral("3")};
}

void TestCollation::inStatements()
{
    QFETCH(QString, sql);
    QFETCH(QStringList, rows);
    auto catalog = Catalog::inMemory();
    Session session(catalog, 51);
    // The table is created as Names and filled as names, so seeding already depends on object
    // names matching in any case.
    QVERIFY(seed(session, {"CREATE TABLE Names (ID int, Name nvarchar(20))\n"
                           "INSERT INTO names VALUES (1, N'alpha'), (2, N'BETA'), (3, N'gamma'), (4, "
                           "N'délta'), (5, N'中文')"}));
    const Recorder r = run(session, sql);
    QCOMPARE(r.errors(), QStringList());
    QCOMPARE(r.rows(), rows);
}

QTEST_GUILESS_MAIN(TestCollation)
#include "tst_collation.moc"
