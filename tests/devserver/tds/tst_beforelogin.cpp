// The stand-in before login: a client must log in within the login time-out and in a few hundred
// KB, and clients that never log in neither crowd out those that do nor make the server big.

#include "devserver.h"
#include "odbcclient.h"
#include "rawclient.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <sys/resource.h>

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

// A line of /proc/<pid>/status in KB ("VmRSS", "VmHWM"), -1 when it cannot be read.
qint64 statusKb(qint64 pid, const char *field)
{
    QFile file(u"/proc/%1/status"_s.arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// As many descriptors as the hard limit allows, for the test's many sockets (and the server's,
// which inherits the limit).
rlim_t raiseDescriptorLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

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
    void halfOpenConnections();
    void largeUnfinishedMessages();

private:
    // A real client (FreeTDS ODBC) logs in and reads; the milliseconds it took, or -1 on failure.
    qint64 timedLogin();
    qint64 serverKb(const char *field) const { return statusKb(m_server.processId(), field); }

    testsupport::DevServer m_server;
    rlim_t m_descriptors = 0;
};

void TestBeforeLogin::initTestCase()
{
    m_descriptors = raiseDescriptorLimit();
    m_server.setExtraArguments({u"--login-timeout"_s, QString::number(LoginTimeoutSeconds)});
    m_server.setInitScript(u"create database zdsystem\ngo\n"_s);
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
}

qint64 TestBeforeLogin::timedLogin()
{
    QElapsedTimer timer;
    timer.start();
    OdbcClient client;
    if (!client.connect(OdbcClient::connectionString(m_server.port(), u"zdsystem"_s, m_server.password()))) {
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

void TestBeforeLogin::halfOpenConnections()
{
    // A thousand connections that never log in (a mix of silent ones and ones stuck in an
    // unfinished PRELOGIN) are held while a real client logs in.
    const int count = int(std::min<rlim_t>(1000, m_descriptors > 200 ? m_descriptors - 200 : 0));
    QVERIFY2(count >= 500, "too few file descriptors for the test");
    const qint64 before = serverKb("VmRSS");
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < count; ++i) {
        auto client = std::make_unique<RawClient>();
        QVERIFY(client->connectTo(m_server.port()));
        if (i % 2 == 1)
            client->sendRaw(RawClient::packet(Prelogin, preLoginPayload().left(10), 0x00));
        idle.push_back(std::move(client));
    }
    const qint64 loginMs = timedLogin();
    QVERIFY(loginMs >= 0);
    const qint64 during = serverKb("VmRSS");
    qInfo("%d half-open connections: a login took %lld ms; server RSS %lld KB before, %lld KB meanwhile",
          count, loginMs, before, during);
    QVERIFY2(during < before + 200 * 1024, qPrintable(QString::number(during)));
    idle.clear();
    QVERIFY(timedLogin() >= 0);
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
