// The stand-in's SQL Server Browser: its answers to each kind of request, and FreeTDS finding a
// named instance through it (ODBC and tsql).

#include "browser.h"
#include "devserver.h"
#include "odbcclient.h"

#include <QProcess>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using devserver::tds::BrowserInstance;
using devserver::tds::browserReply;
using testsupport::OdbcClient;

namespace {

// Passed to the server as its instance name and used again in the requests and connection strings,
// so the two sides cannot drift apart. The byte literals in replies_data spell the name out and
// match the BrowserInstance built in replies instead.
const QString Instance = u"ZDACCT"_s;

// Frames the expected text as the Browser does: byte 0x05, the length as 16 bits with the low byte
// first, then the data. The 85-character text in replies gets the header 05 55 00.
QByteArray serverResponse(const QByteArray &data)
{
    QByteArray out;
    out.append(char(0x05));
    out.append(char(data.size() & 0xFF));
    out.append(char(data.size() >> 8));
    return out + data;
}

// Sends one datagram to host:1434 and waits up to waitMs for an answer; empty when none came.
QByteArray ask(const QString &host, const QByteArray &request, int waitMs)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(1434);
    inet_pton(AF_INET, host.toLatin1().constData(), &to.sin_addr);
    QByteArray answer;
    // A failed or short send skips the wait and leaves the answer empty, so callers cannot tell it
    // from silence.
    if (::sendto(fd, request.constData(), size_t(request.size()), 0, reinterpret_cast<sockaddr *>(&to),
                 sizeof to) == request.size()) {
        pollfd p{fd, POLLIN, 0};
        // The poll bounds the wait, since a request the Browser ignores would otherwise block recv
        // for good.
        if (::poll(&p, 1, waitMs) == 1) {
            char buffer[2048];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0)
                answer = QByteArray(buffer, int(n));
        }
    }
    ::close(fd);
    return answer;
}

} // namespace

// Tests the Browser at three levels: replies calls browserReply directly with a made-up instance,
// answersOverUdp sends datagrams to the running server, and the last two tests let FreeTDS look up
// the port by instance name. The server started in initTestCase is shared by the tests that need
// one.
class TestBrowser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void replies_data();
    void replies();
    void answersOverUdp();
    void odbcFindsTheInstance();
    void tsqlFindsTheInstance();

private:
    testsupport::DevServer m_server;
};

void TestBrowser::initTestCase()
{
    // Another run may hold UDP 1434 on the address drawn: draw again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The Browser's port is fixed at 1434, so a clash can be avoided only by changing the
        // address. Host and arguments are therefore set anew on every attempt, and the last error
        // is reported after five failures.
        const QString host = testsupport::DevServer::randomLoopbackAddress();
        m_server.setHost(host);
        m_server.setExtraArguments({u"--instance"_s, Instance, u"--browser"_s, host, u"--verbose"_s});
        m_server.setInitScript(u"create database zdsystem\ngo\n"_s);
        if (m_server.start())
            return;
    }
    QFAIL(qPrintable(m_server.errorString()));
}

void TestBrowser::replies_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("answered");

    // Lengths are given explicitly because a request may contain NUL bytes, at which a plain C
    // string would end. For example, type byte, six letters and NUL make the 8 bytes of
    // CLNT_UCAST_INST.
    QTest::newRow("CLNT_BCAST_EX") << QByteArray("\x02", 1) << true;
    QTest::newRow("CLNT_UCAST_EX") << QByteArray("\x03", 1) << true;
    QTest::newRow("CLNT_UCAST_INST") << QByteArray("\x04ZDACCT\0", 8) << true;
    QTest::newRow("instance in lower case") << QByteArray("\x04zdacct\0", 8) << true;
    QTest::newRow("instance without its NUL") << QByteArray("\x04ZDACCT", 7) << true;
    QTest::newRow("unknown instance") << QByteArray("\x04OTHER\0", 7) << false;
    QTest::newRow("instance name prefix") << QByteArray("\x04ZDAC\0", 6) << false;
    QTest::newRow("empty instance name") << QByteArray("\x04\0", 2) << false;
    QTest::newRow("bytes after the NUL") << QByteArray("\x04ZDACCT\0x", 9) << false;
    // The type byte stands in a literal of its own: an A written straight after \x04 would be read
    // as a further hex digit.
    QTest::newRow("name over 32 bytes")
        << (QByteArray("\x04") + QByteArray(32, 'A') + QByteArray(1, '\0')) << false;
    QTest::newRow("CLNT_UCAST_EX with extra bytes") << QByteArray("\x03\x01", 2) << false;
    QTest::newRow("CLNT_UCAST_DAC") << QByteArray("\x0F\x01ZDACCT\0", 9) << false;
    QTest::newRow("empty datagram") << QByteArray() << false;
}

void TestBrowser::replies()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, answered);
    // These values are independent of the running server, so the whole reply can be compared byte
    // for byte.
    const BrowserInstance instance{"HOST1", "ZDACCT", "10.50.6000.34", 50123};
    const std::string reply =
        browserReply(std::string_view(request.constData(), size_t(request.size())), instance);
    // An empty string from browserReply stands for sending no answer.
    if (!answered) {
        QVERIFY(reply.empty());
        return;
    }
    QCOMPARE(QByteArray::fromStdString(reply),
             serverResponse(
                 "ServerName;HOST1;InstanceName;ZDACCT;IsClustered;No;Version;10.50.6000.34;tcp;50123;;"));
}

void TestBrowser::answersOverUdp()
{
    // Only the part after the server's name is fixed here; the name itself is left unchecked.
    const QByteArray expectedTail = ";InstanceName;" + Instance.toLatin1() +
                                    ";IsClustered;No;Version;15.0.2000.5;tcp;" +
                                    QByteArray::number(m_server.port()) + ";;";
    // The NUL is added as a one-byte QByteArray, because appending the literal "\0" would add
    // nothing.
    const QByteArray known = ask(m_server.host(), "\x04" + Instance.toLatin1() + QByteArray(1, '\0'), 5000);
    QVERIFY2(known.endsWith(expectedTail), known.constData());
    QVERIFY(known.mid(3).startsWith("ServerName;"));
    // The length field must count just the data, without the three header bytes that mid(3) skips
    // above.
    QCOMPARE(int(uchar(known[1])) | (int(uchar(known[2])) << 8), known.size() - 3);
    // With a single instance, asking for all instances must give the same bytes as asking for this
    // one by name.
    QCOMPARE(ask(m_server.host(), QByteArray("\x03", 1), 5000), known);

    // No answer to an unknown instance (a bounded wait for nothing), and the Browser still answers
    // after it.
    QVERIFY(ask(m_server.host(), QByteArray("\x04NOSUCH\0", 8), 300).isEmpty());
    QCOMPARE(ask(m_server.host(), QByteArray("\x02", 1), 5000), known);
    // The log comes from another process and may lag behind the answers, hence the retry. The 8
    // bytes are the type, the six letters of NOSUCH's request with its NUL, as passed above.
    QTRY_VERIFY(m_server.log().contains(u"Browser request of type 4 and 8 bytes: no answer"_s));
}

void TestBrowser::odbcFindsTheInstance()
{
    // No PORT: FreeTDS asks the Browser for the instance's port.
    OdbcClient client;
    // Braces keep a semicolon in the password from ending the value, and the three-argument arg()
    // fills all places in one pass, so a %1 inside a value stays as it is.
    QVERIFY2(client.connect(
                 u"DRIVER=FreeTDS;SERVER=%1\\%2;TDS_Version=7.4;DATABASE=zdsystem;UID=sa;PWD={%3};"_s.arg(
                     m_server.host(), Instance, m_server.password())),
             qPrintable(client.errorText()));
    QVERIFY2(client.exec(u"select db_name()"_s), qPrintable(client.errorText()));
    QCOMPARE(client.rows(), (QList<QVariantList>{{u"zdsystem"_s}}));
}

void TestBrowser::tsqlFindsTheInstance()
{
    QProcess tsql;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // tsql takes its protocol version from the environment, where the ODBC test puts it in the
    // connection string.
    env.insert(u"TDSVER"_s, u"7.4"_s);
    tsql.setProcessEnvironment(env);
    tsql.start(u"tsql"_s, {u"-S"_s, m_server.host() + u'\\' + Instance, u"-U"_s, u"sa"_s, u"-P"_s,
                           m_server.password(), u"-D"_s, u"zdsystem"_s});
    QVERIFY(tsql.waitForStarted());
    // The word is sent in two halves so that an echo of the input cannot satisfy the check;
    // foundit appears once the server has joined them.
    tsql.write("select 'found' + 'it'\ngo\nexit\n");
    tsql.closeWriteChannel();
    QVERIFY(tsql.waitForFinished(30000));
    const QString out = QString::fromUtf8(tsql.readAllStandardOutput());
    QCOMPARE(tsql.exitCode(), 0);
    QVERIFY2(out.contains(u"foundit"_s), qPrintable(out + QString::fromUtf8(tsql.readAllStandardError())));
}

QTEST_GUILESS_MAIN(TestBrowser)
#include "tst_browser.moc"
