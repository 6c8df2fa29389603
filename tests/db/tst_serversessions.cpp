// The machines connected to the server, read from its session list through the tool's own data
// layer, with workstations logged in over the tests' ODBC client under host names of their own.

#include "db/connection.h"
#include "db/connectionstring.h"
#include "db/query.h"
#include "db/serversessions.h"

#include "devserver.h"
#include "workstations.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using db::Presence;

Q_DECLARE_METATYPE(db::Presence)

namespace {

const QString Seed = u"CREATE DATABASE zdsystem\nGO\n"_s;

// One of the tool's connections and a list read over it, as the window holds them.
struct ToolConnection
{
    explicit ToolConnection(const testsupport::DevServer &server)
        : connection(u"ADOC3"_s), list(u"ADOQ1"_s, &connection, u"select 1 as one"_s), sessions(&list)
    {
        connection.setConnectionString(
            db::connectionString(server.password(), u"zdsystem"_s, server.serverText()));
        list.open();
    }

    db::Connection connection;
    db::Query list;
    db::ServerSessions sessions;
};

} // namespace

class TestServerSessions : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void presence_data();
    void presence();
    void followsTheServer();
    void nothingKnown_data();
    void nothingKnown();
    void everyVersion_data();
    void everyVersion();

private:
    testsupport::DevServer m_server;
    std::unique_ptr<testsupport::Workstations> m_workstations;
    QString m_toolHost;
};

void TestServerSessions::initTestCase()
{
    m_server.setInitScript(Seed);
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    m_workstations = std::make_unique<testsupport::Workstations>(m_server);
    QVERIFY(m_workstations->connect(u"CAIWU-01"_s));
    QVERIFY(m_workstations->connect(u"caiwu-02"_s));
    // The machine the tool's own connections log in from, under the tool's application name.
    {
        ToolConnection tool(m_server);
        const QStringList own = m_workstations->hostsOf(db::applicationName());
        QCOMPARE(own.size(), 1);
        m_toolHost = own[0];
        QVERIFY(!m_toolHost.isEmpty());
    }
    // A session of this tool from another machine: the tool's sessions never count.
    QVERIFY(m_workstations->connect(u"ADMIN-PC"_s, db::applicationName().toLower()));
}

void TestServerSessions::cleanupTestCase()
{
    m_workstations.reset();
}

void TestServerSessions::presence_data()
{
    QTest::addColumn<QString>("host"); // as a list names it
    QTest::addColumn<Presence>("expected");
    QTest::newRow("as sent") << u"CAIWU-01"_s << Presence::Connected;
    QTest::newRow("other case") << u"caiwu-01"_s << Presence::Connected;
    QTest::newRow("sent in lower case") << u"CAIWU-02"_s << Presence::Connected;
    QTest::newRow("trailing blanks") << u"CAIWU-01   "_s << Presence::Connected;
    QTest::newRow("a leading blank") << u" CAIWU-01"_s << Presence::NotConnected;
    QTest::newRow("a longer name") << u"CAIWU-010"_s << Presence::NotConnected;
    QTest::newRow("never connected") << u"CAIWU-03"_s << Presence::NotConnected;
    QTest::newRow("only this tool's session") << u"ADMIN-PC"_s << Presence::NotConnected;
    QTest::newRow("this tool's machine") << m_toolHost << Presence::NotConnected;
    QTest::newRow("no name") << QString() << Presence::Unknown;
    QTest::newRow("blanks") << u"  "_s << Presence::Unknown;
}

void TestServerSessions::presence()
{
    QFETCH(QString, host);
    QFETCH(Presence, expected);
    // Two connections of the tool: each sees the other, so that one is not alone on the server.
    ToolConnection other(m_server);
    ToolConnection tool(m_server);
    tool.sessions.read();
    QVERIFY(tool.sessions.isKnown());
    QCOMPARE(tool.sessions.presence(host), expected);
}

void TestServerSessions::followsTheServer()
{
    ToolConnection tool(m_server);
    tool.sessions.read();
    QCOMPARE(tool.sessions.presence(u"CAIWU-04"_s), Presence::NotConnected);
    QSignalSpy changed(&tool.sessions, &db::ServerSessions::changed);

    QVERIFY(m_workstations->connect(u"CAIWU-04"_s));
    tool.sessions.read();
    QCOMPARE(tool.sessions.presence(u"CAIWU-04"_s), Presence::Connected);
    QCOMPARE(changed.count(), 1);
    tool.sessions.read(); // nothing new
    QCOMPARE(changed.count(), 1);

    QVERIFY(m_workstations->disconnect(u"CAIWU-04"_s));
    tool.sessions.read();
    QCOMPARE(tool.sessions.presence(u"CAIWU-04"_s), Presence::NotConnected);
    QCOMPARE(tool.sessions.presence(u"CAIWU-01"_s), Presence::Connected);

    // What was read goes with the list it was read with.
    tool.list.close();
    QVERIFY(!tool.sessions.isKnown());
    QCOMPARE(tool.sessions.presence(u"CAIWU-01"_s), Presence::Unknown);
    QCOMPARE(changed.count(), 3);
}

void TestServerSessions::nothingKnown_data()
{
    QTest::addColumn<QString>("sql");       // what the server is asked; empty: the tool's own text
    QTest::addColumn<bool>("alone");        // the asking session the only one on the server
    QTest::addColumn<bool>("disconnected"); // the list's connection closed before the read
    QTest::newRow("refused") << u"select hostname, program_name from master..sysprocesses_missing"_s << false
                             << false;
    QTest::newRow("other columns") << u"select spid from master..sysprocesses"_s << false << false;
    // What a login without VIEW SERVER STATE sees: its own session alone.
    QTest::newRow("alone on the server") << QString() << true << false;
    QTest::newRow("connection closed") << QString() << false << true;
}

void TestServerSessions::nothingKnown()
{
    QFETCH(QString, sql);
    QFETCH(bool, alone);
    QFETCH(bool, disconnected);
    testsupport::DevServer server;
    if (alone) {
        server.setInitScript(Seed);
        QVERIFY2(server.start(), qPrintable(server.errorString()));
    }
    ToolConnection tool(alone ? server : m_server);
    ToolConnection other(m_server);
    // Known first, so that a read that cannot tell is seen to forget.
    if (!alone) {
        tool.sessions.read();
        QCOMPARE(tool.sessions.presence(u"CAIWU-01"_s), Presence::Connected);
    }
    if (!sql.isEmpty())
        tool.sessions.setSql(sql);
    if (disconnected)
        tool.connection.close();
    tool.sessions.read();
    QVERIFY(!tool.sessions.isKnown());
    QCOMPARE(tool.sessions.presence(u"CAIWU-01"_s), Presence::Unknown);
    QCOMPARE(tool.sessions.presence(u"CAIWU-03"_s), Presence::Unknown);
    QCOMPARE(tool.connection.isOpen(), !disconnected); // never opened for it
    // A refusal leaves the connection as usable as before.
    if (!disconnected) {
        tool.list.refresh();
        QVERIFY(tool.list.isOpen());
    }
}

void TestServerSessions::everyVersion_data()
{
    QTest::addColumn<QString>("profile");
    for (const char *profile : {"2000", "2005", "2008", "2022"})
        QTest::newRow(profile) << QString::fromLatin1(profile);
}

void TestServerSessions::everyVersion()
{
    QFETCH(QString, profile);
    testsupport::DevServer server;
    server.setInitScript(Seed);
    server.setExtraArguments({u"--profile"_s, profile});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    testsupport::Workstations workstations(server);
    QVERIFY(workstations.connect(u"PC01"_s));
    ToolConnection other(server);
    ToolConnection tool(server);
    tool.sessions.read();
    QCOMPARE(tool.sessions.presence(u"pc01"_s), Presence::Connected);
    QCOMPARE(tool.sessions.presence(u"PC02"_s), Presence::NotConnected);
}

QTEST_GUILESS_MAIN(TestServerSessions)
#include "tst_serversessions.moc"
