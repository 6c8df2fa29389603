#pragma once

// The thin RAII layer over the ODBC API that the rest of the data layer uses. Only the data
// layer's own sources include this header.

#include "db/diagnostics.h"
#include "db/driverprofile.h"

#include <QString>

#ifdef _WIN32
#include <windows.h> // Windows' ODBC headers build on its types (HWND and others)
#endif
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdint>

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "SQLWCHAR must be UTF-16");

namespace db {

namespace odbc {

// The ODBC view of a QString's UTF-16 text (no copy).
inline SQLWCHAR *wide(const QString &text)
{
    return reinterpret_cast<SQLWCHAR *>(
        const_cast<char16_t *>(reinterpret_cast<const char16_t *>(text.utf16())));
}

// An integer attribute value in the pointer-sized slot ODBC takes it in.
inline SQLPOINTER attributeValue(std::intptr_t value)
{
    return reinterpret_cast<SQLPOINTER>(value);
}

// An owned ODBC handle of one type, freed on destruction.
class Handle
{
public:
    Handle() = default;
    Handle(SQLSMALLINT type, SQLHANDLE parent); // throws db::Error
    ~Handle();

    Handle(Handle &&other) noexcept;
    Handle &operator=(Handle &&other) noexcept;
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;

    SQLHANDLE get() const { return m_handle; }
    SQLSMALLINT type() const { return m_type; }
    explicit operator bool() const { return m_handle != SQL_NULL_HANDLE; }
    void reset();

    // The diagnostic records of the last call on this handle.
    QList<DiagnosticRecord> diagnostics() const;

    // Throws db::Error with the cleaned diagnostics when rc is a failure (SQL_NO_DATA is not one).
    void check(SQLRETURN rc) const;
    [[noreturn]] void fail() const;

private:
    SQLSMALLINT m_type = 0;
    SQLHANDLE m_handle = SQL_NULL_HANDLE;
};

// An ODBC 3 environment.
class Environment : public Handle
{
public:
    Environment();
};

} // namespace odbc

// What an open Connection holds: its environment and its connected connection handle.
class Odbc
{
public:
    odbc::Environment environment;
    odbc::Handle connection;
    bool connected = false;
    DriverFamily family = DriverFamily::SqlServer; // the driver logged in through

    ~Odbc();
};

} // namespace db
