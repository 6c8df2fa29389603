// The data grid over a query: the listed columns of the snapshot, blanks for fields the result
// lacks, the empty row of a closed or empty query, the shared current row, and the query's edits
// reaching the view.

#include "dbgrid.h"
#include "devserver.h"
#include "startup.h"

#include "db/connection.h"
#include "db/connectionstring.h"
#include "db/query.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QTest>

#include <memory>

namespace {

// Table t has a NULL name in its middle row and a note column that the grid is never told to show.
// Table e stays empty, for the placeholder row and for the edits.
const QString Seed = QStringLiteral(R"(
CREATE DATABASE griddata
GO
USE griddata
CREATE TABLE t (k int NOT NULL, name nvarchar(20) NULL, note nvarchar(20) NULL)
CREATE TABLE e (k int NOT NULL, name nvarchar(20) NULL)
GO
INSERT INTO t (k, name, note) VALUES (1, N'甲', N'x'), (2, NULL, N'y'), (3, N'丙', N'z')
GO
)");

// Reads the model and not the painted view. NULL values, missing fields and the placeholder row
// all turn into empty strings here, so they look alike in the results.
QList<QStringList> gridRows(const QAbstractItemModel *model)
{
    QList<QStringList> rows;
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < model->columnCount(); ++c)
            row << model->data(model->index(r, c)).toString();
        rows << row;
    }
    return rows;
}

// The rows whose indicator section shows a mark: dark pixels on the header's face.
QList<int> markedRows(DBGrid *grid)
{
    // indicatorRow tells only what the grid believes; this looks at what was painted. The loops
    // skip two pixels above and below and one at each side, which keeps section borders out of the
    // count: a section at 20 with height 20 is read from y 22 to 37. More than three pixels with a
    // gray value under 80 count as a mark.
    QHeaderView *header = grid->verticalHeader();
    const QImage image = header->viewport()->grab().toImage();
    QList<int> rows;
    for (int row = 0; row < grid->model()->rowCount(); ++row) {
        const int top = header->sectionViewportPosition(row);
        const int height = header->sectionSize(row);
        int dark = 0;
        for (int y = top + 2; y < top + height - 2; ++y)
            for (int x = 1; x < image.width() - 1; ++x)
                dark += qGray(image.pixel(x, y)) < 80;
        if (dark > 3)
            rows << row;
    }
    return rows;
}

} // namespace

// The server is shared, but each test and data row builds its own connection, query and grid, then
// calls bindGrid before opening the query.
class TestGrid : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void showsListedColumns_data();
    void showsListedColumns();
    void currentRowFollows();
    void editsReachTheView();

private:
    // Binds while the query is still closed. The three columns each cover a case: "name" exists,
    // "missing" is in no result, and "K" differs in case from the field k, so names have to match
    // regardless of case.
    void bindGrid(const QString &sql)
    {
        m_query->setSql(sql);
        m_grid->bind(m_query.get(),
                     {{QStringLiteral("name"), QStringLiteral("名称"), 60},
                      {QStringLiteral("missing"), QStringLiteral("无"), 40},
                      {QStringLiteral("K"), QStringLiteral("键"), 30}},
                     Qt::AlignLeft);
        // Created after bind so that it watches the model in use. From here on, a model change
        // announced wrongly, such as a row count that does not fit its signals, is reported as a
        // test failure.
        m_tester = std::make_unique<QAbstractItemModelTester>(
            m_grid->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    }

    testsupport::DevServer m_server;
    std::unique_ptr<db::Connection> m_connection;
    std::unique_ptr<db::Query> m_query;
    std::unique_ptr<DBGrid> m_grid;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
};

void TestGrid::initTestCase()
{
    initialiseApplication();
    m_server.setInitScript(Seed);
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
}

void TestGrid::init()
{
    m_connection = std::make_unique<db::Connection>(QStringLiteral("C"));
    m_connection->setConnectionString(
        db::connectionString(m_server.password(), QStringLiteral("griddata"), m_server.serverText()));
    // Starts without SQL; bindGrid supplies the statement for each test.
    m_query = std::make_unique<db::Query>(QStringLiteral("Q"), m_connection.get(), QString());
    m_grid = std::make_unique<DBGrid>();
    m_grid->resize(300, 200);
    // Clicks, cell rectangles and the grabbed header image all need a grid that has been shown and
    // laid out.
    m_grid->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_grid.get()));
}

void TestGrid::cleanup()
{
    // Users go before what they use: the tester watches the grid's model, the grid is bound to the
    // query, and the query holds the connection.
    m_tester.reset();
    m_grid.reset();
    m_query.reset();
    m_connection.reset();
}

void TestGrid::showsListedColumns_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QList<QStringList>>("rows");
    QTest::addColumn<int>("current");
    // The grid's columns are name, missing, K, so the record (1, 甲, x) is expected as 甲, blank, 1.
    QTest::newRow("rows") << QStringLiteral("select k, name, note from t order by k")
                          << QList<QStringList>{{QStringLiteral("甲"), QString(), QStringLiteral("1")},
                                                {QString(), QString(), QStringLiteral("2")},
                                                {QStringLiteral("丙"), QString(), QStringLiteral("3")}}
                          << 0;
    // An open query without rows looks just like a closed one: one blank row and no current row,
    // hence -1.
    QTest::newRow("no rows") << QStringLiteral("select k, name from e")
                             << QList<QStringList>{{QString(), QString(), QString()}} << -1;
}

void TestGrid::showsListedColumns()
{
    QFETCH(QString, sql);
    QFETCH(QList<QStringList>, rows);
    QFETCH(int, current);
    bindGrid(sql);
    const QAbstractItemModel *model = m_grid->model();
    // The single blank row, one empty cell for each bound column, expected both before opening and
    // after closing.
    const QList<QStringList> closed{{QString(), QString(), QString()}};
    QCOMPARE(gridRows(model), closed);

    m_query->open();
    QCOMPARE(gridRows(model), rows);
    QCOMPARE(m_grid->indicatorRow(), current);
    // Numbers to the right, text to the left; the titles as given.
    if (m_query->rowCount() > 0) {
        // The role may also carry vertical flags, so only the horizontal part is compared. The
        // grid was bound with AlignLeft, yet the number column has to be on the right.
        QCOMPARE(model->data(model->index(0, 2), Qt::TextAlignmentRole).toInt() & Qt::AlignHorizontal_Mask,
                 int(Qt::AlignRight));
        QCOMPARE(model->data(model->index(0, 0), Qt::TextAlignmentRole).toInt() & Qt::AlignHorizontal_Mask,
                 int(Qt::AlignLeft));
    }
    // Column 1 has no field behind it, so its title can only come from the binding.
    QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("无"));

    m_query->close();
    QCOMPARE(gridRows(model), closed);
    QCOMPARE(m_grid->indicatorRow(), -1);
}

void TestGrid::currentRowFollows()
{
    bindGrid(QStringLiteral("select k, name from t order by k"));
    m_query->open();
    QCOMPARE(m_grid->currentIndex().row(), 0);

    // Checks the painted mark as well, as indicatorRow could be right while the header still shows
    // an old picture.
    QCOMPARE(markedRows(m_grid.get()), QList<int>{0});

    // From the grid to the query: a click, then the keyboard.
    const QRect cell = m_grid->visualRect(m_grid->model()->index(2, 0));
    QTest::mouseClick(m_grid->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(m_query->currentRow(), 2);
    // Continues from the clicked row 2, so one step up gives row 1.
    QTest::keyClick(m_grid.get(), Qt::Key_Up);
    QCOMPARE(m_query->currentRow(), 1);
    QCOMPARE(m_grid->indicatorRow(), 1);
    QCOMPARE(markedRows(m_grid.get()), QList<int>{1});

    // From the query to the grid, keeping the column.
    QTest::keyClick(m_grid.get(), Qt::Key_Right);
    // Key_Right has moved the current cell to column 1, so going to row 0 must give cell (0, 1),
    // not (0, 0).
    m_query->setCurrentRow(0);
    QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(0, 1));

    // A refresh starts on the first row again.
    m_query->setCurrentRow(2);
    // Leaves from row 2, so that a position kept across the refresh would be noticed.
    m_query->close();
    m_query->open();
    QCOMPARE(m_grid->currentIndex().row(), 0);
    QCOMPARE(m_grid->indicatorRow(), 0);
}

void TestGrid::editsReachTheView()
{
    bindGrid(QStringLiteral("select k, name from e"));
    m_query->open();
    const QAbstractItemModel *model = m_grid->model();
    // The query has no rows, but the model reports one: the blank placeholder.
    QCOMPARE(model->rowCount(), 1);

    // The first inserted row takes the place of the empty one.
    m_query->insertRow(0);
    // setValue counts the query's fields (k is 0, name is 1), not the grid's columns. Field 1
    // therefore shows in grid column 0, and field 0 in grid column 2.
    m_query->setValue(0, 1, QStringLiteral("新"));
    m_query->setValue(0, 0, 7);
    QCOMPARE(gridRows(model), (QList<QStringList>{{QStringLiteral("新"), QString(), QStringLiteral("7")}}));
    QCOMPARE(m_grid->indicatorRow(), 0);

    m_query->insertRow(1);
    m_query->setValue(1, 1, QStringLiteral("二"));
    QCOMPARE(model->rowCount(), 2);
    // The newly inserted row becomes the current one.
    QCOMPARE(m_grid->currentIndex().row(), 1);

    m_query->removeRow(0);
    // The remaining row never got a k, so its last cell is blank.
    QCOMPARE(gridRows(model), (QList<QStringList>{{QStringLiteral("二"), QString(), QString()}}));
    // Removing the last real row brings the placeholder back, so the row count stays at 1 while
    // the mark disappears.
    m_query->removeRow(0);
    QCOMPARE(gridRows(model), (QList<QStringList>{{QString(), QString(), QString()}}));
    QCOMPARE(m_grid->indicatorRow(), -1);
}

QTEST_MAIN(TestGrid)
#include "tst_grid.moc"
