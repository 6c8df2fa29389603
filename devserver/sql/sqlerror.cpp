/*
 * Builds the errors the server reports, with SQL Server's numbers, severities, states and wording.
 * Three local helpers, stmt, batch and compile, differ only in the ErrorScope they attach, so the
 * helper a function in err picks decides the scope of the failure. Nothing here throws or sends:
 * the caller gets an SqlError by value and throws it or hands it on. Functions that take a
 * ServerProfile fit the wording, and sometimes the number, to its version. Names and values go
 * into the text as given, so the caller formats them.
 */
#include "sqlerror.h"

#include <cstdio>

namespace devserver::sql {

SqlError::SqlError(int number, int severity, int state, std::string text, ErrorScope scope_) : scope(scope_)
{
    message.number = number;
    message.severity = severity;
    message.state = state;
    message.text = std::move(text);
    message.line = 0; // filled in with the statement's line when reported
}

namespace err {

namespace {
SqlError stmt(int n, int sev, int st, std::string t)
{
    return SqlError(n, sev, st, std::move(t), ErrorScope::Statement);
}
SqlError batch(int n, int sev, int st, std::string t)
{
    return SqlError(n, sev, st, std::move(t), ErrorScope::Batch);
}
// For mistakes that can be told from the statement and the definitions it uses, such as a bad
// column name, without running it.
SqlError compile(int n, int sev, int st, std::string t)
{
    return SqlError(n, sev, st, std::move(t), ErrorScope::Compile);
}
} // namespace

SqlError syntax(const std::string &near, bool keyword, const ServerProfile &profile, int line)
{
    SqlError e =
        keyword ? compile(156, 15, 1, "Incorrect syntax near the keyword '" + near + "'.")
        : profile.version == Version::Sql2000
            ? compile(170, 15, 1, "Line " + std::to_string(line) + ": Incorrect syntax near '" + near + "'.")
            : compile(102, 15, 1, "Incorrect syntax near '" + near + "'.");
    // The line is known here, so it replaces the 0 the constructor left.
    e.message.line = line;
    return e;
}
SqlError unclosedQuote(const std::string &text)
{
    return compile(105, 15, 1, "Unclosed quotation mark after the character string '" + text + "'.");
}
// Only the 2000 wording says "before"; other versions go through the overload above, which keeps
// the common text in one place.
SqlError unclosedQuote(const std::string &text, const ServerProfile &profile)
{
    if (profile.version == Version::Sql2000)
        return compile(105, 15, 1, "Unclosed quotation mark before the character string '" + text + "'.");
    return unclosedQuote(text);
}
SqlError invalidFetchOption(const std::string &option)
{
    return compile(153, 15, 2, "Invalid usage of the option " + option + " in the FETCH statement.");
}
SqlError variableDefault()
{
    return compile(139, 15, 1, "Cannot assign a default value to a local variable.");
}
// ordinal is printed as it comes, so it must already count the way the message should show it: 2
// and type foo give "Column, parameter, or variable #2: Cannot find data type foo."
SqlError typeMissing(const std::string &type, int ordinal, const ServerProfile &profile)
{
    const char *what =
        profile.version == Version::Sql2000 ? "Column or parameter #" : "Column, parameter, or variable #";
    return compile(2715, 16, 6, what + std::to_string(ordinal) + ": Cannot find data type " + type + ".");
}
SqlError typeNotDefined(const std::string &type)
{
    return compile(243, 16, 1, "Type " + type + " is not a defined system type.");
}
SqlError missingEndComment()
{
    return compile(113, 15, 1, "Missing end comment mark '*/'.");
}
// Has batch scope while the missing column below has compile scope, so the two are not alike
// wherever the scope is looked at.
SqlError invalidObject(const std::string &name)
{
    return batch(208, 16, 1, "Invalid object name '" + name + "'.");
}
SqlError invalidColumn(const std::string &name)
{
    return compile(207, 16, 1, "Invalid column name '" + name + "'.");
}
SqlError ambiguousColumn(const std::string &name)
{
    return compile(209, 16, 1, "Ambiguous column name '" + name + "'.");
}
SqlError unboundIdentifier(const std::string &name)
{
    return compile(4104, 16, 1, "The multi-part identifier \"" + name + "\" could not be bound.");
}
// The < needs Version's enumerators to be in release order; one added out of place would get the
// wrong text. The number is 911 on both sides of 2008.
SqlError databaseMissing(const std::string &name, const ServerProfile &profile)
{
    if (profile.version < Version::Sql2008)
        return batch(911, 16, 1,
                     "Could not locate entry in sysdatabases for database '" + name +
                         "'. No entry found with that name. Make sure that the name is entered correctly.");
    return batch(911, 16, 1,
                 "Database '" + name + "' does not exist. Make sure that the name is entered correctly.");
}
SqlError loginDatabaseMissing(const std::string &name, const ServerProfile &profile)
{
    if (profile.version == Version::Sql2000)
        return SqlError(4060, 11, 1, "Cannot open database requested in login '" + name + "'. Login fails.",
                        ErrorScope::Batch);
    return SqlError(4060, 11, 1,
                    "Cannot open database \"" + name + "\" requested by the login. The login failed.",
                    ErrorScope::Batch);
}
SqlError objectExists(const std::string &name)
{
    return stmt(2714, 16, 6, "There is already an object named '" + name + "' in the database.");
}
SqlError databaseExists(const std::string &name)
{
    return stmt(1801, 16, 3, "Database '" + name + "' already exists. Choose a different database name.");
}
// Shares 3701 with the database form below; the state, 5 against 1, and the text tell them apart.
SqlError cannotDropTable(const std::string &name)
{
    return stmt(3701, 11, 5,
                "Cannot drop the table '" + name +
                    "', because it does not exist or you do not have permission.");
}
SqlError cannotDropDatabase(const std::string &name)
{
    return stmt(3701, 11, 1,
                "Cannot drop the database '" + name +
                    "', because it does not exist or you do not have permission.");
}
SqlError databaseInUse(const std::string &name)
{
    return stmt(3702, 16, 4, "Cannot drop database \"" + name + "\" because it is currently in use.");
}
// 2627 serves both PRIMARY KEY and UNIQUE constraints, with only the wording differing, while a
// unique index that is no constraint gives 2601. The caller must therefore know what kind of key
// was hit before it chooses a function. value is put in without quotes or brackets, so it has to
// come ready formatted, for example as (1, abc).
SqlError duplicateKey(const std::string &constraint, const std::string &object, const std::string &value)
{
    return stmt(2627, 14, 1,
                "Violation of PRIMARY KEY constraint '" + constraint +
                    "'. Cannot insert duplicate key in object '" + object + "'. The duplicate key value is " +
                    value + ".");
}
SqlError duplicateUniqueKey(const std::string &constraint, const std::string &object,
                            const std::string &value)
{
    return stmt(2627, 14, 1,
                "Violation of UNIQUE KEY constraint '" + constraint +
                    "'. Cannot insert duplicate key in object '" + object + "'. The duplicate key value is " +
                    value + ".");
}
SqlError duplicateIndexKey(const std::string &index, const std::string &object, const std::string &value)
{
    return stmt(2601, 14, 1,
                "Cannot insert duplicate key row in object '" + object + "' with unique index '" + index +
                    "'. The duplicate key value is " + value + ".");
}
// Takes the object first and the index second, the reverse of duplicateIndexKey. Both are plain
// strings, so swapped arguments still compile and only show as names in the wrong places.
SqlError duplicateOnCreate(const std::string &object, const std::string &index, const std::string &value)
{
    return stmt(1505, 16, 1,
                "The CREATE UNIQUE INDEX statement terminated because a duplicate key was found for the "
                "object name '" +
                    object + "' and the index name '" + index + "'. The duplicate key value is " + value +
                    ".");
}
// verb is the statement's name, which ends the message: INSERT gives "INSERT fails." The text
// before it says insert for an UPDATE too.
SqlError nullNotAllowed(const std::string &column, const std::string &table, const std::string &verb)
{
    return stmt(515, 16, 2,
                "Cannot insert the value NULL into column '" + column + "', table '" + table +
                    "'; column does not allow nulls. " + verb + " fails.");
}
SqlError divideByZero()
{
    return stmt(8134, 16, 1, "Divide by zero error encountered.");
}
// Batch scope, like 241 and 8114 below, whereas an out-of-range date or an overflow has statement
// scope: text that can't be read as the type is set apart from a value that doesn't fit it.
SqlError conversionFailed(const std::string &fromType, const std::string &value, const std::string &toType)
{
    return batch(245, 16, 1,
                 "Conversion failed when converting the " + fromType + " value '" + value +
                     "' to data type " + toType + ".");
}
SqlError dateConversionFailed()
{
    return batch(241, 16, 1, "Conversion failed when converting date and/or time from character string.");
}
SqlError dateOutOfRange(const std::string &fromType)
{
    return stmt(242, 16, 3,
                "The conversion of a " + fromType +
                    " data type to a datetime data type resulted in an out-of-range value.");
}
SqlError numericConversion(const std::string &fromType, const std::string &toType)
{
    return batch(8114, 16, 5, "Error converting data type " + fromType + " to " + toType + ".");
}
// what is the whole phrase for the source: "expression" and int give "Arithmetic overflow error
// converting expression to data type int."
SqlError arithmeticOverflow(const std::string &what, const std::string &toType, int state)
{
    return stmt(8115, 16, state,
                "Arithmetic overflow error converting " + what + " to data type " + toType + ".");
}
// value is 64 bits wide so that it can hold what the narrower type could not: 300 into tinyint
// gives "Arithmetic overflow error for data type tinyint, value = 300."
SqlError integerOverflow(const std::string &toType, int64_t value)
{
    return stmt(220, 16, 2,
                "Arithmetic overflow error for data type " + toType + ", value = " + std::to_string(value) +
                    ".");
}
SqlError floatOverflow(const std::string &toType, double value, int state)
{
    // %f writes a double in full, without an exponent: the largest, about 1.8e308, has 309 digits
    // before the point and with sign, point, six decimals and the ending zero takes 318 bytes, so
    // 400 is enough. 1e10 comes out as 10000000000.000000.
    char text[400];
    std::snprintf(text, sizeof text, "%f", value);
    return stmt(232, 16, state, "Arithmetic overflow error for type " + toType + ", value = " + text + ".");
}
// The number depends on the version as well as the text, so code that looks for truncation has to
// expect both 8152 and 2628. Before 2019 the table, column and value arguments go unused.
SqlError truncated(const std::string &table, const std::string &column, const std::string &value,
                   const ServerProfile &profile)
{
    // The table, column and value are named from 2019 on.
    if (profile.version < Version::Sql2019)
        return stmt(8152, 16, 14, "String or binary data would be truncated.");
    return stmt(2628, 16, 1,
                "String or binary data would be truncated in table '" + table + "', column '" + column +
                    "'. Truncated value: '" + value + "'.");
}
SqlError procedureMissing(const std::string &name)
{
    return stmt(2812, 16, 62, "Could not find stored procedure '" + name + "'.");
}
SqlError columnCountMismatch()
{
    return compile(213, 16, 1, "Column name or number of supplied values does not match table definition.");
}
// INSERT t (a, b) VALUES (1) belongs here; with VALUES (1, 2, 3) it belongs to 110 below.
SqlError moreColumnsThanValues()
{
    return compile(
        109, 15, 1,
        "There are more columns in the INSERT statement than values specified in the VALUES clause. "
        "The number of values in the VALUES clause must match the number of columns specified in the INSERT "
        "statement.");
}
SqlError fewerColumnsThanValues()
{
    return compile(
        110, 15, 1,
        "There are fewer columns in the INSERT statement than values specified in the VALUES clause. "
        "The number of values in the VALUES clause must match the number of columns specified in the INSERT "
        "statement.");
}
// The SELECT forms are named from the other side, with the select list as the subject: INSERT t
// (a, b) SELECT 1 gives 120, where the VALUES form gives 109.
SqlError selectFewerThanInsert()
{
    return compile(120, 15, 1,
                   "The select list for the INSERT statement contains fewer items than the insert list. "
                   "The number of SELECT values must match the number of INSERT columns.");
}
SqlError selectMoreThanInsert()
{
    return compile(121, 15, 1,
                   "The select list for the INSERT statement contains more items than the insert list. "
                   "The number of SELECT values must match the number of INSERT columns.");
}
SqlError identityInsertOff(const std::string &table)
{
    return stmt(544, 16, 1,
                "Cannot insert explicit value for identity column in table '" + table +
                    "' when IDENTITY_INSERT is set to OFF.");
}
SqlError undeclaredVariable(const std::string &name)
{
    return compile(137, 15, 2, "Must declare the scalar variable \"" + name + "\".");
}
SqlError variableRedeclared(const std::string &name)
{
    return compile(134, 15, 1,
                   "The variable name '" + name +
                       "' has already been declared. Variable names must be unique within a query batch or "
                       "stored procedure.");
}
// Shares 195 with the unknown SET option below, so only the state, 10 against 5, and the text
// separate them.
SqlError unknownFunction(const std::string &name, const ServerProfile &profile)
{
    return compile(195, 15, 10,
                   "'" + name + "' is not a recognized " +
                       (profile.version == Version::Sql2000 ? "function name." : "built-in function name."));
}
SqlError unknownSetOption(const std::string &name)
{
    return compile(195, 15, 5, "'" + name + "' is not a recognized SET option.");
}
SqlError argumentCount(const std::string &function, int count)
{
    return compile(174, 15, 1,
                   "The " + function + " function requires " + std::to_string(count) + " argument(s).");
}
SqlError commitWithoutBegin()
{
    return stmt(3902, 16, 1, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.");
}
SqlError rollbackWithoutBegin()
{
    return stmt(3903, 16, 1, "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.");
}
SqlError duplicateColumn(const std::string &column, const std::string &table)
{
    return stmt(2705, 16, 3,
                "Column names in each table must be unique. Column name '" + column + "' in table '" + table +
                    "' is specified more than once.");
}
SqlError multiplePrimaryKeys(const std::string &table)
{
    return stmt(8110, 16, 0, "Cannot add multiple PRIMARY KEY constraints to table '" + table + "'.");
}
SqlError multipleIdentities(const std::string &table)
{
    return stmt(2744, 16, 2,
                "Multiple identity columns specified for table '" + table +
                    "'. Only one identity column per table is allowed.");
}
SqlError badIdentityType(const std::string &column)
{
    return stmt(2749, 16, 2,
                "Identity column '" + column +
                    "' must be of data type int, bigint, smallint, tinyint, or decimal or numeric with a "
                    "scale of 0, and constrained to be nonnullable.");
}
SqlError nonBoolean(const std::string &near)
{
    return compile(
        4145, 15, 1,
        "An expression of non-boolean type specified in a context where a condition is expected, near '" +
            near + "'.");
}
// Statement scope, while the deadlock below has batch scope: a wait that ran out and a lost
// deadlock must stay distinct errors.
SqlError lockTimeout()
{
    return stmt(1222, 16, 56, "Lock request time out period exceeded.");
}
SqlError deadlockVictim(int spid)
{
    return batch(1205, 13, 51,
                 "Transaction (Process ID " + std::to_string(spid) +
                     ") was deadlocked on lock resources with another process and has been chosen as the "
                     "deadlock victim. "
                     "Rerun the transaction.");
}
// For a column named in a definition such as CREATE INDEX; it has statement scope, unlike 207 for
// a column in a query.
SqlError columnNotInTable(const std::string &column)
{
    return stmt(1911, 16, 1, "Column name '" + column + "' does not exist in the target table or view.");
}
// For text that has no number of its own: 50000 is the number SQL Server gives to messages passed
// as text, as RAISERROR does.
SqlError general(const std::string &text)
{
    return stmt(50000, 16, 1, text);
}

} // namespace err
} // namespace devserver::sql
