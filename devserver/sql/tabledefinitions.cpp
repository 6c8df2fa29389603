/*
 * Loads table and column definitions from two metadata tables of an attached SQLite schema and
 * keeps them in memory, one entry per schema. A lookup by table name goes through the schema
 * loader, which compares the entry's generation with the catalog's and reads both tables again
 * only when they differ. Rows are gathered by object id first, so that column rows can find their
 * table, and are then filed under folded names. A reload builds new table objects, so a table
 * pointer handed out earlier keeps its old contents.
 */
#include "tabledefinitions.h"

#include "collation.h"
#include "sqlitename.h"
#include "sqltypes.h"
#include "storage.h"

namespace devserver::sql {

int TableMeta::identityIndex() const
{
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].identity)
            return static_cast<int>(i);
    }
    return -1;
}

int TableMeta::columnIndex(const std::string &n) const
{
    const std::string key = foldText(n);
    for (size_t i = 0; i < columns.size(); ++i) {
        if (foldText(columns[i].name) == key)
            return static_cast<int>(i);
    }
    return -1;
}

namespace {

const char *textAt(sqlite3_stmt *st, int column)
{
    // SQLite owns this memory and may release it on the next step, so callers copy it into a
    // std::string at once.
    return reinterpret_cast<const char *>(sqlite3_column_text(st, column));
}

// "nvarchar(20)", "decimal(18,2)" as the metadata keeps a column's type.
TypeInfo typeOfText(const std::string &typeText)
{
    std::vector<std::string> args;
    std::string base = typeText;
    const size_t open = typeText.find('(');
    if (open != std::string::npos) {
        base = typeText.substr(0, open);
        // Drops both parentheses: "decimal(18,2)" has open = 7 and size 13, so 13 - 7 - 2 = 4
        // characters remain, "18,2".
        std::string inner = typeText.substr(open + 1, typeText.size() - open - 2);
        size_t pos = 0;
        while (pos <= inner.size()) {
            const size_t comma = inner.find(',', pos);
            args.push_back(inner.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
            if (comma == std::string::npos)
                break;
            pos = comma + 1;
        }
    }
    // An unrecognised type name becomes NVarChar with length -1 instead of failing the load of the
    // whole schema.
    return typeFromName(base, args).value_or(makeType(SqlType::NVarChar, -1));
}

} // namespace

const SchemaMeta &TableDefinitions::schema(const std::string &schema)
{
    const uint64_t generation = m_catalog.schemaGeneration;
    SchemaMeta &m = m_schemas[schema];
    if (m.generation == generation)
        return m;
    m.tables.clear();
    std::map<int64_t, std::shared_ptr<TableMeta>> byId;
    {
        Statement st(m_storage,
                     "SELECT object_id, name, pk_name, created FROM " + sqliteName(schema) + ".__zd_tables");
        while (st.step()) {
            auto t = std::make_shared<TableMeta>();
            t->objectId = sqlite3_column_int64(st, 0);
            t->name = textAt(st, 1);
            if (sqlite3_column_type(st, 2) != SQLITE_NULL)
                t->pkName = textAt(st, 2);
            t->created = textAt(st, 3);
            byId[t->objectId] = t;
        }
    }
    {
        // Ordering by column_id makes a column's place in the vector its place in the table, which
        // identityIndex() and columnIndex() return.
        Statement st(m_storage, "SELECT object_id, name, type, nullable, is_identity, seed, increment, "
                                "default_sql, pk_ordinal FROM " +
                                    sqliteName(schema) + ".__zd_columns ORDER BY object_id, column_id");
        while (st.step()) {
            auto it = byId.find(sqlite3_column_int64(st, 0));
            if (it == byId.end())
                continue;
            ColumnMeta c;
            c.name = textAt(st, 1);
            c.type = typeOfText(textAt(st, 2));
            c.nullable = sqlite3_column_int(st, 3) != 0;
            c.identity = sqlite3_column_int(st, 4) != 0;
            c.seed = sqlite3_column_int64(st, 5);
            c.increment = sqlite3_column_int64(st, 6);
            if (sqlite3_column_type(st, 7) != SQLITE_NULL)
                c.defaultSql = textAt(st, 7);
            c.pkOrdinal = sqlite3_column_int(st, 8);
            it->second->columns.push_back(std::move(c));
        }
    }
    for (auto &[id, t] : byId)
        m.tables[foldText(t->name)] = t;
    // Set last: an exception while reading leaves the old generation in place, so the next call
    // reads again.
    m.generation = generation;
    return m;
}

std::shared_ptr<const TableMeta> TableDefinitions::find(const std::string &schemaName,
                                                        const std::string &name)
{
    const SchemaMeta &m = schema(schemaName);
    auto it = m.tables.find(foldText(name));
    return it == m.tables.end() ? nullptr : it->second;
}

void TableDefinitions::invalidate()
{
    // Only the generation is reset. The entries stay in the map, so references that schema()
    // returned remain valid.
    for (auto &[name, m] : m_schemas)
        m.generation = 0;
}

} // namespace devserver::sql
