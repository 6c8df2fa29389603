#pragma once
// The catalog's inner state, shared by the sessions of one server.

#include "engine.h"
#include "lockmanager.h"
#include "profile.h"
#include "sessionregistry.h"

#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace devserver {

struct DatabaseRef
{
    int dbid = 0;
    std::string name;
    std::string location; // file path
    bool scratch = false; // in the scratch directory of a server that keeps nothing
    std::string created;  // datetime text
};

struct Catalog::Impl
{
    // master, tempdb, model and msdb have the ids 1 to 4 on every version; user databases follow.
    static constexpr int LastSystemDbid = 4;

    enum class CreateResult
    {
        Created,
        Exists,
        BadName,
        Failed
    };
    enum class DropResult
    {
        Dropped,
        Missing,
        InUse
    };

    ~Impl();

    bool openDirectory(const std::string &dir, std::string &error);
    bool openMemory(std::string &error);

    std::optional<DatabaseRef> find(const std::string &name) const;
    std::optional<DatabaseRef> findById(int dbid) const;
    std::vector<DatabaseRef> list() const;
    CreateResult create(const std::string &name, std::string &error);
    DropResult drop(const std::string &name, std::string *canonicalName);

    // Sessions whose current database this is; a database in use cannot be dropped.
    void acquire(int dbid);
    void release(int dbid);

    // Bumped by every change of a table definition, and of the list of databases.
    std::atomic<uint64_t> schemaGeneration{1};
    std::atomic<uint64_t> databaseGeneration{1};

    // The write locks of every session, one per database.
    sql::LockManager locks;
    // The sessions logged in, as the views that list them show them.
    sql::SessionRegistry sessions;

    const ServerProfile *profile = &defaultServerProfile();

    // Creates the metadata tables of a database reached through the schema name (main, zd5).
    static bool initializeMetadata(sqlite3 *db, const std::string &schema, std::string &error);
    static std::string nowText();

private:
    struct Entry
    {
        DatabaseRef ref;
        int users = 0;
    };

    bool addDatabase(const std::string &name, int dbid, const std::string &created, std::string &error);
    bool addSystemDatabases(std::string &error); // tempdb, model, msdb
    std::string locationFor(const std::string &name, int dbid) const;
    bool validName(const std::string &name) const;
    Entry *entry(const std::string &name);
    const Entry *entry(const std::string &name) const;

    mutable std::mutex m_mutex;
    bool m_memory = false; // files in a scratch directory, removed with the catalog
    std::string m_dir;
    std::vector<Entry> m_entries;
    int m_nextDbid = LastSystemDbid + 1;
    sqlite3 *m_registry = nullptr; // master, which lists the databases (directory catalogs)
};

namespace sql {
// Opens a connection the way every connection of the server is opened: URI names, a busy
// timeout, the collation and functions registered. host may be null.
struct FunctionHost;
sqlite3 *openConnection(const std::string &location, FunctionHost *host, std::string &error);
} // namespace sql

} // namespace devserver
