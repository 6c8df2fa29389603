/*
 * Runs splitGoBatches over small scripts and compares the batches it returns with the expected
 * strings, character for character. A row of split_data reaches split as a QByteArray and is
 * turned into a std::string for the call, so line ends arrive exactly as written. The rows
 * together fix what counts as a separator line and what happens to text between separators.
 */
#include "batches.h"

#include <QTest>

using devserver::splitGoBatches;

// QFETCH and addColumn pass the expected vector through Qt's meta-type system, which needs this
// declaration at global scope.
Q_DECLARE_METATYPE(std::vector<std::string>)

class TestBatches : public QObject
{
    Q_OBJECT

private slots:
    void split_data();
    void split();
};

void TestBatches::split_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<std::vector<std::string>>("expected");

    using V = std::vector<std::string>;
    QTest::newRow("no GO") << QByteArray("select 1\nselect 2\n") << V{"select 1\nselect 2\n"};
    QTest::newRow("two batches") << QByteArray("create database a\nGO\nuse a\n")
                                 << V{"create database a\n", "use a\n"};
    QTest::newRow("any case and blanks")
        << QByteArray("select 1\n  go \t\nselect 2\n\tGo\n") << V{"select 1\n", "select 2\n"};
    QTest::newRow("CR LF kept inside, GO line dropped")
        << QByteArray("select 1\r\nselect 2\r\nGO\r\nselect 3") << V{"select 1\r\nselect 2\r\n", "select 3"};
    // Only a newline lies between the first two GO lines, so that batch is dropped, while the
    // blank line before select 1 stays in its batch.
    QTest::newRow("empty batches dropped")
        << QByteArray("GO\n\nGO\n  \nselect 1\nGO\nGO") << V{"  \nselect 1\n"};
    QTest::newRow("GO inside a line is text")
        << QByteArray("select 'GO'\ngo on\nGOTO x\n") << V{"select 'GO'\ngo on\nGOTO x\n"};
    QTest::newRow("last line GO without newline") << QByteArray("select 1\ngo") << V{"select 1\n"};
    QTest::newRow("empty script") << QByteArray() << V{};
}

void TestBatches::split()
{
    QFETCH(QByteArray, script);
    QFETCH(std::vector<std::string>, expected);
    QCOMPARE(splitGoBatches(script.toStdString()), expected);
}

QTEST_GUILESS_MAIN(TestBatches)
#include "tst_batches.moc"
