#pragma once
// The tests' own ODBC client, apart from the tool's data layer: one connection and one statement
// through FreeTDS's driver, results read column by column as the driver describes them.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#ifdef _WIN32
#include <windows.h> // Windows' ODBC headers build on its types
#undef MessageBox    // a macro of windows.h, and the window's class of boxes
#endif
#include <sql.h>
#include <sqlext.h>

#include <stdexcept>

namespace testsupport {

struct Diagnostic
{
    QString state;
    int native = 0;
    QString text;
};

struct ColumnDescription
{
    QString name;
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT nullable = 0;
};

class OdbcClient
{
public:
    OdbcClient()
    {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_env);
        SQLSetEnvAttr(m_env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, m_env, &m_dbc);
        SQLSetConnectAttrW(m_dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(10), 0);
    }
    ~OdbcClient()
    {
        if (m_stmt)
            SQLFreeHandle(SQL_HANDLE_STMT, m_stmt);
        if (m_connected)
            SQLDisconnect(m_dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, m_env);
    }
    OdbcClient(const OdbcClient &) = delete;
    OdbcClient &operator=(const OdbcClient &) = delete;

    static QString connectionString(int port, const QString &database, const QString &password,
                                    const QString &version = QStringLiteral("7.4"),
                                    const QString &user = QStringLiteral("sa"))
    {
        return QStringLiteral(
                   "DRIVER=FreeTDS;SERVER=127.0.0.1;PORT=%1;TDS_Version=%2;DATABASE={%3};UID=%4;PWD={%5};")
            .arg(port)
            .arg(version, database, user, password);
    }

    bool connect(const QString &connectionString)
    {
        const SQLRETURN rc =
            SQLDriverConnectW(m_dbc, nullptr, wide(connectionString), SQLSMALLINT(connectionString.size()),
                              nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        collect(SQL_HANDLE_DBC, m_dbc);
        if (!SQL_SUCCEEDED(rc))
            return false;
        m_connected = true;
        SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &m_stmt);
        return true;
    }

    SQLHDBC connection() const { return m_dbc; }
    SQLHSTMT statement() const { return m_stmt; }

    // Closes the cursor and forgets bindings, ready for the next statement.
    void reset()
    {
        SQLFreeStmt(m_stmt, SQL_CLOSE);
        SQLFreeStmt(m_stmt, SQL_RESET_PARAMS);
    }

    // SQLExecDirectW; false on SQL_ERROR (diagnostics() then tells why).
    bool exec(const QString &sql)
    {
        reset();
        return check(SQLExecDirectW(m_stmt, wide(sql), SQLINTEGER(sql.size())));
    }

    bool check(SQLRETURN rc)
    {
        collect(SQL_HANDLE_STMT, m_stmt);
        return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
    }

    const QList<Diagnostic> &diagnostics() const { return m_diagnostics; }
    QString errorText() const
    {
        QStringList lines;
        for (const Diagnostic &d : m_diagnostics)
            lines << QStringLiteral("%1 %2 %3").arg(d.state).arg(d.native).arg(d.text);
        return lines.join(QLatin1Char('\n'));
    }
    // The texts of the diagnostics, one a line.
    QString messages() const
    {
        QStringList lines;
        for (const Diagnostic &d : m_diagnostics)
            lines << d.text;
        return lines.join(QLatin1Char('\n'));
    }
    bool hasNative(int native) const
    {
        for (const Diagnostic &d : m_diagnostics)
            if (d.native == native)
                return true;
        return false;
    }

    QList<ColumnDescription> columns()
    {
        QList<ColumnDescription> result;
        SQLSMALLINT count = 0;
        SQLNumResultCols(m_stmt, &count);
        for (SQLSMALLINT c = 1; c <= count; ++c) {
            ColumnDescription d;
            SQLWCHAR name[256] = {};
            SQLSMALLINT nameLength = 0;
            SQLDescribeColW(m_stmt, SQLUSMALLINT(c), name, 256, &nameLength, &d.type, &d.size, &d.digits,
                            &d.nullable);
            d.name = QString::fromUtf16(reinterpret_cast<const char16_t *>(name), qMin<int>(nameLength, 255));
            result << d;
        }
        return result;
    }

    // The rows of the current result set: whole numbers as qlonglong, floats as double, binary as
    // QByteArray, everything else as the driver's text (NULL as an invalid QVariant).
    QList<QVariantList> rows()
    {
        const QList<ColumnDescription> described = columns();
        QList<QVariantList> result;
        SQLRETURN rc;
        while (SQL_SUCCEEDED(rc = SQLFetch(m_stmt))) {
            QVariantList row;
            for (int c = 0; c < described.size(); ++c)
                row << value(SQLUSMALLINT(c + 1), described[c].type);
            result << row;
        }
        m_fetchFailed = rc != SQL_NO_DATA;
        if (m_fetchFailed)
            check(rc);
        return result;
    }

    // Runs a batch and reads the rows of every result it sends; throws std::runtime_error with the
    // driver's text when the batch or one of its statements fails.
    QList<QVariantList> query(const QString &sql)
    {
        if (!exec(sql))
            throw std::runtime_error(messages().toStdString());
        QList<QVariantList> all;
        for (;;) {
            SQLSMALLINT count = 0;
            SQLNumResultCols(m_stmt, &count);
            if (count > 0) {
                all += rows();
                if (failed())
                    throw std::runtime_error(messages().toStdString());
            }
            const SQLRETURN rc = SQLMoreResults(m_stmt);
            if (rc == SQL_NO_DATA)
                break;
            collect(SQL_HANDLE_STMT, m_stmt);
            if (!SQL_SUCCEEDED(rc))
                throw std::runtime_error(messages().toStdString());
        }
        return all;
    }

    // Whether the last rows() stopped on an error.
    bool failed() const { return m_fetchFailed; }

    SQLLEN rowCount()
    {
        SQLLEN count = -2;
        SQLRowCount(m_stmt, &count);
        return count;
    }

    // SQLMoreResults: true when another result follows.
    bool moreResults()
    {
        const SQLRETURN rc = SQLMoreResults(m_stmt);
        collect(SQL_HANDLE_STMT, m_stmt);
        return SQL_SUCCEEDED(rc);
    }

    static SQLWCHAR *wide(const QString &s)
    {
        return const_cast<SQLWCHAR *>(reinterpret_cast<const SQLWCHAR *>(s.utf16()));
    }

private:
    QVariant value(SQLUSMALLINT column, SQLSMALLINT type)
    {
        SQLLEN indicator = 0;
        switch (type) {
        case SQL_BIT:
        case SQL_TINYINT:
        case SQL_SMALLINT:
        case SQL_INTEGER:
        case SQL_BIGINT: {
            SQLBIGINT v = 0;
            SQLGetData(m_stmt, column, SQL_C_SBIGINT, &v, sizeof v, &indicator);
            return indicator == SQL_NULL_DATA ? QVariant() : QVariant(qlonglong(v));
        }
        case SQL_REAL:
        case SQL_FLOAT:
        case SQL_DOUBLE: {
            double v = 0;
            SQLGetData(m_stmt, column, SQL_C_DOUBLE, &v, sizeof v, &indicator);
            return indicator == SQL_NULL_DATA ? QVariant() : QVariant(v);
        }
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY: {
            QByteArray bytes;
            char buffer[4096];
            for (;;) {
                const SQLRETURN rc =
                    SQLGetData(m_stmt, column, SQL_C_BINARY, buffer, sizeof buffer, &indicator);
                if (rc == SQL_NO_DATA || !SQL_SUCCEEDED(rc) || indicator == SQL_NULL_DATA)
                    break;
                const qsizetype n = (indicator == SQL_NO_TOTAL || indicator > SQLLEN(sizeof buffer))
                                        ? qsizetype(sizeof buffer)
                                        : qsizetype(indicator);
                bytes.append(buffer, n);
                if (rc == SQL_SUCCESS)
                    break;
            }
            return indicator == SQL_NULL_DATA ? QVariant() : QVariant(bytes);
        }
        default: {
            QString text;
            SQLWCHAR buffer[2048];
            for (;;) {
                const SQLRETURN rc =
                    SQLGetData(m_stmt, column, SQL_C_WCHAR, buffer, sizeof buffer, &indicator);
                if (rc == SQL_NO_DATA || !SQL_SUCCEEDED(rc) || indicator == SQL_NULL_DATA)
                    break;
                const qsizetype units = (indicator == SQL_NO_TOTAL || indicator >= SQLLEN(sizeof buffer))
                                            ? qsizetype(sizeof buffer / sizeof(SQLWCHAR) - 1)
                                            : qsizetype(indicator / SQLLEN(sizeof(SQLWCHAR)));
                text += QString::fromUtf16(reinterpret_cast<const char16_t *>(buffer), units);
                if (rc == SQL_SUCCESS)
                    break;
            }
            return indicator == SQL_NULL_DATA ? QVariant() : QVariant(text);
        }
        }
    }

    void collect(SQLSMALLINT type, SQLHANDLE handle)
    {
        m_diagnostics.clear();
        for (SQLSMALLINT i = 1;; ++i) {
            SQLWCHAR state[6] = {};
            SQLWCHAR text[1024] = {};
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, i, state, &native, text, 1024, &length)))
                break;
            m_diagnostics << Diagnostic{
                QString::fromUtf16(reinterpret_cast<const char16_t *>(state), 5), int(native),
                QString::fromUtf16(reinterpret_cast<const char16_t *>(text), qMin<int>(length, 1023))};
        }
    }

    SQLHENV m_env = nullptr;
    SQLHDBC m_dbc = nullptr;
    SQLHSTMT m_stmt = nullptr;
    bool m_connected = false;
    bool m_fetchFailed = false;
    QList<Diagnostic> m_diagnostics;
};

} // namespace testsupport
