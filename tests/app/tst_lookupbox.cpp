#include "lookupbox.h"

#include "db/connection.h"
#include "db/connectionstring.h"
#include "db/query.h"
#include "devserver.h"

#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Row order of the list; "Charlie" appears twice, the last name is longer than the search text
// may grow.
const QStringList Names{u"Alpha"_s, u"alpine"_s,  u"Beta"_s, u"Bravo"_s, u"Charlie"_s, u"Delta"_s,
                        u"Echo"_s,  u"Foxtrot"_s, u"Golf"_s, u"Hotel"_s, u"Charlie"_s, QString(40, u'x')};

QString initScript()
{
    QString script = u"CREATE DATABASE zdlookup\nGO\nUSE zdlookup\n"
                     u"CREATE TABLE names (id int NOT NULL, name varchar(60) NULL)\nGO\n"
                     u"INSERT INTO names (id, name) VALUES\n"_s;
    for (int i = 0; i < Names.size(); ++i)
        script += u"    (%1, '%2')%3\n"_s.arg(i + 1).arg(Names[i], i + 1 < Names.size() ? u","_s : QString());
    return script;
}

const QString AllNames = u"select name from names order by id"_s;

} // namespace

class TestLookupBox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void typeAhead_data();
    void typeAhead();
    void upDownWithListClosed_data();
    void upDownWithListClosed();
    void dropDownSize_data();
    void dropDownSize();
    void dropDownAboveNearScreenBottom();
    void acceptingTheList_data();
    void acceptingTheList();
    void cancellingTheList_data();
    void cancellingTheList();
    void choiceMovesToFirstRowHoldingValue();
    void otherRowMovesLeaveBoxAlone();
    void queryCloseAndReopen();

private:
    QListView *list() const { return m_box->findChild<QListView *>(); }
    QWidget *popup() const { return m_box->findChild<QWidget *>(u"dropDown"_s); }
    void chooseByTyping(const QString &prefix);
    void pressInList(int row);

    testsupport::DevServer m_server;
    std::unique_ptr<db::Connection> m_connection;
    std::unique_ptr<db::Query> m_query;
    std::unique_ptr<QWidget> m_window;
    LookupBox *m_box = nullptr;
    QLineEdit *m_other = nullptr;
    qint64 m_now = 0;
};

void TestLookupBox::initTestCase()
{
    m_server.setInitScript(initScript());
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
}

void TestLookupBox::init()
{
    m_connection = std::make_unique<db::Connection>(u"ADOC1"_s);
    m_connection->setConnectionString(
        db::connectionString(m_server.password(), u"zdlookup"_s, m_server.serverText()));
    m_query = std::make_unique<db::Query>(u"Test"_s, m_connection.get(), AllNames);
    m_query->open();

    m_window = std::make_unique<QWidget>();
    QFont font = m_window->font();
    font.setPixelSize(13);
    m_window->setFont(font);
    auto *layout = new QVBoxLayout(m_window.get());
    m_box = new LookupBox(m_window.get());
    m_box->setFixedSize(144, 21);
    m_other = new QLineEdit(m_window.get());
    layout->addWidget(m_box);
    layout->addWidget(m_other);
    layout->addStretch();
    m_box->bind(m_query.get(), u"name"_s);
    m_now = 1'000'000;
    m_box->setClock([this] { return m_now; });
    m_window->move(40, 40);
    m_window->resize(220, 160);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_box->setFocus();
    QTRY_VERIFY(m_box->hasFocus());
}

void TestLookupBox::cleanup()
{
    m_window.reset();
    m_box = nullptr;
    m_other = nullptr;
    m_query.reset();
    m_connection.reset();
}

void TestLookupBox::chooseByTyping(const QString &prefix)
{
    m_now += 5000; // a fresh search
    QTest::keyClicks(m_box, prefix);
    QCOMPARE(m_box->text().left(prefix.size()).toLower(), prefix.toLower());
}

void TestLookupBox::pressInList(int row)
{
    QListView *view = list();
    view->scrollTo(view->model()->index(row, 0));
    const QPoint at = view->visualRect(view->model()->index(row, 0)).center();
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, at);
}

// Steps: a character is typed, "+N" lets N ms pass, "<bs>" is Backspace, "<refocus>" leaves the
// box and enters it again, "<list>" opens the list and cancels it.
void TestLookupBox::typeAhead_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("search");
    QTest::addColumn<int>("choices");

    QTest::newRow("first match") << QStringList{u"b"_s} << u"Beta"_s << u"b"_s << 1;
    QTest::newRow("prefix grows") << QStringList{u"b"_s, u"r"_s} << u"Bravo"_s << u"br"_s << 2;
    QTest::newRow("case-insensitive") << QStringList{u"A"_s, u"L"_s, u"P"_s} << u"Alpha"_s << u"ALP"_s << 3;
    QTest::newRow("first of several matches")
        << QStringList{u"a"_s, u"l"_s, u"p"_s, u"i"_s} << u"alpine"_s << u"alpi"_s << 4;
    QTest::newRow("miss ignored, not kept")
        << QStringList{u"b"_s, u"q"_s, u"r"_s} << u"Bravo"_s << u"br"_s << 2;
    QTest::newRow("2000 ms is no pause")
        << QStringList{u"b"_s, u"+2000"_s, u"r"_s} << u"Bravo"_s << u"br"_s << 2;
    QTest::newRow("2001 ms restarts") << QStringList{u"b"_s, u"+2001"_s, u"d"_s} << u"Delta"_s << u"d"_s << 2;
    QTest::newRow("restart, then a miss")
        << QStringList{u"b"_s, u"+2500"_s, u"r"_s} << u"Beta"_s << QString() << 1;
    QTest::newRow("pauses counted between keys")
        << QStringList{u"b"_s, u"+1500"_s, u"r"_s, u"+1500"_s, u"a"_s} << u"Bravo"_s << u"bra"_s << 3;
    QTest::newRow("backspace clears")
        << QStringList{u"b"_s, u"r"_s, u"<bs>"_s, u"d"_s} << u"Delta"_s << u"d"_s << 3;
    QTest::newRow("entering the box clears")
        << QStringList{u"b"_s, u"<refocus>"_s, u"r"_s} << u"Beta"_s << QString() << 1;
    QTest::newRow("closing the list clears")
        << QStringList{u"b"_s, u"<list>"_s, u"r"_s} << u"Beta"_s << QString() << 1;

    QStringList longSearch;
    for (int i = 0; i < 33; ++i)
        longSearch << u"x"_s;
    QTest::newRow("at most 32 characters") << longSearch << QString(40, u'x') << QString(32, u'x') << 32;
}

void TestLookupBox::typeAhead()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, text);
    QFETCH(QString, search);
    QFETCH(int, choices);

    QSignalSpy chosen(m_box, &LookupBox::choice);
    for (const QString &step : steps) {
        if (step.startsWith(u'+') && step.size() > 1) {
            m_now += step.mid(1).toLongLong();
        } else if (step == u"<bs>") {
            QTest::keyClick(m_box, Qt::Key_Backspace);
        } else if (step == u"<refocus>") {
            m_other->setFocus();
            QTRY_VERIFY(m_other->hasFocus());
            m_box->setFocus();
            QTRY_VERIFY(m_box->hasFocus());
        } else if (step == u"<list>") {
            m_box->showDropDown();
            QVERIFY(m_box->isDroppedDown());
            QTest::keyClick(list(), Qt::Key_Escape);
            QVERIFY(!m_box->isDroppedDown());
        } else {
            QTest::keyClick(m_box, step.at(0).toLatin1());
        }
    }
    QCOMPARE(m_box->text(), text);
    QCOMPARE(m_box->searchText(), search);
    QCOMPARE(chosen.size(), choices);
    QCOMPARE(m_query->currentRow(), Names.indexOf(text));
}

void TestLookupBox::upDownWithListClosed_data()
{
    QTest::addColumn<QString>("start"); // typed first; empty: nothing chosen
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");

    QTest::newRow("nothing chosen, Down") << QString() << int(Qt::Key_Down) << u"Alpha"_s;
    QTest::newRow("nothing chosen, Up") << QString() << int(Qt::Key_Up) << u"Alpha"_s;
    QTest::newRow("first row, Up: same again") << u"alph"_s << int(Qt::Key_Up) << u"Alpha"_s;
    QTest::newRow("first row, Down") << u"alph"_s << int(Qt::Key_Down) << u"alpine"_s;
    QTest::newRow("middle, Up") << u"d"_s << int(Qt::Key_Up) << u"Charlie"_s;
    QTest::newRow("last row, Down: same again") << u"xxx"_s << int(Qt::Key_Down) << QString(40, u'x');
}

void TestLookupBox::upDownWithListClosed()
{
    QFETCH(QString, start);
    QFETCH(int, key);
    QFETCH(QString, text);

    if (!start.isEmpty())
        chooseByTyping(start);
    QSignalSpy chosen(m_box, &LookupBox::choice);
    QTest::keyClick(m_box, Qt::Key(key));
    QCOMPARE(m_box->text(), text);
    QCOMPARE(m_box->value().toString(), text);
    QCOMPARE(chosen.size(), 1); // a choice of the same value counts too
    QCOMPARE(m_query->currentRow(), Names.indexOf(text));
    QVERIFY(!m_box->isDroppedDown());
}

void TestLookupBox::dropDownSize_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("scrolls");

    QTest::newRow("more than 7 rows") << AllNames << 7 << true;
    QTest::newRow("3 rows") << u"select name from names where id <= 3 order by id"_s << 3 << false;
}

void TestLookupBox::dropDownSize()
{
    QFETCH(QString, sql);
    QFETCH(int, rows);
    QFETCH(bool, scrolls);

    m_query->close();
    m_query->setSql(sql);
    m_query->open();
    QTest::mouseClick(m_box, Qt::LeftButton);
    QVERIFY(m_box->isDroppedDown());
    QListView *view = list();
    QCOMPARE(view->model()->rowCount(), m_query->rowCount());
    QTRY_VERIFY(view->isVisible());
    const int rowHeight = view->sizeHintForRow(0);
    QCOMPARE(view->viewport()->height(), rows * rowHeight);
    QTRY_COMPARE(view->verticalScrollBar()->maximum() > 0, scrolls);
    QCOMPARE(popup()->width(), m_box->width());
    QCOMPARE(popup()->geometry().topLeft(), m_box->mapToGlobal(QPoint(0, m_box->height())));
    QCOMPARE(view->font(), m_box->font()); // the window's font, not the application's
}

void TestLookupBox::dropDownAboveNearScreenBottom()
{
    const QRect screen = m_window->screen()->availableGeometry();
    const int boxTop = m_box->mapTo(m_window.get(), QPoint(0, 0)).y();
    m_window->move(screen.x() + 40, screen.y() + screen.height() - boxTop - m_box->height() - 10);
    QTRY_VERIFY(m_box->mapToGlobal(QPoint(0, m_box->height())).y() > screen.y() + screen.height() - 20);

    QTest::keyClick(m_box, Qt::Key_Down, Qt::AltModifier);
    QVERIFY(m_box->isDroppedDown());
    QCOMPARE(popup()->geometry().bottomLeft() + QPoint(0, 1), m_box->mapToGlobal(QPoint(0, 0)));
    QCOMPARE(popup()->width(), m_box->width());
}

// The list opens on the first row (nothing chosen), is moved two rows down and accepted.
void TestLookupBox::acceptingTheList_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("mouse release on a row") << u"release"_s;
    QTest::newRow("Enter") << u"enter"_s;
    QTest::newRow("Alt+Down") << u"alt-down"_s;
    QTest::newRow("Alt+Up") << u"alt-up"_s;
}

void TestLookupBox::acceptingTheList()
{
    QFETCH(QString, how);
    QSignalSpy chosen(m_box, &LookupBox::choice);
    QTest::keyClick(m_box, Qt::Key_F4);
    QVERIFY(m_box->isDroppedDown());
    QCOMPARE(m_query->currentRow(), 0);
    QListView *view = list();
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(m_query->currentRow(), 1);
    if (how == u"release") {
        const QPoint over = view->visualRect(view->model()->index(3, 0)).center();
        QMouseEvent hover(QEvent::MouseMove, over, view->viewport()->mapToGlobal(over), Qt::NoButton,
                          Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &hover);
        QCOMPARE(m_query->currentRow(), 3);
        pressInList(2);
        QCOMPARE(m_query->currentRow(), 2);
        QVERIFY(m_box->isDroppedDown());
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {},
                            view->visualRect(view->model()->index(2, 0)).center());
    } else {
        QTest::keyClick(view, Qt::Key_Down);
        QCOMPARE(m_query->currentRow(), 2);
        if (how == u"enter")
            QTest::keyClick(view, Qt::Key_Return);
        else
            QTest::keyClick(view, how == u"alt-up" ? Qt::Key_Up : Qt::Key_Down, Qt::AltModifier);
    }
    QVERIFY(!m_box->isDroppedDown());
    QCOMPARE(chosen.size(), 1);
    QCOMPARE(m_box->text(), Names[2]);
    QCOMPARE(m_query->currentRow(), 2);
}

void TestLookupBox::cancellingTheList_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Esc") << u"esc"_s;
    QTest::newRow("F4") << u"f4"_s;
    QTest::newRow("click outside") << u"outside"_s;
    QTest::newRow("click on the box") << u"box"_s;
    QTest::newRow("closed by the system") << u"system"_s;
    QTest::newRow("box disabled") << u"disabled"_s;
}

void TestLookupBox::cancellingTheList()
{
    QFETCH(QString, how);
    chooseByTyping(u"d"_s); // Delta, row 5
    QSignalSpy chosen(m_box, &LookupBox::choice);

    QTest::mouseClick(m_box, Qt::LeftButton);
    QVERIFY(m_box->isDroppedDown());
    QCOMPARE(m_query->currentRow(), 5); // opened on the chosen value
    QListView *view = list();
    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(m_query->currentRow(), 7);

    QWidget *dropDown = popup();
    if (how == u"esc") {
        QTest::keyClick(view, Qt::Key_Escape);
    } else if (how == u"f4") {
        QTest::keyClick(view, Qt::Key_F4);
    } else if (how == u"outside") {
        QTest::mouseClick(dropDown, Qt::LeftButton, {}, QPoint(dropDown->width() + 30, -30));
    } else if (how == u"box") {
        QTest::mouseClick(dropDown, Qt::LeftButton, {},
                          dropDown->mapFromGlobal(m_box->mapToGlobal(m_box->rect().center())));
    } else if (how == u"system") {
        dropDown->close();
    } else {
        m_box->setEnabled(false);
    }
    QVERIFY(!m_box->isDroppedDown());
    QVERIFY(!dropDown->isVisible());
    QCOMPARE(chosen.size(), 0);
    QCOMPARE(m_box->text(), u"Delta"_s);
    QCOMPARE(m_query->currentRow(), 7); // where the list left it
}

void TestLookupBox::choiceMovesToFirstRowHoldingValue()
{
    QTest::keyClick(m_box, Qt::Key_Down, Qt::AltModifier);
    QListView *view = list();
    QTest::keyClick(view, Qt::Key_End);
    QTest::keyClick(view, Qt::Key_Up);
    const int duplicate = Names.lastIndexOf(u"Charlie"_s);
    QCOMPARE(m_query->currentRow(), duplicate);
    QTest::keyClick(view, Qt::Key_Return);
    QCOMPARE(m_box->text(), u"Charlie"_s);
    QCOMPARE(m_query->currentRow(), Names.indexOf(u"Charlie"_s));

    // Stepping on goes on from the row the value was taken from.
    QTest::keyClick(m_box, Qt::Key_Down);
    QCOMPARE(m_box->text(), Names[duplicate + 1]);
}

void TestLookupBox::otherRowMovesLeaveBoxAlone()
{
    chooseByTyping(u"be"_s); // row 2
    QSignalSpy chosen(m_box, &LookupBox::choice);
    m_query->setCurrentRow(7);
    QCOMPARE(m_box->text(), u"Beta"_s);
    QCOMPARE(m_box->value().toString(), u"Beta"_s);
    QCOMPARE(chosen.size(), 0);

    // The box steps on from its own value, not from the query's current row.
    QTest::keyClick(m_box, Qt::Key_Down);
    QCOMPARE(m_box->text(), u"Bravo"_s);
    QCOMPARE(m_query->currentRow(), 3);
}

void TestLookupBox::queryCloseAndReopen()
{
    chooseByTyping(u"g"_s); // Golf, row 8
    QSignalSpy chosen(m_box, &LookupBox::choice);

    QTest::mouseClick(m_box, Qt::LeftButton);
    QVERIFY(m_box->isDroppedDown());
    m_query->close();
    QVERIFY(!m_box->isDroppedDown());
    QCOMPARE(m_box->text(), QString());
    QCOMPARE(m_box->value().toString(), u"Golf"_s);
    // Inert while closed: no list, no choice.
    QTest::mouseClick(m_box, Qt::LeftButton);
    QTest::keyClick(m_box, Qt::Key_F4);
    QTest::keyClick(m_box, Qt::Key_Down);
    QTest::keyClicks(m_box, u"a"_s);
    QVERIFY(!m_box->isDroppedDown());
    QCOMPARE(m_box->text(), QString());

    m_query->open();
    QCOMPARE(m_box->text(), u"Golf"_s);
    QCOMPARE(m_query->currentRow(), 8);

    // Gone after a refresh: the text stays empty, the value is kept for a later refresh.
    m_server.exec(u"zdlookup"_s, u"DELETE FROM names WHERE name = 'Golf'"_s);
    m_query->close();
    m_query->open();
    QCOMPARE(m_box->text(), QString());
    QCOMPARE(m_box->value().toString(), u"Golf"_s);
    QCOMPARE(m_query->currentRow(), 0);

    m_server.exec(u"zdlookup"_s, u"INSERT INTO names (id, name) VALUES (9, 'Golf')"_s);
    m_query->close();
    m_query->open();
    QCOMPARE(m_box->text(), u"Golf"_s);
    QCOMPARE(m_query->currentRow(), 8);
    QCOMPARE(chosen.size(), 0);
}

QTEST_MAIN(TestLookupBox)
#include "tst_lookupbox.moc"
