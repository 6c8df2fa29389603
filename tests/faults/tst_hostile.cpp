// Hostile texts: server names and passwords holding ';', '=', braces, quotes, blanks, very long
// and non-ASCII text, and account-set names and task IDs of that kind coming from the server.
// No typed text becomes an attribute of the connection or part of a statement: a password works
// exactly when it is the server's, a name reaches exactly its database, an ID removes exactly
// its task, and an error is the server's or the client library's, never a mangled string's.

#include "scenario.h"

#include "bitbtn.h"
#include "dbgrid.h"
#include "devserver.h"
#include "lookupbox.h"
#include "main.h"
#include "startup.h"

#include "db/query.h"

#include "hostilepasswords.h"

#include <QLineEdit>
#include <QTest>

#include <memory>

using namespace faults;

namespace {

const QString LoginFailed = QStringLiteral("Login failed for user 'sa'\nUnable to connect to data source.");
const QString UnknownHost = QStringLiteral("Unknown host machine name\nUnable to connect to data source.");
// The resolver refuses a label longer than 63 characters by itself, so no name server is asked.
const QString LongLabel(70, u'h');
// A server text no SQL Server client would accept is refused before anything is sent.
const QString ServerForms =
    QStringLiteral("（可填写：主机名、主机名,端口、主机名\\实例名或主机名\\实例名,端口；"
                   "主机名可以是 (local)、.、IP 地址或 [IPv6 地址]）.");
const QString BadHost =
    QStringLiteral("服务器名无效：主机名只能由字母、数字、“-”、“_”和“.”组成") + ServerForms;
const QString BadPort = QStringLiteral("服务器名无效：端口号必须是 1 到 65535 之间的数字") + ServerForms;

int rowOf(const db::Query &query, const QString &text)
{
    for (int r = 0; r < query.rowCount(); ++r)
        if (query.snapshot().text(r, 0) == text)
            return r;
    return -1;
}

} // namespace

class TestHostile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void passwords_data();
    void passwords();
    void serverTexts_data();
    void serverTexts();
    void accountSetNames_data();
    void accountSetNames();
    void taskIds_data();
    void taskIds();

private:
    bool startServer(const QString &password, const QString &extraScript = QString());

    testsupport::WindowFixture m;
};

void TestHostile::initTestCase()
{
    initialiseApplication();
    MessageBox::setUnattended(true);
}

void TestHostile::init()
{
    MessageBox::reset();
    QVERIFY(m.showWindow());
}

void TestHostile::cleanup()
{
    m.stop();
}

bool TestHostile::startServer(const QString &password, const QString &extraScript)
{
    return m.startServer(seedScript() + extraScript, password);
}

void TestHostile::passwords_data()
{
    QTest::addColumn<QString>("serverPassword");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("error"); // empty: connects

    const QString right = QStringLiteral("Right-Pw#1");
    for (const auto &[name, password] : testsupport::hostilePasswords())
        QTest::newRow(name) << password << password << QString();
    // A password that does not match is refused by the server, whatever it carries.
    QTest::newRow("injected PWD") << right << QStringLiteral("x;PWD=") + right << LoginFailed;
    QTest::newRow("injected Password") << right << QStringLiteral("x;Password=") + right << LoginFailed;
    QTest::newRow("braced right one") << right << u'{' + right + u'}' << LoginFailed;
    QTest::newRow("right one with a blank") << right << right + u' ' << LoginFailed;
    QTest::newRow("empty") << right << QString() << LoginFailed;
    // Texts the driver or the driver manager cannot carry intact: refused before anything is sent.
    QTest::newRow("brace semicolon") << QStringLiteral("a};b") << QStringLiteral("a};b")
                                     << QStringLiteral("密码中含有“};”，FreeTDS 驱动无法传送这样的值.");
    QTest::newRow("semicolon, brace, equals")
        << QStringLiteral("a;b}c=d") << QStringLiteral("a;b}c=d")
        << QStringLiteral("密码中“}”之后含有“=”，ODBC 驱动管理器无法安全传送这样的值.");
}

void TestHostile::passwords()
{
    QFETCH(QString, serverPassword);
    QFETCH(QString, typed);
    QFETCH(QString, error);
    QVERIFY(startServer(serverPassword));
    TMainFm &fm = *m.window;
    const testsupport::WindowParts ui(fm);

    connectTo(fm, m.server->serverText(), typed);
    QCOMPARE(errorTexts(shown()), error.isEmpty() ? QStringList() : QStringList{error});
    if (!error.isEmpty()) {
        QCOMPARE(enabledControls(fm), Disconnected);
        return;
    }
    // Every connection takes the same password: the account set, and the system database afresh.
    QCOMPARE(enabledControls(fm), Connected);
    choose(ui.accountSetBox, QStringLiteral("zddata_002"));
    click(ui.selectAccountSetButton);
    click(ui.clearAbnormalButton);
    const QList<MessageBox::Shown> boxes = shown();
    QCOMPARE(errorTexts(boxes), QStringList());
    QCOMPARE(gridRows(ui.lockGrid).size(), 1);
    QCOMPARE(gridRows(ui.taskGrid).size(), 1);
}

void TestHostile::serverTexts_data()
{
    QTest::addColumn<QString>("server"); // %1 stands for the stand-in's port
    QTest::addColumn<QString>("error");  // empty: connects

    QTest::newRow("blanks around") << QStringLiteral("  127.0.0.1 , %1 ") << QString();
    QTest::newRow("tcp prefix") << QStringLiteral("tcp:127.0.0.1,%1") << QString();
    QTest::newRow("(local)") << QStringLiteral("(local),%1") << QString();
    QTest::newRow("attribute in the host") << LongLabel + QStringLiteral(";SERVER=127.0.0.1,%1") << BadHost;
    QTest::newRow("braces in the host") << LongLabel + QStringLiteral("{x}=y,%1") << BadHost;
    QTest::newRow("quotes in the host") << LongLabel + QStringLiteral("'\",%1") << BadHost;
    QTest::newRow("non-ASCII host") << LongLabel + QStringLiteral("服务器,%1") << UnknownHost;
    QTest::newRow("very long host") << QString(300, u'h') + QStringLiteral(",%1")
                                    << QStringLiteral("服务器名无效：主机名最长 255 个字符") + ServerForms;
    QTest::newRow("attribute after the port") << QStringLiteral("127.0.0.1,%1;PWD=x") << BadPort;
    QTest::newRow("brace semicolon in the host") << QStringLiteral("a};b,%1") << BadHost;
    // Both reached the last port once: the host kept all before the last comma, FreeTDS cut it at the first.
    QTest::newRow("two ports") << QStringLiteral("127.0.0.1,1,%1") << BadPort;
    QTest::newRow("second server attribute") << QStringLiteral("127.0.0.1,1;Server=127.0.0.1,%1") << BadPort;
}

void TestHostile::serverTexts()
{
    QFETCH(QString, server);
    QFETCH(QString, error);
    QVERIFY(startServer(QStringLiteral("Zd-Test-Pw#1")));
    TMainFm &fm = *m.window;
    const testsupport::WindowParts ui(fm);
    const QString port = QString::number(m.server->port());
    const QString typed = QString(server).replace(QStringLiteral("%1"), port);

    connectTo(fm, typed, m.server->password());
    QCOMPARE(errorTexts(shown()), error.isEmpty()
                                      ? QStringList()
                                      : QStringList{QString(error).replace(QStringLiteral("%1"), port)});
    QCOMPARE(enabledControls(fm), error.isEmpty() ? Connected : Disconnected);
    QCOMPARE(ui.serverEdit->text(), typed);
}

void TestHostile::accountSetNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error"); // empty: its locks are listed

    QTest::newRow("semicolon and equals") << QStringLiteral("zddata_a;Database=master") << QString();
    QTest::newRow("braces") << QStringLiteral("zddata_{x}") << QString();
    QTest::newRow("quotes") << QStringLiteral("zddata_'q'") << QString();
    QTest::newRow("blanks") << QStringLiteral("zddata_ 帐 套 ") << QString();
    QTest::newRow("non-ASCII") << QStringLiteral("zddata_中文帐套€") << QString();
    QTest::newRow("long") << QStringLiteral("zddata_") + QString(100, u'n') << QString();
    QTest::newRow("brace semicolon") << QStringLiteral("zddata_a};b")
                                     << QStringLiteral("数据库名中含有“};”，FreeTDS 驱动无法传送这样的值.");
}

void TestHostile::accountSetNames()
{
    QFETCH(QString, name);
    QFETCH(QString, error);
    QString quoted = name;
    quoted.replace(u']', QStringLiteral("]]"));
    // Its one lock names the database, so the grid shows which one was reached.
    QVERIFY(startServer(
        QStringLiteral("Zd-Test-Pw#1"),
        QStringLiteral("CREATE DATABASE [%1]\nGO\nUSE [%1]\n"
                       "CREATE TABLE lockvouch (cVouchType nvarchar(20) NULL, ID int NOT NULL, "
                       "cAuth nvarchar(200) NULL, cUser nvarchar(20) NULL, cWorkStation nvarchar(30) NULL)\n"
                       "INSERT INTO lockvouch VALUES (N'凭证', 1, DB_NAME(), N'u', N'w')\nGO\n")
            .arg(quoted)));
    TMainFm &fm = *m.window;
    const testsupport::WindowParts ui(fm);
    connectTo(fm, m.server->serverText(), m.server->password());
    QCOMPARE(errorTexts(shown()), QStringList());
    const int row = rowOf(*ui.accountSets, name);
    QVERIFY2(row >= 0, qPrintable(name));
    chooseRow(ui.accountSetBox, row);
    QCOMPARE(ui.chosenAccountSet(), name);

    click(ui.selectAccountSetButton);
    QCOMPARE(errorTexts(shown()), error.isEmpty() ? QStringList() : QStringList{error});
    if (error.isEmpty()) {
        const QList<QStringList> rows = gridRows(ui.lockGrid);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].value(2), name);
    } else {
        QVERIFY(!ui.accountSetConnection->isOpen());
        QVERIFY(ui.selectAccountSetButton->isEnabled());
    }
}

void TestHostile::taskIds_data()
{
    QTest::addColumn<QString>("id");
    QTest::newRow("quote and statement") << QStringLiteral("0'; DELETE FROM UA_TaskLog --");
    QTest::newRow("wildcards") << QStringLiteral("%_[a]");
    QTest::newRow("brackets and braces") << QStringLiteral("]{;}=");
    QTest::newRow("non-ASCII") << QStringLiteral("任务€");
    QTest::newRow("blanks") << QStringLiteral(" 0 ");
}

void TestHostile::taskIds()
{
    QFETCH(QString, id);
    QString literal = id;
    literal.replace(u'\'', QStringLiteral("''"));
    QVERIFY(startServer(
        QStringLiteral("Zd-Test-Pw#1"),
        QStringLiteral("USE zdsystem\nALTER TABLE UA_TaskLog ALTER COLUMN cTaskId nvarchar(40) NOT NULL\n"
                       "ALTER TABLE UA_Task ALTER COLUMN cTaskId nvarchar(40) NOT NULL\n"
                       "INSERT INTO UA_TaskLog VALUES (N'%1', 'GL', N'总账', N'PC09', 0)\n"
                       "INSERT INTO UA_Task VALUES (N'%1', N'x')\nGO\n")
            .arg(literal)));
    TMainFm &fm = *m.window;
    const testsupport::WindowParts ui(fm);
    connectTo(fm, m.server->serverText(), m.server->password());
    QCOMPARE(errorTexts(shown()), QStringList());
    const int row = rowOf(*ui.taskList, id);
    QVERIFY2(row >= 0, qPrintable(id));
    chooseRow(ui.taskIdBox, row);
    QCOMPARE(ui.taskIdBox->text(), id);

    MessageBox::queueAnswer(MessageBox::Answer::Yes);
    click(ui.clearTaskButton);
    QCOMPARE(errorTexts(shown()), QStringList());
    // Exactly that task went, from both tables.
    QCOMPARE(faults::taskIds(*m.server),
             (QStringList{QStringLiteral("0001"), QStringLiteral("0002"), QStringLiteral("0003")}));
    QCOMPARE(m.server->select(QStringLiteral("zdsystem"), QStringLiteral("SELECT COUNT(*) FROM UA_Task"))
                 .value(0)
                 .value(0)
                 .toInt(),
             3);
}

QTEST_MAIN(TestHostile)
#include "tst_hostile.moc"
