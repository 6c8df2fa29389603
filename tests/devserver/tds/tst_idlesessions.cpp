// Logged-in sessions that stay idle far beyond the login time-out live on, as SQL Server keeps
// them: the tool keeps its connections open between an administrator's clicks. The login
// time-out (5 s, the default) covers only PRELOGIN and LOGIN7.

#include "devserver.h"
#include "odbcclient.h"
#include "rawclient.h"

#include <QElapsedTimer>
#include <QTest>

#include <memory>
#include <vector>

#include <poll.h>

using namespace Qt::StringLiterals;
using tdstest::RawClient;
using testsupport::OdbcClient;

class TestIdleSessions : public QObject
{
    Q_OBJECT

private slots:
    void idleFor30Seconds();
};

void TestIdleSessions::idleFor30Seconds()
{
    testsupport::DevServer server;
    server.setExtraArguments({u"--verbose"_s});
    server.setInitScript(u"create database zdsystem\ngo\n"_s);
    QVERIFY2(server.start(), qPrintable(server.errorString()));

    // Raw clients in the clear, and FreeTDS ODBC with the login in TLS and with everything in TLS.
    std::vector<std::unique_ptr<RawClient>> raw;
    for (int i = 0; i < 100; ++i) {
        raw.push_back(std::make_unique<RawClient>());
        QVERIFY(raw.back()->connectTo(server.port()));
        QVERIFY(raw.back()->login(server.password(), u"zdsystem"_s));
    }
    std::vector<std::unique_ptr<OdbcClient>> odbc;
    for (const QString &encryption : {u"request"_s, u"require"_s, u"off"_s}) {
        odbc.push_back(std::make_unique<OdbcClient>());
        QVERIFY2(odbc.back()->connect(
                     OdbcClient::connectionString(server.port(), u"zdsystem"_s, server.password()) +
                     u"Encryption="_s + encryption + u';'),
                 qPrintable(odbc.back()->errorText()));
    }

    // Idle: nothing is sent for 30 s. A server that closes a session shows at once as a raw
    // socket becoming readable (its end of stream).
    std::vector<pollfd> sockets;
    for (const auto &client : raw)
        sockets.push_back({client->socket(), POLLIN, 0});
    QElapsedTimer idle;
    idle.start();
    int ready = 0;
    while (ready == 0 && idle.elapsed() < 30000)
        ready = ::poll(sockets.data(), nfds_t(sockets.size()), int(30000 - idle.elapsed()));
    QCOMPARE(ready, 0);

    for (const auto &client : raw) {
        QVERIFY(client->send(0x01, tdstest::allHeaders() + tdstest::ucs2(u"select db_name()"_s)));
        QVERIFY(client->readMessage().contains(char(0xD1)));
    }
    for (const auto &client : odbc) {
        QVERIFY2(client->exec(u"select db_name()"_s), qPrintable(client->errorText()));
        QCOMPARE(client->rows(), (QList<QVariantList>{{u"zdsystem"_s}}));
    }
    QVERIFY2(!server.log().contains(u"closed"_s), qPrintable(server.log()));
}

QTEST_GUILESS_MAIN(TestIdleSessions)

#include "tst_idlesessions.moc"
