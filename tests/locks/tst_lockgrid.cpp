// Editing the lock list in its grid: changing cells, inserting and appending rows, deleting rows,
// and writing exactly the row the change was made on, also in a table without a key that holds
// identical rows and when another client changed the row meanwhile. The tables are checked over
// the stand-in's own connection.

#include "lockwindow.h"

#include "db/rowwriter.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QTimer>

using namespace locktest;

namespace {

// The ways a test leaves an edited row, each of which must write the row. Up needs a row above;
// Down needs one below, since on the last row it appends a new one instead.
enum class Leave
{
    Up,
    Down,
    // Clicks the first column of row 0, or of row 1 when row 0 is the one being left.
    ClickOther,
    // Moves the keyboard focus out of the grid to the server box, while the current row stays the
    // same.
    FocusElsewhere
};

const QString Set1 = QStringLiteral("zddata_001"); // no key, identical rows
const QString Set2 = QStringLiteral("zddata_002"); // keyed by ID
const QString Set3 = QStringLiteral("zddata_003"); // no cAuth, empty

// Where a grid column (cVouchType, ID, cAuth, cUser, cWorkStation) sits in a lock table.
int tableColumn(const QString &accountSet, int gridColumn)
{
    // Set2 declares ID first, so the first two columns trade places: grid column 0 is table column
    // 1, and 1 is 0. The mapping holds for Set1 and Set2; in Set3 the missing cAuth shifts the
    // later columns.
    if (accountSet == Set2 && gridColumn < 2)
        return 1 - gridColumn;
    return gridColumn;
}

// The lock table as the grid should show it: its listed columns, NULL blank, in the server's order.
QList<QStringList> gridView(const testsupport::DevServer &server, const QString &accountSet)
{
    // Names cAuth, so it can be used on Set1 and Set2 but not on Set3. The rows stay unsorted,
    // which lets callers compare the order as well.
    QList<QStringList> rows =
        tableRows(server, accountSet,
                  QStringLiteral("select cVouchType, ID, cAuth, cUser, cWorkStation from lockvouch"), false);
    // tableRows() spells SQL NULL as "NULL" where the grid shows a blank. The anchors limit the
    // replacement to cells that hold just that word.
    for (QStringList &row : rows)
        row.replaceInStrings(QRegularExpression(QStringLiteral("^NULL$")), QString());
    // A table without rows appears in the grid as one blank row.
    return rows.isEmpty() ? EmptyGrid : rows;
}

// Takes a copy, so the caller's list keeps its order and can still be indexed by grid row.
QList<QStringList> sorted(QList<QStringList> rows)
{
    std::sort(rows.begin(), rows.end());
    return rows;
}

const MessageBox::Shown DeleteConfirmation{MessageBox::Kind::Confirm, QStringLiteral("Confirm"),
                                           QStringLiteral("Delete record?")};

// The row indicator's section of a row as drawn.
QImage indicator(DBGrid *grid, int row)
{
    // Grabs the whole header and cuts out the band of one row, full width and as high as its
    // section. Bands of two rows can be equal only if the rows have the same height.
    QHeaderView *header = grid->verticalHeader();
    const QImage image = header->viewport()->grab().toImage();
    return image.copy(0, header->sectionViewportPosition(row), image.width(), header->sectionSize(row));
}

} // namespace

// Needed for Leave to travel through addColumn() and QFETCH. It has to stand at global scope,
// after the enum and before its first use in a test column.
Q_DECLARE_METATYPE(Leave)

class TestLockGrid : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { initialiseApplication(); }
    void init() { QVERIFY2(m.start(), m.server ? qPrintable(m.server->errorString()) : "no window"); }
    void cleanup()
    {
        // The setting is shared by the whole process and confirmationBox() turns it off, so it is
        // put back here, where a failed test passes through too.
        MessageBox::setUnattended(true);
        // A box still open at this point would mean that a test left a question unanswered.
        QVERIFY(!QApplication::activeModalWidget());
        m.stop();
    }

    void editCell_data();
    void editCell();
    void insertAndAppend();
    void refusedWriteStaysInTheRow();
    void deleteRow_data();
    void deleteRow();
    void changedMeanwhile_data();
    void changedMeanwhile();
    void missingColumnStaysBlank();
    void indicatorMarksTheEditRow();
    void escapeDisconnectsAndDropsTheEdit();
    void confirmationBox();

private:
    void leave(Leave how, int row)
    {
        switch (how) {
        case Leave::Up:
            m.press(Qt::Key_Up);
            break;
        case Leave::Down:
            m.press(Qt::Key_Down);
            break;
        case Leave::ClickOther:
            m.clickCell(row == 0 ? 1 : 0, 0);
            break;
        case Leave::FocusElsewhere:
            QTest::mouseClick(m.ui.serverEdit, Qt::LeftButton);
            // Makes sure the focus really moved, as that is what should write the row. A failure
            // returns from leave() alone, but QtTest still records it against the running test.
            QCOMPARE(QApplication::focusWidget(), m.ui.serverEdit);
            break;
        }
    }

    QueryModel *model() const { return m.grid()->queryModel(); }

    Fixture m;
};

// Row and column are grid positions. Rows left with Up are never the first, and those left with
// Down are never the last, so leaving always lands on an existing row and appends nothing.
void TestLockGrid::editCell_data()
{
    QTest::addColumn<QString>("accountSet");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored"); // as the table then holds it
    QTest::addColumn<bool>("enterFirst");
    QTest::addColumn<Leave>("leave");

    QTest::newRow("chinese, up") << Set1 << 2 << 3 << QStringLiteral("李四") << QStringLiteral("李四") << true
                                 << Leave::Up;
    QTest::newRow("quote, other row clicked") << Set1 << 2 << 4 << QStringLiteral("O'Brien's PC")
                                              << QStringLiteral("O'Brien's PC") << false << Leave::ClickOther;
    // Either twin may be the one changed in the table: the sorted rows come out the same, so the
    // case passes whichever the server picks.
    QTest::newRow("one of two identical rows, focus elsewhere")
        << Set1 << 1 << 2 << QStringLiteral("审核'中]") << QStringLiteral("审核'中]") << false
        << Leave::FocusElsewhere;
    QTest::newRow("varchar column") << Set1 << 0 << 0 << QStringLiteral("27") << QStringLiteral("27") << true
                                    << Leave::Down;
    QTest::newRow("keyed") << Set2 << 1 << 3 << QStringLiteral("赵六") << QStringLiteral("赵六") << false
                           << Leave::Up;
    // An emptied cell is stored as NULL, not as an empty string, though the grid shows a blank for
    // it.
    QTest::newRow("emptied is NULL") << Set2 << 0 << 4 << QString() << QStringLiteral("NULL") << true
                                     << Leave::FocusElsewhere;
    // Changes ID 7 to 70, so the row has to be found by the key it was read with, not by the new
    // one.
    QTest::newRow("the key itself") << Set2 << 0 << 1 << QStringLiteral("70") << QStringLiteral("70") << false
                                    << Leave::Down;
}

// Edits one cell, shows that the table is untouched while the editor or the row is still open,
// then leaves the row and compares both table and grid with the expected change.
void TestLockGrid::editCell()
{
    QFETCH(QString, accountSet);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(bool, enterFirst);
    QFETCH(Leave, leave);

    QVERIFY(m.select(accountSet));
    // Left unsorted so that the grid's row number is also the index here; this relies on the
    // server returning both queries in the same order.
    QList<QStringList> expected =
        tableRows(*m.server, accountSet, QStringLiteral("select * from lockvouch"), false);
    const QList<QStringList> before = sorted(expected);
    // For the key case, row 0 and grid column 1 map to table column 0, so "7" becomes "70" in the
    // expected rows.
    expected[row][tableColumn(accountSet, column)] = stored;

    m.editCell(row, column, typed);
    if (enterFirst) {
        // Return closes the editor and puts the text into the model, but the row stays in edit
        // state: accepting a cell is not yet writing the row.
        m.press(Qt::Key_Return);
        // Retried because the editor need not be gone by the time the key press returns; the event
        // loop may have to run first.
        QTRY_VERIFY(!m.editorOpen());
        QCOMPARE(model()->editState(), QueryModel::EditState::Edit);
        QCOMPARE(model()->data(model()->index(row, column)).toString(), typed);
    }
    // Nothing is written while the row is being edited.
    QCOMPARE(lockRows(*m.server, accountSet), before);

    // The qualifier is needed: the fetched variable of the same name hides the member function.
    this->leave(leave, row);
    QCOMPARE(MessageBox::takeShown(), QList<MessageBox::Shown>());
    QCOMPARE(model()->editState(), QueryModel::EditState::Browse);
    QCOMPARE(lockRows(*m.server, accountSet), sorted(expected));
    // Compared with the typed text, not the stored one, since an emptied cell reads "NULL" in the
    // table rows but blank in the grid.
    QCOMPARE(gridRows(m.grid())[row][column], typed);
    // Of two identical rows the table may have changed the other: they cannot be told apart.
    QCOMPARE(sortedGridRows(m.grid()), sorted(gridView(*m.server, accountSet)));
}

// Follows new rows through their possible ends: written on leaving by key or by focus, dropped
// when untouched, and discarded by deleting them. The steps build on each other, so row numbers
// and the expected list carry over from one to the next.
void TestLockGrid::insertAndAppend()
{
    QVERIFY(m.select(Set2));
    const QList<QStringList> before = lockRows(*m.server, Set2);

    // Insert: a new row before the current one, written once it is left.
    m.clickCell(1, 1);
    m.press(Qt::Key_Insert);
    QCOMPARE(model()->rowCount(), 3);
    QCOMPARE(model()->editState(), QueryModel::EditState::Insert);
    // The new row takes position 1 and stays in the same column, while the row that was there, ID
    // 8, moves down to 2.
    QCOMPARE(m.grid()->currentIndex(), model()->index(1, 1));
    QCOMPARE(m.grid()->indicatorRow(), 1);
    QCOMPARE(gridRows(m.grid())[1], qtcompat::filledList(5, QString()));
    m.type(QStringLiteral("9")); // typing opens the editor on the character typed
    // Two tabs go from ID in column 1 past cAuth to cUser in column 3.
    m.press(Qt::Key_Tab);
    m.press(Qt::Key_Tab);
    m.type(QStringLiteral("新用户"));
    QCOMPARE(lockRows(*m.server, Set2), before);
    // Leaving the new row upwards is what writes it; until then the table has to equal the rows
    // read at the start.
    m.press(Qt::Key_Up);
    QCOMPARE(MessageBox::takeShown(), QList<MessageBox::Shown>());
    QList<QStringList> expected = before;
    // In the table's order, ID first. Cells never typed into arrive as NULL.
    expected << QStringList{QStringLiteral("9"), QStringLiteral("NULL"), QStringLiteral("NULL"),
                            QStringLiteral("新用户"), QStringLiteral("NULL")};
    QCOMPARE(lockRows(*m.server, Set2), sorted(expected));
    QCOMPARE(m.grid()->currentIndex().row(), 0);
    QCOMPARE(model()->rowCount(), 3);

    // Down on the last row appends one; left untouched it is dropped again.
    m.clickCell(2, 0);
    m.press(Qt::Key_Down);
    QCOMPARE(model()->rowCount(), 4);
    QCOMPARE(m.grid()->currentIndex().row(), 3);
    m.press(Qt::Key_Down); // still the one new row
    QCOMPARE(model()->rowCount(), 4);
    // Nothing was typed, so leaving removes the row without writing it, and the list returns to
    // three rows.
    m.press(Qt::Key_Up);
    QCOMPARE(model()->rowCount(), 3);
    QCOMPARE(m.grid()->currentIndex().row(), 2);
    QCOMPARE(model()->editState(), QueryModel::EditState::Browse);

    // An appended row filled in goes when the focus leaves the grid; an untouched one is dropped.
    m.press(Qt::Key_Down);
    // Moves to the ID column of the new row itself; as the row is not left, it is not dropped.
    m.clickCell(3, 1);
    m.type(QStringLiteral("10"));
    QTest::mouseClick(m.ui.serverEdit, Qt::LeftButton);
    expected << QStringList{QStringLiteral("10"), QStringLiteral("NULL"), QStringLiteral("NULL"),
                            QStringLiteral("NULL"), QStringLiteral("NULL")};
    // Compared sorted as text, so "10" comes before "7" on both sides.
    QCOMPARE(lockRows(*m.server, Set2), sorted(expected));
    m.clickCell(3, 1);
    m.press(Qt::Key_Down);
    QCOMPARE(model()->rowCount(), 5);
    // Losing the focus applies the same rule as the arrow keys: an untouched new row disappears,
    // here taking the count from 5 back to 4.
    QTest::mouseClick(m.ui.serverEdit, Qt::LeftButton);
    QCOMPARE(model()->rowCount(), 4);

    // A new row not yet written is deleted without the table.
    m.clickCell(0, 0);
    m.press(Qt::Key_Insert);
    m.type(QStringLiteral("01"));
    // Queued before the key press, because the question is asked and answered while that key is
    // being handled.
    MessageBox::queueAnswer(MessageBox::Answer::Ok);
    m.press(Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(MessageBox::takeShown(), QList<MessageBox::Shown>{DeleteConfirmation});
    // The half-typed row is gone although the question was answered with Ok, and no stored row
    // went with it.
    QCOMPARE(model()->rowCount(), 4);
    QCOMPARE(model()->editState(), QueryModel::EditState::Browse);
    QCOMPARE(lockRows(*m.server, Set2), sorted(expected));
    // The rows written stay where they were added in the grid.
    QCOMPARE(sortedGridRows(m.grid()), sorted(gridView(*m.server, Set2)));
}

// A write the server rejects must not lose what was typed: the user stays on the row, completes it
// and tries again.
void TestLockGrid::refusedWriteStaysInTheRow()
{
    QVERIFY(m.select(Set2));
    const QList<QStringList> before = lockRows(*m.server, Set2);

    // A new row without its key: the server refuses; the grid stays on the row as typed.
    m.clickCell(1, 3);
    // Row 1 is the last, so Down appends row 2 and keeps column 3, where the next text lands in
    // cUser and leaves ID, the primary key, empty.
    m.press(Qt::Key_Down);
    m.type(QStringLiteral("无键"));
    m.press(Qt::Key_Up);
    const QList<MessageBox::Shown> shown = MessageBox::takeShown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].kind, MessageBox::Kind::Error);
    QVERIFY2(shown[0].text.contains(QStringLiteral("Cannot insert the value NULL into column 'ID'")),
             qPrintable(shown[0].text));
    QCOMPARE(lockRows(*m.server, Set2), before);
    QCOMPARE(model()->editState(), QueryModel::EditState::Insert);
    // Up was pressed, but the failed write holds the current row at 2 instead of letting it move
    // to 1.
    QCOMPARE(m.grid()->currentIndex().row(), 2);
    QCOMPARE(m.grid()->indicatorRow(), 2);
    QCOMPARE(gridRows(m.grid())[2][3], QStringLiteral("无键"));

    // Given its key, it goes in.
    m.clickCell(2, 1);
    // Clicking another cell of the same row does not leave it, so the key can be added before the
    // next attempt.
    m.type(QStringLiteral("11"));
    m.press(Qt::Key_Up);
    QCOMPARE(MessageBox::takeShown(), QList<MessageBox::Shown>());
    QList<QStringList> expected = before;
    // The user name typed before the refusal is stored along with the key, which shows that the
    // row was kept whole.
    expected << QStringList{QStringLiteral("11"), QStringLiteral("NULL"), QStringLiteral("NULL"),
                            QStringLiteral("无键"), QStringLiteral("NULL")};
    QCOMPARE(lockRows(*m.server, Set2), sorted(expected));
}

void TestLockGrid::deleteRow_data()
{
    QTest::addColumn<QString>("accountSet");
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("ok");
    QTest::newRow("cancel") << Set1 << 0 << false;
    QTest::newRow("one of two identical rows") << Set1 << 1 << true;
    QTest::newRow("keyed") << Set2 << 1 << true;
}

// Deletes through Ctrl+Delete and its question. On Cancel the expected rows stay complete, so the
// same checks prove that nothing was touched.
void TestLockGrid::deleteRow()
{
    QFETCH(QString, accountSet);
    QFETCH(int, row);
    QFETCH(bool, ok);
    QVERIFY(m.select(accountSet));
    // Read before the delete and unsorted, so that removeAt() takes out the row at the grid's
    // position.
    QList<QStringList> expected =
        tableRows(*m.server, accountSet, QStringLiteral("select * from lockvouch"), false);
    if (ok)
        expected.removeAt(row);

    m.clickCell(row, 2);
    MessageBox::queueAnswer(ok ? MessageBox::Answer::Ok : MessageBox::Answer::Cancel);
    m.press(Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(MessageBox::takeShown(), QList<MessageBox::Shown>{DeleteConfirmation});
    QCOMPARE(lockRows(*m.server, accountSet), sorted(expected));
    // Not sorted: the remaining grid rows must also keep the server's order.
    QCOMPARE(gridRows(m.grid()), gridView(*m.server, accountSet));
    // The row after the deleted one becomes current, or the new last row if there is none. In the
    // keyed case row 1 of two is deleted, one row is left, and qMin(1, 0) gives 0.
    QCOMPARE(m.grid()->currentIndex().row(), qMin(row, model()->rowCount() - 1));
    // The data set behind the grid has its own current row, which must move together with the
    // grid's.
    QCOMPARE(m.ui.lockList->currentRow(), m.grid()->currentIndex().row());
}

void TestLockGrid::changedMeanwhile_data()
{
    QTest::addColumn<QString>("accountSet");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("other"); // what another client does meanwhile
    QTest::addColumn<bool>("deleting"); // else cUser is changed to "我"
    // True when the row can no longer be found as it was read, so that our write has to fail with
    // a message.
    QTest::addColumn<bool>("gone");

    QTest::newRow("no key, changed") << Set1 << 2
                                     << QStringLiteral(
                                            "update lockvouch set cUser = N'别人' where cVouchType = '26'")
                                     << false << true;
    QTest::newRow("no key, deleted") << Set1 << 2
                                     << QStringLiteral("delete from lockvouch where cVouchType = '26'")
                                     << false << true;
    // Without a key a row is recognised by its values, so even a change to a column we do not edit
    // makes it unfindable.
    QTest::newRow("no key, deleting a changed row")
        << Set1 << 2 << QStringLiteral("update lockvouch set cWorkStation = N'PC99' where cVouchType = '26'")
        << true << true;
    // Just one twin is altered; the other still matches the values that were read, so the write
    // finds a row.
    QTest::newRow("no key, one of two identical rows changed")
        << Set1 << 0 << QStringLiteral("update top (1) lockvouch set cUser = N'别人' where cVouchType = '01'")
        << false << false;
    // The key still matches here, but the edited column no longer holds the value that was read,
    // and that counts as gone. The last case changes a different column, which does not.
    QTest::newRow("keyed, same column changed")
        << Set2 << 0 << QStringLiteral("update lockvouch set cUser = N'别人' where ID = 7") << false << true;
    QTest::newRow("keyed, deleted") << Set2 << 0 << QStringLiteral("delete from lockvouch where ID = 7")
                                    << true << true;
    QTest::newRow("keyed, another column changed")
        << Set2 << 0 << QStringLiteral("update lockvouch set cWorkStation = N'PC77' where ID = 7") << false
        << false;
}

// Another client changes the table after the grid has read it; then the grid edits or deletes its
// outdated row. The write must either hit a row that still matches or report that the row is gone,
// and never overwrite the other change.
void TestLockGrid::changedMeanwhile()
{
    QFETCH(QString, accountSet);
    QFETCH(int, row);
    QFETCH(QString, other);
    QFETCH(bool, deleting);
    QFETCH(bool, gone);
    QVERIFY(m.select(accountSet));
    m.server->exec(accountSet, other);
    // Read after the other client's statement, so its change is already part of what must remain.
    QList<QStringList> expected =
        tableRows(*m.server, accountSet, QStringLiteral("select * from lockvouch"), false);

    if (deleting) {
        m.clickCell(row, 0);
        MessageBox::queueAnswer(MessageBox::Answer::Ok);
        m.press(Qt::Key_Delete, Qt::ControlModifier);
    } else {
        m.editCell(row, 3, QStringLiteral("我"));
        // Leaves the row towards a neighbour that exists: down from row 0, up from row 2.
        m.press(row == 0 ? Qt::Key_Down : Qt::Key_Up);
    }

    QList<MessageBox::Shown> shown = MessageBox::takeShown();
    // The question comes before the attempt, so it is taken off first; what remains is the outcome
    // of the write.
    if (deleting)
        QCOMPARE(shown.takeFirst(), DeleteConfirmation);
    if (gone) {
        QCOMPARE(shown, QList<MessageBox::Shown>{errorShown(db::RowWriter::rowGoneText())});
        // The edit is given up, unlike after a refused insert, where the row stays open for
        // correction.
        QCOMPARE(model()->editState(), QueryModel::EditState::Browse);
    } else {
        // The other change is kept, ours is made on a row as it was read. Without a key the
        // untouched twin is the row found; with one, the row with the key.
        QCOMPARE(shown, QList<MessageBox::Shown>());
        // For Set1, index 1 is the second twin, counting on TOP (1) having altered the first. For
        // Set2, index 0 is the row with ID 7, which ends up with our cUser and the other client's
        // PC77.
        const int changed = accountSet == Set1 ? 1 : 0;
        expected[changed][tableColumn(accountSet, 3)] = QStringLiteral("我");
    }
    QCOMPARE(lockRows(*m.server, accountSet), sorted(expected));
    // The grid shows the table as it is now, read again after a failure.
    QCOMPARE(sortedGridRows(m.grid()), sorted(gone ? gridView(*m.server, accountSet) : gridRows(m.grid())));
    // After a failure the order has to match too, as the list was read afresh from the server.
    if (gone)
        QCOMPARE(gridRows(m.grid()), gridView(*m.server, accountSet));
}

// Set3 lacks cAuth and has no rows: its grid column must refuse input, while the other cells of
// the blank row still accept a new record.
void TestLockGrid::missingColumnStaysBlank()
{
    QVERIFY(m.select(Set3));
    QCOMPARE(gridRows(m.grid()), EmptyGrid);

    // Typing into the empty row of an empty list starts a new row; cAuth takes nothing.
    m.clickCell(0, 2);
    QVERIFY(!(model()->flags(model()->index(0, 2)) & Qt::ItemIsEditable));
    // A key typed on the read-only cell must open no editor and also start no new row, so the
    // state stays Browse.
    m.type(QStringLiteral("x"));
    QVERIFY(!m.editorOpen());
    QCOMPARE(model()->editState(), QueryModel::EditState::Browse);
    QTest::keyClick(m.grid(), Qt::Key_F2);
    QVERIFY(!m.editorOpen());

    m.clickCell(0, 3);
    m.type(QStringLiteral("钱七"));
    // Goes from cUser to cWorkStation within the same new row, so nothing is written yet.
    m.press(Qt::Key_Tab);
    m.type(QStringLiteral("PC03"));
    QTest::mouseClick(m.ui.serverEdit, Qt::LeftButton);
    QCOMPARE(MessageBox::takeShown(), QList<MessageBox::Shown>());
    // The table has four columns, the grid five: the same record has cUser third here, but fourth
    // in the grid, after the blank cAuth.
    QCOMPARE(lockRows(*m.server, Set3),
             (QList<QStringList>{{QStringLiteral("NULL"), QStringLiteral("NULL"), QStringLiteral("钱七"),
                                  QStringLiteral("PC03")}}));
    QCOMPARE(gridRows(m.grid()), (QList<QStringList>{{QString(), QString(), QString(), QStringLiteral("钱七"),
                                                      QStringLiteral("PC03")}}));
}

// Compares drawn pixels, not state: the current, edited and inserted marks must all differ from
// one another, and rows that are not current carry no mark.
void TestLockGrid::indicatorMarksTheEditRow()
{
    QVERIFY(m.select(Set2));
    const QImage current = indicator(m.grid(), 0);
    QVERIFY(indicator(m.grid(), 1) != current);
    m.editCell(0, 3, QStringLiteral("改"));
    // Closes the editor but leaves the row unwritten, so that the picture taken next shows the
    // edit mark.
    m.press(Qt::Key_Return);
    QTRY_VERIFY(!m.editorOpen());
    const QImage edited = indicator(m.grid(), 0);
    m.press(Qt::Key_Down);
    // Going down wrote row 0 and returned the list to browsing, so row 1 now has to look exactly
    // as row 0 did at the start.
    QCOMPARE(indicator(m.grid(), 1), current);
    m.press(Qt::Key_Insert);
    const QImage inserted = indicator(m.grid(), 1);
    QCOMPARE(m.grid()->indicatorRow(), 1);
    QVERIFY(edited != current);
    QVERIFY(inserted != current);
    QVERIFY(inserted != edited);
    // The inserted row sits at 1, between two rows that are not current, and these must look
    // alike.
    QCOMPARE(indicator(m.grid(), 0), indicator(m.grid(), 2)); // unmarked
}

// In the grid, Escape does more than cancel a cell: it disconnects the window, and the open edit
// is thrown away without being written or asked about.
void TestLockGrid::escapeDisconnectsAndDropsTheEdit()
{
    QVERIFY(m.select(Set2));
    const QList<QStringList> before = lockRows(*m.server, Set2);
    m.editCell(0, 3, QStringLiteral("不要"));
    m.press(Qt::Key_Escape);
    QVERIFY(m.ui.connectButton->isEnabled());
    QVERIFY(!m.ui.accountSetConnection->isOpen());
    QCOMPARE(gridRows(m.grid()), EmptyGrid);
    QCOMPARE(model()->editState(), QueryModel::EditState::Browse);
    QCOMPARE(MessageBox::takeShown(), QList<MessageBox::Shown>());
    // Read over the server's own connection, which still works after the window's has closed.
    QCOMPARE(lockRows(*m.server, Set2), before);
}

// Shows the real message box, which the other tests replace with queued answers, and checks its
// wording, icon and buttons as well as what each button does.
void TestLockGrid::confirmationBox()
{
    QVERIFY(m.select(Set2));
    MessageBox::setUnattended(false);
    // Must be called before the key press, since the open box holds up the test until it is
    // answered. The inner lambda copies the button's name because it runs after this call has
    // returned.
    const auto answer = [](const QString &button) {
        whenBoxOpens([button](QWidget *widget) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            QVERIFY(box);
            QCOMPARE(box->windowTitle(), QStringLiteral("Confirm"));
            QCOMPARE(box->text(), QStringLiteral("Delete record?"));
            QCOMPARE(box->icon(), QMessageBox::Question);
            QStringList texts;
            for (QAbstractButton *b : box->buttons())
                texts << b->text();
            // Sorted because the order of a message box's buttons depends on the platform's style.
            texts.sort();
            QCOMPARE(texts, (QStringList{QStringLiteral("Cancel"), QStringLiteral("OK")}));
            for (QAbstractButton *b : box->buttons()) {
                if (b->text() == button)
                    b->click();
            }
        });
    };

    m.clickCell(0, 0);
    answer(QStringLiteral("Cancel"));
    m.press(Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(lockRows(*m.server, Set2).size(), 2);
    // Keys go to the application's focus widget, and there may be none until the window is active
    // again after the box has closed.
    m.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m.window.get()));
    m.clickCell(0, 0);
    answer(QStringLiteral("OK"));
    m.press(Qt::Key_Delete, Qt::ControlModifier);
    // Row 0, the one with ID 7, was deleted after OK; the Cancel before it left both rows in
    // place.
    QCOMPARE(tableRows(*m.server, Set2, QStringLiteral("select ID from lockvouch")),
             QList<QStringList>{{QStringLiteral("8")}});
}

QTEST_MAIN(TestLockGrid)
#include "tst_lockgrid.moc"
