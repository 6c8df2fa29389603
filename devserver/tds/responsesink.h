#pragma once
// The SQL side's results as the tokens of a response: result sets, messages, the DONE of each
// statement (the last one held back so that it goes out with the MORE bit only when something
// follows), environment changes and return values.

#include "connection.h"
#include "resultencoder.h"
#include "tokens.h"

#include "sql/engine.h"

#include <string>
#include <utility>
#include <vector>

namespace devserver::tds {

// An output parameter's value as an RPC returns it: its ordinal, its name and value.
using ReturnValues = std::vector<std::pair<uint16_t, std::pair<std::string, Parameter>>>;

class ResponseSink final : public ResultSink
{
public:
    // For a request of connection; inProcedure: statements end with DONEINPROC (an RPC).
    ResponseSink(Connection::Impl &connection, bool inProcedure);

    void columns(const std::vector<ColumnInfo> &columns) override;
    void row(const std::vector<Value> &values) override;
    void statementDone(const StatementEnd &end) override;
    void message(const ServerMessage &message) override;
    void databaseChanged(const std::string &newName, const std::string &oldName) override;
    void transactionBegan(uint64_t descriptor) override;
    void transactionEnded(bool committed) override;
    void returnValue(const Parameter &parameter) override { returned.push_back(parameter); }

    // Ends a batch or transaction request: its last DONE, without MORE.
    void finishBatch();
    // Ends one procedure of an RPC request: RETURNSTATUS, RETURNVALUEs, DONEPROC.
    void finishProcedure(bool last, const ReturnValues &values, bool withStatus = true);

    bool anyError = false;
    bool procedureMissing = false;
    std::vector<Parameter> returned;

private:
    std::string &out();
    void flush();
    void flushPending();

    Connection::Impl &c;
    TokenWriter tokens;
    ResultEncoder encoder;
    uint8_t doneToken;
    bool pending = false;
    uint16_t pendingStatus = 0;
    uint16_t pendingCommand = 0;
    uint64_t pendingCount = 0;
    bool errorSinceDone = false;
    bool broken = false;
};

} // namespace devserver::tds
