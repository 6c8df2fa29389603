#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantList>

#include <memory>

namespace testsupport {

// The SQL Server stand-in as a test peer: the real zd-devserver executable (found through the
// environment variable ZD_DEVSERVER) on a free loopback port, with a data directory of its own
// that survives stop() and restart().
class DevServer
{
public:
    DevServer();
    ~DevServer();

    DevServer(const DevServer &) = delete;
    DevServer &operator=(const DevServer &) = delete;

    // Before start(): the T-SQL run before the first client is accepted (batches split by GO).
    void setInitScript(const QString &script) { m_initScript = script; }
    void setPassword(const QString &password) { m_password = password; }
    void setExtraArguments(const QStringList &arguments) { m_extraArguments = arguments; }
    // The loopback address to listen on (default 127.0.0.1).
    void setHost(const QString &host) { m_host = host; }
    // The server's file descriptor limits (soft and hard; 0: as inherited). Linux only.
    void setDescriptorLimit(quint64 soft, quint64 hard)
    {
        m_softDescriptors = soft;
        m_hardDescriptors = hard;
    }

    // A random loopback address other than 127.0.0.1, so that tests running side by side each have
    // their own UDP port 1434 for a SQL Server Browser.
    static QString randomLoopbackAddress();

    // Starts the server and waits until it accepts connections. False, with the reason in
    // errorString(), when it does not come up.
    bool start();
    // Starts it again on the same port with the same data.
    bool restart();
    void stop(); // SIGTERM, then waits
    void kill(); // SIGKILL
    bool isRunning() const;
    qint64 processId() const; // 0 when not running

    int port() const { return m_port; }
    QString host() const { return m_host; }
    QString serverText() const { return QStringLiteral("%1,%2").arg(m_host).arg(m_port); }
    QString password() const { return m_password; }
    QString errorString() const { return m_error; }
    QString log() const; // everything the server wrote to stderr so far

    // An independent look at the data, over an ODBC connection of its own (not the tool's code).
    // Throws std::runtime_error with the driver's text on failure.
    QList<QVariantList> select(const QString &database, const QString &sql) const;
    void exec(const QString &database, const QString &sql) const;

    // The DSN-less ODBC string that reaches this server's database as sa.
    QString odbcConnectionString(const QString &database) const;

private:
    bool launch(int port);
    void release(); // lets go of what start() took beyond the server itself

    QString m_initScript;
    QString m_password = QStringLiteral("Zd-Test-Pw#1");
    QStringList m_extraArguments;
    QString m_host = QStringLiteral("127.0.0.1");
    [[maybe_unused]] quint64 m_softDescriptors = 0;
    [[maybe_unused]] quint64 m_hardDescriptors = 0;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    [[maybe_unused]] qintptr m_broker = -1; // Windows: the link to zd-devserver-broker
    mutable QByteArray m_stderr;
    int m_port = 0;
    QString m_error;
};

} // namespace testsupport
