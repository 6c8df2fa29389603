#include "transaction.h"

#include "cancellation.h"
#include "collation.h"
#include "settings.h"
#include "sqlitename.h"
#include "storage.h"
#include "tabledefinitions.h"

#include <algorithm>

namespace devserver::sql {

Transaction::Transaction(Storage &storage, TableDefinitions &tables, Catalog::Impl &catalog,
                         const SessionSettings &settings, const Cancellation &cancellation, int spid)
    : m_storage(storage), m_tables(tables), m_catalog(catalog), m_settings(settings),
      m_cancellation(cancellation), m_spid(spid)
{
}

void Transaction::begin(ResultSink &sink, const std::string &name)
{
    if (m_count == 0) {
        ++m_counter;
        m_savepoints.clear();
        m_name.clear();
        sink.transactionBegan((static_cast<uint64_t>(m_spid) << 32) | m_counter);
    }
    ++m_count;
    if (m_count == 1)
        m_name = name;
}

void Transaction::beginImplicitly(ResultSink &sink)
{
    if (m_settings.implicitTransactions && m_count == 0)
        begin(sink);
}

void Transaction::commit(ResultSink &sink)
{
    if (m_count == 0)
        throw err::commitWithoutBegin();
    if (m_count > 1) {
        --m_count;
        return;
    }
    if (m_storage.inStorageTransaction())
        m_storage.exec("COMMIT");
    ended(true, sink);
}

void Transaction::commitAll(ResultSink &sink)
{
    if (m_count == 0)
        return;
    m_count = 1;
    commit(sink);
}

void Transaction::rollback(ResultSink &sink)
{
    if (m_count == 0)
        throw err::rollbackWithoutBegin();
    if (m_storage.inStorageTransaction())
        m_storage.execQuietly("ROLLBACK");
    ended(false, sink);
}

void Transaction::cancelled(ResultSink &sink)
{
    if (m_count > 0 && m_storageTransaction && !m_storage.inStorageTransaction())
        ended(false, sink);
    if (m_count == 0)
        releaseLocks();
}

void Transaction::ended(bool committed, ResultSink &sink)
{
    m_count = 0;
    m_storageTransaction = false;
    m_savepoints.clear();
    releaseLocks();
    if (m_definitionsChanged) {
        ++m_catalog.schemaGeneration;
        if (!committed)
            m_tables.invalidate();
        m_definitionsChanged = false;
    }
    sink.transactionEnded(committed);
}

void Transaction::save(const std::string &name)
{
    if (m_count == 0)
        throw SqlError(628, 16, 0, "Cannot issue SAVE TRANSACTION when there is no active transaction.",
                       ErrorScope::Statement);
    prepareWrite(0);
    m_storage.exec("SAVEPOINT " + sqliteName(name));
    m_savepoints.push_back(name);
}

bool Transaction::hasSavepoint(const std::string &name) const
{
    return std::any_of(m_savepoints.begin(), m_savepoints.end(),
                       [&](const std::string &n) { return foldText(n) == foldText(name); });
}

void Transaction::rollbackTo(const std::string &name)
{
    auto it = std::find_if(m_savepoints.rbegin(), m_savepoints.rend(),
                           [&](const std::string &n) { return foldText(n) == foldText(name); });
    if (it == m_savepoints.rend())
        return;
    // The savepoint stays, the later ones go.
    const std::string savepoint = *it;
    m_savepoints.erase(it.base(), m_savepoints.end());
    m_storage.exec("ROLLBACK TO " + sqliteName(savepoint));
    if (m_definitionsChanged) {
        ++m_catalog.schemaGeneration;
        m_tables.invalidate();
    }
}

void Transaction::definitionChanged()
{
    ++m_catalog.schemaGeneration;
    if (m_count > 0)
        m_definitionsChanged = true;
}

void Transaction::prepareWrite(int dbid)
{
    if (dbid > 0) {
        switch (m_catalog.locks.acquire(m_spid, dbid, m_settings.lockTimeout, m_cancellation.flag())) {
        case LockManager::Result::Granted:
            break;
        case LockManager::Result::TimedOut:
            throw err::lockTimeout();
        case LockManager::Result::Cancelled:
            throw Cancelled();
        case LockManager::Result::Deadlock:
            throw err::deadlockVictim(m_spid);
        }
    }
    if (m_count > 0 && !m_storage.inStorageTransaction()) {
        // SQLite attaches no database inside a transaction: attach now what the transaction
        // may reach, the target first.
        // The system databases come last: model and msdb see few writes.
        if (auto target = m_catalog.findById(dbid))
            m_storage.attach(*target);
        std::vector<DatabaseRef> reachable = m_catalog.list();
        std::stable_partition(reachable.begin(), reachable.end(),
                              [](const DatabaseRef &r) { return r.dbid > Catalog::Impl::LastSystemDbid; });
        for (const DatabaseRef &ref : reachable) {
            if (m_storage.attachedCount() >= 9)
                break;
            if (!m_storage.isAttached(ref.dbid))
                m_storage.attach(ref);
        }
        m_storage.exec("BEGIN");
        m_storageTransaction = true;
    }
}

void Transaction::statementEnded()
{
    if (m_count == 0)
        releaseLocks();
}

void Transaction::releaseLocks()
{
    m_catalog.locks.releaseAll(m_spid);
}

StatementSavepoint::StatementSavepoint(Storage &storage) : m_storage(storage)
{
    m_storage.exec("SAVEPOINT zd_statement");
}

StatementSavepoint::~StatementSavepoint()
{
    if (m_done)
        return;
    m_storage.execQuietly("ROLLBACK TO zd_statement");
    m_storage.execQuietly("RELEASE zd_statement");
}

void StatementSavepoint::commit()
{
    m_done = true;
    m_storage.execQuietly("RELEASE zd_statement");
}

} // namespace devserver::sql
