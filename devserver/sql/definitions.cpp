// Definitions: CREATE/ALTER/DROP TABLE, CREATE/DROP INDEX, CREATE/DROP DATABASE, and the
// metadata and key triggers they keep.

#include "collation.h"
#include "keys.h"
#include "lexer.h"
#include "parser.h"
#include "session_p.h"
#include "sqlitename.h"
#include "statements_p.h"

#include <algorithm>
#include <cstdio>

namespace devserver {

using namespace sql;

namespace {

// Used around the identifiers that are joined into SQLite statements below.
const auto q = sqliteName;

} // namespace

// Names, types and most key rules are checked before anything is created. After that the SQLite
// table, its key triggers and its metadata rows are made under one savepoint.
void Session::Impl::execCreateTable(const CreateTableStmt &s, ResultSink &sink)
{
    transaction.beginImplicitly(sink);
    transaction.prepareWrite(targetDatabase(s.table));
    const std::vector<std::string> &p = s.table.parts;
    const std::string name = p.back();
    const std::string schemaPart = p.size() >= 2 ? p[p.size() - 2] : std::string();
    const std::string dbPart = p.size() >= 3 ? p[p.size() - 3] : std::string();
    // "dbo" is the one schema name accepted, and leaving it out means the same.
    if (!schemaPart.empty() && foldText(schemaPart) != "dbo")
        throw SqlError(2760, 16, 1,
                       "The specified schema name \"" + schemaPart +
                           "\" either does not exist or you do not have permission to use it.",
                       ErrorScope::Statement);
    std::string schema;
    std::string dbName;
    // Temporary tables live in SQLite's main schema, whatever database the name was written with.
    if (name[0] == '#') {
        schema = "main";
        dbName = "tempdb";
    } else {
        // A name without a database part belongs to the session's current database.
        std::optional<DatabaseRef> ref =
            dbPart.empty() ? catalog.findById(current.dbid) : resolveDatabase(dbPart);
        if (!ref)
            throw err::databaseMissing(dbPart.empty() ? current.name : dbPart, profile());
        schema = storage.attach(*ref);
        dbName = ref->name;
    }
    if (tables.find(schema, name))
        throw err::objectExists(name);
    if (utf16Length(name) > 128)
        throw SqlError(103, 15, 4,
                       "The identifier that starts with '" + std::string(truncateUtf16(name, 128)) +
                           "' is too long. Maximum length is 128.",
                       ErrorScope::Statement);

    std::vector<ColumnMeta> cols;
    std::set<std::string> seen;
    int identities = 0;
    for (const ColumnDef &c : s.columns) {
        // Names are compared in folded form, so spellings that fold alike count as duplicates.
        if (!seen.insert(foldText(c.name)).second)
            throw err::duplicateColumn(c.name, name);
        ColumnMeta m;
        m.name = c.name;
        m.type = c.type;
        // A column declared with neither NULL nor NOT NULL allows NULL; identity and primary key
        // columns are changed to NOT NULL further down.
        m.nullable = c.nullSpecified ? c.nullable : true;
        m.identity = c.identity;
        m.seed = c.seed;
        m.increment = c.increment;
        m.defaultSql = c.defaultSql;
        if (c.identity) {
            ++identities;
            // An identity column needs an integer type other than bit, or a decimal or numeric
            // with scale 0.
            const bool okType = isIntegerType(c.type.type)
                                    ? c.type.type != SqlType::Bit
                                    : ((c.type.type == SqlType::Decimal || c.type.type == SqlType::Numeric) &&
                                       c.type.scale == 0);
            if (!okType || (c.nullSpecified && c.nullable))
                throw err::badIdentityType(c.name);
            if (c.increment == 0)
                throw SqlError(2747, 16, 1, "Identity column '" + c.name + "' contains invalid INCREMENT.",
                               ErrorScope::Statement);
            m.nullable = false;
        }
        cols.push_back(m);
    }
    if (identities > 1)
        throw err::multipleIdentities(name);
    if (s.primaryKeyCount > 1)
        throw err::multiplePrimaryKeys(name);
    // Holds indexes into cols in key order: first the columns marked in their own definition, then
    // the names of the separate key list.
    std::vector<int> pk;
    for (size_t i = 0; i < s.columns.size(); ++i) {
        if (s.columns[i].primaryKey)
            pk.push_back(static_cast<int>(i));
    }
    for (const std::string &c : s.primaryKey) {
        int idx = -1;
        for (size_t i = 0; i < cols.size(); ++i) {
            if (foldText(cols[i].name) == foldText(c))
                idx = static_cast<int>(i);
        }
        if (idx < 0)
            throw err::columnNotInTable(c);
        pk.push_back(idx);
    }
    // An explicit NULL on a key column is an error, while a column that says nothing silently
    // becomes NOT NULL. Ordinals start at 1 because 0 means the column is not in the key.
    for (size_t k = 0; k < pk.size(); ++k) {
        ColumnMeta &c = cols[static_cast<size_t>(pk[k])];
        const ColumnDef &def = s.columns[static_cast<size_t>(pk[k])];
        if (def.nullSpecified && def.nullable)
            throw SqlError(8111, 16, 1,
                           "Cannot define PRIMARY KEY constraint on nullable column in table '" + name + "'.",
                           ErrorScope::Statement);
        c.nullable = false;
        c.pkOrdinal = static_cast<int>(k + 1);
    }

    // The SQLite table gets just names, types, NOT NULL and the primary key. Defaults and identity
    // settings are kept in the metadata written below, and unique constraints in triggers.
    std::string ddl = "CREATE TABLE " + q(schema) + "." + q(name) + " (";
    for (size_t i = 0; i < cols.size(); ++i) {
        const ColumnMeta &c = cols[i];
        ddl += (i ? ", " : "") + q(c.name) + " " + declaredType(c.type);
        if (!c.nullable)
            ddl += " NOT NULL";
    }
    if (!pk.empty()) {
        ddl += ", PRIMARY KEY (";
        for (size_t k = 0; k < pk.size(); ++k)
            ddl += (k ? ", " : "") + q(cols[static_cast<size_t>(pk[k])].name);
        ddl += ")";
    }
    ddl += ")";

    // Committed only after the last metadata row is written, so a throw in between, such as an
    // unknown column in a UNIQUE list, never reaches the commit.
    StatementSavepoint savepoint(storage);
    // Creating the table takes the database's write lock, so the id read next is this table's alone.
    storage.exec(ddl);
    // The object id and the name of an unnamed key constraint.
    int64_t objectId = 0;
    {
        Statement st(storage, "SELECT coalesce(max(object_id), 1000) FROM " + q(schema) + ".__zd_tables");
        if (st.step())
            objectId = sqlite3_column_int64(st, 0);
        // The first table of a database gets 1000 + 2 = 1002, the next 1004. Since the highest id
        // present is the base, the id of a dropped last table is used again.
        objectId += 2;
    }
    std::string pkName = s.primaryKeyName;
    // The generated name is made from the object id, so it can't be chosen earlier.
    if (!pk.empty() && pkName.empty())
        pkName = generatedName("PK", name, objectId, 0);
    for (size_t u = 0; u < s.uniques.size(); ++u) {
        std::vector<std::string> keys;
        for (const std::string &c : s.uniques[u].second) {
            // Finds the column as it was declared, so that the triggers get that spelling and not
            // the one in the constraint.
            auto it = std::find_if(cols.begin(), cols.end(),
                                   [&](const ColumnMeta &m) { return equalText(m.name, c); });
            if (it == cols.end())
                throw err::columnNotInTable(c);
            keys.push_back(it->name);
        }
        // Unnamed constraints are numbered from 1 here, as 0 went into the name of the primary
        // key.
        const std::string uqName =
            s.uniques[u].first.empty() ? generatedName("UQ", name, objectId, u + 1) : s.uniques[u].first;
        createKeyTriggers(storage, schema, name, "UQ", uqName, keys, objectId, true);
    }
    // Made last, the key's triggers run first: a duplicate key is reported before a duplicate of a unique
    // column.
    if (!pk.empty()) {
        std::vector<std::string> keys;
        for (int k : pk)
            keys.push_back(cols[static_cast<size_t>(k)].name);
        createKeyTriggers(storage, schema, name, "PK", pkName, keys, objectId, true);
    }
    // A table without a primary key stores NULL as pk_name, and identity_current starts as NULL
    // for a new table.
    storage.exec(
        "INSERT INTO " + q(schema) +
            ".__zd_tables(object_id, name, pk_name, identity_current, created) VALUES (?1, ?2, ?3, "
            "NULL, ?4)",
        {Value(objectId), Value(name), pk.empty() ? Value() : Value(pkName), Value(batch.clock.now)});
    TableMeta created;
    created.objectId = objectId;
    created.columns = cols;
    writeColumns(storage, schema, created);
    savepoint.commit();
    // Reported after the commit, when the new definition is in place.
    transaction.definitionChanged();
    batch.rowCount = 0;
    sink.statementDone(done(0, false, 0));
}

std::string Session::Impl::generatedName(const char *prefix, const std::string &table, int64_t objectId,
                                         size_t n) const
{
    // The hash need not be repeatable, because the name is made once and then kept; the clock
    // value is mixed in to vary it. For table CustomerOrders the result is "PK__Customer__" and 16
    // hex digits.
    const uint64_t h = std::hash<std::string>{}(current.name + "." + table + "." + std::to_string(objectId) +
                                                "." + std::to_string(n) + batch.clock.now2);
    char hex[24];
    std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(h));
    return std::string(prefix) + "__" + std::string(truncateUtf16(table, 8)) + "__" + hex;
}

// Works on a copy of the table's metadata: a case changes the copy along with the SQLite table,
// then stores it with writeColumns where columns changed. The cases share one savepoint, one
// change notice and one result.
void Session::Impl::execAlterTable(const AlterTableStmt &s, ResultSink &sink)
{
    transaction.beginImplicitly(sink);
    transaction.prepareWrite(targetDatabase(s.table));
    CompileState cs;
    BoundTable bt = bindTable(s.table, cs);
    if (bt.view != SystemView::None)
        throw err::invalidObject(s.table.written);
    // The copy keeps the bound metadata unchanged if a later step throws.
    TableMeta t = *bt.meta;
    const std::string tableSql = bt.sqlTable;
    const std::string tableText = "'" + bt.fullName + "'";
    auto columnAt = [&](const std::string &name) {
        const int idx = t.columnIndex(name);
        if (idx < 0)
            throw err::columnNotInTable(name);
        return static_cast<size_t>(idx);
    };
    // Run on demand, since just one check needs the count and it reads the table.
    auto rowCountOf = [&]() {
        Statement st(storage, "SELECT count(*) FROM " + tableSql);
        return st.step() ? sqlite3_column_int64(st, 0) : 0;
    };
    StatementSavepoint savepoint(storage);
    switch (s.action) {
    case AlterTableStmt::AddColumns:
        for (const ColumnDef &def : s.columns) {
            // Columns added earlier in this statement are already in t, so a name given twice is
            // caught too.
            if (t.columnIndex(def.name) >= 0)
                throw err::duplicateColumn(def.name, t.name);
            if (def.identity)
                throw SqlError(4901, 16, 1,
                               "ALTER TABLE only allows columns to be added that can contain nulls, or "
                               "have a DEFAULT definition specified. "
                               "Column '" +
                                   def.name + "' cannot be added to table '" + t.name + "' by this server.",
                               ErrorScope::Statement);
            ColumnMeta c;
            c.name = def.name;
            c.type = def.type;
            c.nullable = def.nullSpecified ? def.nullable : true;
            c.defaultSql = def.defaultSql;
            // Existing rows would have no value for such a column, so it is accepted only while
            // the table is empty.
            if (!c.nullable && c.defaultSql.empty() && rowCountOf() > 0)
                throw SqlError(4901, 16, 1,
                               "ALTER TABLE only allows columns to be added that can contain nulls, or "
                               "have a DEFAULT definition specified, "
                               "or the column being added is an identity or timestamp column, or "
                               "alternatively if none of the previous "
                               "conditions are satisfied the table must be empty to allow addition of "
                               "this column. Column '" +
                                   c.name + "' cannot be added to non-empty table '" + t.name +
                                   "' because it does not satisfy these conditions.",
                               ErrorScope::Statement);
            // NOT NULL is left out because SQLite refuses to add such a column without a default
            // of its own. The rule is kept in the metadata instead.
            storage.exec("ALTER TABLE " + tableSql + " ADD COLUMN " + q(c.name) + " " + declaredType(c.type));
            // A nullable column with a default is not filled; its existing rows stay NULL.
            if (!c.nullable && !c.defaultSql.empty()) {
                // Existing rows take the default of a column that may not be NULL.
                CompileState dcs;
                // The default is compiled against an empty scope, as it has no table columns to
                // refer to.
                Scope empty;
                Sql d = compileExpr(*parseExpression(c.defaultSql), empty, dcs);
                // zd_assign gets the value, the target and source type codes and a flag that is 1
                // when NULL is not allowed. The table, column and statement names follow.
                Statement st(storage, "UPDATE " + tableSql + " SET " + q(c.name) + " = zd_assign(" + d.text +
                                          ", " + std::to_string(typeCode(c.type)) + ", " +
                                          std::to_string(typeCode(d.type)) + ", 1, " + tableText + ", '" +
                                          c.name + "', 'ALTER TABLE')");
                st.bind(dcs.binds);
                st.step();
            }
            t.columns.push_back(c);
        }
        writeColumns(storage, bt.schema, t);
        break;
    case AlterTableStmt::DropColumns:
        for (const std::string &name : s.names) {
            // Looked up anew for each name, because erasing a column moves those after it. A name
            // listed twice fails the second time with 4924.
            const int idx = t.columnIndex(name);
            if (idx < 0)
                throw SqlError(4924, 16, 1,
                               "ALTER TABLE DROP COLUMN failed because column '" + name +
                                   "' does not exist in table '" + t.name + "'.",
                               ErrorScope::Statement);
            // A key column can't go while the primary key stands; DropConstraint sets the ordinals
            // back to 0.
            if (t.columns[static_cast<size_t>(idx)].pkOrdinal > 0)
                throw SqlError(5074, 16, 1,
                               "The object '" + t.pkName + "' is dependent on column '" + name + "'.",
                               ErrorScope::Statement);
            storage.exec("ALTER TABLE " + tableSql + " DROP COLUMN " +
                         q(t.columns[static_cast<size_t>(idx)].name));
            t.columns.erase(t.columns.begin() + idx);
        }
        writeColumns(storage, bt.schema, t);
        break;
    case AlterTableStmt::AlterColumn: {
        const ColumnDef &def = s.columns.front();
        // A reference into the copy, so the changes below are what writeColumns stores.
        ColumnMeta &c = t.columns[columnAt(def.name)];
        const bool wasText = isCharType(c.type.type);
        // Changes between character and other types are refused, as is any change to an identity
        // or key column.
        if (wasText != isCharType(def.type.type) || c.identity || c.pkOrdinal > 0)
            throw SqlError(5074, 16, 1,
                           "The column '" + c.name + "' cannot be changed to type " + typeName(def.type) +
                               " by this server.",
                           ErrorScope::Statement);
        // Saved before the type is overwritten, because the conversion below needs both the old
        // and the new type.
        const TypeInfo old = c.type;
        c.type = def.type;
        // A statement that says neither NULL nor NOT NULL makes the column nullable, even if it
        // was NOT NULL before.
        c.nullable = def.nullSpecified ? def.nullable : true;
        // Passes every row through zd_assign to convert it to the new type. SQLite's own declared
        // type is not altered; the new one is recorded in the metadata.
        storage.exec("UPDATE " + tableSql + " SET " + q(c.name) + " = zd_assign(" + q(c.name) + ", " +
                     std::to_string(typeCode(c.type)) + ", " + std::to_string(typeCode(old)) + ", " +
                     (c.nullable ? "0" : "1") + ", " + tableText + ", '" + c.name + "', 'UPDATE')");
        writeColumns(storage, bt.schema, t);
        break;
    }
    case AlterTableStmt::AddPrimaryKey: {
        if (!t.pkName.empty())
            throw SqlError(1779, 16, 0, "Table '" + t.name + "' already has a primary key defined on it.",
                           ErrorScope::Statement);
        const std::string pkName =
            s.constraintName.empty() ? generatedName("PK", t.name, t.objectId, 0) : s.constraintName;
        std::vector<std::string> keys;
        for (size_t k = 0; k < s.names.size(); ++k) {
            // The ordinal follows the order of the names in the constraint, starting at 1, and not
            // the order of the columns.
            ColumnMeta &c = t.columns[columnAt(s.names[k])];
            if (c.nullable)
                throw SqlError(8111, 16, 1,
                               "Cannot define PRIMARY KEY constraint on nullable column in table '" + t.name +
                                   "'.",
                               ErrorScope::Statement);
            c.pkOrdinal = static_cast<int>(k + 1);
            keys.push_back(c.name);
        }
        // Triggers act on later writes only, so rows already in the table have to be checked
        // before they are made.
        checkNoDuplicates(storage, tableSql, "dbo." + t.name, pkName, keys);
        createKeyTriggers(storage, bt.schema, t.name, "PK", pkName, keys, t.objectId, true);
        // The key added here lives in the triggers, the pk_name and the column ordinals, as SQLite
        // can't add a primary key to an existing table.
        storage.exec("UPDATE " + q(bt.schema) + ".__zd_tables SET pk_name = ?1 WHERE object_id = ?2",
                     {Value(pkName), Value(t.objectId)});
        writeColumns(storage, bt.schema, t);
        break;
    }
    case AlterTableStmt::AddUnique: {
        // No metadata row is written for a unique constraint; its triggers are all that this case
        // leaves behind, and DropConstraint looks for them by name.
        const std::string uqName =
            s.constraintName.empty() ? generatedName("UQ", t.name, t.objectId, 99) : s.constraintName;
        std::vector<std::string> keys;
        for (const std::string &n : s.names)
            keys.push_back(t.columns[columnAt(n)].name);
        checkNoDuplicates(storage, tableSql, "dbo." + t.name, uqName, keys);
        createKeyTriggers(storage, bt.schema, t.name, "UQ", uqName, keys, t.objectId, true);
        break;
    }
    case AlterTableStmt::AddDefault: {
        // Changes the metadata alone. Rows already in the table keep their values.
        ColumnMeta &c = t.columns[columnAt(s.names.front())];
        if (!c.defaultSql.empty())
            throw SqlError(1781, 16, 1, "Column already has a DEFAULT bound to it.", ErrorScope::Statement);
        c.defaultSql = s.defaultSql;
        writeColumns(storage, bt.schema, t);
        break;
    }
    case AlterTableStmt::DropConstraint:
        // The name is tried as the primary key first and then as a unique constraint. If
        // dropKeyTriggers finds nothing under "UQ", the name is no constraint of this table.
        if (!t.pkName.empty() && equalText(t.pkName, s.constraintName)) {
            dropKeyTriggers(storage, bt.schema, "PK", t.pkName, t.objectId);
            for (ColumnMeta &c : t.columns)
                c.pkOrdinal = 0;
            storage.exec("UPDATE " + q(bt.schema) + ".__zd_tables SET pk_name = NULL WHERE object_id = ?1",
                         {Value(t.objectId)});
            writeColumns(storage, bt.schema, t);
        } else if (!dropKeyTriggers(storage, bt.schema, "UQ", s.constraintName, t.objectId)) {
            throw SqlError(3728, 16, 1, "'" + s.constraintName + "' is not a constraint.",
                           ErrorScope::Statement);
        }
        break;
    }
    savepoint.commit();
    transaction.definitionChanged();
    batch.rowCount = 0;
    sink.statementDone(done(0, false, 0));
}

void Session::Impl::execDropTable(const DropTableStmt &s, ResultSink &sink)
{
    transaction.beginImplicitly(sink);
    // Every table's database is prepared for writing before the first table is dropped.
    for (const TableName &n : s.tables)
        transaction.prepareWrite(targetDatabase(n));
    for (const TableName &n : s.tables) {
        CompileState cs;
        BoundTable bt;
        try {
            bt = bindTable(n, cs);
        } catch (const SqlError &e) {
            // 208 is an unknown object and 911 an unknown database. Both mean there is nothing to
            // drop, so IF EXISTS passes over them; other errors go on to the caller.
            if (e.message.number != 208 && e.message.number != 911)
                throw;
            if (s.ifExists)
                continue;
            throw err::cannotDropTable(n.written);
        }
        if (bt.view != SystemView::None)
            throw err::cannotDropTable(n.written);
        // One savepoint for each table, so a missing name later in the list does not undo the
        // savepoints already committed.
        StatementSavepoint savepoint(storage);
        // SQLite removes a table's indexes and triggers along with it, which leaves just the
        // metadata rows to delete.
        storage.exec("DROP TABLE " + bt.sqlTable);
        storage.exec("DELETE FROM " + q(bt.schema) + ".__zd_columns WHERE object_id = ?1",
                     {Value(bt.meta->objectId)});
        storage.exec("DELETE FROM " + q(bt.schema) + ".__zd_tables WHERE object_id = ?1",
                     {Value(bt.meta->objectId)});
        savepoint.commit();
        // Object ids can be used again: with 1002 left and 1004 dropped, the next table is 1004.
        // Without this line it would inherit the old table's IDENTITY_INSERT setting.
        settings.identityInsert.erase({bt.dbid, bt.meta->objectId});
        transaction.definitionChanged();
    }
    batch.rowCount = 0;
    sink.statementDone(done(0, false, 0));
}

// Makes a plain SQLite index for lookups. Uniqueness, if asked for, is kept by triggers as for the
// constraints.
void Session::Impl::execCreateIndex(const CreateIndexStmt &s, ResultSink &sink)
{
    transaction.prepareWrite(targetDatabase(s.table));
    CompileState cs;
    BoundTable bt = bindTable(s.table, cs);
    if (bt.view != SystemView::None)
        throw err::invalidObject(s.table.written);
    std::string cols;
    for (const std::string &c : s.columns) {
        const int idx = bt.meta->columnIndex(c);
        if (idx < 0)
            throw err::columnNotInTable(c);
        cols += (cols.empty() ? "" : ", ") + q(bt.meta->columns[static_cast<size_t>(idx)].name);
    }
    // SQLite wants index names unique within a database, but here two tables may use the same one,
    // so the object id is part of it: IX_Name on table 1002 becomes __zd_index_1002_ix_name.
    const std::string indexName = "__zd_index_" + std::to_string(bt.meta->objectId) + "_" + foldText(s.name);
    Statement st(storage,
                 "SELECT 1 FROM " + q(bt.schema) + ".sqlite_master WHERE type = 'index' AND name = ?1");
    {
        st.bind({Value(indexName)});
        if (st.step())
            throw SqlError(1913, 16, 1,
                           "The operation failed because an index or statistics with name '" + s.name +
                               "' already exists on table '" + bt.fullName.substr(bt.fullName.find('.') + 1) +
                               "'.",
                           ErrorScope::Statement);
    }
    if (s.unique) {
        std::vector<std::string> keys;
        for (const std::string &c : s.columns)
            keys.push_back(bt.meta->columns[static_cast<size_t>(bt.meta->columnIndex(c))].name);
        // Comes before the triggers and the index, so existing duplicates stop the statement with
        // nothing made yet.
        checkNoDuplicates(storage, bt.sqlTable, "dbo." + bt.meta->name, s.name, keys);
        createKeyTriggers(storage, bt.schema, bt.meta->name, "UX", s.name, keys, bt.meta->objectId, false);
    }
    // In SQLite the schema goes on the index name, and the table is named without one.
    storage.exec("CREATE INDEX " + q(bt.schema) + "." + q(indexName) + " ON " + q(bt.meta->name) + " (" +
                 cols + ")");
    batch.rowCount = 0;
    sink.statementDone(done(0, false, 0));
}

// Finds the index by the same built name as execCreateIndex, so the two must build it alike.
void Session::Impl::execDropIndex(const DropIndexStmt &s, ResultSink &sink)
{
    transaction.prepareWrite(targetDatabase(s.table));
    CompileState cs;
    BoundTable bt;
    try {
        bt = bindTable(s.table, cs);
    } catch (const SqlError &) {
        // A table that can't be bound is treated like a missing index, and both end in error 3703
        // below.
        bt.meta = nullptr;
    }
    const std::string indexName =
        bt.meta ? "__zd_index_" + std::to_string(bt.meta->objectId) + "_" + foldText(s.name) : std::string();
    bool exists = false;
    if (bt.meta) {
        Statement st(storage,
                     "SELECT 1 FROM " + q(bt.schema) + ".sqlite_master WHERE type = 'index' AND name = ?1");
        st.bind({Value(indexName)});
        exists = st.step();
    }
    // Past this check bt.meta is set, as exists can be true only for a bound table.
    if (!exists)
        throw SqlError(3703, 11, 7,
                       "Cannot drop the index '" + s.table.written + "." + s.name +
                           "', because it does not exist or you do not have permission.",
                       ErrorScope::Statement);
    storage.exec("DROP INDEX " + q(bt.schema) + "." + q(indexName));
    // Called for non-unique indexes as well. They have no "UX" triggers, so the result is not
    // tested.
    dropKeyTriggers(storage, bt.schema, "UX", s.name, bt.meta->objectId);
    batch.rowCount = 0;
    sink.statementDone(done(0, false, 0));
}

void Session::Impl::execCreateDatabase(const DatabaseStmt &s, ResultSink &sink)
{
    // Refused before the catalog is touched, because creating a database is not part of what a
    // transaction could roll back here.
    if (transaction.active())
        throw SqlError(226, 16, 6,
                       "CREATE DATABASE statement not allowed within multi-statement transaction.",
                       ErrorScope::Statement);
    const std::string &name = s.names.front();
    std::string error;
    switch (catalog.create(name, error)) {
    case Catalog::Impl::CreateResult::Created:
        break;
    case Catalog::Impl::CreateResult::Exists:
        throw err::databaseExists(name);
    case Catalog::Impl::CreateResult::BadName:
        throw SqlError(
            5105, 16, 2,
            "A file activation error occurred. The physical file name '" + name +
                ".mdf' may be incorrect. Diagnose and correct additional errors, and retry the operation.",
            ErrorScope::Statement);
    case Catalog::Impl::CreateResult::Failed:
        // The cause goes to the server's error output, while the client gets the general message
        // 1802.
        std::fprintf(stderr, "zd-devserver: cannot create database %s: %s\n", name.c_str(), error.c_str());
        throw SqlError(
            1802, 16, 4,
            "CREATE DATABASE failed. Some file names listed could not be created. Check related errors.",
            ErrorScope::Statement);
    }
    batch.rowCount = 0;
    sink.statementDone(done(0, false, 0));
}

void Session::Impl::execDropDatabase(const DatabaseStmt &s, ResultSink &sink)
{
    if (transaction.active())
        throw SqlError(226, 16, 6, "DROP DATABASE statement not allowed within multi-statement transaction.",
                       ErrorScope::Statement);
    // Names are handled one after another, so databases dropped before a failing name stay
    // dropped.
    for (const std::string &name : s.names) {
        // Compared in folded form, so the system names are protected in any spelling that folds
        // alike.
        if (foldText(name) == "master" || foldText(name) == "tempdb" || foldText(name) == "model" ||
            foldText(name) == "msdb")
            throw SqlError(3708, 16, 1,
                           "Cannot drop the database '" + name + "' because it is a system database.",
                           ErrorScope::Statement);
        std::optional<DatabaseRef> ref = catalog.find(name);
        if (!ref) {
            if (s.ifExists)
                continue;
            throw err::cannotDropDatabase(name);
        }
        // This session gives up its own attachment before asking the catalog to drop the database,
        // which may answer that it is in use.
        storage.detach(ref->dbid);
        std::string canonical;
        switch (catalog.drop(name, &canonical)) {
        case Catalog::Impl::DropResult::Dropped:
            break;
        // The database was found above but can be gone by now; IF EXISTS accepts that as well.
        case Catalog::Impl::DropResult::Missing:
            if (!s.ifExists)
                throw err::cannotDropDatabase(name);
            break;
        case Catalog::Impl::DropResult::InUse:
            throw err::databaseInUse(canonical);
        }
    }
    batch.rowCount = 0;
    sink.statementDone(done(0, false, 0));
}

} // namespace devserver
