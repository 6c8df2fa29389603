/*
 * Gives every failure one C++ type, SqlError, which carries the message for the client together
 * with a scope that tells how much of the batch it ends. The functions in err build such an object
 * and return it; they leave the throwing to the caller, so a call without throw reports nothing.
 * Storage::fail uses them this way when it translates SQLite's result codes. Cancelled stands
 * apart and does not derive from SqlError, so a handler for SqlError lets it pass.
 */
#pragma once
// Server errors with the numbers, classes, states and texts SQL Server uses, and how far each
// one reaches: the statement, the rest of the batch, or the whole batch before it runs.

#include "engine.h"
#include "profile.h"

#include <exception>
#include <string>
#include <vector>

namespace devserver::sql {

// The scope cannot be worked out from the severity. In storage.cpp a duplicate key has severity 14
// and ends the statement, while the internal error 8630 has severity 16 and ends the batch, so
// each error has to be given its scope explicitly.
enum class ErrorScope
{
    Statement, // the statement ends, the batch goes on
    Batch,     // the batch stops at this statement
    Compile,   // found while compiling: nothing of the batch runs
};

// Must stay copyable: Storage keeps a pending error as a copy and throws another copy of it later.
class SqlError : public std::exception
{
public:
    // Number, severity and state are all plain ints, so the compiler does not notice a swap. The
    // duplicate key error in storage.cpp, for example, passes 2601, 14, 1 in this order.
    SqlError(int number, int severity, int state, std::string text, ErrorScope scope);
    // The pointer leads into message.text, so it is good only while this object lives and its text
    // is unchanged.
    const char *what() const noexcept override { return message.text.c_str(); }

    ServerMessage message;
    ErrorScope scope;
    // These messages have no scope of their own; the one scope above holds for the whole error.
    std::vector<ServerMessage> more; // what the server reports after it (a second syntax error)
};

// Cancelled by the client: the batch ends without a message.
class Cancelled : public std::exception
{
public:
    const char *what() const noexcept override { return "cancelled"; }
};

namespace err {

// The texts of some errors are the version's own: each of those functions takes the profile.
SqlError syntax(const std::string &nearToken, bool keyword, const ServerProfile &profile,
                int line);                                                     // 102 / 156; 170 on 2000
// Without a profile the text cannot depend on the version; code that has a profile at hand can use
// the overload below.
SqlError unclosedQuote(const std::string &text);                               // 105
SqlError unclosedQuote(const std::string &text, const ServerProfile &profile); // 105
SqlError invalidFetchOption(const std::string &option);                        // 153
SqlError variableDefault();                                                    // 139
SqlError typeMissing(const std::string &type, int ordinal, const ServerProfile &profile); // 2715
SqlError typeNotDefined(const std::string &type);                                         // 243
SqlError missingEndComment();                                                             // 113
SqlError invalidObject(const std::string &name);                                          // 208
// The form of the name decides between these: a bare column that is not found is 207, a bare one
// found in several tables is 209, and a qualified one such as t.x that cannot be resolved is 4104.
SqlError invalidColumn(const std::string &name);                                          // 207
SqlError ambiguousColumn(const std::string &name);                                        // 209
SqlError unboundIdentifier(const std::string &name);                                      // 4104
// A missing database has two numbers: 911 when a running batch names it, 4060 when the login asks
// for it.
SqlError databaseMissing(const std::string &name, const ServerProfile &profile);          // 911
SqlError loginDatabaseMissing(const std::string &name, const ServerProfile &profile);     // 4060
SqlError objectExists(const std::string &name);                                           // 2714
SqlError databaseExists(const std::string &name);                                         // 1801
// Tables and databases share number 3701, so the number alone does not tell a client which kind of
// object was meant.
SqlError cannotDropTable(const std::string &name);                                        // 3701
SqlError cannotDropDatabase(const std::string &name);                                     // 3701
SqlError databaseInUse(const std::string &name);                                          // 3702
SqlError duplicateKey(const std::string &constraint, const std::string &object,
                      const std::string &value); // 2627
SqlError duplicateUniqueKey(const std::string &constraint, const std::string &object,
                            const std::string &value); // 2627
SqlError duplicateIndexKey(const std::string &index, const std::string &object,
                           const std::string &value); // 2601
// Here the object comes before the index, the reverse of duplicateIndexKey above. All parameters
// are strings, so a swapped call compiles and yields a wrong text.
SqlError duplicateOnCreate(const std::string &object, const std::string &index,
                           const std::string &value);                                                  // 1505
// The table is expected with its full name: Storage::fail passes database, dbo and table joined by
// dots, and "INSERT" as the verb.
SqlError nullNotAllowed(const std::string &column, const std::string &table, const std::string &verb); // 515
SqlError divideByZero();                                                                               // 8134
SqlError conversionFailed(const std::string &fromType, const std::string &value,
                          const std::string &toType);                                           // 245
SqlError dateConversionFailed();                                                                // 241
SqlError dateOutOfRange(const std::string &fromType);                                           // 242
SqlError numericConversion(const std::string &fromType, const std::string &toType);             // 8114
// The state may be left out here, while floatOverflow below makes every caller choose one.
SqlError arithmeticOverflow(const std::string &what, const std::string &toType, int state = 2); // 8115
SqlError integerOverflow(const std::string &toType, int64_t value);                             // 220
SqlError floatOverflow(const std::string &toType, double value, int state);                     // 232
SqlError truncated(const std::string &table, const std::string &column, const std::string &value,
                   const ServerProfile &profile);     // 2628; 8152 before 2019 // 2628
SqlError procedureMissing(const std::string &name);   // 2812
// An INSERT whose counts differ has five numbers: 213 when the values do not fit the table itself,
// 109 and 110 when a column list is compared with VALUES, 120 and 121 when it is compared with a
// SELECT.
SqlError columnCountMismatch();                       // 213
SqlError moreColumnsThanValues();                     // 109
SqlError fewerColumnsThanValues();                    // 110
SqlError selectFewerThanInsert();                     // 120
SqlError selectMoreThanInsert();                      // 121
SqlError identityInsertOff(const std::string &table); // 544
SqlError undeclaredVariable(const std::string &name); // 137
SqlError variableRedeclared(const std::string &name); // 134
SqlError unknownFunction(const std::string &name, const ServerProfile &profile); // 195
SqlError unknownSetOption(const std::string &name);                              // 195
SqlError argumentCount(const std::string &function, int count);                  // 174
SqlError commitWithoutBegin();                                                   // 3902
SqlError rollbackWithoutBegin();                                                 // 3903
SqlError duplicateColumn(const std::string &column, const std::string &table);   // 2705
SqlError multiplePrimaryKeys(const std::string &table);                          // 8110
SqlError multipleIdentities(const std::string &table);                           // 2744
SqlError badIdentityType(const std::string &column);                             // 2749
SqlError nonBoolean(const std::string &nearToken);                               // 4145
// Storage::fail returns this for SQLite's busy and locked codes, which includes the case where its
// busy handler has used up the session's lock timeout.
SqlError lockTimeout();                                                          // 1222
SqlError deadlockVictim(int spid);                    // 1205; the transaction is rolled back
SqlError columnNotInTable(const std::string &column); // 1911
SqlError general(const std::string &text);            // 50000-style fallback for internal faults

} // namespace err
} // namespace devserver::sql
