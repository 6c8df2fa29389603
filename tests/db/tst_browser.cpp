#include "db/browser.h"
#include "db/connection.h"
#include "db/connectionstring.h"
#include "db/error.h"

#include "devserver.h"
#include "loopback.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray response(const QByteArray &text)
{
    QByteArray bytes(1, '\x05');
    bytes += char(text.size() & 0xff);
    bytes += char(text.size() >> 8);
    return bytes + text;
}

const QByteArray Sql2008 = "ServerName;DB1;InstanceName;SQL2008;IsClustered;No;Version;10.50.1600.1;tcp;1500;"
                           "np;\\\\DB1\\pipe\\MSSQL$SQL2008\\sql\\query;;";

// A browser on a loopback address of its own that answers the first request it gets with the
// given bytes (after a delay, if given), and keeps the request.
class AnsweringBrowser
{
public:
    AnsweringBrowser()
    {
        for (int attempt = 0; attempt < 20 && m_fd < 0; ++attempt) {
            m_address = testsupport::DevServer::randomLoopbackAddress();
            sockaddr_in where{};
            where.sin_family = AF_INET;
            where.sin_port = htons(1434);
            inet_pton(AF_INET, m_address.toLatin1().constData(), &where.sin_addr);
            m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (::bind(m_fd, reinterpret_cast<const sockaddr *>(&where), sizeof where) != 0) {
                ::close(m_fd);
                m_fd = -1;
            }
        }
        timeval wait{10, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    explicit AnsweringBrowser(const QByteArray &bytes) : AnsweringBrowser() { answer(bytes); }
    ~AnsweringBrowser()
    {
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
    }
    // Answers the first request with bytes, delay after it arrives.
    void answer(const QByteArray &bytes, std::chrono::milliseconds delay = {})
    {
        m_thread = std::thread([this, bytes, delay] {
            char buffer[2048];
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t n =
                ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &size);
            if (n <= 0)
                return;
            m_request = QByteArray(buffer, n);
            std::this_thread::sleep_for(delay); // a browser slow to answer
            ::sendto(m_fd, bytes.constData(), size_t(bytes.size()), 0, reinterpret_cast<sockaddr *>(&from),
                     size);
        });
    }
    QString address() const { return m_address; }
    QByteArray request()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_request;
    }

private:
    int m_fd = -1;
    QString m_address;
    QByteArray m_request;
    std::thread m_thread;
};

// A TCP port of address: listening (the kernel completes the handshake, nobody ever answers), or
// with nobody listening (one the system just handed out and took back). The descriptor stays
// open in listening, else -1.
int tcpPort(const QString &address, bool listening, int *descriptor = nullptr)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    inet_pton(AF_INET, address.toLatin1().constData(), &where.sin_addr);
    socklen_t length = sizeof where;
    ::bind(fd, reinterpret_cast<const sockaddr *>(&where), length);
    if (listening)
        ::listen(fd, 4);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&where), &length);
    if (listening && descriptor)
        *descriptor = fd;
    else
        ::close(fd);
    return ntohs(where.sin_port);
}

} // namespace

// Asking a host's SQL Server Browser for an instance's port: the request, what the tool makes of
// each kind of response, and a browser that answers, refuses or stays silent.
class TestBrowser : public QObject
{
    Q_OBJECT
private slots:
    void request_data();
    void request();
    void read_data();
    void read();
    void answered_data();
    void answered();
    void noBrowser();
    void silentBrowser();
    void connectThroughBrowser_data();
    void connectThroughBrowser();
};

void TestBrowser::request_data()
{
    QTest::addColumn<QString>("instance");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("name") << u"SQL2008"_s << QByteArray("\x04SQL2008\0", 9);
    QTest::newRow("31 characters") << QString(31, u'A') << QByteArray("\x04") + QByteArray(31, 'A') + '\0';
    QTest::newRow("32 characters") << QString(32, u'A') << QByteArray();
    QTest::newRow("not ascii") << u"帐套"_s << QByteArray();
    QTest::newRow("blank") << u"A B"_s << QByteArray();
    QTest::newRow("empty") << QString() << QByteArray();
}

void TestBrowser::request()
{
    QFETCH(QString, instance);
    QFETCH(QByteArray, bytes);
    QCOMPARE(db::Browser::request(instance), bytes);
}

void TestBrowser::read_data()
{
    using Answer = db::Browser::Answer;
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("instance");
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<int>("port");
    QTest::newRow("one instance") << response(Sql2008) << u"SQL2008"_s << Answer::Port << 1500;
    QTest::newRow("name in other case") << response(Sql2008) << u"sql2008"_s << Answer::Port << 1500;
    QTest::newRow("several instances")
        << response("ServerName;DB1;InstanceName;MSSQLSERVER;IsClustered;No;Version;15.0.2000.5;tcp;1433;;" +
                    Sql2008)
        << u"SQL2008"_s << Answer::Port << 1500;
    QTest::newRow("other instance only") << response(Sql2008) << u"SQL2019"_s << Answer::NotListed << 0;
    QTest::newRow("no tcp") << response(
                                   "ServerName;DB1;InstanceName;SQL2008;IsClustered;No;Version;10.0;np;x;;")
                            << u"SQL2008"_s << Answer::NoTcp << 0;
    QTest::newRow("port out of range")
        << response("ServerName;DB1;InstanceName;SQL2008;IsClustered;No;Version;10.0;tcp;70000;;")
        << u"SQL2008"_s << Answer::NoTcp << 0;
    QTest::newRow("wrong type") << QByteArray("\x04" + response(Sql2008).mid(1)) << u"SQL2008"_s
                                << Answer::Malformed << 0;
    QTest::newRow("size beyond the data")
        << response(Sql2008).chopped(1) << u"SQL2008"_s << Answer::Malformed << 0;
    QTest::newRow("too short") << QByteArray("\x05\x01", 2) << u"SQL2008"_s << Answer::Malformed << 0;
    // Read either way, a record that names its instance or its port twice could send the login to
    // another instance's port.
    QTest::newRow("instance named twice")
        << response("ServerName;DB1;InstanceName;OTHER;IsClustered;No;tcp;1600;InstanceName;SQL2008;;")
        << u"SQL2008"_s << Answer::Malformed << 0;
    QTest::newRow("port named twice")
        << response("ServerName;DB1;InstanceName;SQL2008;IsClustered;No;tcp;1500;tcp;1600;;") << u"SQL2008"_s
        << Answer::Malformed << 0;
}

void TestBrowser::read()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, instance);
    QFETCH(db::Browser::Answer, answer);
    QFETCH(int, port);
    const db::Browser::Reading reading = db::Browser::read(bytes, instance);
    QCOMPARE(reading.answer, answer);
    QCOMPARE(reading.port, port);
}

void TestBrowser::answered_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("port");        // 0: refused with the message
    QTest::addColumn<QString>("message"); // a part of it
    QTest::newRow("found") << response(Sql2008) << 1500 << QString();
    QTest::newRow("not listed") << response("ServerName;DB1;InstanceName;OTHER;IsClustered;No;tcp;1;;") << 0
                                << u"不知道实例“SQL2008”"_s;
    QTest::newRow("no tcp") << response("ServerName;DB1;InstanceName;SQL2008;IsClustered;No;np;x;;") << 0
                            << u"实例“SQL2008”没有启用 TCP/IP"_s;
}

void TestBrowser::answered()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, port);
    QFETCH(QString, message);
    AnsweringBrowser browser(answer);
    const QDeadlineTimer deadline(10000);
    try {
        QCOMPARE(db::Browser::instancePort(browser.address(), u"SQL2008"_s, deadline), port);
        QVERIFY(port != 0);
    } catch (const db::Error &e) {
        QVERIFY2(port == 0 && e.message().contains(message), qPrintable(e.message()));
        QVERIFY2(e.message().contains(browser.address()), qPrintable(e.message()));
    }
    QCOMPARE(browser.request(), QByteArray("\x04SQL2008\0", 9));
}

void TestBrowser::noBrowser()
{
    // Nothing listens on UDP 1434 there: the host refuses, and the message says so.
    const QString host = testsupport::DevServer::randomLoopbackAddress();
    try {
        db::Browser::instancePort(host, u"SQL2008"_s, QDeadlineTimer(10000));
        QFAIL("a port was found");
    } catch (const db::Error &e) {
        QVERIFY2(e.message().contains(u"没有运行 SQL Server Browser"), qPrintable(e.message()));
        QVERIFY2(e.message().contains(u"“SQL2008”"), qPrintable(e.message()));
    }
}

void TestBrowser::silentBrowser()
{
    testsupport::SilentBrowser browser;
    QVERIFY(browser.isBound());
    QElapsedTimer clock;
    clock.start();
    try {
        db::Browser::instancePort(browser.address(), u"SQL2008"_s, QDeadlineTimer(2100));
        QFAIL("a port was found");
    } catch (const db::Error &e) {
        QVERIFY2(e.message().contains(u"没有回答"), qPrintable(e.message()));
        QVERIFY2(e.message().contains(u"“SQL2008”"), qPrintable(e.message()));
    }
    // It waited for the whole deadline, asking again every second.
    QVERIFY2(clock.elapsed() >= 2100, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(browser.requests() >= 2, qPrintable(QString::number(browser.requests())));
}

void TestBrowser::connectThroughBrowser_data()
{
    QTest::addColumn<QByteArray>("record");   // %1: the port of a running server, %2: a closed port
    QTest::addColumn<int>("delayMs");         // before the browser answers
    QTest::addColumn<QStringList>("message"); // parts of the refusal; empty: the connect succeeds

    const QByteArray live = "ServerName;DB1;InstanceName;SQL2008;IsClustered;No;Version;15.0.2000.5;tcp;%1;;";
    QTest::newRow("answered at once") << live << 0 << QStringList();
    QTest::newRow("answered late, within the time-out") << live << 500 << QStringList();
    QTest::newRow("answered too late")
        << live << 1500 << QStringList{u"实例“SQL2008”"_s, u"TCP 端口 %1）"_s, u"回答来得太晚"_s};
    QTest::newRow("the port cannot be reached")
        << QByteArray("ServerName;DB1;InstanceName;SQL2008;IsClustered;No;tcp;%2;;") << 0
        << QStringList{u"实例“SQL2008”"_s, u"TCP 端口 %2）："_s, u"Unable to connect"_s};
    // The login gets the whole seconds the browser left of the time-out, not a second more.
    QTest::newRow("answered late, the port silent")
        << QByteArray("ServerName;DB1;InstanceName;SQL2008;IsClustered;No;tcp;%3;;") << 500
        << QStringList{u"实例“SQL2008”"_s, u"TCP 端口 %3）："_s, u"Timeout expired"_s};
    // Another instance's port under a second InstanceName: not taken.
    QTest::newRow("instance named twice")
        << QByteArray("ServerName;DB1;InstanceName;OTHER;IsClustered;No;tcp;%1;InstanceName;SQL2008;;") << 0
        << QStringList{u"没有回答"_s};
}

void TestBrowser::connectThroughBrowser()
{
    // The tool's connect to host\instance: the browser's port, a message that names what failed,
    // and the whole connect within the login time-out (here 2 s) however late the browser answers.
    QFETCH(QByteArray, record);
    QFETCH(int, delayMs);
    QFETCH(QStringList, message);
    AnsweringBrowser browser;
    testsupport::DevServer server;
    server.setHost(browser.address());
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const int closed = tcpPort(browser.address(), false);
    int silentFd = -1;
    const int silent = tcpPort(browser.address(), true, &silentFd);
    const auto closeSilent = qScopeGuard([silentFd] { ::close(silentFd); });
    auto filled = [&](QString text) {
        return text.replace(u"%1"_s, QString::number(server.port()))
            .replace(u"%2"_s, QString::number(closed))
            .replace(u"%3"_s, QString::number(silent));
    };
    const QByteArray text = filled(QString::fromLatin1(record)).toLatin1();
    browser.answer(response(text), std::chrono::milliseconds(delayMs));

    db::Connection connection(u"ADOC1"_s);
    connection.setLoginTimeout(2);
    connection.setConnectionString(
        db::connectionString(server.password(), u"master"_s, browser.address() + u"\\SQL2008"_s));
    QElapsedTimer clock;
    clock.start();
    QString error;
    try {
        connection.open();
    } catch (const db::Error &e) {
        error = e.message();
    }
    const qint64 elapsed = clock.elapsed();
    qInfo("%s: %lld ms", QTest::currentDataTag(), elapsed);
    QVERIFY2(elapsed < 2000 + 300, qPrintable(QString::number(elapsed)));
    if (message.isEmpty()) {
        QVERIFY2(connection.isOpen(), qPrintable(error));
    } else {
        QVERIFY(!connection.isOpen());
        for (const QString &part : std::as_const(message))
            QVERIFY2(error.contains(filled(part)), qPrintable(error));
    }
}

QTEST_GUILESS_MAIN(TestBrowser)
#include "tst_browser.moc"
