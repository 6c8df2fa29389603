// The stand-in's sessions at their limit: 1,000 of them under the common descriptor limit of
// 1,024, the client beyond them refused with SQL Server's error 17809, and a hard limit too low
// for 1,000 (the server says so, takes what fits and refuses the rest at once).

#include "devserver.h"
#include "odbcclient.h"
#include "processinfo.h"
#include "rawclient.h"

#include <QRegularExpression>
#include <QTest>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using tdstest::RawClient;
using testsupport::OdbcClient;

namespace {

constexpr quint8 SqlBatch = 0x01, Login7 = 0x10;

QString refusalText(int sessions)
{
    return u"Could not connect because the maximum number of '%1' user connections has already been reached. "
           u"The system administrator can use sp_configure to increase the maximum value. The connection has "
           u"been closed."_s.arg(sessions);
}

// The text of an ERROR or INFO token body (after its length): number, state, class, then the
// message as US_VARCHAR.
QString messageText(const tdstest::Token &t)
{
    const int characters = int(tdstest::getLe(t.body, 6, 2));
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(t.body.constData() + 8), characters);
}

// Logs in count raw clients; stops at the first that is not let in.
std::vector<std::unique_ptr<RawClient>> logIn(int port, const QString &password, int count,
                                              const QString &database = u"master"_s)
{
    std::vector<std::unique_ptr<RawClient>> sessions;
    for (int i = 0; i < count; ++i) {
        auto client = std::make_unique<RawClient>();
        if (!client->connectTo(port) || !client->login(password, database))
            break;
        sessions.push_back(std::move(client));
    }
    return sessions;
}

bool answers(RawClient &client, const QString &sql)
{
    return client.send(SqlBatch, tdstest::allHeaders() + tdstest::ucs2(sql)) &&
           client.readMessage().contains(char(0xD1));
}

// A real client (FreeTDS ODBC) logs in and gets an answer.
bool loginServed(const testsupport::DevServer &server)
{
    OdbcClient odbc;
    return odbc.connect(OdbcClient::connectionString(server.port(), u"master"_s, server.password())) &&
           odbc.exec(u"select 1"_s);
}

} // namespace

class TestSessions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void thousandSessions();
    void hardLimitTooLow();

private:
    // What the client beyond the last place hears, through raw packets and FreeTDS ODBC.
    void verifyRefusal(const testsupport::DevServer &server, int sessions);
};

void TestSessions::initTestCase()
{
    QVERIFY2(tdstest::raiseDescriptorLimit() >= 1200, "too few file descriptors for the test");
}

void TestSessions::verifyRefusal(const testsupport::DevServer &server, int sessions)
{
    RawClient raw;
    QVERIFY(raw.connectTo(server.port()));
    QVERIFY(raw.send(Login7, tdstest::login7Message(u"sa"_s, server.password(), u"master"_s)));
    const QList<tdstest::Token> reply = tdstest::tokens(raw.readMessage());
    QCOMPARE(reply.size(), 2);
    QCOMPARE(reply[0].type, quint8(0xAA)); // ERROR
    QCOMPARE(tdstest::messageNumber(reply[0]), 17809);
    QCOMPARE(quint8(reply[0].body[5]), quint8(20)); // class: the connection ends
    QCOMPARE(messageText(reply[0]), refusalText(sessions));
    QCOMPARE(reply[1].type, quint8(0xFD));
    QVERIFY(tdstest::doneStatus(reply[1]) & 0x02);
    QVERIFY(raw.waitForClose());

    OdbcClient odbc;
    QVERIFY(!odbc.connect(OdbcClient::connectionString(server.port(), u"master"_s, server.password())));
    QVERIFY2(odbc.hasNative(17809), qPrintable(odbc.errorText()));
    QVERIFY2(odbc.errorText().contains(refusalText(sessions)), qPrintable(odbc.errorText()));
}

void TestSessions::thousandSessions()
{
    // The soft limit of 1,024 that most systems start a process with; the hard limit above it is
    // the server's to take. The sessions use a database of their own, as the tool's do.
    rlimit inherited{};
    getrlimit(RLIMIT_NOFILE, &inherited);
    if (inherited.rlim_max < 7200)
        QSKIP("the hard descriptor limit is below what 1,000 sessions and 2,048 clients logging in need");
    testsupport::DevServer server;
    server.setDescriptorLimit(1024, 0);
    server.setInitScript(u"create database zdsystem\ngo\n"_s);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const qint64 pid = server.processId();
    const qint64 fdsBefore = tdstest::openDescriptors(pid);
    const qint64 rssBefore = tdstest::processStatus(pid, "VmRSS");

    std::vector<std::unique_ptr<RawClient>> sessions =
        logIn(server.port(), server.password(), 1000, u"zdsystem"_s);
    QCOMPARE(int(sessions.size()), 1000);
    for (const auto &session : sessions)
        QVERIFY(answers(*session, u"select @@spid"_s));

    const qint64 fds = tdstest::openDescriptors(pid);
    const qint64 threads = tdstest::processStatus(pid, "Threads");
    const qint64 rss = tdstest::processStatus(pid, "VmRSS");
    qInfo("1,000 idle sessions: %lld file descriptors (%lld before), %lld threads, RSS %lld MB (%lld KB per "
          "session)",
          fds, fdsBefore, threads, rss / 1024, (rss - rssBefore) / 1000);
    // An idle session holds no thread of its own.
    QVERIFY2(threads < 64, qPrintable(QString::number(threads)));
    QVERIFY2(!server.log().contains(u"file descriptors"_s), qPrintable(server.log()));

    verifyRefusal(server, 1000);

    // A place that frees is taken again.
    sessions.pop_back();
    QTRY_VERIFY(loginServed(server));
}

void TestSessions::hardLimitTooLow()
{
    // With no more than 1,024 descriptors at all, the server says so at start and takes as many
    // sessions as fit; descriptors that still run out (sessions that attach more databases) make
    // it refuse newcomers at once, not spin or leave them waiting.
    testsupport::DevServer server;
    server.setDescriptorLimit(1024, 1024);
    server.setInitScript(u"create database d1\ngo\ncreate database d2\ngo\ncreate database d3\ngo\n"_s);
    server.setExtraArguments({u"--login-timeout"_s, u"2"_s});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const QRegularExpression said(
        u"at most 1024 file descriptors \\(the hard limit\\): room for (\\d+) sessions and (\\d+) clients"_s);
    QTRY_VERIFY2(said.match(server.log()).hasMatch(), qPrintable(server.log()));
    const int places = said.match(server.log()).captured(1).toInt();
    QVERIFY2(places >= 100 && places < 1000, qPrintable(server.log()));

    std::vector<std::unique_ptr<RawClient>> sessions = logIn(server.port(), server.password(), places);
    QCOMPARE(int(sessions.size()), places);
    verifyRefusal(server, places);

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' runtime needs descriptors of its own to look at memory, and without one
    // reports faults that are not there.
    QSKIP("descriptors running out are not tried under the sanitizers");
#endif
    // Each session opens three more databases; the descriptors run out on the way.
    for (const auto &session : sessions) {
        session->send(SqlBatch,
                      tdstest::allHeaders() +
                          tdstest::ucs2(u"select count(*) from d1..sysobjects; select count(*) from "
                                        u"d2..sysobjects; select count(*) from d3..sysobjects"_s));
        session->readMessage();
    }
    for (int i = 0; i < 20; ++i) {
        // Refused (17809, or closed unheard when no descriptor is left), and at once: the
        // server's login time-out is 2 s.
        RawClient late;
        QVERIFY(late.connectTo(server.port()));
        late.setReadTimeout(5);
        late.send(Login7, tdstest::login7Message(u"sa"_s, server.password(), u"master"_s));
        QVERIFY(!late.readMessage().contains(char(0xAD)));
        QVERIFY(late.waitForClose());
    }
    QTRY_VERIFY2(server.log().contains(u"out of file descriptors: new connections are refused"_s),
                 qPrintable(server.log().right(2000)));

    sessions.clear();
    QTRY_VERIFY(loginServed(server));
}

QTEST_GUILESS_MAIN(TestSessions)

#include "tst_sessions.moc"
