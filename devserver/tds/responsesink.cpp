/*
 * Turns the engine's callbacks into tokens in the connection's write buffer. statementDone only
 * records its DONE; the next token other than a row sends it with MORE through flushPending, while
 * finishBatch sends it without. Rows need no such check because columns has already released the
 * pending DONE. An error message sets errorSinceDone, which the next statement end turns into the
 * error bit.
 */
#include "responsesink.h"

#include "bytes.h"
#include "connection_p.h"

namespace devserver::tds {

namespace {

std::string descriptorBytes(uint64_t descriptor)
{
    std::string bytes;
    ByteWriter(bytes).u64le(descriptor);
    return bytes;
}

} // namespace

ResponseSink::ResponseSink(Connection::Impl &connection, bool inProcedure)
    : c(connection), tokens(connection.writer.buffer(), connection.dialect),
      encoder(connection.dialect, connection.serverCodePage),
      doneToken(inProcedure ? token::DoneInProc : token::Done)
{
}

void ResponseSink::columns(const std::vector<ColumnInfo> &columns)
{
    flushPending();
    encoder.columnMetadata(out(), columns);
    flush();
}

void ResponseSink::row(const std::vector<Value> &values)
{
    // Rows are dropped while an attention is outstanding or once writing has failed. The counter
    // is only a stop signal and guards no other data here, so relaxed order is enough.
    if (c.attentions.load(std::memory_order_relaxed) > 0 || broken)
        return;
    encoder.row(out(), values);
    flush();
}

void ResponseSink::statementDone(const StatementEnd &end)
{
    flushPending();
    pending = true;
    pendingStatus =
        uint16_t((end.hasCount ? done::Count : 0) | (end.error || errorSinceDone ? done::Error : 0));
    pendingCommand = end.command;
    pendingCount = end.rowCount;
    errorSinceDone = false;
}

void ResponseSink::message(const ServerMessage &message)
{
    flushPending();
    tokens.message(message);
    // Severity 10 and below is informational in SQL Server; 11 and above counts as an error.
    if (message.severity > 10) {
        errorSinceDone = true;
        anyError = true;
    }
    // This is SQL Server's number for a stored procedure it could not find; finishProcedure then
    // leaves out the return status.
    if (message.number == 2812)
        procedureMissing = true;
    flush();
}

void ResponseSink::databaseChanged(const std::string &newName, const std::string &oldName)
{
    flushPending();
    tokens.envChangeText(envchange::Database, newName, oldName);
}

void ResponseSink::transactionBegan(uint64_t descriptor)
{
    flushPending();
    tokens.envChangeBytes(envchange::BeginTransaction, descriptorBytes(descriptor), {});
    c.transaction = descriptor;
}

void ResponseSink::transactionEnded(bool committed)
{
    flushPending();
    // The ending transaction's descriptor is sent as the old value, so c.transaction may be
    // cleared only afterwards.
    tokens.envChangeBytes(committed ? envchange::CommitTransaction : envchange::RollbackTransaction, {},
                          descriptorBytes(c.transaction));
    c.transaction = 0;
}

void ResponseSink::finishBatch()
{
    if (pending) {
        if (errorSinceDone)
            pendingStatus |= done::Error;
        tokens.done(doneToken, pendingStatus, pendingCommand, pendingCount);
        pending = false;
    } else {
        // Without a pending statement, as after a trailing message, the response still needs a
        // closing DONE.
        tokens.done(token::Done, errorSinceDone ? done::Error : done::Final, 0, 0);
    }
}

void ResponseSink::finishProcedure(bool last, const ReturnValues &values, bool withStatus)
{
    flushPending();
    if (withStatus && !procedureMissing)
        tokens.returnStatus(0);
    for (const auto &[ordinal, named] : values)
        encoder.returnValue(out(), ordinal, named.first, named.second);
    uint16_t status = last ? done::Final : done::More;
    if (errorSinceDone)
        status |= done::Error;
    tokens.done(token::DoneProc, status, done::CommandExecute, 0);
    flush();
}

std::string &ResponseSink::out()
{
    return c.writer.buffer();
}

void ResponseSink::flush()
{
    c.writer.flushFull();
    // broken latches the first failure, so the session is cancelled once and later rows are
    // skipped.
    if (c.writer.failed() && !broken) {
        broken = true;
        c.cancelSession();
    }
}

void ResponseSink::flushPending()
{
    if (!pending)
        return;
    tokens.done(doneToken, uint16_t(pendingStatus | done::More), pendingCommand, pendingCount);
    pending = false;
}

} // namespace devserver::tds
