// The stand-in's connections on the wire: the login reply, ATTENTION, streaming, several clients
// at once, and clients that send garbage or vanish; the server always goes on serving.

#include "devserver.h"
#include "odbcclient.h"
#include "rawclient.h"

#include <QRandomGenerator>
#include <QTest>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;
using tdstest::RawClient;
using testsupport::OdbcClient;

namespace {

// Talks to one running server, partly in hand-built TDS packets and partly through ODBC.
// initTestCase() starts that server once and fills the table Big, which the later tests read but
// do not change. Tests that send broken input or drop a connection finish with goodClientServed(),
// which logs in on a new connection and counts the rows, so damage that spreads beyond one client
// shows up at once. Raw replies are split into tokens and compared by type, order and status bits.
constexpr quint8 Prelogin = 0x12, Login7 = 0x10, SqlBatch = 0x01, Rpc = 0x03, Attention = 0x06;
// Bits of the status word in a DONE token: more results follow, an error occurred, and an
// ATTENTION is acknowledged. They can be combined, so some tests mask them and others compare the
// whole word.
constexpr quint16 DoneMore = 0x01, DoneError = 0x02, DoneAttention = 0x20;

// From TDS 7.2 on, a batch starts with the ALL_HEADERS block, followed by the SQL in UCS-2. Older
// clients send the bare text, so loginReply() does not use this for them.
QByteArray batch(const QString &sql)
{
    return tdstest::allHeaders() + tdstest::ucs2(sql);
}

// Reduces a reply to its token types, so that one comparison checks the full sequence and fails on
// a missing, additional or misplaced token.
QList<quint8> typesOf(const QList<tdstest::Token> &tokens)
{
    QList<quint8> types;
    for (const tdstest::Token &t : tokens)
        types << t.type;
    return types;
}

} // namespace

class TestConnections : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void loginReply_data();
    void loginReply();
    void loginFailureEndsTheConnection();
    void attention();
    void resultsStreamWhileTheBatchRuns();
    void queryTimeout();
    void twoClientsAtOnce();
    void garbage_data();
    void garbage();
    void vanishingClient_data();
    void vanishingClient();
    void oversizedRequest();

private:
    // Returns a result instead of using QVERIFY, so that a caller can tidy up before it judges the
    // outcome.
    bool goodClientServed();

    testsupport::DevServer m_server;
};

void TestConnections::initTestCase()
{
    // The loop inserts ids 0 to 2999 with 40 characters of padding each. That is 80 bytes of text
    // a row in UCS-2, or 240,000 bytes in total, enough for a response of many packets.
    m_server.setInitScript(uR"(create database zdsystem
go
use zdsystem
create table Big (id int not null, pad nvarchar(100))
declare @i int
set @i = 0
while @i < 3000
begin
    insert into Big (id, pad) values (@i, N'0123456789012345678901234567890123456789')
    set @i = @i + 1
end
go
)"_s);
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
}

bool TestConnections::goodClientServed()
{
    OdbcClient client;
    if (!client.connect(OdbcClient::connectionString(m_server.port(), u"zdsystem"_s, m_server.password())))
        return false;
    // The exact count is compared, so a test that added or removed rows in Big would make later
    // tests fail.
    return client.exec(u"select count(*) from Big"_s) && client.rows() == QList<QVariantList>{{3000LL}};
}

void TestConnections::loginReply_data()
{
    QTest::addColumn<quint32>("clientVersion");
    QTest::addColumn<QByteArray>("ackVersion");
    QTest::addColumn<bool>("preLogin");

    QTest::newRow("7.4") << quint32(0x74000004) << QByteArray::fromHex("74000004") << true;
    QTest::newRow("7.4 without PRELOGIN") << quint32(0x74000004) << QByteArray::fromHex("74000004") << false;
    QTest::newRow("7.3") << quint32(0x730B0003) << QByteArray::fromHex("730b0003") << true;
    QTest::newRow("7.2") << quint32(0x72090002) << QByteArray::fromHex("72090002") << true;
    QTest::newRow("7.1 without PRELOGIN") << quint32(0x71000001) << QByteArray::fromHex("71000001") << false;
    // A client newer than the server is answered with 7.4, the highest version in these rows, and
    // not with its own number.
    QTest::newRow("newer than 7.4") << quint32(0x75000000) << QByteArray::fromHex("74000004") << true;
}

void TestConnections::loginReply()
{
    QFETCH(quint32, clientVersion);
    QFETCH(QByteArray, ackVersion);
    QFETCH(bool, preLogin);

    RawClient client;
    QVERIFY(client.connectTo(m_server.port()));
    if (preLogin) {
        // VERSION, ENCRYPTION (not supported: this client has no TLS), terminator.
        QVERIFY(client.send(Prelogin, QByteArray::fromHex("00 000b 0006 01 0011 0001 ff 0900000000000200")));
        const QByteArray reply = client.readMessage();
        int at = 0;
        bool encryption = false;
        // Walks the option table of the PRELOGIN reply. An entry takes 5 bytes: the type, a
        // big-endian offset from the start of the message, and a length. The byte 0xFF ends the
        // table.
        while (at < reply.size() && quint8(reply[at]) != 0xFF) {
            const int offset = (quint8(reply[at + 1]) << 8) | quint8(reply[at + 2]);
            if (reply[at] == 0x01) {
                QCOMPARE(quint8(reply.at(offset)), quint8(0x02)); // encryption not supported
                encryption = true;
            }
            at += 5;
        }
        QVERIFY(encryption);
    }
    QVERIFY(client.send(Login7,
                        tdstest::login7Message(u"sa"_s, m_server.password(), u"zdsystem"_s, clientVersion)));
    // The row count in a DONE token is 8 bytes wide from TDS 7.2 on and 4 bytes before. With the
    // wrong width the parser would lose its place.
    const QList<tdstest::Token> reply =
        tdstest::tokens(client.readMessage(), clientVersion >= 0x72000000 ? 8 : 4);
    // In order: ENVCHANGE and INFO for the database, ENVCHANGE for the collation, ENVCHANGE and
    // INFO for the language, LOGINACK, ENVCHANGE for the packet size, and DONE. The index of each
    // later check relies on this sequence.
    QCOMPARE(typesOf(reply), (QList<quint8>{0xE3, 0xAB, 0xE3, 0xE3, 0xAB, 0xAD, 0xE3, 0xFD}));
    QCOMPARE(quint8(reply[0].body[0]), quint8(1)); // database
    QCOMPARE(tdstest::messageNumber(reply[1]), 5701);
    QCOMPARE(reply[2].body.toHex(), QByteArray("07050408d0000000")); // Chinese_PRC_CI_AS
    QCOMPARE(quint8(reply[3].body[0]), quint8(2));                   // language
    QCOMPARE(tdstest::messageNumber(reply[4]), 5703);
    QCOMPARE(quint8(reply[5].body[0]), quint8(1)); // T-SQL
    // Byte 0 of LOGINACK is the interface, checked above, so the four version bytes start at 1.
    QCOMPARE(reply[5].body.mid(1, 4).toHex(), ackVersion.toHex());
    QCOMPARE(quint8(reply[6].body[0]), quint8(4)); // packet size
    // A status of 0 means the final DONE, with no error and nothing to follow.
    QCOMPARE(tdstest::doneStatus(reply[7]), quint16(0));

    QVERIFY(client.send(SqlBatch,
                        clientVersion >= 0x72000000 ? batch(u"select 1"_s) : tdstest::ucs2(u"select 1"_s)));
    QVERIFY(client.readMessage().contains(char(0xD1))); // a ROW
}

void TestConnections::loginFailureEndsTheConnection()
{
    RawClient client;
    QVERIFY(client.connectTo(m_server.port()));
    QVERIFY(client.send(Login7, tdstest::login7Message(u"sa"_s, u"not it"_s, u"master"_s)));
    const QList<tdstest::Token> reply = tdstest::tokens(client.readMessage());
    // Just ERROR and DONE: a failed login must not send the environment changes or the LOGINACK of
    // a good one.
    QCOMPARE(typesOf(reply), (QList<quint8>{0xAA, 0xFD}));
    QCOMPARE(tdstest::messageNumber(reply[0]), 18456);
    // The error body starts with the 4-byte number, so the state is byte 4 and the class is byte
    // 5.
    QCOMPARE(quint8(reply[0].body[4]), quint8(1));  // state
    QCOMPARE(quint8(reply[0].body[5]), quint8(14)); // class
    QVERIFY(tdstest::doneStatus(reply[1]) & DoneError);
    QVERIFY(client.waitForClose());
}

void TestConnections::attention()
{
    RawClient client;
    QVERIFY(client.connectTo(m_server.port()));
    QVERIFY(client.login(m_server.password(), u"zdsystem"_s));

    // Nothing running: one message holding only DONE with the attention bit.
    QVERIFY(client.send(Attention, {}));
    QList<tdstest::Token> ack = tdstest::tokens(client.readMessage());
    QCOMPARE(typesOf(ack), QList<quint8>{0xFD});
    QCOMPARE(tdstest::doneStatus(ack[0]), DoneAttention);

    // A batch running: its response ends first, then a message of its own acknowledges.
    QVERIFY(client.send(SqlBatch, batch(u"waitfor delay '00:00:30'"_s)));
    // Sent without reading anything first, so the ATTENTION arrives while the 30-second wait is
    // pending.
    QVERIFY(client.send(Attention, {}));
    bool ok = false;
    const QList<tdstest::Token> response = tdstest::tokens(client.readMessage(&ok));
    QVERIFY(ok);
    QVERIFY(!response.isEmpty());
    QCOMPARE(response.last().type, quint8(0xFD));
    // The mask is 0x21. The batch must end with a last DONE that lacks the attention bit, so that
    // the client can tell the end of the response from the acknowledgement after it.
    QCOMPARE(tdstest::doneStatus(response.last()) & (DoneMore | DoneAttention), 0);
    ack = tdstest::tokens(client.readMessage());
    QCOMPARE(typesOf(ack), QList<quint8>{0xFD});
    QCOMPARE(tdstest::doneStatus(ack[0]), DoneAttention);

    // The connection goes on.
    QVERIFY(client.send(SqlBatch, batch(u"select 1"_s)));
    QVERIFY(client.readMessage().contains(char(0xD1)));
}

void TestConnections::resultsStreamWhileTheBatchRuns()
{
    // 3000 rows fill many packets; they reach the client while the batch is still waiting.
    RawClient client;
    QVERIFY(client.connectTo(m_server.port()));
    QVERIFY(client.login(m_server.password(), u"zdsystem"_s));
    // The wait follows the query in the same batch, so the response cannot be complete for a
    // minute. A server that collected the whole response first would send no packet during that
    // time.
    QVERIFY(
        client.send(SqlBatch, batch(u"select id, pad from Big order by id\r\nwaitfor delay '00:01:00'"_s)));
    const tdstest::Packet first = client.readPacket();
    QCOMPARE(first.type, quint8(0x04));
    QCOMPARE(first.status & 0x01, 0);                 // not the end of the response
    QCOMPARE(quint8(first.payload[0]), quint8(0x81)); // COLMETADATA

    QVERIFY(client.send(Attention, {}));
    // Row data already on its way comes before the acknowledgement, so messages are read and
    // dropped until that arrives. It is recognised by its size: 1 byte of type, 2 of status, 2 of
    // command and 8 of row count make 13.
    for (;;) {
        bool ok = false;
        const QByteArray message = client.readMessage(&ok);
        QVERIFY(ok);
        if (message.size() == 13 && quint8(message[0]) == 0xFD) {
            QCOMPARE(tdstest::doneStatus(tdstest::tokens(message)[0]), DoneAttention);
            break;
        }
    }
    QVERIFY(client.send(SqlBatch, batch(u"select 2"_s)));
    QVERIFY(client.readMessage().contains(char(0xD1)));
}

void TestConnections::queryTimeout()
{
    // The driver's query time-out sends ATTENTION; the acknowledgement keeps the connection usable.
    OdbcClient client;
    QVERIFY2(
        client.connect(OdbcClient::connectionString(m_server.port(), u"zdsystem"_s, m_server.password())),
        qPrintable(client.errorText()));
    // ODBC passes this integer attribute in the pointer argument itself. The value 1 means one
    // second, well below the five seconds the batch waits.
    QVERIFY(SQL_SUCCEEDED(
        SQLSetStmtAttrW(client.statement(), SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0)));
    QVERIFY(!client.exec(u"waitfor delay '00:00:05'"_s));
    // HYT00 is the SQLSTATE for an expired time-out, which tells this failure apart from a lost
    // connection.
    QVERIFY2(client.errorText().contains(u"HYT00"_s), qPrintable(client.errorText()));
    QVERIFY(client.exec(u"select count(*) from Big"_s));
    QCOMPARE(client.rows(), (QList<QVariantList>{{3000LL}}));
}

void TestConnections::twoClientsAtOnce()
{
    OdbcClient waiting, other;
    QVERIFY(
        waiting.connect(OdbcClient::connectionString(m_server.port(), u"zdsystem"_s, m_server.password())));
    // Read by the main thread while the other is still running, hence atomic. waitResult can be a
    // plain bool because it is read only after join().
    std::atomic<bool> finished{false};
    bool waitResult = true;
    std::thread thread([&] {
        waitResult = waiting.exec(u"waitfor delay '00:01:00'"_s);
        finished.store(true);
    });
    // While the first waits, the second logs in and gets its answer.
    const bool served = goodClientServed();
    // Must be read before the cancel below, which lets the waiting call finish.
    const bool stillWaiting = !finished.load();
    // ODBC allows SQLCancel from another thread. Without it, join() would block until the
    // one-minute wait is over.
    SQLCancel(waiting.statement());
    thread.join();
    QVERIFY(served);
    QVERIFY(stillWaiting);
    QVERIFY(!waitResult); // cancelled, not finished
}

void TestConnections::garbage_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("loginFirst");
    QTest::addColumn<bool>("endStream"); // close our side after sending (else the server must close)

    QByteArray random(8192, '\0');
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    QRandomGenerator generator(20240501);
    for (char &c : random)
        c = char(generator.bounded(256));
    QByteArray outside = tdstest::login7Message(u"sa"_s, u"x"_s, u"master"_s);
    tdstest::putLe(outside, 40, 0x7000, 2); // the user name far beyond the end
    QByteArray declared = tdstest::login7Message(u"sa"_s, u"x"_s, u"master"_s);
    // The length at the start of LOGIN7 now claims 16,777,215 bytes, far more than the packet
    // holds.
    tdstest::putLe(declared, 0, 0x00FFFFFF, 4);

    // Such bytes can look like the start of a longer packet, for which a server may rightly wait.
    // The client therefore ends its side, here and in the next row.
    QTest::newRow("random bytes") << random << false << true;
    QTest::newRow("truncated header") << QByteArray::fromHex("120100") << false << true;
    // The header claims 65,535 bytes, but 100 bytes of payload follow. The server must close
    // because of the length, as this client does not end its stream.
    QTest::newRow("oversized length")
        << RawClient::packet(Prelogin, QByteArray(100, 'x'), 0x01, 0xFFFF) << false << false;
    // A header takes 8 bytes, so a total length of 4 is impossible. Subtracting the header from it
    // would give a negative size.
    QTest::newRow("length below the header") << RawClient::packet(Prelogin, {}, 0x01, 4) << false << false;
    QTest::newRow("LOGIN7 field outside the packet") << RawClient::packet(Login7, outside) << false << false;
    QTest::newRow("LOGIN7 longer than its packet") << RawClient::packet(Login7, declared) << false << false;
    // The option points to offset 16 in a message of 6 bytes.
    QTest::newRow("PRELOGIN option outside")
        << RawClient::packet(Prelogin, QByteArray::fromHex("0100100001ff")) << false << false;
    QTest::newRow("batch before login")
        << RawClient::packet(SqlBatch, batch(u"select 1"_s)) << false << false;
    QTest::newRow("RPC cut short") << RawClient::packet(Rpc, tdstest::allHeaders() +
                                                                 QByteArray::fromHex("ffff0a000000 0000e7"))
                                   << true << false;
    // The payload and the 8-byte header make a packet of 8,008 bytes.
    QTest::newRow("packet above the packet size")
        << RawClient::packet(SqlBatch, QByteArray(8000, 'a')) << true << false;
    // UCS-2 text takes two bytes a character, so the added byte leaves half a character at the
    // end.
    QTest::newRow("batch of an odd length")
        << RawClient::packet(SqlBatch, batch(u"select 1"_s) + 'x') << true << false;
}

void TestConnections::garbage()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, loginFirst);
    QFETCH(bool, endStream);

    RawClient client;
    QVERIFY(client.connectTo(m_server.port()));
    if (loginFirst)
        QVERIFY(client.login(m_server.password()));
    // The result is not checked, since the server may close the connection before it has taken all
    // the bytes.
    client.sendRaw(bytes);
    if (endStream)
        client.shutdownWrite();
    QVERIFY(client.waitForClose());
    QVERIFY(goodClientServed());
}

void TestConnections::vanishingClient_data()
{
    QTest::addColumn<QString>("sql");
    QTest::newRow("while waiting") << u"waitfor delay '00:01:00'"_s;
    // Joining Big with itself without a condition gives 3000 x 3000, or 9,000,000 rows, far more
    // than the client reads before it leaves.
    QTest::newRow("with results unread") << u"select a.id from Big a, Big b"_s;
}

void TestConnections::vanishingClient()
{
    QFETCH(QString, sql);
    {
        RawClient client;
        QVERIFY(client.connectTo(m_server.port()));
        QVERIFY(client.login(m_server.password(), u"zdsystem"_s));
        QVERIFY(client.send(SqlBatch, batch(sql)));
        // Waiting for the first result packet makes sure that the server is already sending rows
        // when the socket closes.
        if (sql.startsWith(u"select"_s))
            QVERIFY(client.readPacket().type == 0x04);
    } // the socket closes here, mid-batch
    QVERIFY(goodClientServed());
}

void TestConnections::oversizedRequest()
{
    // A request far above the size the server takes is cut off, not collected.
    RawClient flood;
    QVERIFY(flood.connectTo(m_server.port()));
    QVERIFY(flood.login(m_server.password()));
    // Status 0x00 lacks the end-of-message bit, so the chunks add up to one request that does not
    // end. With its header a chunk takes exactly 4,096 bytes.
    const QByteArray chunk = RawClient::packet(SqlBatch, QByteArray(4096 - 8, 'a'), 0x00);
    // Sending stops as soon as it fails, which is what happens once the server has closed. The
    // upper limit of 20,000 chunks, about 82 million bytes, keeps the loop finite.
    for (int i = 0; i < 20000 && flood.sendRaw(chunk); ++i) {
    }
    QVERIFY(flood.waitForClose());
    QVERIFY(goodClientServed());
}

QTEST_GUILESS_MAIN(TestConnections)

#include "tst_connections.moc"
