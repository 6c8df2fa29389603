#include "db/odbc.h"

#include "db/error.h"

#include <utility>

namespace db {
namespace odbc {

Handle::Handle(SQLSMALLINT type, SQLHANDLE parent) : m_type(type)
{
    const SQLRETURN rc = SQLAllocHandle(type, parent, &m_handle);
    if (!SQL_SUCCEEDED(rc)) {
        m_handle = SQL_NULL_HANDLE;
        if (parent != SQL_NULL_HANDLE) {
            const SQLSMALLINT parentType = type == SQL_HANDLE_STMT ? SQL_HANDLE_DBC : SQL_HANDLE_ENV;
            Handle view;
            view.m_type = parentType;
            view.m_handle = parent;
            const QList<DiagnosticRecord> records = view.diagnostics();
            view.m_handle = SQL_NULL_HANDLE; // not ours
            const QString text = diagnosticMessage(records);
            if (!text.isEmpty())
                throw Error(text);
        }
        throw Error(QStringLiteral("无法分配 ODBC 句柄"));
    }
}

Handle::~Handle()
{
    reset();
}

Handle::Handle(Handle &&other) noexcept
    : m_type(other.m_type), m_handle(std::exchange(other.m_handle, nullptr))
{
}

Handle &Handle::operator=(Handle &&other) noexcept
{
    if (this != &other) {
        reset();
        m_type = other.m_type;
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

void Handle::reset()
{
    if (m_handle != SQL_NULL_HANDLE)
        SQLFreeHandle(m_type, std::exchange(m_handle, nullptr));
}

QList<DiagnosticRecord> Handle::diagnostics() const
{
    QList<DiagnosticRecord> records;
    if (m_handle == SQL_NULL_HANDLE)
        return records;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLWCHAR small[512];
        SQLRETURN rc = SQLGetDiagRecW(m_type, m_handle, i, state, &native, small,
                                      SQLSMALLINT(std::size(small)), &length);
        if (!SQL_SUCCEEDED(rc))
            break;
        DiagnosticRecord record;
        record.state = QString::fromUtf16(reinterpret_cast<const char16_t *>(state), 5);
        record.native = int(native);
        if (length < SQLSMALLINT(std::size(small))) {
            record.text = QString::fromUtf16(reinterpret_cast<const char16_t *>(small), length);
        } else {
            QString large(length, Qt::Uninitialized);
            rc = SQLGetDiagRecW(m_type, m_handle, i, state, &native,
                                reinterpret_cast<SQLWCHAR *>(large.data()), SQLSMALLINT(length + 1), &length);
            large.truncate(SQL_SUCCEEDED(rc) ? qMin<qsizetype>(length, large.size()) : 0);
            record.text = large;
        }
        records.append(record);
    }
    return records;
}

void Handle::check(SQLRETURN rc) const
{
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
        fail();
}

void Handle::fail() const
{
    const QString text = diagnosticMessage(diagnostics());
    throw Error(text.isEmpty() ? QStringLiteral("ODBC 调用失败") : text);
}

Environment::Environment() : Handle(SQL_HANDLE_ENV, SQL_NULL_HANDLE)
{
    check(SQLSetEnvAttr(get(), SQL_ATTR_ODBC_VERSION, attributeValue(SQL_OV_ODBC3), 0));
}

} // namespace odbc

Odbc::~Odbc()
{
    if (connected)
        SQLDisconnect(connection.get());
}

} // namespace db
