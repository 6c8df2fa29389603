#include "devserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QRandomGenerator>

#ifdef _WIN32
#include <windows.h> // Windows' ODBC headers build on its types
#endif
#include <sql.h>
#include <sqlext.h>

#include <csignal>
#include <stdexcept>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace testsupport {

namespace {

constexpr int StartTimeoutMs = 20000;

const SQLWCHAR *wide(const QString &s)
{
    return reinterpret_cast<const SQLWCHAR *>(s.utf16());
}

QString diagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    QStringList texts;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR state[6] = {};
        SQLWCHAR text[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, i, state, &native, text, 1024, &length)))
            break;
        texts << QString::fromUtf16(reinterpret_cast<const char16_t *>(text), qMin<int>(length, 1023));
    }
    return texts.join(QLatin1Char('\n'));
}

// One ODBC connection and statement, freed in reverse order whatever happens.
class OdbcSession
{
public:
    explicit OdbcSession(const QString &connectionString)
    {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_env);
        SQLSetEnvAttr(m_env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, m_env, &m_dbc);
        SQLSetConnectAttrW(m_dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(10), 0);
        SQLRETURN rc =
            SQLDriverConnectW(m_dbc, nullptr, const_cast<SQLWCHAR *>(wide(connectionString)),
                              SQLSMALLINT(connectionString.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(rc))
            throw std::runtime_error(diagnostics(SQL_HANDLE_DBC, m_dbc).toStdString());
        m_connected = true;
        SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &m_stmt);
    }
    ~OdbcSession()
    {
        if (m_stmt)
            SQLFreeHandle(SQL_HANDLE_STMT, m_stmt);
        if (m_connected)
            SQLDisconnect(m_dbc);
        if (m_dbc)
            SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
        if (m_env)
            SQLFreeHandle(SQL_HANDLE_ENV, m_env);
    }

    void execute(const QString &sql)
    {
        SQLRETURN rc = SQLExecDirectW(m_stmt, const_cast<SQLWCHAR *>(wide(sql)), SQLINTEGER(sql.size()));
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
            throw std::runtime_error(diagnostics(SQL_HANDLE_STMT, m_stmt).toStdString());
    }

    // Rows of the first result set that has columns; later results are drained.
    QList<QVariantList> rows()
    {
        QList<QVariantList> result;
        for (;;) {
            SQLSMALLINT columns = 0;
            SQLNumResultCols(m_stmt, &columns);
            if (columns > 0) {
                QList<SQLSMALLINT> types;
                for (SQLSMALLINT c = 1; c <= columns; ++c) {
                    SQLSMALLINT type = 0, digits = 0, nullable = 0, nameLength = 0;
                    SQLULEN size = 0;
                    SQLWCHAR name[256];
                    SQLDescribeColW(m_stmt, c, name, 256, &nameLength, &type, &size, &digits, &nullable);
                    types << type;
                }
                SQLRETURN rc;
                while (SQL_SUCCEEDED(rc = SQLFetch(m_stmt)))
                    result << row(types);
                if (rc != SQL_NO_DATA)
                    throw std::runtime_error(diagnostics(SQL_HANDLE_STMT, m_stmt).toStdString());
            }
            SQLRETURN more = SQLMoreResults(m_stmt);
            if (more == SQL_NO_DATA)
                break;
            if (!SQL_SUCCEEDED(more))
                throw std::runtime_error(diagnostics(SQL_HANDLE_STMT, m_stmt).toStdString());
        }
        return result;
    }

private:
    QVariantList row(const QList<SQLSMALLINT> &types)
    {
        QVariantList values;
        for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(types.size()); ++c) {
            SQLLEN indicator = 0;
            switch (types[c - 1]) {
            case SQL_TINYINT:
            case SQL_SMALLINT:
            case SQL_INTEGER:
            case SQL_BIGINT:
            case SQL_BIT: {
                SQLBIGINT v = 0;
                SQLGetData(m_stmt, c, SQL_C_SBIGINT, &v, sizeof v, &indicator);
                values << (indicator == SQL_NULL_DATA ? QVariant() : QVariant(qlonglong(v)));
                break;
            }
            case SQL_REAL:
            case SQL_FLOAT:
            case SQL_DOUBLE: {
                double v = 0;
                SQLGetData(m_stmt, c, SQL_C_DOUBLE, &v, sizeof v, &indicator);
                values << (indicator == SQL_NULL_DATA ? QVariant() : QVariant(v));
                break;
            }
            default: {
                QString text;
                SQLWCHAR buffer[2048];
                for (;;) {
                    SQLRETURN rc = SQLGetData(m_stmt, c, SQL_C_WCHAR, buffer, sizeof buffer, &indicator);
                    if (rc == SQL_NO_DATA || !SQL_SUCCEEDED(rc) || indicator == SQL_NULL_DATA)
                        break;
                    const qsizetype chunk = (indicator == SQL_NO_TOTAL || indicator >= SQLLEN(sizeof buffer))
                                                ? qsizetype(sizeof buffer / sizeof(SQLWCHAR) - 1)
                                                : qsizetype(indicator / SQLLEN(sizeof(SQLWCHAR)));
                    text += QString::fromUtf16(reinterpret_cast<const char16_t *>(buffer), chunk);
                    if (rc == SQL_SUCCESS)
                        break;
                }
                values << (indicator == SQL_NULL_DATA ? QVariant() : QVariant(text));
            }
            }
        }
        return values;
    }

    SQLHENV m_env = nullptr;
    SQLHDBC m_dbc = nullptr;
    SQLHSTMT m_stmt = nullptr;
    bool m_connected = false;
};

QString braced(const QString &value)
{
    return QLatin1Char('{') + value + QLatin1Char('}');
}

} // namespace

DevServer::DevServer() = default;

DevServer::~DevServer()
{
    stop();
    release();
}

bool DevServer::start()
{
    return launch(0);
}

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
    QFile::remove(portFile);
    dir.mkpath(QStringLiteral("data"));
    {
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

    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    if (m_softDescriptors != 0 || m_hardDescriptors != 0) {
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
            if (text.endsWith('\n')) {
                m_port = text.trimmed().toInt();
                return m_port > 0;
            }
        }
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

QList<QVariantList> DevServer::select(const QString &database, const QString &sql) const
{
    OdbcSession session(odbcConnectionString(database));
    session.execute(sql);
    return session.rows();
}

void DevServer::exec(const QString &database, const QString &sql) const
{
    OdbcSession session(odbcConnectionString(database));
    session.execute(sql);
    session.rows();
}

} // namespace testsupport
