#pragma once
// A session's transaction as its client sees it (@@TRANCOUNT, names, savepoints) over the storage
// transaction that carries it, and the write locks it holds.
//
// The storage transaction begins with the first write, so the reads before it see what is
// committed when each of them runs. Before a statement writes to a database it takes that
// database's write lock (waiting as LOCK_TIMEOUT says); outside a transaction the locks end with
// the statement, inside one with the transaction.

#include "catalog_p.h"
#include "engine.h"

#include <cstdint>
#include <string>
#include <vector>

namespace devserver::sql {

class Cancellation;
class Storage;
class TableDefinitions;
struct SessionSettings;

class Transaction
{
public:
    Transaction(Storage &storage, TableDefinitions &tables, Catalog::Impl &catalog,
                const SessionSettings &settings, const Cancellation &cancellation, int spid);

    int count() const { return m_count; } // @@TRANCOUNT
    bool active() const { return m_count > 0; }
    // Whether the storage transaction of an active transaction has begun.
    bool writing() const { return m_storageTransaction; }
    const std::string &name() const { return m_name; }

    // BEGIN TRANSACTION (nested ones count); the name is the outermost one's.
    void begin(ResultSink &sink, const std::string &name = std::string());
    // A statement that begins a transaction under IMPLICIT_TRANSACTIONS ON.
    void beginImplicitly(ResultSink &sink);
    // COMMIT: the outermost one commits. Throws 3902 without a transaction.
    void commit(ResultSink &sink);
    // A transaction manager's commit: every level at once.
    void commitAll(ResultSink &sink);
    // ROLLBACK of the whole transaction. Throws 3903 without one.
    void rollback(ResultSink &sink);

    // SAVE TRANSACTION name, and ROLLBACK TRANSACTION to it.
    void save(const std::string &name);
    bool hasSavepoint(const std::string &name) const;
    void rollbackTo(const std::string &name);

    // A table definition changed: other sessions read definitions again, at once or, inside a
    // transaction, also when it ends.
    void definitionChanged();

    // Before a statement writes to a database (dbid 0: the session's own temporary tables, which
    // no other session sees): takes that database's write lock and begins the storage transaction
    // of an active transaction. Throws 1222, 1205 or Cancelled.
    void prepareWrite(int dbid);
    // Outside a transaction, what a statement locked is free again when it ends.
    void statementEnded();
    void releaseLocks();
    // A cancelled statement took the storage transaction with it: the transaction is over.
    void cancelled(ResultSink &sink);

private:
    void ended(bool committed, ResultSink &sink);

    Storage &m_storage;
    TableDefinitions &m_tables;
    Catalog::Impl &m_catalog;
    const SessionSettings &m_settings;
    const Cancellation &m_cancellation;
    const int m_spid;

    int m_count = 0;
    bool m_storageTransaction = false;
    uint64_t m_counter = 0; // transactions begun, for their descriptors
    bool m_definitionsChanged = false;
    std::vector<std::string> m_savepoints;
    std::string m_name;
};

// Makes a statement's changes all or nothing inside the storage transaction: rolled back to the
// statement's start when it fails (leaves without commit()).
class StatementSavepoint
{
public:
    explicit StatementSavepoint(Storage &storage);
    ~StatementSavepoint();
    StatementSavepoint(const StatementSavepoint &) = delete;
    StatementSavepoint &operator=(const StatementSavepoint &) = delete;

    void commit();

private:
    Storage &m_storage;
    bool m_done = false;
};

} // namespace devserver::sql
