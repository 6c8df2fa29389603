/*
 * Runs one SQL text, with optional parameters, on an ODBC statement and walks through its results.
 * The order is bind(), execute(), then columnCount() and nextResult() for each result, and
 * finish() at the end. Server errors met on the way are collected in m_errors, and finish() throws
 * them together, so one failed statement does not hide the results behind it. m_finished marks the
 * point after which the statement is not asked for more.
 */
#include "db/batch.h"

#include "db/connection.h"
#include "db/error.h"

#include <QDateTime>

namespace db {

namespace {

constexpr SQLULEN LongTextLimit = 4000;   // characters; longer text goes as a long type
constexpr SQLULEN LongBinaryLimit = 8000; // bytes

// A failure after which nothing more can be read: anything that is not a message from the
// server about one statement (the client library's own errors, a time-out, a lost link).
bool stopsTheBatch(const QList<DiagnosticRecord> &records)
{
    // A failure without any record says nothing about the link, so it counts as final.
    if (records.isEmpty())
        return true;
    for (const DiagnosticRecord &r : records) {
        // Class 01 states are warnings and decide nothing; a list of warnings alone lets the batch
        // go on.
        if (r.state.startsWith(u"01"))
            continue;
        // Native error 547 lets the batch continue, while 0 or 20003 ends it. One such record
        // among several is enough.
        if (r.native <= 0 || (r.native >= 20000 && r.native <= 20999))
            return true;
    }
    return false;
}

// The text for a command during which the link to the server broke. The driver says "Unknown
// error" when the server closed the link while the answer was awaited; the plain fact is that
// the link failed, which is what it says for every later command on that link.
QString lostLinkMessage(const QString &text)
{
    // Other lines survive: "Unknown error" followed by a second line leaves just the second.
    QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    lines.removeAll(QStringLiteral("Unknown error"));
    return lines.isEmpty() ? QStringLiteral("Communication link failure") : lines.join(u'\n');
}

} // namespace

// The attributes are set before anything executes, since they shape the cursor that execution
// opens. A negative time-out becomes 0, which ODBC takes as no limit.
Batch::Batch(SQLHDBC connection, int timeoutSeconds) : m_connection(connection)
{
    m_statement = odbc::Handle(SQL_HANDLE_STMT, connection);
    m_statement.check(
        SQLSetStmtAttrW(handle(), SQL_ATTR_CURSOR_TYPE, odbc::attributeValue(SQL_CURSOR_FORWARD_ONLY), 0));
    m_statement.check(
        SQLSetStmtAttrW(handle(), SQL_ATTR_CONCURRENCY, odbc::attributeValue(SQL_CONCUR_READ_ONLY), 0));
    m_statement.check(
        SQLSetStmtAttrW(handle(), SQL_ATTR_QUERY_TIMEOUT, odbc::attributeValue(qMax(0, timeoutSeconds)), 0));
}

// Closing discards unread results. Errors still held in m_errors are not reported here; that takes
// a call to finish().
Batch::~Batch()
{
    if (m_statement)
        SQLFreeStmt(handle(), SQL_CLOSE);
}

// ODBC keeps the addresses given here and reads the values at execution. The parameter list is
// therefore sized once before the loop, and must not be resized or changed until execute() has
// run.
void Batch::bind(const QVariantList &values)
{
    m_parameters.clear();
    m_parameters.resize(size_t(values.size()));
    for (qsizetype i = 0; i < values.size(); ++i) {
        const QVariant &value = values.at(i);
        Parameter &p = m_parameters[size_t(i)];
        const bool null = !value.isValid() || value.isNull();
        SQLSMALLINT cType = SQL_C_WCHAR;
        SQLSMALLINT sqlType = SQL_WVARCHAR;
        SQLULEN size = 1;
        SQLSMALLINT digits = 0;
        SQLPOINTER data = nullptr;
        SQLLEN bufferLength = 0;
        // A null value still goes by its type, so the server receives a typed NULL. An invalid
        // QVariant has no type and ends up as a text NULL.
        switch (value.userType()) {
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::SChar:
        case QMetaType::UChar:
            cType = SQL_C_SLONG;
            sqlType = SQL_INTEGER;
            size = 10;
            p.integer32 = null ? 0 : value.toInt();
            data = &p.integer32;
            break;
        // Unsigned 32-bit values are sent as bigint because 3000000000, for example, does not fit
        // a signed int.
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            cType = SQL_C_SBIGINT;
            sqlType = SQL_BIGINT;
            size = 19;
            p.integer = null ? 0 : value.toLongLong();
            data = &p.integer;
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            cType = SQL_C_DOUBLE;
            sqlType = SQL_DOUBLE;
            size = 15;
            p.real = null ? 0.0 : value.toDouble();
            data = &p.real;
            break;
        case QMetaType::Bool:
            cType = SQL_C_BIT;
            sqlType = SQL_BIT;
            size = 1;
            p.bit = !null && value.toBool();
            data = &p.bit;
            break;
        case QMetaType::QDateTime:
        case QMetaType::QDate: {
            cType = SQL_C_TYPE_TIMESTAMP;
            sqlType = SQL_TYPE_TIMESTAMP;
            // "yyyy-mm-dd hh:mm:ss.fff" has 23 characters, three of them decimals.
            size = 23;
            digits = 3;
            const QDateTime dt = null ? QDateTime() : value.toDateTime();
            p.timestamp.year = SQLSMALLINT(dt.date().year());
            p.timestamp.month = SQLUSMALLINT(dt.date().month());
            p.timestamp.day = SQLUSMALLINT(dt.date().day());
            p.timestamp.hour = SQLUSMALLINT(dt.time().hour());
            p.timestamp.minute = SQLUSMALLINT(dt.time().minute());
            p.timestamp.second = SQLUSMALLINT(dt.time().second());
            // ODBC counts the fraction in nanoseconds: 250 ms becomes 250000000.
            p.timestamp.fraction = SQLUINTEGER(dt.time().msec()) * 1000000u;
            data = &p.timestamp;
            break;
        }
        case QMetaType::QByteArray:
            cType = SQL_C_BINARY;
            p.bytes = null ? QByteArray() : value.toByteArray();
            // Empty data still declares a size of 1, as a zero column size can be refused; the
            // indicator carries the true length 0.
            size = SQLULEN(qMax<qsizetype>(1, p.bytes.size()));
            sqlType = size > LongBinaryLimit ? SQL_LONGVARBINARY : SQL_VARBINARY;
            data = p.bytes.data();
            bufferLength = SQLLEN(p.bytes.size());
            p.indicator = bufferLength;
            break;
        default:
            // Text, and everything else in its text form: wide characters, so the value reaches the
            // server as NVARCHAR whatever the server's code page.
            p.text = null ? QString() : value.toString();
            // The size counts UTF-16 units, the buffer length bytes: a two-character name gives 2
            // and 4. With 4000 units the value is still SQL_WVARCHAR, with 4001 it goes as the
            // long type.
            size = SQLULEN(qMax<qsizetype>(1, p.text.size()));
            sqlType = size > LongTextLimit ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
            data = p.text.data();
            bufferLength = SQLLEN(p.text.size() * 2);
            p.indicator = bufferLength;
            break;
        }
        // Has to follow the switch, where the text and binary cases store a length in the
        // indicator.
        if (null)
            p.indicator = SQL_NULL_DATA;
        // ODBC numbers parameters from 1, the list from 0.
        m_statement.check(SQLBindParameter(handle(), SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, cType, sqlType,
                                           size, digits, data, bufferLength, &p.indicator));
    }
}

// Does not throw for a failed statement; the error waits in m_errors. SQL_NO_DATA, which an UPDATE
// that touches no row may return, passes as success.
void Batch::execute(const QString &sql)
{
    const SQLRETURN rc = SQLExecDirectW(handle(), odbc::wide(sql), SQLINTEGER(sql.size()));
    if (rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) {
        recordFailure();
        return;
    }
    // The driver is waiting for parameter data in pieces, which nothing here supplies, so the
    // batch ends with an error of its own.
    if (rc == SQL_NEED_DATA) {
        m_errors.append({QStringLiteral("HY000"), 0, QStringLiteral("参数需要分段传送，不受支持")});
        m_finished = true;
        return;
    }
    noteRowCount();
}

// 0 stands for a result without rows, such as an INSERT's, and also for a finished batch or a
// failed call.
int Batch::columnCount()
{
    if (m_finished)
        return 0;
    SQLSMALLINT count = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(handle(), &count)))
        return 0;
    return count;
}

// Returns true even for a failed statement if the batch can go on, so the caller keeps moving to
// the results after it.
bool Batch::nextResult()
{
    if (m_finished)
        return false;
    const SQLRETURN rc = SQLMoreResults(handle());
    // Tested before the failure check because SQL_NO_DATA is not a success code and would be
    // recorded as an error.
    if (rc == SQL_NO_DATA) {
        m_finished = true;
        return false;
    }
    if (!SQL_SUCCEEDED(rc)) {
        recordFailure();
        return !m_finished;
    }
    noteRowCount();
    return true;
}

void Batch::finish()
{
    // Errors of later statements surface only when their results are reached, so everything is
    // read before deciding whether to throw.
    while (nextResult()) {
    }
    if (!m_errors.isEmpty()) {
        QString text = diagnosticMessage(m_errors);
        if (Connection::linkLost(m_connection))
            text = lostLinkMessage(text);
        throw Error(text.isEmpty() ? QStringLiteral("SQL 语句执行失败") : text);
    }
}

void Batch::recordFailure()
{
    // Read at once, since the next ODBC call on this handle clears its diagnostics.
    const QList<DiagnosticRecord> records = m_statement.diagnostics();
    m_errors.append(records);
    if (stopsTheBatch(records))
        m_finished = true;
}

void Batch::noteRowCount()
{
    // A statement without a count reports -1 and leaves the previous figure: after 5 updated rows,
    // m_rowCount stays 5.
    SQLLEN count = -1;
    if (SQL_SUCCEEDED(SQLRowCount(handle(), &count)) && count >= 0)
        m_rowCount = count;
}

} // namespace db
