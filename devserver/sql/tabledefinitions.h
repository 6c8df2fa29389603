#pragma once
// The table definitions a session has read from the metadata tables of each attached database
// (__zd_tables, __zd_columns), kept until any session changes a definition.

#include "catalog_p.h"
#include "engine.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace devserver::sql {

class Storage;

struct ColumnMeta
{
    std::string name;
    TypeInfo type;
    bool nullable = true;
    bool identity = false;
    int64_t seed = 1;
    int64_t increment = 1;
    std::string defaultSql;
    int pkOrdinal = 0;
};

struct TableMeta
{
    int64_t objectId = 0;
    std::string name;
    std::string pkName;
    std::string created;
    std::vector<ColumnMeta> columns;

    int identityIndex() const;
    int columnIndex(const std::string &name) const; // -1 when missing
};

struct SchemaMeta
{
    std::map<std::string, std::shared_ptr<const TableMeta>> tables; // by folded name
    uint64_t generation = 0;
};

class TableDefinitions
{
public:
    TableDefinitions(Storage &storage, const Catalog::Impl &catalog) : m_storage(storage), m_catalog(catalog)
    {
    }

    // The tables of an attached schema, read again when a definition changed since.
    const SchemaMeta &schema(const std::string &schema);
    std::shared_ptr<const TableMeta> find(const std::string &schema, const std::string &name);
    // Everything is read again: a rollback undid definitions without a new generation.
    void invalidate();
    // The schema was detached.
    void forget(const std::string &schema) { m_schemas.erase(schema); }

private:
    Storage &m_storage;
    const Catalog::Impl &m_catalog;
    std::map<std::string, SchemaMeta> m_schemas;
};

} // namespace devserver::sql
