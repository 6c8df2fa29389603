// Choosing and selecting an account set, listing its locks, refreshing and clearing them through
// the window, checked against the stand-in's tables over a connection of their own.

#include "lockwindow.h"

#include "db/connectionstring.h"

using namespace locktest;

namespace {

// BitBtn5, BitBtn6, BitBtn98: which of the three are enabled.
QStringList lockButtons(const TMainFm &fm)
{
    // Names come out in the fixed order of the loop, so a result can be compared directly with
    // NotSelected or Selected. The casts give the braced list a single element type, which the
    // range-for needs to deduce it.
    const testsupport::WindowParts ui(fm);
    QStringList names;
    for (const QWidget *w :
         {static_cast<QWidget *>(ui.selectAccountSetButton), static_cast<QWidget *>(ui.clearLocksButton),
          static_cast<QWidget *>(ui.refreshLocksButton)})
        if (w->isEnabled())
            names << w->objectName();
    return names;
}

// An account set can be selected, but there is none whose locks could be cleared or refreshed.
const QStringList NotSelected{QStringLiteral("BitBtn5")};
// Once a set is selected its own button goes off, until another name is chosen or the window
// reconnects.
const QStringList Selected{QStringLiteral("BitBtn6"), QStringLiteral("BitBtn98")};

// The rows of zddata_001 in grid order: cVouchType, ID, cAuth, cUser, cWorkStation. SQL NULL shows
// as an empty string, and dLockTime is not listed. The tests compare without sorting, so the order
// of the seed's INSERTs matters too.
const QList<QStringList> Locks001{
    {QStringLiteral("01"), QStringLiteral("1001"), QStringLiteral("填制凭证"), QStringLiteral("demo"),
     QStringLiteral("PC01")},
    {QStringLiteral("01"), QStringLiteral("1001"), QStringLiteral("填制凭证"), QStringLiteral("demo"),
     QStringLiteral("PC01")},
    {QStringLiteral("26"), QString(), QStringLiteral("审核"), QStringLiteral("张三"), QString()},
};
// This table declares ID before cVouchType, yet the grid shows the type first: the seeded (7,
// '01', ...) is listed as "01", "7".
const QList<QStringList> Locks002{
    {QStringLiteral("01"), QStringLiteral("7"), QStringLiteral("记账"), QStringLiteral("李四"),
     QStringLiteral("PC07")},
    {QStringLiteral("02"), QStringLiteral("8"), QStringLiteral("结账"), QStringLiteral("王五"),
     QStringLiteral("PC08")},
};

} // namespace

// QtTest runs init() and cleanup() around each function and each data row, so a test may clear
// locks or drop a database without spoiling the next one.
class TestAccountSet : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { initialiseApplication(); }
    // The server pointer is tested before its error text is read, because a failed start may have
    // left none.
    void init() { QVERIFY2(m.start(), m.server ? qPrintable(m.server->errorString()) : "no window"); }
    void cleanup() { m.stop(); }

    void selectWithoutChoice();
    void chooseSelectClear_data();
    void chooseSelectClear();
    void choosingAnotherKeepsThePrevious();
    void refreshShowsTheTableAsItIs();
    void reconnectKeepsTheShownSet();
    void droppedDatabase();
    void failingClearKeepsTheList();

private:
    Fixture m;
};

// Pressing the select button with nothing chosen must end in the prompt alone: no connection
// opened, no change to the buttons.
void TestAccountSet::selectWithoutChoice()
{
    TMainFm &fm = *m.window;
    const testsupport::WindowParts ui(fm);
    QCOMPARE(lockButtons(fm), NotSelected);
    QTest::mouseClick(ui.selectAccountSetButton, Qt::LeftButton);
    QCOMPARE(MessageBox::takeShown(), QList<MessageBox::Shown>{messageShown(QStringLiteral("请选择帐套！"))});
    QVERIFY(!ui.accountSetConnection->isOpen());
    // An empty list is one row of five blank cells, not zero rows, which is what EmptyGrid holds.
    QCOMPARE(gridRows(ui.lockGrid), EmptyGrid);
    QCOMPARE(lockButtons(fm), NotSelected);
}

void TestAccountSet::chooseSelectClear_data()
{
    QTest::addColumn<QString>("accountSet");
    QTest::addColumn<QList<QStringList>>("listed");
    QTest::newRow("with locks") << QStringLiteral("zddata_001") << Locks001;
    QTest::newRow("keyed table") << QStringLiteral("zddata_002") << Locks002;
    // No cAuth column: it stays blank.
    QTest::newRow("no locks") << QStringLiteral("zddata_003") << EmptyGrid;
}

// Takes one account set through the whole path: choose, select, list, clear. After each step the
// window's state is checked, and after the clear the server's tables as well.
void TestAccountSet::chooseSelectClear()
{
    QFETCH(QString, accountSet);
    QFETCH(QList<QStringList>, listed);
    TMainFm &fm = *m.window;
    const testsupport::WindowParts ui(fm);

    m.choose(accountSet);
    QCOMPARE(ui.accountSetBox->text(), accountSet);
    QCOMPARE(ui.chosenAccountSet(), accountSet);
    QCOMPARE(lockButtons(fm), NotSelected);
    // Choosing a name opens nothing; the connection waits for the select button.
    QVERIFY(!ui.accountSetConnection->isOpen());

    QTest::mouseClick(ui.selectAccountSetButton, Qt::LeftButton);
    QCOMPARE(MessageBox::takeShown(), QList<MessageBox::Shown>());
    // The expected string is built with the application's own function, so this checks which
    // password, database and server were passed, not how the string is written.
    QCOMPARE(ui.accountSetConnection->connectionString(),
             db::connectionString(m.server->password(), accountSet, m.server->serverText()));
    QVERIFY(ui.accountSetConnection->isOpen());
    QVERIFY(ui.lockList->isOpen());
    QCOMPARE(gridRows(ui.lockGrid), listed);
    QCOMPARE(lockButtons(fm), Selected);

    QTest::mouseClick(ui.clearLocksButton, Qt::LeftButton);
    QCOMPARE(MessageBox::takeShown(),
             QList<MessageBox::Shown>{messageShown(QStringLiteral("已成功清除") + accountSet +
                                                   QStringLiteral("上的单据锁定，谢谢使用！"))});
    // Read over the server's own connection, so an emptied grid alone cannot pass for a cleared
    // table.
    QCOMPARE(lockRows(*m.server, accountSet), QList<QStringList>());
    QCOMPARE(gridRows(ui.lockGrid), EmptyGrid);
    // The list stays open after the clear, now with its one blank row, and the set stays selected.
    QVERIFY(ui.lockList->isOpen());
    QCOMPARE(lockButtons(fm), Selected);
    // The other account sets keep their locks.
    if (accountSet != QStringLiteral("zddata_002"))
        QCOMPARE(lockRows(*m.server, QStringLiteral("zddata_002")).size(), 2);
    else
        QCOMPARE(lockRows(*m.server, QStringLiteral("zddata_001")).size(), 3);
}

// Between choosing and selecting, the box names the new set while the connection and the grid
// still belong to the old one. Clear and refresh must be disabled meanwhile, or they would act on
// a set other than the one named.
void TestAccountSet::choosingAnotherKeepsThePrevious()
{
    TMainFm &fm = *m.window;
    const testsupport::WindowParts ui(fm);
    QVERIFY(m.select(QStringLiteral("zddata_001")));
    // Kept to show that the new choice leaves the connection string alone until the select button
    // is pressed.
    const QString first = ui.accountSetConnection->connectionString();

    m.choose(QStringLiteral("zddata_002"));
    QCOMPARE(ui.chosenAccountSet(), QStringLiteral("zddata_002"));
    QCOMPARE(lockButtons(fm), NotSelected);
    QCOMPARE(ui.accountSetConnection->connectionString(), first);
    QVERIFY(ui.accountSetConnection->isOpen());
    QCOMPARE(gridRows(ui.lockGrid), Locks001);

    QTest::mouseClick(ui.selectAccountSetButton, Qt::LeftButton);
    QCOMPARE(MessageBox::takeShown(), QList<MessageBox::Shown>());
    QCOMPARE(gridRows(ui.lockGrid), Locks002);
    QCOMPARE(lockButtons(fm), Selected);
}

// Changes the table behind the window's back: the grid must keep its old rows until the refresh
// button is pressed, then show the new ones.
void TestAccountSet::refreshShowsTheTableAsItIs()
{
    TMainFm &fm = *m.window;
    const testsupport::WindowParts ui(fm);
    QVERIFY(m.select(QStringLiteral("zddata_002")));
    m.server->exec(QStringLiteral("zddata_002"),
                   QStringLiteral("insert into lockvouch values (9, '03', N'出库', N'赵六', N'PC09')"));
    m.server->exec(QStringLiteral("zddata_002"), QStringLiteral("delete from lockvouch where ID = 7"));
    QCOMPARE(gridRows(ui.lockGrid), Locks002);

    QTest::mouseClick(ui.refreshLocksButton, Qt::LeftButton);
    QCOMPARE(MessageBox::takeShown(), QList<MessageBox::Shown>());
    // Sorted because the query's order is not what is tested here. ID 7 is gone, so Locks002[1]
    // with ID 8 comes first, then the inserted row with its type and ID swapped into grid order.
    QCOMPARE(sortedGridRows(ui.lockGrid),
             (QList<QStringList>{Locks002[1],
                                 {QStringLiteral("03"), QStringLiteral("9"), QStringLiteral("出库"),
                                  QStringLiteral("赵六"), QStringLiteral("PC09")}}));
    QCOMPARE(lockButtons(fm), Selected);
}

// Disconnecting drops the choice but not the name in the box; connecting again makes that name the
// choice, without selecting it.
void TestAccountSet::reconnectKeepsTheShownSet()
{
    TMainFm &fm = *m.window;
    const testsupport::WindowParts ui(fm);
    QVERIFY(m.select(QStringLiteral("zddata_002")));
    QTest::mouseClick(ui.disconnectButton, Qt::LeftButton);
    QVERIFY(!ui.accountSetConnection->isOpen());
    QVERIFY(ui.chosenAccountSet().isEmpty());
    // While disconnected none of the three buttons is enabled, not even the select button.
    QCOMPARE(lockButtons(fm), QStringList());

    QTest::mouseClick(ui.connectButton, Qt::LeftButton);
    QCOMPARE(MessageBox::takeShown(), QList<MessageBox::Shown>());
    QCOMPARE(ui.accountSetBox->text(), QStringLiteral("zddata_002"));
    QCOMPARE(ui.chosenAccountSet(), QStringLiteral("zddata_002"));
    QCOMPARE(lockButtons(fm), NotSelected);
    // The reconnect alone does not bring the locks back; the set has to be selected first.
    QCOMPARE(gridRows(ui.lockGrid), EmptyGrid);

    // Selected again without a new choice.
    QTest::mouseClick(ui.selectAccountSetButton, Qt::LeftButton);
    QCOMPARE(MessageBox::takeShown(), QList<MessageBox::Shown>());
    QCOMPARE(gridRows(ui.lockGrid), Locks002);
    QCOMPARE(lockButtons(fm), Selected);
}

// Selecting a database that has vanished must also close the set that was open before, leaving
// neither its connection nor its rows behind.
void TestAccountSet::droppedDatabase()
{
    TMainFm &fm = *m.window;
    const testsupport::WindowParts ui(fm);
    QVERIFY(m.select(QStringLiteral("zddata_001")));
    // Chosen before the drop, while the database still exists. As choosing does not connect, the
    // window holds no session there that would block DROP DATABASE.
    m.choose(QStringLiteral("zddata_003"));
    m.server->exec(QStringLiteral("master"), QStringLiteral("DROP DATABASE zddata_003"));

    QTest::mouseClick(ui.selectAccountSetButton, Qt::LeftButton);
    const QList<MessageBox::Shown> shown = MessageBox::takeShown();
    // The count is checked first, since shown[0] needs an entry to read.
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].kind, MessageBox::Kind::Error);
    QVERIFY2(shown[0].text.contains(QStringLiteral(
                 "Cannot open database \"zddata_003\" requested by the login. The login failed")),
             qPrintable(shown[0].text));
    QVERIFY(!ui.accountSetConnection->isOpen());
    QVERIFY(!ui.lockList->isOpen());
    QCOMPARE(gridRows(ui.lockGrid), EmptyGrid);
    QCOMPARE(lockButtons(fm), NotSelected);
}

// With the table dropped after the select, the DELETE behind the clear button fails on the server
// while the connection itself stays usable.
void TestAccountSet::failingClearKeepsTheList()
{
    TMainFm &fm = *m.window;
    const testsupport::WindowParts ui(fm);
    QVERIFY(m.select(QStringLiteral("zddata_002")));
    m.server->exec(QStringLiteral("zddata_002"), QStringLiteral("DROP TABLE lockvouch"));

    QTest::mouseClick(ui.clearLocksButton, Qt::LeftButton);
    QCOMPARE(MessageBox::takeShown(),
             QList<MessageBox::Shown>{errorShown(QStringLiteral("Invalid object name 'lockvouch'"))});
    // Not read again: the list still shows what was there.
    QVERIFY(ui.lockList->isOpen());
    QCOMPARE(gridRows(ui.lockGrid), Locks002);
    // The buttons stay as they were, so clear and refresh can be pressed again after the error.
    QCOMPARE(lockButtons(fm), Selected);
}

QTEST_MAIN(TestAccountSet)
#include "tst_accountset.moc"
