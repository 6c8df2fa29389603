#pragma once
// The client's requests after login: SQL batches, RPCs with typed parameters and transaction
// manager requests, decoded from their message payloads. Malformed payloads throw ProtocolError;
// parameter types this server does not take throw UnsupportedRequest.

#include "protocol.h"

#include "sql/engine.h"

#include <string>
#include <string_view>
#include <vector>

namespace devserver::tds {

class CodePages;
class ByteReader;

// Skips the ALL_HEADERS block a 7.2+ client puts before a batch, RPC or transaction request.
void skipAllHeaders(ByteReader &reader, Dialect dialect);

// The text of an SQL batch, as UTF-8.
std::string parseSqlBatch(std::string_view payload, Dialect dialect);

struct RpcParameter
{
    std::string name; // as the client sent it, possibly empty
    bool output = false;
    TypeInfo type;
    Value value;
};

struct RpcCall
{
    uint16_t procId = 0;  // the well-known procedure number, 0 when called by name
    std::string procName; // when called by name
    uint16_t options = 0;
    std::vector<RpcParameter> parameters;
};

namespace procid {
inline constexpr uint16_t CursorFirst = 1; // sp_cursor ... sp_cursorclose are 1 to 9
inline constexpr uint16_t CursorLast = 9;
inline constexpr uint16_t ExecuteSql = 10;
inline constexpr uint16_t Prepare = 11;
inline constexpr uint16_t Execute = 12;
inline constexpr uint16_t PrepExec = 13;
inline constexpr uint16_t PrepExecRpc = 14;
inline constexpr uint16_t Unprepare = 15;
} // namespace procid

// SQL Server takes at most this many parameters in one RPC.
inline constexpr size_t MaxRpcParameters = 2100;

// The RPCs of one request message (usually one). More than MaxRpcParameters parameters in one of
// them throw UnsupportedRequest 8003.
std::vector<RpcCall> parseRpc(std::string_view payload, Dialect dialect, CodePages &codePages);

// The well-known number of a system procedure called by name ("sp_executesql", also with a
// "sys." or "master.." prefix), 0 for other names.
uint16_t procIdOfName(std::string_view name);
// The name of a well-known procedure number, for the log.
const char *nameOfProcId(uint16_t procId);

// The parameter names of an sp_executesql / sp_prepare declaration list, in order:
// "@P1 NVARCHAR(4),@P2 DECIMAL(10,2) OUTPUT" gives {"@P1", "@P2"}.
std::vector<std::string> declaredParameterNames(std::string_view declarations);

struct TransactionRequest
{
    enum Type : uint16_t
    {
        GetDtcAddress = 0,
        Propagate = 1,
        Begin = 5,
        Promote = 6,
        Commit = 7,
        Rollback = 8,
        Save = 9,
    };
    uint16_t type = 0;
    std::string name;        // transaction or savepoint name
    bool beginAfter = false; // commit/rollback: start a new transaction afterwards
};

TransactionRequest parseTransactionRequest(std::string_view payload, Dialect dialect);

} // namespace devserver::tds
