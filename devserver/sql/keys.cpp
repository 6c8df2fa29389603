// Keys and the metadata of tables: primary keys, unique constraints and unique indexes kept by
// triggers that report SQL Server's errors (zd_dupkey), and the column definitions written to a
// database's __zd_columns.

#include "keys.h"

#include "collation.h"
#include "functions.h"
#include "sqlitename.h"
#include "storage.h"

namespace devserver::sql {

namespace {

const auto q = sqliteName;

// The name of a key's triggers and index: __zd_pk_1002_insert, __zd_uq_1002_name_index.
std::string keyObjectSuffix(const std::string &kind, const std::string &constraint, int64_t objectId)
{
    // A table has one primary key, so the id alone names its objects; UQ and UX keys add the
    // folded constraint name because a table can have several. Creating and dropping both build
    // their names here, so they must pass the same kind, id and name.
    if (kind == "PK")
        return "pk_" + std::to_string(objectId);
    return lowerText(kind) + "_" + std::to_string(objectId) + "_" + foldText(constraint);
}

} // namespace

std::string declaredType(const TypeInfo &t)
{
    // The declared type gives SQLite's column its affinity; text columns compare through the collation.
    std::string declared = baseTypeName(t.type);
    // Precision 10 and scale 2 append (10,2) to the base name. A length is written only when it is
    // above zero, and Text and NText go without one.
    if (t.type == SqlType::Decimal || t.type == SqlType::Numeric)
        declared += "(" + std::to_string(t.precision) + "," + std::to_string(t.scale) + ")";
    else if (t.length > 0 && (isCharType(t.type) || isBinaryType(t.type)) && t.type != SqlType::Text &&
             t.type != SqlType::NText)
        declared += "(" + std::to_string(t.length) + ")";
    if (isCharType(t.type))
        declared += std::string(" COLLATE ") + kCollation;
    return declared;
}

// Builds the match condition, the key values and the column list in one pass over the key, then
// splices them into two triggers and, on request, an index. For a unique key on a and b the
// condition reads a IS NEW.a AND b IS NEW.b. A primary key compares with =, which is not true for
// NULL, so its triggers do not fire for a key that contains NULL.
void createKeyTriggers(Storage &storage, const std::string &schema, const std::string &table,
                       const std::string &kind, const std::string &constraint,
                       const std::vector<std::string> &keyColumns, int64_t objectId, bool withIndex)
{
    // Key violations are reported with the constraint's name and the key value. A unique
    // constraint or index takes one NULL, so its columns compare with IS.
    const char *equals = kind == "PK" ? " = NEW." : " IS NEW.";
    std::string match;
    std::string values;
    std::string list;
    for (size_t k = 0; k < keyColumns.size(); ++k) {
        const std::string c = q(keyColumns[k]);
        match += (k ? " AND " : "") + c + equals + c;
        values += ", NEW." + c;
        list += (k ? ", " : "") + c;
    }
    // Makes an SQL string literal by doubling the quotes inside: it's becomes 'it''s'.
    auto quoted = [](const std::string &t) {
        std::string o = "'";
        for (char ch : t)
            o += ch == '\'' ? std::string("''") : std::string(1, ch);
        return o + "'";
    };
    const std::string suffix = keyObjectSuffix(kind, constraint, objectId);
    const std::string raise = "SELECT zd_dupkey('" + kind + "', " + quoted(constraint) + ", " +
                              quoted("dbo." + table) + values + "); ";
    storage.exec("CREATE TRIGGER " + q(schema) + "." + q("__zd_" + suffix + "_insert") +
                 " BEFORE INSERT ON " + q(table) + " WHEN EXISTS (SELECT 1 FROM " + q(table) + " WHERE " +
                 match + ") BEGIN " + raise + "END");
    // A BEFORE trigger still finds the row's old version in the table, so the rowid test leaves it
    // out; without it, setting a key to its present value would count as a duplicate of itself.
    storage.exec("CREATE TRIGGER " + q(schema) + "." + q("__zd_" + suffix + "_update") +
                 " BEFORE UPDATE OF " + list + " ON " + q(table) + " WHEN EXISTS (SELECT 1 FROM " + q(table) +
                 " WHERE " + match + " AND rowid <> OLD.rowid) BEGIN " + raise + "END");
    // The index is not a unique one: it speeds up the lookup in the triggers, which do the
    // rejecting.
    if (withIndex)
        storage.exec("CREATE INDEX IF NOT EXISTS " + q(schema) + "." + q("__zd_" + suffix + "_index") +
                     " ON " + q(table) + " (" + list + ")");
}

bool dropKeyTriggers(Storage &storage, const std::string &schema, const std::string &kind,
                     const std::string &constraint, int64_t objectId)
{
    const std::string suffix = keyObjectSuffix(kind, constraint, objectId);
    bool exists = false;
    {
        // The insert trigger stands for the whole key. The block ends the statement's life before
        // the drops, since SQLite can refuse to drop an object while a SELECT on the same
        // connection is open.
        Statement st(storage,
                     "SELECT 1 FROM " + q(schema) + ".sqlite_master WHERE type = 'trigger' AND name = ?1");
        st.bind({Value("__zd_" + suffix + "_insert")});
        exists = st.step();
    }
    if (!exists)
        return false;
    storage.exec("DROP TRIGGER IF EXISTS " + q(schema) + "." + q("__zd_" + suffix + "_insert"));
    storage.exec("DROP TRIGGER IF EXISTS " + q(schema) + "." + q("__zd_" + suffix + "_update"));
    storage.exec("DROP INDEX IF EXISTS " + q(schema) + "." + q("__zd_" + suffix + "_index"));
    return true;
}

void checkNoDuplicates(Storage &storage, const std::string &tableSql, const std::string &object,
                       const std::string &index, const std::vector<std::string> &keyColumns)
{
    std::string list;
    for (size_t k = 0; k < keyColumns.size(); ++k)
        list += (k ? ", " : "") + q(keyColumns[k]);
    // GROUP BY puts NULLs in one group, so two rows with a NULL key count as duplicates, as they
    // do under the IS comparison of the unique triggers. An empty table gives no group and passes.
    Statement st(storage, "SELECT " + list + " FROM " + tableSql + " GROUP BY " + list +
                              " HAVING count(*) > 1 LIMIT 1");
    if (!st.step())
        return;
    std::string value = "(";
    for (size_t k = 0; k < keyColumns.size(); ++k) {
        const unsigned char *text = sqlite3_column_text(st, static_cast<int>(k));
        value += (k ? ", " : "") + std::string(text ? reinterpret_cast<const char *>(text) : "<NULL>");
    }
    throw err::duplicateOnCreate(object, index, value + ")");
}

void writeColumns(Storage &storage, const std::string &schema, const TableMeta &t)
{
    // Clearing the table's rows first lets this run again after a change without leaving rows of
    // removed columns behind.
    storage.exec("DELETE FROM " + q(schema) + ".__zd_columns WHERE object_id = ?1", {Value(t.objectId)});
    for (size_t i = 0; i < t.columns.size(); ++i) {
        const ColumnMeta &c = t.columns[i];
        // The INSERT names no columns, so the order of the values must match the definition of
        // __zd_columns. Ordinals count from 1, and an empty default is stored as NULL.
        storage.exec(
            "INSERT INTO " + q(schema) + ".__zd_columns VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
            {Value(t.objectId), Value(static_cast<int64_t>(i + 1)), Value(c.name), Value(typeName(c.type)),
             Value(static_cast<int64_t>(c.nullable)), Value(static_cast<int64_t>(c.identity)), Value(c.seed),
             Value(c.increment), c.defaultSql.empty() ? Value() : Value(c.defaultSql),
             Value(static_cast<int64_t>(c.pkOrdinal))});
    }
}

// --- as it runs ---

namespace {

// zd_dupkey(kind, name, object, key values...): raised by the key triggers. kind is PK (primary key),
// UQ (unique constraint) or UX (unique index).
void fnDupKey(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    // The key values start at argument 3, after kind, name and object; 7 and NULL give (7,
    // <NULL>).
    std::string value = "(";
    for (int i = 3; i < argc; ++i) {
        if (i > 3)
            value += ", ";
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL)
            value += "<NULL>";
        else if (sqlite3_value_type(argv[i]) == SQLITE_FLOAT)
            value += formatFloat(sqlite3_value_double(argv[i]));
        else
            value += textOf(argv[i]);
    }
    value += ")";
    const std::string kind(textOf(argv[0]));
    const std::string name(textOf(argv[1]));
    const std::string object(textOf(argv[2]));
    if (kind == "UQ")
        fail(ctx, err::duplicateUniqueKey(name, object, value));
    else if (kind == "UX")
        fail(ctx, err::duplicateIndexKey(name, object, value));
    else
        fail(ctx, err::duplicateKey(name, object, value));
}

} // namespace

void registerKeyFunctions(sqlite3 *db, FunctionHost *host)
{
    // The -1 accepts a varying number of arguments, as keys differ in their number of columns.
    registerAll(db, host, {{"zd_dupkey", -1, false, fnDupKey}});
}

} // namespace devserver::sql
