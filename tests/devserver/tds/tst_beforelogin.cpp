// The stand-in before login: a client must log in within the login time-out and in a few hundred
// KB, and clients that never log in neither crowd out those that do nor make the server big.

#include "delayingrelay.h"
#include "devserver.h"
#include "odbcclient.h"
#include "processinfo.h"
#include "rawclient.h"
#include "tlsclient.h"

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <poll.h>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using tdstest::RawClient;
using testsupport::OdbcClient;

namespace {

constexpr quint8 Prelogin = 0x12, Login7 = 0x10;
constexpr int LoginTimeoutSeconds = 2;

// VERSION, ENCRYPTION (off), terminator.
QByteArray preLoginPayload()
{
    return QByteArray::fromHex("00 000b 0006 01 0011 0001 ff 0900000000000000");
}

// Connections that never log in, kept at a number as an attacker keeps them: each one the
// server closes is opened again at once. Kinds: silent; prelogin (every other one stuck in an
// unfinished PRELOGIN); tls (each stopped half-way through its TLS handshake).
class Flood
{
public:
    Flood(int port, int count, QString kind) : m_port(port), m_count(count), m_kind(std::move(kind))
    {
        m_thread = std::thread([this] { run(); });
    }
    ~Flood()
    {
        m_stop = true;
        m_thread.join();
    }
    // Whether all count connections stood at once.
    bool full() const { return m_full.load(); }
    bool failed() const { return m_failed.load(); }
    int reopened() const { return m_reopened.load(); }

private:
    struct Member
    {
        std::unique_ptr<RawClient> client;
        std::unique_ptr<tdstest::TlsClient> tls;
    };

    bool open(Member &member, int index)
    {
        member.tls.reset();
        member.client = std::make_unique<RawClient>();
        if (!member.client->connectTo(m_port))
            return false;
        if (m_kind == u"prelogin" && index % 2 == 1)
            return member.client->sendRaw(RawClient::packet(Prelogin, preLoginPayload().left(10), 0x00));
        if (m_kind == u"tls") {
            member.tls = std::make_unique<tdstest::TlsClient>(*member.client);
            // A connection closed before its handshake got half-way is opened again later.
            member.tls->preLogin() && member.tls->handshake(true);
        }
        return true;
    }

    void run()
    {
        std::vector<Member> members{size_t(m_count)};
        for (int i = 0; i < m_count && !m_stop; ++i) {
            if (!open(members[size_t(i)], i)) {
                m_failed = true;
                return;
            }
        }
        m_full = true;
        std::vector<pollfd> fds(members.size());
        while (!m_stop) {
            for (size_t i = 0; i < members.size(); ++i)
                fds[i] = {members[i].client->socket(), POLLIN, 0};
            if (::poll(fds.data(), nfds_t(fds.size()), 50) <= 0)
                continue;
            for (size_t i = 0; i < members.size() && !m_stop; ++i) {
                char byte;
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) &&
                    ::recv(fds[i].fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) <= 0) {
                    if (!open(members[i], int(i)))
                        m_failed = true;
                    ++m_reopened;
                }
            }
        }
    }

    const int m_port;
    const int m_count;
    const QString m_kind;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_full{false};
    std::atomic<bool> m_failed{false};
    std::atomic<int> m_reopened{0};
    std::thread m_thread;
};

} // namespace

class TestBeforeLogin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void loginDeadline_data();
    void loginDeadline();
    void loginMessageCap_data();
    void loginMessageCap();
    void floods_data();
    void floods();
    void largeUnfinishedMessages();

private:
    // A real client (FreeTDS ODBC) logs in (through port, else straight to the server) and reads;
    // the milliseconds the login took, or -1 on failure.
    qint64 timedLogin(int port = 0);
    qint64 serverKb(const char *field) const { return tdstest::processStatus(m_server.processId(), field); }

    testsupport::DevServer m_server;
    testsupport::DevServer m_floodServer; // apart, so that what floods leave does not count elsewhere
    rlim_t m_descriptors = 0;
};

void TestBeforeLogin::initTestCase()
{
    m_descriptors = tdstest::raiseDescriptorLimit();
    m_server.setExtraArguments({u"--login-timeout"_s, QString::number(LoginTimeoutSeconds)});
    m_server.setInitScript(u"create database zdsystem\ngo\n"_s);
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    m_floodServer.setExtraArguments({u"--login-timeout"_s, QString::number(LoginTimeoutSeconds)});
    m_floodServer.setInitScript(u"create database zdsystem\ngo\n"_s);
    QVERIFY2(m_floodServer.start(), qPrintable(m_floodServer.errorString()));
}

qint64 TestBeforeLogin::timedLogin(int port)
{
    QElapsedTimer timer;
    timer.start();
    OdbcClient client;
    if (!client.connect(OdbcClient::connectionString(port != 0 ? port : m_server.port(), u"zdsystem"_s,
                                                     m_server.password()))) {
        qWarning("login failed: %s", qPrintable(client.errorText()));
        return -1;
    }
    const qint64 elapsed = timer.elapsed();
    if (!client.exec(u"select 1"_s) || client.rows() != QList<QVariantList>{{1LL}})
        return -1;
    return elapsed;
}

void TestBeforeLogin::loginDeadline_data()
{
    QTest::addColumn<QByteArray>("first");   // sent at once
    QTest::addColumn<bool>("readReply");     // the first message is whole: read its reply
    QTest::addColumn<QByteArray>("dripped"); // then sent a byte every 50 ms

    const QByteArray preLogin = RawClient::packet(Prelogin, preLoginPayload());
    const QByteArray login =
        RawClient::packet(Login7, tdstest::login7Message(u"sa"_s, u"whatever"_s, u"zdsystem"_s));
    QTest::newRow("silent") << QByteArray() << false << QByteArray();
    QTest::newRow("PRELOGIN, then silent") << preLogin << true << QByteArray();
    QTest::newRow("unfinished PRELOGIN")
        << RawClient::packet(Prelogin, preLoginPayload(), 0x00) << false << QByteArray();
    QTest::newRow("LOGIN7 a byte at a time") << preLogin << true << login;
    QTest::newRow("empty packets, never the last")
        << QByteArray() << false << RawClient::packet(Prelogin, {}, 0x00).repeated(200);
}

void TestBeforeLogin::loginDeadline()
{
    // The time-out counts from the connect, not from the last byte: a client that keeps sending
    // but never finishes its login is closed as well.
    QFETCH(QByteArray, first);
    QFETCH(bool, readReply);
    QFETCH(QByteArray, dripped);

    RawClient client;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(client.connectTo(m_server.port()));
    if (!first.isEmpty())
        QVERIFY(client.sendRaw(first));
    if (readReply) {
        bool ok = false;
        client.readMessage(&ok);
        QVERIFY(ok);
    }
    std::atomic<bool> done{false};
    std::thread drip([&] {
        for (qsizetype i = 0; i < dripped.size() && !done.load(); ++i) {
            if (!client.sendRaw(dripped.mid(i, 1)))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const bool closed = client.waitForClose();
    done.store(true);
    drip.join();
    QVERIFY(closed);
    QVERIFY2(timer.elapsed() >= LoginTimeoutSeconds * 1000 - 200,
             qPrintable(QString::number(timer.elapsed())));
    QVERIFY(timedLogin() >= 0);
}

void TestBeforeLogin::loginMessageCap_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<quint8>("type");
    QTest::addColumn<bool>("logsIn");

    // A LOGIN7 whose host name (laid out last, so every offset stays below 64 KB) has chars
    // characters.
    auto bigLogin = [this](int chars) {
        QByteArray login = tdstest::login7Message(u"sa"_s, m_server.password(), u"zdsystem"_s);
        tdstest::putLe(login, 36, quint64(login.size()), 2);
        tdstest::putLe(login, 38, quint64(chars), 2);
        login += tdstest::ucs2(QString(chars, u'h'));
        tdstest::putLe(login, 0, quint64(login.size()), 4);
        return login;
    };
    QTest::newRow("LOGIN7 of 100 KB") << bigLogin(50000) << Login7 << true;
    QTest::newRow("LOGIN7 above 128 KB") << bigLogin(65535) << Login7 << false;
    QTest::newRow("PRELOGIN above 128 KB") << QByteArray(140 * 1024, '\x01') << Prelogin << false;
}

void TestBeforeLogin::loginMessageCap()
{
    // Before login a message is at most what a LOGIN7 may be (128 KB - 1); beyond that the
    // connection is closed while the message is still coming.
    QFETCH(QByteArray, message);
    QFETCH(quint8, type);
    QFETCH(bool, logsIn);

    RawClient client;
    QVERIFY(client.connectTo(m_server.port()));
    constexpr int Payload = 4096 - 8;
    for (qsizetype at = 0; at < message.size(); at += Payload) {
        const bool last = at + Payload >= message.size();
        if (!client.sendRaw(RawClient::packet(type, message.mid(at, Payload), last ? 0x01 : 0x00)))
            break;
    }
    if (logsIn) {
        QVERIFY(client.readMessage().contains(char(0xAD))); // LOGINACK
    } else {
        QVERIFY(client.waitForClose());
    }
    QVERIFY(timedLogin() >= 0);
}

void TestBeforeLogin::floods_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("kind"); // silent, prelogin (half silent, half in an unfinished PRELOGIN), tls

    QTest::newRow("1,000 silent or in an unfinished PRELOGIN") << 1000 << u"prelogin"_s;
    QTest::newRow("1,000 half-finished TLS handshakes") << 1000 << u"tls"_s;
    QTest::newRow("3,000 silent") << 3000 << u"silent"_s;
}

void TestBeforeLogin::floods()
{
    // A slow client (FreeTDS ODBC, the tool's path, over a link of 50 ms round trips) logs in
    // again and again, the first time while a flood of connections that never log in arrives,
    // then while it is held. A client logging in keeps its place until its own login time-out,
    // whatever the number of newcomers; beyond the places, newcomers wait.
    QFETCH(int, count);
    QFETCH(QString, kind);
    QVERIFY2(m_descriptors > rlim_t(count) + 200, "too few file descriptors for the test");
    const qint64 before = tdstest::processStatus(m_floodServer.processId(), "VmRSS");

    constexpr int Attempts = 3;
    std::vector<qint64> loginMs;
    auto slowLogin = [&] {
        tdstest::DelayingRelay relay(m_floodServer.port(), std::chrono::milliseconds(25));
        loginMs.push_back(timedLogin(relay.port()));
    };
    qint64 during = 0;
    int reopened = 0;
    {
        Flood flood(m_floodServer.port(), count, kind);
        slowLogin(); // while the flood arrives
        QTRY_VERIFY_WITH_TIMEOUT(flood.full() || flood.failed(), 30000);
        QVERIFY(!flood.failed());
        while (int(loginMs.size()) < Attempts) // while it is held
            slowLogin();
        during = tdstest::processStatus(m_floodServer.processId(), "VmRSS");
        reopened = flood.reopened();
    }

    QString times;
    for (const qint64 ms : loginMs)
        times +=
            (times.isEmpty() ? u""_s : u", "_s) + (ms < 0 ? u"failed"_s : QString::number(ms) + u" ms"_s);
    const int succeeded =
        int(std::count_if(loginMs.begin(), loginMs.end(), [](qint64 ms) { return ms >= 0; }));
    qInfo("%s: slow logins %d/%d (%s); %d flood connections reopened; server RSS %lld KB before, %lld KB "
          "meanwhile",
          QTest::currentDataTag(), succeeded, Attempts, qPrintable(times), reopened, before, during);
    QCOMPARE(succeeded, Attempts);
    QVERIFY2(during < before + 200 * 1024, qPrintable(QString::number(during)));
}

void TestBeforeLogin::largeUnfinishedMessages()
{
    // 24 clients each try to send a 60 MB PRELOGIN that never ends; each is cut off early, the
    // server's peak memory stays small and a real client logs in meanwhile.
    constexpr int Clients = 24;
    constexpr qint64 Attempted = 60ll << 20;
    std::vector<qint64> sent(Clients, 0);
    std::vector<int> closed(Clients, 0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < Clients; ++i) {
        threads.emplace_back([&, i] {
            RawClient client;
            if (!client.connectTo(m_server.port()))
                return;
            const QByteArray chunk = RawClient::packet(Prelogin, QByteArray(32767 - 8, 'p'), 0x00);
            while (sent[i] < Attempted && !stop.load() && client.sendRaw(chunk))
                sent[i] += chunk.size();
            closed[i] = sent[i] < Attempted ? 1 : 0;
        });
    }
    const qint64 loginMs = timedLogin();
    for (std::thread &thread : threads)
        thread.join();
    stop.store(true);
    QVERIFY(loginMs >= 0);
    qint64 most = 0;
    for (int i = 0; i < Clients; ++i) {
        QVERIFY2(closed[i], qPrintable(u"client %1 sent %2 bytes"_s.arg(i).arg(sent[i])));
        most = std::max(most, sent[i]);
    }
    const qint64 peak = serverKb("VmHWM");
    qInfo("%d unfinished 60 MB messages: each cut off after at most %lld KB sent; a login took %lld ms; "
          "server peak RSS %lld KB, now %lld KB",
          Clients, most / 1024, loginMs, peak, serverKb("VmRSS"));
    QVERIFY2(peak > 0 && peak < 400 * 1024, qPrintable(QString::number(peak)));
    // Once they are gone, the server is small again.
    QTRY_VERIFY_WITH_TIMEOUT(serverKb("VmRSS") < 200 * 1024, 10000);
}

QTEST_GUILESS_MAIN(TestBeforeLogin)

#include "tst_beforelogin.moc"
