#pragma once
// Keys and the metadata of tables, as the definition statements keep them: primary keys, unique
// constraints and unique indexes checked by triggers (kind "PK", "UQ" or "UX") that report SQL
// Server's errors with the constraint's name and the key value.

#include "tabledefinitions.h"

#include <cstdint>
#include <string>
#include <vector>

namespace devserver::sql {

class Storage;

// The type of the SQLite column that holds it: it gives the column its affinity, and text
// columns compare through the collation.
std::string declaredType(const TypeInfo &t);
// The table's column definitions into the schema's __zd_columns.
void writeColumns(Storage &storage, const std::string &schema, const TableMeta &table);

// The triggers of a key on the table's key columns (and an index on them when withIndex).
void createKeyTriggers(Storage &storage, const std::string &schema, const std::string &table,
                       const std::string &kind, const std::string &constraint,
                       const std::vector<std::string> &keyColumns, int64_t objectId, bool withIndex);
// False when the key has no triggers.
bool dropKeyTriggers(Storage &storage, const std::string &schema, const std::string &kind,
                     const std::string &constraint, int64_t objectId);
// Before a key is added to a table with rows: throws 1505 for the first duplicate value.
void checkNoDuplicates(Storage &storage, const std::string &tableSql, const std::string &object,
                       const std::string &index, const std::vector<std::string> &keyColumns);

} // namespace devserver::sql
