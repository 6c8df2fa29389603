#pragma once

#include "db/odbc.h"

#include <QVariantList>

#include <vector>

namespace db {

// One text command on a connection's own statement handle: forward-only and read-only (so the
// driver sends a plain batch, never a server cursor), with a time-out, optional parameters, and
// every result the server sends walked through, so that an error in any statement of the batch is
// reported and the connection is left idle. Errors are collected while walking and thrown by
// finish(). A batch lives on the thread that runs the command (see serverwait.h).
class Batch
{
public:
    Batch(SQLHDBC connection, int timeoutSeconds); // an open connection's handle
    ~Batch();

    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;

    // One value per '?' marker; the values must be bound before execute().
    void bind(const QVariantList &parameters);
    void execute(const QString &sql);

    // The columns of the current result; 0 when it has none (a count, or after a failure).
    int columnCount();
    // Moves on to the next result. False at the end, or when a failure leaves nothing to read.
    bool nextResult();
    // Reads the remaining results, then throws the errors met, if any.
    void finish();

    // Keeps the diagnostics of a failed call on the statement (for the fetch code).
    void recordFailure();
    bool failed() const { return !m_errors.isEmpty(); }

    // The row count of the last statement that reported one; -1 when none did.
    qint64 rowCount() const { return m_rowCount; }

    SQLHSTMT handle() const { return m_statement.get(); }

private:
    struct Parameter
    {
        QString text;
        QByteArray bytes;
        qint64 integer = 0;
        qint32 integer32 = 0;
        double real = 0;
        unsigned char bit = 0;
        SQL_TIMESTAMP_STRUCT timestamp{};
        SQLLEN indicator = 0;
    };

    void noteRowCount();

    SQLHDBC m_connection;
    odbc::Handle m_statement;
    std::vector<Parameter> m_parameters; // sized once: the driver holds pointers into it
    QList<DiagnosticRecord> m_errors;
    bool m_finished = false;
    qint64 m_rowCount = -1;
};

} // namespace db
