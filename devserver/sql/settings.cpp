// Session settings: SET options.

#include "collation.h"
#include "lexer.h"
#include "parser.h"
#include "session_p.h"
#include "sqlitename.h"
#include "statements_p.h"

#include <algorithm>
#include <cstdio>

namespace devserver {

using namespace sql;

// Applies one SET statement to the session's settings. The options it names share one value and
// are set in order, so an error thrown part way leaves the earlier ones changed and skips the row
// count and the done message at the end.
void Session::Impl::execSetOption(const SetOptionStmt &s, ResultSink &sink)
{
    auto number = [&]() -> int64_t {
        // The expression is converted to bigint; a result that holds no integer, such as NULL,
        // counts as 0.
        if (s.valueExpr) {
            const TypeInfo t = makeType(SqlType::BigInt);
            Value v = evaluate(*s.valueExpr, &t);
            return std::holds_alternative<int64_t>(v) ? std::get<int64_t>(v) : 0;
        }
        return std::strtoll(s.value.c_str(), nullptr, 10);
    };
    const bool on = s.value == "ON";
    for (const std::string &o : s.options) {
        if (o == "NOCOUNT")
            settings.nocount = on;
        else if (o == "XACT_ABORT")
            settings.xactAbort = on;
        else if (o == "IMPLICIT_TRANSACTIONS")
            settings.implicitTransactions = on;
        else if (o == "LOCK_TIMEOUT")
            settings.lockTimeout = number();
        else if (o == "ROWCOUNT")
            settings.rowcount = std::max<int64_t>(0, number());
        else if (o == "TEXTSIZE")
            settings.textsize = number();
        else if (o == "DATEFORMAT") {
            // Folded to match the lower-case keys below.
            const std::string v = foldText(s.value);
            static const std::map<std::string, DateOrder> orders = {
                {"mdy", DateOrder::MDY}, {"dmy", DateOrder::DMY}, {"ymd", DateOrder::YMD},
                {"ydm", DateOrder::YDM}, {"myd", DateOrder::MYD}, {"dym", DateOrder::DYM}};
            auto it = orders.find(v);
            if (it == orders.end())
                throw SqlError(2741, 16, 1, "SET DATEFORMAT date order '" + s.value + "' is invalid.",
                               ErrorScope::Statement);
            settings.dateOrder = it->second;
        } else if (o == "IDENTITY_INSERT") {
            CompileState cs;
            BoundTable bt = bindTable(s.table, cs);
            // bt.meta is tested first, as without a definition there is no identityIndex to ask; a
            // negative index means no identity column.
            if (!bt.meta || bt.meta->identityIndex() < 0)
                throw SqlError(8106, 16, 1,
                               "Table '" + s.table.written +
                                   "' does not have the identity property. Cannot perform SET operation.",
                               ErrorScope::Statement);
            if (on) {
                // ON drops any earlier entry, so at most one table, over all databases, is in the
                // set. After ON for t1 and then t2 only t2 is left, and OFF for t1 changes
                // nothing.
                settings.identityInsert.clear();
                settings.identityInsert.insert({bt.dbid, bt.meta->objectId});
            } else {
                settings.identityInsert.erase({bt.dbid, bt.meta->objectId});
            }
        }
    }
    batch.rowCount = 0;
    sink.statementDone(done(0, false, 0));
}

} // namespace devserver
