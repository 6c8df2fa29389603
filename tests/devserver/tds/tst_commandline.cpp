// zd-devserver's command line: its options, what it refuses to start with, the port file, the
// password from the environment, the init script's errors, quiet operation and a clean stop.

#include "odbcclient.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

using namespace Qt::StringLiterals;
using testsupport::OdbcClient;

namespace {

// Runs the server program named by ZD_DEVSERVER as a child process and judges it from outside, by
// its exit code, its output, its port file and ODBC logins. Before a test function or data row
// runs, init() makes a fresh temporary folder, and path() places the files of that run in it. The
// refusal rows feed one function that expects an error and no port file. The last test goes the
// whole way, from start through login to a stop by signal, with the port file as the sign that the
// server is ready.
QString executable()
{
    return qEnvironmentVariable("ZD_DEVSERVER");
}

// A null password leaves the variable unset, while an empty one would set it to an empty text. The
// tester's own value is removed first, or the row that expects a complaint about a missing
// password could find one.
QProcessEnvironment environment(const QString &password)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(u"ZD_SA_PASSWORD"_s);
    if (!password.isNull())
        env.insert(u"ZD_SA_PASSWORD"_s, password);
    return env;
}

// The file is closed, and so flushed, when f goes out of scope. A server started after this
// returns therefore reads the full content.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void help();
    void refusals_data();
    void refusals();
    void runsQuietlyAndStopsCleanly_data();
    void runsQuietlyAndStopsCleanly();

private:
    // Owns the folder of the current run. path() dereferences it, so it may be called only after
    // init() has succeeded.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString &name) const { return QDir(m_dir->path()).filePath(name); }
};

void TestCommandLine::init()
{
    // An unset variable reads as an empty string. Failing here keeps Qt Test from running the test
    // function at all.
    QVERIFY(!executable().isEmpty());
    // Assigning the new folder destroys the previous QTemporaryDir, which removes its files, so a
    // port file from an earlier row cannot be mistaken for a new one.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestCommandLine::help()
{
    QProcess server;
    server.start(executable(), {u"--help"_s});
    QVERIFY(server.waitForFinished(10000));
    QCOMPARE(server.exitCode(), 0);
    const QString text = QString::fromUtf8(server.readAllStandardOutput());
    // The comparison covers the placeholder as well as the option, so a changed wording such as
    // HOST:PORT fails too. The message names the text that is missing.
    for (const QString &option :
         {u"--listen HOST:PORT"_s, u"--port-file FILE"_s, u"--data DIR"_s, u"--memory"_s, u"--init FILE"_s,
          u"--password-file FILE"_s, u"ZD_SA_PASSWORD"_s, u"--login-timeout SECONDS"_s, u"--verbose"_s,
          u"--instance NAME"_s, u"--browser HOST[:PORT]"_s, u"--profile VERSION"_s, u"--encryption MODE"_s,
          u"--tls-cert FILE"_s, u"--tls-key FILE"_s, u"--help"_s})
        QVERIFY2(text.contains(option), qPrintable(option));
}

void TestCommandLine::refusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("environmentPassword"); // null: not set
    QTest::addColumn<QByteArray>("initScript");
    QTest::addColumn<QString>("message");

    // Port 0 lets the system pick a free port, so parallel runs do not collide. An argument that
    // starts with @ stands for a file in the temporary folder; refusals() replaces it.
    const QStringList listen{u"--listen"_s, u"127.0.0.1:0"_s, u"--port-file"_s, u"@port"_s};
    QTest::newRow("no password") << (listen + QStringList{u"--memory"_s}) << QString() << QByteArray()
                                 << u"no sa password"_s;
    // The environment holds a usable password here, so this row shows that an unreadable password
    // file is an error and not a reason to fall back.
    QTest::newRow("unreadable password file")
        << (listen + QStringList{u"--memory"_s, u"--password-file"_s, u"@missing"_s}) << u"pw"_s
        << QByteArray() << u"cannot read the password file"_s;
    // Naming no storage and naming both kinds must end in the same message, which this row and the
    // next check.
    QTest::newRow("no storage") << listen << u"pw"_s << QByteArray() << u"--data DIR or --memory"_s;
    QTest::newRow("both storages") << (listen + QStringList{u"--memory"_s, u"--data"_s, u"@data"_s})
                                   << u"pw"_s << QByteArray() << u"--data DIR or --memory"_s;
    QTest::newRow("unknown option") << (listen + QStringList{u"--memory"_s, u"--colour"_s}) << u"pw"_s
                                    << QByteArray() << u"unknown option '--colour'"_s;
    QTest::newRow("bad listen address") << QStringList{u"--listen"_s, u"127.0.0.1"_s, u"--memory"_s}
                                        << u"pw"_s << QByteArray() << u"--listen wants HOST:PORT"_s;
    QTest::newRow("login time-out of 0")
        << (listen + QStringList{u"--memory"_s, u"--login-timeout"_s, u"0"_s}) << u"pw"_s << QByteArray()
        << u"--login-timeout wants whole seconds"_s;
    QTest::newRow("login time-out not a number")
        << (listen + QStringList{u"--memory"_s, u"--login-timeout"_s, u"2s"_s}) << u"pw"_s << QByteArray()
        << u"--login-timeout wants whole seconds"_s;
    // The four names break one rule each: a digit at the start, a hyphen, 17 characters where 16
    // are the limit, and a backslash.
    for (const QString &name : {u"1ZD"_s, u"ZD-ACCT"_s, u"ABCDEFGHIJKLMNOPQ"_s, u"ZD\\X"_s})
        QTest::newRow(qPrintable(u"instance name "_s + name))
            << (listen + QStringList{u"--memory"_s, u"--instance"_s, name}) << u"pw"_s << QByteArray()
            << u"--instance wants 1 to 16 letters"_s;
    // Port 0 is accepted for --listen, where the system chooses, but is refused here.
    QTest::newRow("browser port 0") << (listen + QStringList{u"--memory"_s, u"--browser"_s, u"127.0.0.1:0"_s})
                                    << u"pw"_s << QByteArray() << u"--browser wants HOST or HOST:PORT"_s;
    QTest::newRow("browser host by name")
        << (listen + QStringList{u"--memory"_s, u"--browser"_s, u"loopback.invalid:1434"_s}) << u"pw"_s
        << QByteArray() << u"give a numeric address"_s;
    QTest::newRow("unknown encryption")
        << (listen + QStringList{u"--memory"_s, u"--encryption"_s, u"strict"_s}) << u"pw"_s << QByteArray()
        << u"--encryption wants off, force or none"_s;
    QTest::newRow("certificate without key")
        << (listen + QStringList{u"--memory"_s, u"--tls-cert"_s, u"@server.crt"_s}) << u"pw"_s << QByteArray()
        << u"give --tls-cert FILE and --tls-key FILE together"_s;
    // Both options are present, so the row gets past the check for a complete pair and fails on
    // the files themselves.
    QTest::newRow("missing certificate files")
        << (listen +
            QStringList{u"--memory"_s, u"--tls-cert"_s, u"@none.crt"_s, u"--tls-key"_s, u"@none.key"_s})
        << u"pw"_s << QByteArray() << u"cannot use the certificate"_s;
    QTest::newRow("certificate to an unwritable place")
        << QStringList{u"--make-certificate"_s, u"@no-such-folder/server.pem"_s} << u"pw"_s << QByteArray()
        << u"cannot write "_s;
    // The script mixes CRLF with LF and GO with go. Its first batch is valid, so the separators
    // must be recognised for the error to come from the second batch.
    QTest::newRow("error in the init script")
        << (listen + QStringList{u"--memory"_s, u"--init"_s, u"@init.sql"_s}) << u"pw"_s
        << QByteArray("create database zdsystem\r\nGO\r\nselect * from nosuch\ngo\ncreate database never\n")
        << u"Invalid object name 'nosuch'."_s;
}

void TestCommandLine::refusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, environmentPassword);
    QFETCH(QByteArray, initScript);
    QFETCH(QString, message);

    if (!initScript.isEmpty())
        writeFile(path(u"init.sql"_s), initScript);
    // The loop takes references because it rewrites the list in place: "@init.sql" becomes the
    // full path of init.sql in the temporary folder.
    for (QString &a : arguments)
        if (a.startsWith(QLatin1Char('@')))
            a = path(a.mid(1));
    QProcess server;
    server.setProcessEnvironment(environment(environmentPassword));
    server.start(executable(), arguments);
    // A server that wrongly accepts the arguments would keep running, so the time limit turns that
    // into a failure instead of a hang.
    QVERIFY(server.waitForFinished(20000));
    QVERIFY(server.exitCode() != 0);
    const QString errors = QString::fromUtf8(server.readAllStandardError());
    QVERIFY2(errors.contains(message), qPrintable(errors));
    // The port file announces a running server, so a refused start must not leave one behind.
    QVERIFY(!QFile::exists(path(u"port"_s)));
}

void TestCommandLine::runsQuietlyAndStopsCleanly_data()
{
    QTest::addColumn<bool>("fromFile");  // the password from --password-file, else from ZD_SA_PASSWORD
    QTest::addColumn<bool>("interrupt"); // SIGINT, else SIGTERM
    QTest::newRow("environment, SIGTERM") << false << false;
    QTest::newRow("password file, SIGINT") << true << true;
}

void TestCommandLine::runsQuietlyAndStopsCleanly()
{
    QFETCH(bool, fromFile);
    QFETCH(bool, interrupt);

    // Spaces and characters outside ASCII show that the password survives the environment or the
    // file as well as the login.
    const QString password = u"Pw from 环境"_s;
    QStringList arguments{u"--listen"_s, u"127.0.0.1:0"_s, u"--port-file"_s, path(u"port"_s),
                          u"--data"_s,   path(u"data"_s),  u"--init"_s,      path(u"init.sql"_s)};
    writeFile(path(u"init.sql"_s), "create database zdsystem\ngo\n");
    if (fromFile) {
        writeFile(path(u"password"_s), password.toUtf8() + "\n"); // a final line break is not part of it
        arguments << u"--password-file"_s << path(u"password"_s);
    }
    QProcess server;
    // With a password file the environment carries a different password. The login below then
    // proves that the file wins, and the refused login proves that the other password does not
    // work beside it.
    server.setProcessEnvironment(environment(fromFile ? u"something else"_s : password));
    server.start(executable(), arguments);
    QVERIFY(server.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path(u"port"_s)), 20000);
    QFile portFile(path(u"port"_s));
    QVERIFY(portFile.open(QIODevice::ReadOnly));
    const QByteArray portText = portFile.readAll();
    QVERIFY(portText.endsWith('\n'));
    // toInt() gives 0 for text that is not a number, so the next check catches both bad text and a
    // port of 0.
    const int port = portText.trimmed().toInt();
    QVERIFY(port > 0);

    {
        OdbcClient client;
        QVERIFY2(client.connect(OdbcClient::connectionString(port, u"zdsystem"_s, password)),
                 qPrintable(client.errorText()));
        QVERIFY(client.exec(u"select 1"_s));
        OdbcClient refused;
        QVERIFY(!refused.connect(OdbcClient::connectionString(port, u"zdsystem"_s, u"something else"_s)));
    }
    QVERIFY(QDir(path(u"data"_s)).exists());

    ::kill(pid_t(server.processId()), interrupt ? SIGINT : SIGTERM);
    QVERIFY(server.waitForFinished(20000));
    // A process ended by the signal's default action would be reported as a crash, so NormalExit
    // shows that the server handled the signal and left by itself.
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 0);
    // Without --verbose the server says nothing once it runs.
    QCOMPARE(QString::fromUtf8(server.readAllStandardError()), QString());
}

QTEST_GUILESS_MAIN(TestCommandLine)

#include "tst_commandline.moc"
