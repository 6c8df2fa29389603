// The lock grid's one-row writes on the oldest and the newest server generation: SQL Server 2000
// has no UPDATE TOP / DELETE TOP, so the writes must limit themselves another way, and that limit
// must never outlive the write on the connection.

#include "lockwindow.h"

#include "db/rowwriter.h"

using namespace locktest;

namespace {

const QString Set1 = QStringLiteral("zddata_001"); // no key, identical rows
const QString Set2 = QStringLiteral("zddata_002"); // keyed by ID

enum class Write
{
    EditTwin,          // a cell of one of two identical rows
    DeleteTwin,        // one of two identical rows
    RowGone,           // a row another client deleted meanwhile
    RefusedThenListed, // a value the server cannot convert, then the list read again
};

const MessageBox::Shown DeleteConfirmation{MessageBox::Kind::Confirm, QStringLiteral("Confirm"),
                                           QStringLiteral("Delete record?")};

} // namespace

Q_DECLARE_METATYPE(Write)

class TestServerVersions : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { initialiseApplication(); }
    void cleanup() { m.stop(); }

    void write_data();
    void write();

private:
    Fixture m;
};

void TestServerVersions::write_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<Write>("write");
    for (const char *profile : {"2000", "2022"}) {
        const QString p = QString::fromLatin1(profile);
        QTest::addRow("%s, edit one of two identical rows", profile) << p << Write::EditTwin;
        QTest::addRow("%s, delete one of two identical rows", profile) << p << Write::DeleteTwin;
        QTest::addRow("%s, row gone", profile) << p << Write::RowGone;
        QTest::addRow("%s, refused, then the list read again", profile) << p << Write::RefusedThenListed;
    }
}

void TestServerVersions::write()
{
    QFETCH(QString, profile);
    QFETCH(Write, write);
    m.serverArguments = QStringList{QStringLiteral("--profile"), profile};
    QVERIFY2(m.start(), m.server ? qPrintable(m.server->errorString() + m.server->log()) : "no window");
    const QString set = write == Write::RefusedThenListed ? Set2 : Set1;
    QVERIFY(m.select(set));
    QList<QStringList> expected = tableRows(*m.server, set, QStringLiteral("select * from lockvouch"), false);

    switch (write) {
    case Write::EditTwin:
        m.editCell(1, 3, QStringLiteral("我"));
        m.press(Qt::Key_Up);
        QCOMPARE(MessageBox::takeShown(), QList<MessageBox::Shown>());
        expected[1][3] = QStringLiteral("我");
        break;
    case Write::DeleteTwin:
        m.clickCell(1, 2);
        MessageBox::queueAnswer(MessageBox::Answer::Ok);
        m.press(Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(MessageBox::takeShown(), QList<MessageBox::Shown>{DeleteConfirmation});
        expected.removeAt(1);
        break;
    case Write::RowGone:
        m.server->exec(set, QStringLiteral("delete from lockvouch where cVouchType = '26'"));
        m.editCell(2, 3, QStringLiteral("我"));
        m.press(Qt::Key_Up);
        QCOMPARE(MessageBox::takeShown(), QList<MessageBox::Shown>{errorShown(db::RowWriter::rowGoneText())});
        expected.removeAt(2);
        break;
    case Write::RefusedThenListed: {
        // ID is an int: the text cannot be converted, and the server ends the batch there.
        m.editCell(0, 1, QStringLiteral("abc"));
        m.press(Qt::Key_Down);
        const QList<MessageBox::Shown> shown = MessageBox::takeShown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].kind, MessageBox::Kind::Error);
        // The same connection goes on seeing every row, and a good value is written.
        m.editCell(0, 1, QStringLiteral("70"));
        m.press(Qt::Key_Down);
        QCOMPARE(MessageBox::takeShown(), QList<MessageBox::Shown>());
        QTest::mouseClick(m.ui.refreshLocksButton, Qt::LeftButton);
        QCOMPARE(MessageBox::takeShown(), QList<MessageBox::Shown>());
        expected[0][0] = QStringLiteral("70");
        QCOMPARE(gridRows(m.grid()).size(), 2);
        break;
    }
    }
    QCOMPARE(lockRows(*m.server, set), [&] {
        std::sort(expected.begin(), expected.end());
        return expected;
    }());
    QCOMPARE(sortedGridRows(m.grid()), [&] {
        QList<QStringList> rows =
            tableRows(*m.server, set,
                      QStringLiteral("select cVouchType, ID, cAuth, cUser, cWorkStation "
                                     "from lockvouch"));
        for (QStringList &row : rows)
            row.replaceInStrings(QRegularExpression(QStringLiteral("^NULL$")), QString());
        return rows;
    }());
}

QTEST_MAIN(TestServerVersions)
#include "tst_serverversions.moc"
