#pragma once
// The contract between the stand-in's network side (TDS packets, login, tokens) and its SQL side
// (T-SQL over SQLite). The SQL side never sees bytes of the protocol; the network side never sees
// SQLite. Text is UTF-8 throughout this interface.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace devserver {

// SQL Server types a result column or a parameter can have.
enum class SqlType
{
    Bit,
    TinyInt,
    SmallInt,
    Int,
    BigInt,
    Real,
    Float,
    Decimal,
    Numeric,
    DateTime,
    DateTime2,
    Char,
    VarChar,
    NChar,
    NVarChar,
    Text,
    NText,
    Binary,
    VarBinary,
};

struct TypeInfo
{
    SqlType type = SqlType::NVarChar;
    int length = 0;    // characters for (n)char/(n)varchar, bytes for binary; -1 for (max)
    int precision = 0; // decimal/numeric
    int scale = 0;     // decimal/numeric, datetime2
};

struct ColumnInfo
{
    std::string name;
    TypeInfo type;
    bool nullable = true;
    bool identity = false;
};

// A value as stored: NULL, a whole number, a float, text (also decimals and date-times, in
// SQL Server's literal form, "123.45", "2024-05-01 13:45:00.000"), or bytes.
struct Blob
{
    std::string bytes;
};
using Value = std::variant<std::monostate, int64_t, double, std::string, Blob>;

struct Parameter
{
    std::string name; // "@P1", as declared; may be empty for positional RPC parameters
    TypeInfo type;
    Value value;
    bool output = false;
};

struct ServerMessage
{
    int number = 0;
    int state = 1;
    int severity = 0; // class; > 10 is an error
    std::string text;
    std::string procedure;
    int line = 1;
};

// How a statement ended, for the DONE/DONEINPROC token.
struct StatementEnd
{
    uint16_t command =
        0; // SQL Server's current-command code: 0xC1 SELECT, 0xC3 INSERT, 0xC4 DELETE, 0xC5 UPDATE, 0 others
    bool hasCount = false; // DONE_COUNT
    uint64_t rowCount = 0;
    bool error = false; // DONE_ERROR
};

// Receives a batch's results as they are produced, so rows are streamed, never collected.
class ResultSink
{
public:
    virtual ~ResultSink() = default;
    virtual void columns(const std::vector<ColumnInfo> &columns) = 0; // starts a result set
    virtual void row(const std::vector<Value> &values) = 0;
    virtual void statementDone(const StatementEnd &end) = 0;
    virtual void message(const ServerMessage &message) = 0; // ERROR (severity > 10) or INFO
    virtual void databaseChanged(const std::string &newName, const std::string &oldName) = 0;
    virtual void transactionBegan(uint64_t descriptor) = 0;
    virtual void transactionEnded(bool committed) = 0;
    // A return value of an output parameter (RPC only).
    virtual void returnValue(const Parameter &) {}
};

// Takes everything and keeps nothing: what a caller that needs no report passes, and the base of
// sinks that keep only part of it.
class NullSink : public ResultSink
{
public:
    void columns(const std::vector<ColumnInfo> &) override {}
    void row(const std::vector<Value> &) override {}
    void statementDone(const StatementEnd &) override {}
    void message(const ServerMessage &) override {}
    void databaseChanged(const std::string &, const std::string &) override {}
    void transactionBegan(uint64_t) override {}
    void transactionEnded(bool) override {}
};

// What a client said of itself when it logged in (LOGIN7), as the views that list the server's
// sessions show it.
struct ClientInfo
{
    std::string loginName;
    std::string hostName;      // the workstation's name
    std::string programName;   // the application's name
    std::string interfaceName; // the client library's name
    uint32_t processId = 0;    // the client's process id on its workstation
    std::string clientId;      // the 6 bytes of LOGIN7's client id (a network card's address)
    std::string address;       // the client's IP address, as the server sees it
    uint32_t tdsVersion = 0;   // the TDS version the session speaks (0x74000004)
};

class Catalog;
struct ServerProfile;

// One client's session: its current database, its SET options, its open transaction.
// Every call runs on the connection's own thread; cancel() may come from another thread.
class Session
{
public:
    Session(std::shared_ptr<Catalog> catalog, int spid);
    ~Session();

    // Switches to a database (login or USE). False (and the 4060/911 message sent) when it does not exist.
    bool useDatabase(const std::string &name, ResultSink &sink, bool atLogin);
    const std::string &database() const;
    // Opens the login's database (useDatabase at login) and keeps it as the one reset() returns to.
    // From then on the views that list sessions (sysprocesses, sys.dm_exec_sessions) show this
    // one with what its client said of itself.
    bool logIn(const std::string &database, ResultSink &sink, const ClientInfo &client = {});

    // A client's request begins and ends: meanwhile the session views show the session running,
    // and they show when its last request began and ended.
    void requestStarted();
    void requestEnded();

    // A connection pool's reset, as at a new login: temporary tables dropped, SET options back to
    // their defaults, the login's database current again, and the open transaction rolled back
    // unless keepTransaction. Reports nothing; the protocol acknowledges the reset.
    void reset(bool keepTransaction);

    // Runs a batch: several statements, as SQL Server runs them (a batch stops or goes on after an
    // error as SQL Server does for that error). Parameters are referenced by name in the text.
    void executeBatch(const std::string &sql, const std::vector<Parameter> &parameters, ResultSink &sink);

    // System procedures called by name over RPC (sp_columns, sp_pkeys, sp_tables, ...). An unknown
    // name gets error 2812.
    void executeProcedure(const std::string &name, const std::vector<Parameter> &parameters,
                          ResultSink &sink);

    // Interrupts a running batch (ATTENTION): WAITFOR returns at once, SQLite is interrupted.
    void cancel();
    bool cancelled() const;
    void clearCancel();

    bool inTransaction() const;
    void beginTransaction(ResultSink &sink); // from a transaction-manager request
    void commitTransaction(ResultSink &sink);
    void rollbackTransaction(ResultSink &sink);

    struct Impl; // the SQL side's own (session_p.h)

private:
    std::unique_ptr<Impl> d;
};

// The databases: one SQLite file each under a data directory, or, for a server that keeps
// nothing, in a scratch directory of its own that goes with it.
// The system databases master, tempdb, model and msdb always exist, with the ids 1 to 4; tempdb is
// empty again at every start. Shared by every session; thread-safe.
class Catalog
{
public:
    static std::shared_ptr<Catalog> inDirectory(const std::string &dir);
    static std::shared_ptr<Catalog> inMemory();
    ~Catalog();

    std::vector<std::string> databases() const; // names in creation order

    // The SQL Server version this server plays (default 2019); set before the first session.
    void setProfile(const ServerProfile &profile);
    const ServerProfile &profile() const;

    struct Impl; // the SQL side's own (catalog_p.h)

private:
    Catalog();
    friend class Session;
    std::unique_ptr<Impl> d;
};

} // namespace devserver
