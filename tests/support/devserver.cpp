/*
 * Runs the server executable as a child process and gives tests a second way into its data over
 * ODBC. start() and restart() both go through launch(), which writes the password and any init
 * script into the temporary directory, spawns the process and polls a port file until the server
 * reports where it listens. The port found there feeds the connection string that select() and
 * exec() use, so a start has to succeed before either of them. Error output gathers in one buffer
 * that no start clears, so log() spans restarts.
 */
#include "devserver.h"

#include "odbcclient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRandomGenerator>

#include <csignal>
#include <stdexcept>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace testsupport {

namespace {

// Applies twice in launch(), to spawning the process and then to waiting for the port file, so a
// failing start can take about twice this long.
constexpr int StartTimeoutMs = 20000;

// Braces keep a semicolon inside an ODBC value from ending it: a;b becomes {a;b}.
QString braced(const QString &value)
{
    return QLatin1Char('{') + value + QLatin1Char('}');
}

} // namespace

DevServer::DevServer() = default;

// The process must end here, because m_dir deletes the data directory once this body has run.
DevServer::~DevServer()
{
    stop();
    release();
}

bool DevServer::start()
{
    return launch(0);
}

// stop() leaves m_port as it was, so the new process gets the old port. With no earlier start the
// port is still 0 and this acts like start(), init script included.
bool DevServer::restart()
{
    stop();
    return launch(m_port);
}

#ifndef _WIN32 // under Wine the broker starts and stops the server (devserver_wine.cpp)
bool DevServer::launch(int port)
{
    m_error.clear();
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary directory");
        return false;
    }
    const QString executable = qEnvironmentVariable("ZD_DEVSERVER");
    if (executable.isEmpty()) {
        m_error = QStringLiteral("ZD_DEVSERVER is not set");
        return false;
    }
    const QDir dir(m_dir.path());
    const QString portFile = dir.filePath(QStringLiteral("port"));
    const QString passwordFile = dir.filePath(QStringLiteral("password"));
    const QString dataDir = dir.filePath(QStringLiteral("data"));
    // A port file left by the previous run would end the polling below at once, before the new
    // server listens.
    QFile::remove(portFile);
    dir.mkpath(QStringLiteral("data"));
    {
        // The block closes the file, which flushes the password to disk before the server is
        // spawned.
        QFile f(passwordFile);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            m_error = f.errorString();
            return false;
        }
        f.write(m_password.toUtf8());
    }
    QStringList arguments{QStringLiteral("--listen"),        QStringLiteral("%1:%2").arg(m_host).arg(port),
                          QStringLiteral("--port-file"),     portFile,
                          QStringLiteral("--data"),          dataDir,
                          QStringLiteral("--password-file"), passwordFile};
    // The init script seeds a fresh data directory only; a restart keeps what is there.
    if (port == 0 && !m_initScript.isEmpty()) {
        const QString initFile = dir.filePath(QStringLiteral("init.sql"));
        QFile f(initFile);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            m_error = f.errorString();
            return false;
        }
        f.write(m_initScript.toUtf8());
        f.close();
        arguments << QStringLiteral("--init") << initFile;
    }
    arguments << m_extraArguments;
    // The certificate made once for the whole run (ZD_DEVSERVER_CERTIFICATE) spares each start the
    // making of an RSA key, unless the test brings its own or wants no encryption at all.
    const QString certificate = qEnvironmentVariable("ZD_DEVSERVER_CERTIFICATE");
    const qsizetype encryption = m_extraArguments.indexOf(QStringLiteral("--encryption"));
    // value() gives an empty string past the end of the list, so a trailing --encryption is
    // harmless here. With {--encryption, none} the index is 0, value(1) is "none" and no
    // certificate is added.
    const bool noEncryption = encryption >= 0 && m_extraArguments.value(encryption + 1) == u"none";
    if (!certificate.isEmpty() && QFileInfo::exists(certificate) && !noEncryption &&
        !m_extraArguments.contains(QStringLiteral("--tls-cert")))
        arguments << QStringLiteral("--tls-cert") << certificate << QStringLiteral("--tls-key")
                  << certificate;

    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    if (m_softDescriptors != 0 || m_hardDescriptors != 0) {
        // Runs in the child between fork and exec, so it captures plain numbers and makes only
        // system calls. Reading the current limits first leaves a limit given as 0 as inherited.
        m_process->setChildProcessModifier([soft = m_softDescriptors, hard = m_hardDescriptors] {
            rlimit limit{};
            getrlimit(RLIMIT_NOFILE, &limit);
            if (hard != 0)
                limit.rlim_max = rlim_t(hard);
            if (soft != 0)
                limit.rlim_cur = rlim_t(soft);
            setrlimit(RLIMIT_NOFILE, &limit);
        });
    }
    m_process->start(executable, arguments);
    if (!m_process->waitForStarted(StartTimeoutMs)) {
        m_error = m_process->errorString();
        m_process.reset();
        return false;
    }

    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < StartTimeoutMs) {
        QFile f(portFile);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray text = f.readAll();
            // The newline marks a complete write. Without this check a half-written "14330" could
            // be read as port 143.
            if (text.endsWith('\n')) {
                m_port = text.trimmed().toInt();
                return m_port > 0;
            }
        }
        // Doubles as the 20 ms pause between polls, and notices a server that exits early without
        // waiting for the timeout.
        if (m_process->waitForFinished(20)) {
            m_stderr += m_process->readAllStandardError();
            m_error = QStringLiteral("zd-devserver exited (%1): %2")
                          .arg(m_process->exitCode())
                          .arg(QString::fromUtf8(m_stderr));
            m_process.reset();
            return false;
        }
    }
    m_error = QStringLiteral("zd-devserver did not write its port in time");
    kill();
    return false;
}

void DevServer::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(10000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    // Output still buffered in the QProcess would be lost with it, so it is saved before the
    // reset.
    m_stderr += m_process->readAllStandardError();
    m_process.reset();
}

void DevServer::kill()
{
    if (!m_process)
        return;
    m_process->kill();
    m_process->waitForFinished(5000);
    m_stderr += m_process->readAllStandardError();
    m_process.reset();
}

QString DevServer::randomLoopbackAddress()
{
    QRandomGenerator *random = QRandomGenerator::global();
    // bounded() excludes its upper limit: the second octet is 1 to 254, so the result can never be
    // 127.0.0.1.
    return QStringLiteral("127.%1.%2.%3")
        .arg(random->bounded(1, 255))
        .arg(random->bounded(0, 256))
        .arg(random->bounded(1, 255));
}

bool DevServer::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

qint64 DevServer::processId() const
{
    return isRunning() ? m_process->processId() : 0;
}

QString DevServer::log() const
{
    // Reading drains the process's buffer, so the text is appended to m_stderr and repeated calls
    // still return all of it.
    if (m_process)
        m_stderr += m_process->readAllStandardError();
    return QString::fromUtf8(m_stderr);
}

void DevServer::release() {}
#endif

QString DevServer::odbcConnectionString(const QString &database) const
{
    return QStringLiteral("DRIVER=FreeTDS;SERVER=%1;PORT=%2;TDS_Version=7.4;DATABASE=%3;UID=sa;PWD=%4;")
        .arg(m_host)
        .arg(m_port)
        .arg(braced(database), braced(m_password));
}

// Each call opens its own connection, so temporary tables and SET options do not carry over to the
// next call.
QList<QVariantList> DevServer::select(const QString &database, const QString &sql) const
{
    OdbcClient client;
    if (!client.connect(odbcConnectionString(database)))
        throw std::runtime_error(client.messages().toStdString());
    return client.query(sql);
}

void DevServer::exec(const QString &database, const QString &sql) const
{
    select(database, sql);
}

} // namespace testsupport
