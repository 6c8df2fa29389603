// Encryption as SQL Server negotiates it: each server setting (off, force, none) against each
// FreeTDS client setting (off, request, require), through ODBC and tsql, and the server's own
// certificate files.

#include "devserver.h"
#include "odbcclient.h"
#include "rawclient.h"
#include "tlsclient.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;
using testsupport::OdbcClient;

namespace {

// Relays one client connection to the server and keeps every byte that passed each way.
class Recorder
{
public:
    // Listens on a loopback port that the system picks, since the address leaves the port at 0,
    // and reads the number back with getsockname(). If a step fails, port() stays 0 and no thread
    // starts, so a caller must check the port before using it.
    explicit Recorder(int serverPort)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 1) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        // Started last, because run() needs the listening socket.
        m_thread = std::thread([this, serverPort] { run(serverPort); });
    }
    // The order matters: the flag makes run() leave its loops at the next check, join() waits for
    // that, and only then is the listening socket closed, which the thread may have been polling
    // until then.
    ~Recorder()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }
    int port() const { return m_port; }
    // Returns a copy made under the lock, because the relay thread may still be appending while a
    // test looks at the bytes.
    QByteArray upward() const
    {
        std::lock_guard lock(m_mutex);
        return m_up;
    }
    QByteArray downward() const
    {
        std::lock_guard lock(m_mutex);
        return m_down;
    }

private:
    // Runs on the relay thread. It takes a single connection, opens a second one to the server and
    // copies bytes both ways until one side ends, a send fails, the destructor asks it to stop or
    // the rounds run out.
    void run(int serverPort)
    {
        pollfd accepting{m_listener, POLLIN, 0};
        // Polling in steps of 100 ms, instead of blocking in accept, lets the thread notice m_stop
        // even if no client ever connects.
        for (int i = 0; i < 300 && !m_stop; ++i) // at most 30 s
            if (::poll(&accepting, 1, 100) == 1)
                break;
        // The loop also ends when its time is up, so the poll result is checked again before
        // accept4(), which would otherwise block.
        if (m_stop || !(accepting.revents & POLLIN))
            return;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(quint16(serverPort));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (client >= 0 && ::connect(server, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) {
            pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            for (int i = 0; i < 600 && !m_stop; ++i) { // at most 60 s
                // A poll that times out or fails still uses up one of the 600 rounds, and so does
                // one that brings data.
                if (::poll(fds, 2, 100) <= 0)
                    continue;
                bool open = true;
                // Side 0 is the client and side 1 the server, so 1 - side is the peer that gets
                // the bytes.
                for (int side = 0; side < 2 && open; ++side) {
                    // Hang-ups and errors are let through to recv(), whose result of 0 or less
                    // then ends the relay.
                    if (!(fds[side].revents & (POLLIN | POLLHUP | POLLERR)))
                        continue;
                    char buffer[65536];
                    const ssize_t n = ::recv(fds[side].fd, buffer, sizeof buffer, 0);
                    if (n <= 0) {
                        open = false;
                        break;
                    }
                    {
                        // Bytes are recorded before they are passed on, so whatever a peer has
                        // received is already in the recording. The lock is released before
                        // send(), which may block.
                        std::lock_guard lock(m_mutex);
                        (side == 0 ? m_up : m_down).append(buffer, int(n));
                    }
                    // A short send counts as the end, since the rest would be missing from the
                    // stream. MSG_NOSIGNAL turns a closed peer into an error result instead of a
                    // SIGPIPE that would kill the test.
                    open = ::send(fds[1 - side].fd, buffer, size_t(n), MSG_NOSIGNAL) == n;
                }
                if (!open)
                    break;
            }
        }
        if (client >= 0)
            ::close(client);
        ::close(server);
    }

    int m_listener = -1;
    // Stays 0 unless the constructor got as far as listening.
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    // Bytes from the client and bytes from the server, in the order they arrived. Both are guarded
    // by m_mutex.
    QByteArray m_up, m_down;
};

// Copies the code units in the machine's own byte order. That matches TDS, which sends text in
// little-endian order, on a little-endian machine.
QByteArray utf16(const QString &text)
{
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

// The password as LOGIN7 carries it: UCS-2, each byte's nibbles swapped and XOR 0xA5.
QByteArray loginPassword(const QString &password)
{
    QByteArray bytes = utf16(password);
    // For example 'P' is the bytes 50 00. Swapping the nibbles gives 05 00, and the XOR gives a0
    // a5.
    for (char &c : bytes) {
        const auto b = quint8(c);
        c = char(quint8(((b << 4) | (b >> 4)) ^ 0xA5));
    }
    return bytes;
}

} // namespace

// Most tests ask server() for a running server with a given encryption setting and share it, so
// what they expect in the log is looked for only after the point where their own connection began.
// ODBC and tsql cover real clients, Recorder shows what is readable on the wire, and RawClient
// with TlsClient sends sequences a normal driver would not produce.
class TestEncryption : public QObject
{
    Q_OBJECT

private slots:
    void negotiation_data();
    void negotiation();
    void tsqlLogin_data();
    void tsqlLogin();
    void onTheWire_data();
    void onTheWire();
    void ownCertificate();
    void selfSignedCertificate_data();
    void selfSignedCertificate();
    void ignoredPreLoginMessage();
    void forcedEncryption_data();
    void forcedEncryption();
    void oversizedRecord();

private:
    // Gives a running server for these settings, or null if it did not start. The pointer stays
    // owned by m_servers, so callers must not delete it.
    testsupport::DevServer *server(const QString &encryption, const QStringList &more = {});
    // Servers by encryption setting and further arguments. They live as long as the test object,
    // which spares a new start and a new fill of Big for each data row.
    std::map<QString, std::unique_ptr<testsupport::DevServer>> m_servers;
};

testsupport::DevServer *TestEncryption::server(const QString &encryption, const QStringList &more)
{
    // The reference points into the map, so filling the slot below stores the server. Different
    // further arguments, such as other certificate paths, give a different key and so a separate
    // server.
    auto &slot = m_servers[encryption + more.join(u' ')];
    if (!slot) {
        slot = std::make_unique<testsupport::DevServer>();
        // The tests find out what was negotiated from the log, and --verbose is what makes a
        // running server write it.
        slot->setExtraArguments(QStringList{u"--encryption"_s, encryption, u"--verbose"_s} + more);
        slot->setInitScript(uR"(create database zdsystem
go
use zdsystem
create table Big (id int not null, pad nvarchar(100))
declare @i int
set @i = 0
while @i < 2000
begin
    insert into Big (id, pad) values (@i, N'中文0123456789012345678901234567890123456789')
    set @i = @i + 1
end
go
)"_s);
        if (!slot->start()) {
            qWarning("%s", qPrintable(slot->errorString()));
            // Emptying the slot makes the next call try again instead of returning a server that
            // is not running.
            slot.reset();
            return nullptr;
        }
    }
    return slot.get();
}

void TestEncryption::negotiation_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("client");
    QTest::addColumn<QString>("logLine"); // what the server logs for the connection; empty: nothing about TLS
    QTest::addColumn<bool>("loggedIn");

    // Both sides can encrypt but neither insists, so TLS covers the login and then stops. The rows
    // with require or force keep it for the whole connection.
    QTest::newRow("off, request") << u"off"_s << u"request"_s << u"TLS for the login"_s << true;
    QTest::newRow("off, require") << u"off"_s << u"require"_s << u"TLS for everything"_s << true;
    QTest::newRow("off, off") << u"off"_s << u"off"_s << QString() << true;
    QTest::newRow("force, request") << u"force"_s << u"request"_s << u"TLS for everything"_s << true;
    QTest::newRow("force, require") << u"force"_s << u"require"_s << u"TLS for everything"_s << true;
    // The client offers no encryption at all, so a server that insists must turn it away. The row
    // "none, require" is the opposite case, in which the client insists.
    QTest::newRow("force, off") << u"force"_s << u"off"_s
                                << u"closed: the client does not encrypt, the server forces encryption"_s
                                << false;
    QTest::newRow("none, request") << u"none"_s << u"request"_s << QString() << true;
    QTest::newRow("none, require") << u"none"_s << u"require"_s
                                   << u"client requires encryption, which this server does not support"_s
                                   << false;
    QTest::newRow("none, off") << u"none"_s << u"off"_s << QString() << true;
}

void TestEncryption::negotiation()
{
    QFETCH(QString, server);
    QFETCH(QString, client);
    QFETCH(QString, logLine);
    QFETCH(bool, loggedIn);
    // The this-> is needed because the variable fetched above has the same name as the method and
    // hides it.
    testsupport::DevServer *s = this->server(server);
    QVERIFY(s);

    // Spids are reused as SQL Server reuses them: only what the server logs from now on counts.
    const qsizetype logStart = s->log().size();
    auto newLog = [&] { return s->log().mid(logStart); };
    OdbcClient odbc;
    const bool connected =
        odbc.connect(OdbcClient::connectionString(s->port(), u"zdsystem"_s, s->password()) +
                     u"Encryption="_s + client + u';');
    if (!loggedIn) {
        QVERIFY(!connected);
        QVERIFY(!odbc.diagnostics().isEmpty());
        // The log comes from another process and may arrive later than the driver's error, so the
        // check is repeated for a while.
        QTRY_VERIFY2(newLog().contains(logLine), qPrintable(newLog()));
        return;
    }
    QVERIFY2(connected, qPrintable(odbc.errorText()));
    // A result of many packets (and, encrypted, many TLS records), then a second batch.
    QVERIFY2(odbc.exec(u"select id, pad from Big order by id"_s), qPrintable(odbc.errorText()));
    const QList<QVariantList> rows = odbc.rows();
    // Ids run from 0 to 1999, so with the rows in order the last one must be 1999. Its Chinese
    // characters would show text damaged on the way.
    QCOMPARE(rows.size(), 2000);
    QCOMPARE(rows.last(), (QVariantList{1999LL, u"中文0123456789012345678901234567890123456789"_s}));
    QVERIFY2(odbc.exec(u"select @@spid"_s), qPrintable(odbc.errorText()));
    // The server's log lines start with the session number, so this prefix picks out the lines of
    // this connection.
    const QString spid = u"spid %1: "_s.arg(odbc.rows().value(0).value(0).toLongLong());
    // Waiting for the login line first gives the checks below a fixed point. By then a TLS line
    // for the session must be present, or must be missing where none is expected.
    QTRY_VERIFY2(newLog().contains(spid + u"login user 'sa' database 'zdsystem': ok"_s),
                 qPrintable(newLog()));
    const QString log = newLog();
    if (logLine.isEmpty())
        QVERIFY2(!log.contains(spid + u"TLS"_s), qPrintable(log));
    else
        QVERIFY2(log.contains(spid + logLine), qPrintable(log));
}

void TestEncryption::tsqlLogin_data()
{
    QTest::addColumn<QString>("server");
    QTest::newRow("off") << u"off"_s;
    QTest::newRow("force") << u"force"_s;
}

void TestEncryption::tsqlLogin()
{
    QFETCH(QString, server);
    testsupport::DevServer *s = this->server(server);
    QVERIFY(s);
    QProcess tsql;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Sets the protocol version for FreeTDS through the environment, so the test does not depend
    // on the tester's configuration file.
    env.insert(u"TDSVER"_s, u"7.4"_s);
    tsql.setProcessEnvironment(env);
    tsql.start(u"tsql"_s, {u"-H"_s, u"127.0.0.1"_s, u"-p"_s, QString::number(s->port()), u"-U"_s, u"sa"_s,
                           u"-P"_s, s->password(), u"-D"_s, u"zdsystem"_s});
    QVERIFY(tsql.waitForStarted());
    tsql.write("select count(*), max(pad) from Big\ngo\nexit\n");
    // Closing the input makes tsql see the end of its commands, so it cannot sit waiting for more.
    tsql.closeWriteChannel();
    QVERIFY(tsql.waitForFinished(30000));
    const QString out = QString::fromUtf8(tsql.readAllStandardOutput());
    QCOMPARE(tsql.exitCode(), 0);
    // tsql separates columns with a tab. The rows of Big share one padding text, so max(pad) gives
    // that text next to the count of 2000.
    QVERIFY2(out.contains(u"2000\t中文0123456789"_s),
             qPrintable(out + QString::fromUtf8(tsql.readAllStandardError())));
}

void TestEncryption::onTheWire_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("loginInClear");
    QTest::addColumn<bool>("requestsInClear");
    QTest::newRow("off: the login in TLS, the rest in the clear") << u"off"_s << false << true;
    QTest::newRow("force: everything in TLS") << u"force"_s << false << false;
    QTest::newRow("none: everything in the clear") << u"none"_s << true << true;
}

void TestEncryption::onTheWire()
{
    QFETCH(QString, server);
    QFETCH(bool, loginInClear);
    QFETCH(bool, requestsInClear);
    testsupport::DevServer *s = this->server(server);
    QVERIFY(s);

    Recorder recorder(s->port());
    // A port of 0 would mean that the recorder could not listen.
    QVERIFY(recorder.port() > 0);
    {
        OdbcClient odbc;
        // The client connects to the recorder's port and not to the server's. It asks for
        // encryption without insisting, so the server's setting decides how much is encrypted.
        QVERIFY2(odbc.connect(OdbcClient::connectionString(recorder.port(), u"zdsystem"_s, s->password()) +
                              u"Encryption=request;"_s),
                 qPrintable(odbc.errorText()));
        // The marker is joined from parts on the server, so the text of the request differs from
        // the text of the result. Each can then be searched for in its own direction without
        // matching the other.
        QVERIFY2(odbc.exec(u"select N'marker-' + N'中文' + pad from Big where id = 7"_s),
                 qPrintable(odbc.errorText()));
        QCOMPARE(odbc.rows().size(), 1);
    }
    const QByteArray password = loginPassword(s->password());
    const QByteArray request = utf16(u"marker-' + N'中文"_s);
    const QByteArray result = utf16(u"marker-中文中文0123456789"_s);
    // Where the result should be readable, this waits until the recording holds it. In the
    // encrypted case the condition is true at once, and the last check looks again.
    QTRY_VERIFY(recorder.downward().contains(result) == requestsInClear);
    QCOMPARE(recorder.upward().contains(password), loginInClear);
    // The database name travels in the login as plain UCS-2, so it must be hidden exactly where
    // the password is.
    QCOMPARE(recorder.upward().contains(utf16(u"zdsystem"_s)), loginInClear);
    QCOMPARE(recorder.upward().contains(request), requestsInClear);
    QCOMPARE(recorder.downward().contains(result), requestsInClear);
}

void TestEncryption::ownCertificate()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString cert = dir.filePath(u"server.crt"_s);
    const QString key = dir.filePath(u"server.key"_s);
    QProcess openssl;
    // Makes a key and a matching certificate valid for two days. Because of -nodes the key has no
    // passphrase, which a server started without a terminal could not ask for.
    openssl.start(u"openssl"_s, {u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s,
                                 u"ec_paramgen_curve:P-256"_s, u"-nodes"_s, u"-subj"_s, u"/CN=zd-test"_s,
                                 u"-days"_s, u"2"_s, u"-keyout"_s, key, u"-out"_s, cert});
    QVERIFY(openssl.waitForFinished(30000));
    QCOMPARE(openssl.exitCode(), 0);

    // The file paths become part of the key in m_servers, so this server is not shared with the
    // tests that use plain "force".
    testsupport::DevServer *s = server(u"force"_s, {u"--tls-cert"_s, cert, u"--tls-key"_s, key});
    QVERIFY(s);
    OdbcClient odbc;
    QVERIFY2(odbc.connect(OdbcClient::connectionString(s->port(), u"zdsystem"_s, s->password()) +
                          u"Encryption=require;"_s),
             qPrintable(odbc.errorText()));
    QVERIFY2(odbc.exec(u"select count(*) from Big"_s), qPrintable(odbc.errorText()));
    QCOMPARE(odbc.rows(), (QList<QVariantList>{{2000LL}}));

    // A key that does not belong to the certificate: the server does not start.
    testsupport::DevServer mismatched;
    QFile::copy(key, dir.filePath(u"other.key"_s));
    QProcess other;
    // The second key is on the same curve as the first, so the refusal must come from the mismatch
    // and not from a different kind of key.
    other.start(u"openssl"_s, {u"ecparam"_s, u"-name"_s, u"prime256v1"_s, u"-genkey"_s, u"-noout"_s,
                               u"-out"_s, dir.filePath(u"wrong.key"_s)});
    QVERIFY(other.waitForFinished(30000));
    QCOMPARE(other.exitCode(), 0);
    mismatched.setExtraArguments({u"--tls-cert"_s, cert, u"--tls-key"_s, dir.filePath(u"wrong.key"_s)});
    QVERIFY(!mismatched.start());
    QVERIFY2(mismatched.errorString().contains(u"cannot use the certificate"_s),
             qPrintable(mismatched.errorString()));
}

void TestEncryption::selfSignedCertificate_data()
{
    QTest::addColumn<bool>("madeBeforehand");
    QTest::newRow("made at start") << false;
    QTest::newRow("made by --make-certificate") << true;
}

void TestEncryption::selfSignedCertificate()
{
    // Without a certificate of its own the server makes one as SQL Server 2016 and later do, and
    // --make-certificate writes the same kind once for many starts: self-signed, RSA 2048, SHA-256.
    // The key exchange takes X25519 first, as Windows' own order has it, whatever the client's.
    QFETCH(bool, madeBeforehand);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    testsupport::DevServer s;
    QStringList arguments{u"--encryption"_s, u"force"_s};
    const QByteArray shared = qgetenv("ZD_DEVSERVER_CERTIFICATE");
    // Child processes inherit the environment, so the variable is removed before the server
    // starts, and the guard below puts it back.
    qunsetenv("ZD_DEVSERVER_CERTIFICATE");
    // QVERIFY and QCOMPARE return from the function when they fail. The guard restores the
    // variable on those paths too, so later tests find it again.
    const auto restore = qScopeGuard([&] {
        if (!shared.isEmpty())
            qputenv("ZD_DEVSERVER_CERTIFICATE", shared);
    });
    if (madeBeforehand) {
        // Over a file anyone could read: the key does not stay readable to them.
        const QString file = dir.filePath(u"made.pem"_s);
        QFile old(file);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.close();
        // Gives group and others the right to read the file before the server writes its key into
        // it.
        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                QFile::ReadOther));
        QProcess make;
        make.start(qEnvironmentVariable("ZD_DEVSERVER"), {u"--make-certificate"_s, file});
        QVERIFY(make.waitForFinished(60000));
        QCOMPARE(make.exitCode(), 0);
        // The mask leaves the read and write bits of group and others, and the result must be
        // empty.
        QCOMPARE(QFile::permissions(file) &
                     (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
        // One file serves both options, as it holds the certificate and the key together.
        arguments << u"--tls-cert"_s << file << u"--tls-key"_s << file;
    }
    s.setExtraArguments(arguments);
    QVERIFY2(s.start(), qPrintable(s.errorString()));

    tdstest::RawClient raw;
    QVERIFY(raw.connectTo(s.port()));
    tdstest::TlsClient tls(raw);
    // The client lists P-256 first, so a result of X25519 shows that the server applied its own
    // order and not the client's.
    tls.offerGroups("P-256:X25519");
    QVERIFY(tls.preLogin());
    QVERIFY(tls.handshake());
    QCOMPARE(tls.negotiatedGroup(), NID_X25519);
    X509 *cert = tls.peerCertificate();
    QVERIFY(cert);
    char subject[256] = {};
    X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject);
    QCOMPARE(QByteArray(subject), QByteArray("/CN=SSL_Self_Signed_Fallback"));
    // Subject and issuer are the same name in a self-signed certificate.
    QCOMPARE(X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)), 0);
    const EVP_PKEY *key = X509_get0_pubkey(cert);
    QCOMPARE(EVP_PKEY_get_base_id(key), EVP_PKEY_RSA);
    QCOMPARE(EVP_PKEY_get_bits(key), 2048);
    QCOMPARE(X509_get_signature_nid(cert), NID_sha256WithRSAEncryption);

    // Logging in shows that the certificate works for a real session and not just for the
    // handshake.
    QVERIFY(tls.sendEncrypted(0x10, tdstest::login7Message(u"sa"_s, s.password(), u"master"_s)));
    QVERIFY(tls.readEncryptedMessage().contains(char(0xAD))); // LOGINACK
}

void TestEncryption::ignoredPreLoginMessage()
{
    // A PRELOGIN message the client itself cancels (ignore bit) is skipped; the real one that
    // follows is answered and the login goes on.
    testsupport::DevServer *s = server(u"off"_s);
    QVERIFY(s);
    tdstest::RawClient raw;
    QVERIFY(raw.connectTo(s->port()));
    const QByteArray notSupported = QByteArray::fromHex("00000b000601001100 01ff0900000000000200");
    // Status 0x03 combines the end-of-message bit 0x01 with the ignore bit 0x02. The same bytes
    // follow with a normal status, so this bit is what makes the difference.
    QVERIFY(raw.sendRaw(tdstest::RawClient::packet(0x12, notSupported, 0x03)));
    QVERIFY(raw.send(0x12, notSupported));
    const QByteArray reply = raw.readMessage();
    QVERIFY(!reply.isEmpty());
    // The PRELOGIN said that the client does not support encryption, so the login can go in the
    // clear. It would fail if the ignored message had upset the server's sequence.
    QVERIFY(raw.login(s->password(), u"zdsystem"_s));
}

void TestEncryption::forcedEncryption_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("logLine"); // why the server closed; empty: the client logs in

    QTest::newRow("LOGIN7 without PRELOGIN") << u"bare"_s << u"LOGIN7 without TLS"_s;
    QTest::newRow("LOGIN7 after an ignored PRELOGIN") << u"ignored"_s << u"LOGIN7 without TLS"_s;
    // A LOGIN7 packet starts with the byte 0x10, which is not a TLS record type, so the server can
    // tell from the first byte that the client has left TLS.
    QTest::newRow("LOGIN7 in the clear after the handshake")
        << u"clear"_s << u"not a TLS record where TLS was agreed"_s;
    QTest::newRow("LOGIN7 in TLS") << u"tls"_s << QString();
}

void TestEncryption::forcedEncryption()
{
    // Under Force Encryption no login completes that did not come through TLS: the server closes
    // the connection without a word, as SQL Server does with a client that breaks the protocol.
    QFETCH(QString, way);
    QFETCH(QString, logLine);
    testsupport::DevServer *s = server(u"force"_s);
    QVERIFY(s);
    const qsizetype logStart = s->log().size();
    tdstest::RawClient raw;
    QVERIFY(raw.connectTo(s->port()));
    tdstest::TlsClient tls(raw);
    const QByteArray login = tdstest::login7Message(u"sa"_s, s->password(), u"zdsystem"_s);
    // The only PRELOGIN carries the ignore bit, so it must not count as an agreement on
    // encryption. The LOGIN7 after it has to be treated like one that came with no PRELOGIN.
    if (way == u"ignored") {
        const QByteArray preLogin = QByteArray::fromHex("00000b000601001100 01ff0900000000000001");
        QVERIFY(raw.sendRaw(tdstest::RawClient::packet(0x12, preLogin, 0x03)));
    } else if (way != u"bare") {
        QVERIFY(tls.preLogin());
        QVERIFY(tls.handshake());
    }
    // The counterpart to the refusals: the same login bytes are accepted when they come through
    // TLS, so the other rows do not fail because of the login itself.
    if (way == u"tls") {
        QVERIFY(tls.sendEncrypted(0x10, login));
        QVERIFY(tls.readEncryptedMessage().contains(char(0xAD))); // LOGINACK
        QVERIFY(tls.sendEncrypted(0x01, tdstest::allHeaders() + tdstest::ucs2(u"select 1"_s)));
        QVERIFY(tls.readEncryptedMessage().contains(char(0xD1)));
        return;
    }
    // Reached by the three refused ways. The login goes straight to the socket, past the TLS layer
    // even where a handshake has taken place.
    QVERIFY(raw.send(0x10, login));
    // Starts as true, so the check below passes only if readMessage() reports that no complete
    // message came.
    bool answered = true;
    const QByteArray reply = raw.readMessage(&answered);
    QVERIFY2(!answered, reply.toHex().constData());
    QTRY_VERIFY2(s->log().mid(logStart).contains(u"closed: "_s + logLine),
                 qPrintable(s->log().mid(logStart)));
}

void TestEncryption::oversizedRecord()
{
    // After login, a record header announcing more than TLS allows (2^14 bytes and 2,048 of
    // expansion) ends the connection at once, without waiting for the body.
    testsupport::DevServer *s = server(u"force"_s);
    QVERIFY(s);
    const qsizetype logStart = s->log().size();
    tdstest::RawClient raw;
    QVERIFY(raw.connectTo(s->port()));
    tdstest::TlsClient tls(raw);
    QVERIFY(tls.preLogin());
    QVERIFY(tls.handshake());
    // The login has to succeed first, so that the record below reaches a session that is fully set
    // up and still reading TLS.
    QVERIFY(tls.sendEncrypted(0x10, tdstest::login7Message(u"sa"_s, s->password(), u"zdsystem"_s)));
    QVERIFY(tls.readEncryptedMessage().contains(char(0xAD)));
    // The header is type 0x17, application data, then version 0x0303 and length 0x4801, which is
    // 18,433 or one more than 16,384 + 2,048. Just 100 bytes follow, so a server that waited for
    // the body would not close in time. The bytes go through raw because the TLS layer would not
    // produce such a record.
    QVERIFY(raw.sendRaw(QByteArray::fromHex("1703034801") + QByteArray(100, 'x')));
    QVERIFY(raw.waitForClose());
    QTRY_VERIFY2(
        s->log().mid(logStart).contains(u"closed: TLS record of 18433 bytes, above the limit of 18432"_s),
        qPrintable(s->log().mid(logStart)));
}

QTEST_GUILESS_MAIN(TestEncryption)
#include "tst_encryption.moc"
