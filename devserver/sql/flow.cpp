// Flow of control: a batch and its statements one by one, IF, WHILE, variables, EXEC, PRINT,
// RAISERROR, WAITFOR and the transaction statements.

#include "collation.h"
#include "lexer.h"
#include "parser.h"
#include "session_p.h"
#include "sqlitename.h"
#include "statements_p.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace devserver {

using namespace sql;

namespace {

// Passes everything on and notes whether a statement ended.
class CountingSink final : public ResultSink
{
public:
    // Keeps only a reference, so the target must outlive this wrapper. In runBatch both live for
    // the whole call.
    explicit CountingSink(ResultSink &target) : m_target(target) {}
    void columns(const std::vector<ColumnInfo> &c) override { m_target.columns(c); }
    void row(const std::vector<Value> &v) override { m_target.row(v); }
    void statementDone(const StatementEnd &e) override
    {
        // Error endings count too, since runStatement reports failures through the same call.
        ++ends;
        m_target.statementDone(e);
    }
    void message(const ServerMessage &m) override { m_target.message(m); }
    void databaseChanged(const std::string &n, const std::string &o) override
    {
        m_target.databaseChanged(n, o);
    }
    void transactionBegan(uint64_t d) override { m_target.transactionBegan(d); }
    void transactionEnded(bool c) override { m_target.transactionEnded(c); }
    void returnValue(const Parameter &p) override { m_target.returnValue(p); }
    int ends = 0;

private:
    ResultSink &m_target;
};

} // namespace

// Turns the parameters into batch variables, then parses, prechecks and runs the text, and finally
// sends back the output parameters from those same variables. A batch that fails to parse or
// precheck runs no statement and returns no output values.
void Session::Impl::runBatch(const std::string &text, const std::vector<Parameter> &parameters,
                             ResultSink &sink)
{
    storage.clearRaised();
    batch.variables.clear();
    std::vector<std::string> names;
    for (size_t i = 0; i < parameters.size(); ++i) {
        const Parameter &p = parameters[i];
        // Unnamed parameters are numbered from 1, so the one at index 0 becomes @P1.
        std::string name = p.name.empty() ? "@P" + std::to_string(i + 1) : p.name;
        if (name[0] != '@')
            name = "@" + name;
        // Kept in step with parameters by index: the parser gets these names, and the output loop
        // at the end finds each variable through names[i].
        names.push_back(name);
        // Starts with the value as received. The conversions below replace it only when they
        // succeed, so text that does not parse stays as it came.
        Variable v{name, p.type, p.value};
        // Parameters arrive in literal form; keep them as the server stores their type.
        if (const auto *s = std::get_if<std::string>(&p.value)) {
            if (isDateTimeType(p.type.type)) {
                DateTimeValue dt;
                if (parseDateTime(*s, DateOrder::YMD, dt) && normalizeDateTime(dt, p.type))
                    v.value = formatDateTime(dt, p.type);
            } else if (isNumericType(p.type.type)) {
                DecimalText d;
                if (parseDecimal(*s, d)) {
                    // Whole numbers become int64, the rest double. With scale 0, "42.0" has only
                    // zeros after the point and is stored as 42; a decimal of scale 2 holding
                    // "12.50" becomes the double 12.5.
                    if (isIntegerType(p.type.type) ||
                        (p.type.scale == 0 && d.fracDigits.find_first_not_of('0') == std::string::npos))
                        v.value =
                            static_cast<int64_t>(std::strtoll(formatDecimal(d, 0).c_str(), nullptr, 10));
                    else
                        v.value = std::strtod(s->c_str(), nullptr);
                }
            }
        } else if (isCharType(p.type.type)) {
            // The reverse case: a number sent for a character type is stored as its text, so 42
            // becomes "42".
            if (const auto *n = std::get_if<int64_t>(&p.value))
                v.value = std::to_string(*n);
            else if (const auto *d = std::get_if<double>(&p.value))
                v.value = formatFloat(*d);
        }
        // Variables are keyed by folded name, and every lookup must fold the same way. If two
        // parameters fold to one name, the later one wins.
        batch.variables[foldText(name)] = v;
    }
    std::vector<StmtPtr> statements;
    try {
        storage.detachDropped(transaction.active());
        statements = parseBatch(text, names, profile());
        // Comes before the first statement runs, so a compile error further down refuses the batch
        // before any earlier statement has changed data.
        precheck(statements);
    } catch (SqlError &e) {
        if (e.message.line == 0)
            e.message.line = 1;
        sink.message(e.message);
        for (const ServerMessage &m : e.more)
            sink.message(m);
        sink.statementDone(done(0, false, 0, true));
        batch.lastError = e.message.number;
        return;
    } catch (const Cancelled &) {
        return;
    }
    // Text with no statements in it still gets exactly one ending.
    if (statements.empty()) {
        sink.statementDone(done(0, false, 0));
        return;
    }
    // Wraps the sink only for the run itself; the fallback ending and the output values go to the
    // caller's sink directly.
    CountingSink counted(sink);
    try {
        runStatements(statements, counted);
        // A batch whose statements sent nothing (a false IF, a DECLARE) still ends.
        if (counted.ends == 0)
            sink.statementDone(done(0, false, 0));
    } catch (const Cancelled &) {
        transaction.cancelled(sink);
    }
    for (size_t i = 0; i < parameters.size(); ++i) {
        if (!parameters[i].output)
            continue;
        // Reads the variable as the batch left it, so assignments made by the statements reach the
        // caller.
        auto it = batch.variables.find(foldText(names[i]));
        if (it == batch.variables.end())
            continue;
        Parameter out = parameters[i];
        out.value = it->second.value;
        // Decimals are computed as doubles here, so they are turned into text with the declared
        // scale before they are sent.
        if (const auto *d = std::get_if<double>(&out.value);
            d && (out.type.type == SqlType::Decimal || out.type.type == SqlType::Numeric))
            out.value = formatDecimal(*d, out.type.scale);
        sink.returnValue(out);
    }
    batch.variables.clear();
}

// Compiles the leading statements without executing them and throws the first compile-scope error.
// It works on batch.variables, because the compile functions look variables up there, and puts the
// old contents back on both ways out.
void Session::Impl::precheck(const std::vector<StmtPtr> &list)
{
    const auto saved = batch.variables;
    try {
        for (const StmtPtr &s : list) {
            const StmtKind k = s->kind;
            if (k == StmtKind::Declare) {
                // Only name and type matter for compiling. Initializers are not evaluated; that
                // happens in execDeclare.
                for (const VariableDecl &d : static_cast<const DeclareStmt &>(*s).variables)
                    batch.variables[foldText(d.name)] = Variable{d.name, d.type, Value()};
                continue;
            }
            // These are passed over without compiling, and checking goes on behind them. EXEC of a
            // string is left out of the list and so ends the check below.
            if (k == StmtKind::SetOption || k == StmtKind::SetVariable || k == StmtKind::BeginTran ||
                k == StmtKind::CommitTran || k == StmtKind::RollbackTran || k == StmtKind::SaveTran ||
                k == StmtKind::WaitFor || k == StmtKind::Print || k == StmtKind::RaisError ||
                (k == StmtKind::Exec && !static_cast<const ExecStmt &>(*s).dynamicSql))
                continue;
            // Any other kind ends the check, because what follows may depend on it. In CREATE
            // TABLE t followed by SELECT from t, the table does not exist yet, and compiling the
            // SELECT now would refuse a valid batch. IF and WHILE stop here as well, so their
            // bodies are not prechecked.
            if (k != StmtKind::Select && k != StmtKind::Insert && k != StmtKind::Update &&
                k != StmtKind::Delete)
                break;
            try {
                // A fresh state for each statement. The compiled result is thrown away, and the
                // statement is compiled again when it runs.
                CompileState cs;
                BoundTable bt;
                if (k == StmtKind::Select) {
                    compileSelect(*static_cast<const SelectStmt &>(*s).select, nullptr, cs);
                } else if (k == StmtKind::Insert) {
                    std::vector<int> slots;
                    bool explicitIdentity = false;
                    compileInsertPlan(static_cast<const InsertStmt &>(*s), cs, bt, slots, explicitIdentity);
                } else if (k == StmtKind::Update) {
                    compileUpdatePlan(static_cast<const UpdateStmt &>(*s), cs, bt);
                } else {
                    compileDeletePlan(static_cast<const DeleteStmt &>(*s), cs, bt);
                }
            } catch (SqlError &e) {
                // Errors of other scopes are dropped here. They belong to the run, where earlier
                // statements have already taken effect and the error may no longer apply.
                if (e.scope == ErrorScope::Compile) {
                    if (e.message.line == 0)
                        e.message.line = s->line;
                    throw;
                }
            }
        }
    } catch (...) {
        batch.variables = saved;
        throw;
    }
    batch.variables = saved;
}

// Runs a batch, a block or dynamic SQL in order. The first result other than Next ends the list
// and is handed up, which is how BREAK or RETURN leaves nested blocks.
Session::Impl::Flow Session::Impl::runStatements(const std::vector<StmtPtr> &list, ResultSink &sink)
{
    for (const StmtPtr &s : list) {
        const Flow f = runStatement(*s, sink);
        if (f != Flow::Next)
            return f;
    }
    return Flow::Next;
}

// Runs one statement and turns a SqlError into a message, an error ending and a Flow. IF, WHILE
// and blocks call back into it, so an error in a nested statement is reported once, by the
// innermost call. Cancelled is not caught here and goes up to runBatch.
Session::Impl::Flow Session::Impl::runStatement(const Stmt &s, ResultSink &sink)
{
    cancellation.check();
    publishActivity(commandName(s.kind));
    // Outside a transaction, a statement's write locks end with it.
    struct LockScope
    {
        Transaction &transaction;
        // A destructor covers every way out: the early returns of the control statements, errors
        // and cancellation. For a nested statement it runs for the inner one first and then for
        // the enclosing one.
        ~LockScope() { transaction.statementEnded(); }
    } lockScope{transaction};
    storage.clearRaised();
    batch.clock.start();
    try {
        switch (s.kind) {
        case StmtKind::Select:
            execSelect(static_cast<const SelectStmt &>(s), sink);
            break;
        case StmtKind::Insert:
            execInsert(static_cast<const InsertStmt &>(s), sink);
            break;
        case StmtKind::Update:
            execUpdate(static_cast<const UpdateStmt &>(s), sink);
            break;
        case StmtKind::Delete:
            execDelete(static_cast<const DeleteStmt &>(s), sink);
            break;
        case StmtKind::Truncate:
            execTruncate(static_cast<const TruncateStmt &>(s), sink);
            break;
        case StmtKind::Merge:
            execMerge(static_cast<const MergeStmt &>(s), sink);
            break;
        case StmtKind::CreateTable:
            execCreateTable(static_cast<const CreateTableStmt &>(s), sink);
            break;
        case StmtKind::AlterTable:
            execAlterTable(static_cast<const AlterTableStmt &>(s), sink);
            break;
        case StmtKind::DropTable:
            execDropTable(static_cast<const DropTableStmt &>(s), sink);
            break;
        case StmtKind::CreateIndex:
            execCreateIndex(static_cast<const CreateIndexStmt &>(s), sink);
            break;
        case StmtKind::DropIndex:
            execDropIndex(static_cast<const DropIndexStmt &>(s), sink);
            break;
        case StmtKind::CreateDatabase:
            execCreateDatabase(static_cast<const DatabaseStmt &>(s), sink);
            break;
        case StmtKind::DropDatabase:
            execDropDatabase(static_cast<const DatabaseStmt &>(s), sink);
            break;
        case StmtKind::Use:
            switchDatabase(static_cast<const UseStmt &>(s).database, sink, false, false);
            // USE touches no rows, so the count of the previous statement must not remain.
            batch.rowCount = 0;
            sink.statementDone(done(0, false, 0));
            break;
        case StmtKind::SetOption:
            execSetOption(static_cast<const SetOptionStmt &>(s), sink);
            break;
        case StmtKind::SetVariable:
            execSetVariable(static_cast<const SetVariableStmt &>(s), sink);
            break;
        case StmtKind::Declare:
            execDeclare(static_cast<const DeclareStmt &>(s), sink);
            break;
        case StmtKind::BeginTran:
        case StmtKind::CommitTran:
        case StmtKind::RollbackTran:
        case StmtKind::SaveTran:
            execTransactionStatement(static_cast<const TranStmt &>(s), sink);
            break;
        case StmtKind::WaitFor:
            execWaitFor(static_cast<const WaitForStmt &>(s), sink);
            break;
        case StmtKind::Exec:
            execExec(static_cast<const ExecStmt &>(s), sink);
            break;
        case StmtKind::Print:
            execPrint(static_cast<const PrintStmt &>(s), sink);
            break;
        case StmtKind::RaisError:
            execRaisError(static_cast<const RaisErrorStmt &>(s), sink);
            break;
        case StmtKind::If: {
            const auto &i = static_cast<const IfStmt &>(s);
            // The condition is evaluated inside this try, so its failure is reported as an error
            // of the IF. Returning directly skips the reset of lastError below, which keeps the
            // error number the chosen branch left behind.
            if (evaluateCondition(*i.condition))
                return runStatement(*i.then, sink);
            if (i.otherwise)
                return runStatement(*i.otherwise, sink);
            return Flow::Next;
        }
        case StmtKind::While: {
            const auto &w = static_cast<const WhileStmt &>(s);
            // Next and Continue both lead back to this test.
            while (evaluateCondition(*w.condition)) {
                cancellation.check();
                const Flow f = runStatement(*w.body, sink);
                // Break is used up here, so it ends only the innermost loop. Return and Stop must
                // pass through to end the outer levels too.
                if (f == Flow::Break)
                    break;
                if (f == Flow::Return || f == Flow::Stop)
                    return f;
            }
            return Flow::Next;
        }
        case StmtKind::Block:
            return runStatements(static_cast<const BlockStmt &>(s).body, sink);
        case StmtKind::Break:
            // Outside a loop nothing uses this up, so it ends the list it is in, up to the batch
            // or the dynamic SQL text.
            return Flow::Break;
        case StmtKind::Continue:
            return Flow::Continue;
        case StmtKind::Return:
            return Flow::Return;
        }
        // Reached only by the cases that leave the switch with break, after they succeeded.
        batch.lastError = 0;
    } catch (SqlError &e) {
        if (e.message.line == 0)
            e.message.line = s.line;
        sink.message(e.message);
        sink.statementDone(done(commandOf(s.kind), false, 0, true));
        batch.lastError = e.message.number;
        batch.rowCount = 0;
        if (e.message.number == 1205 && transaction.active()) {
            transaction.rollback(sink); // the deadlock victim's transaction
            return Flow::Stop;
        }
        // With this setting on, any error inside a transaction undoes all of it and ends the
        // batch, whatever the error's scope. Without an active transaction the scope decides as
        // usual.
        if (settings.xactAbort && transaction.active()) {
            transaction.rollback(sink);
            return Flow::Stop;
        }
        // A RAISERROR of severity 16 has Statement scope, so the next statement runs; a malformed
        // WAITFOR time has Batch scope and stops the list.
        return e.scope == ErrorScope::Statement ? Flow::Next : Flow::Stop;
    }
    return Flow::Next;
}

// Maps the four transaction statements onto the session's Transaction. Errors are thrown, and
// runStatement reports them.
void Session::Impl::execTransactionStatement(const TranStmt &t, ResultSink &sink)
{
    switch (t.kind) {
    case StmtKind::BeginTran:
        transaction.begin(sink, t.name);
        break;
    case StmtKind::CommitTran:
        transaction.commit(sink);
        break;
    case StmtKind::RollbackTran:
        if (!transaction.active())
            throw err::rollbackWithoutBegin();
        // A name other than the transaction's is a savepoint's; one that is neither is refused.
        if (!t.name.empty() && foldText(t.name) != foldText(transaction.name()) &&
            transaction.hasSavepoint(t.name)) {
            transaction.rollbackTo(t.name);
        } else {
            if (!t.name.empty() && !transaction.name().empty() &&
                foldText(t.name) != foldText(transaction.name()))
                throw SqlError(6401, 16, 1,
                               "Cannot roll back " + t.name +
                                   ". No transaction or savepoint of that name was found.",
                               ErrorScope::Statement);
            transaction.rollback(sink);
        }
        break;
    case StmtKind::SaveTran:
        transaction.save(t.name);
        sink.statementDone(done(0, false, 0));
        // Returns before the reset below, so SAVE leaves rowCount as it was.
        return;
    default:
        break;
    }
    batch.rowCount = 0;
    sink.statementDone(done(0, false, 0));
}

// Sends no ending of its own; runBatch supplies one if nothing else in the batch does.
void Session::Impl::execDeclare(const DeclareStmt &s, ResultSink &)
{
    for (const VariableDecl &d : s.variables) {
        Variable v{d.name, d.type, Value()};
        // Stored before the initializer is evaluated, so a later declaration in the same list can
        // use it, as in DECLARE @a int = 1, @b int = @a. Running the DECLARE again, in a loop for
        // example, discards the old value.
        batch.variables[foldText(d.name)] = v;
        if (d.init)
            batch.variables[foldText(d.name)].value = evaluate(*d.init, &d.type);
    }
}

void Session::Impl::execSetVariable(const SetVariableStmt &s, ResultSink &sink)
{
    auto it = batch.variables.find(foldText(s.variable));
    if (it == batch.variables.end())
        throw err::undeclaredVariable(s.variable);
    // The variable keeps its declared type; whatever is assigned is converted to it.
    const TypeInfo type = it->second.type;
    if (s.op == "=") {
        it->second.value = evaluate(*s.value, &type);
    } else {
        // Compound assignment, such as @n += 2, is compiled as @n + 2. The variable gets an
        // expression node of its own so that the usual type rules of arithmetic apply to it.
        Expr var;
        var.kind = ExprKind::Variable;
        var.text = s.variable;
        CompileState cs;
        Scope empty;
        // The first character of the operator is the arithmetic one: "+=" gives "+". The scope is
        // empty because no table columns can be referred to here.
        Sql r = arithmetic(s.op.substr(0, 1), compileExpr(var, empty, cs), compileExpr(*s.value, empty, cs));
        // Arithmetic may yield another type than the variable's, so SQLite casts the result from
        // r.type back to the declared type before it is stored.
        Statement st(storage, "SELECT zd_cast(" + r.text + ", " + std::to_string(typeCode(type)) + ", " +
                                  std::to_string(typeCode(r.type)) + ")");
        st.bind(cs.binds);
        Value v;
        if (st.step())
            readColumn(st, 0, type, v);
        it->second.value = v;
    }
    sink.statementDone(done(0, false, 0));
}

void Session::Impl::execWaitFor(const WaitForStmt &s, ResultSink &sink)
{
    const TypeInfo t = makeType(SqlType::VarChar, 100);
    const Value v = evaluate(*s.value, &t);
    const std::string text =
        std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : std::string();
    DateTimeValue dt;
    // Only a time of day is accepted. Text without a date is expected to parse as 1 January 1900,
    // so any other date means the text carried one.
    if (!parseDateTime(text, DateOrder::MDY, dt) || dt.year != 1900 || dt.month != 1 || dt.day != 1)
        throw SqlError(148, 15, 1, "Incorrect time syntax in time string '" + text + "' used with WAITFOR.",
                       ErrorScope::Batch);
    int64_t nanos = nanosOfDay(dt);
    // For DELAY the time is a duration. Otherwise it is a clock time, and the wait is the distance
    // from now.
    if (!s.delay) {
        const DateTimeValue now = nowLocal();
        nanos -= nanosOfDay(now);
        // The time has passed today, so tomorrow's is meant. At 23:00, waiting for 01:00 gives 1 -
        // 23 = -22 hours, plus 24 makes 2.
        if (nanos < 0)
            nanos += 86400LL * 1000000000LL;
    }
    cancellation.sleepFor(std::chrono::nanoseconds(nanos));
    // Checked again after the wait, so a cancel that came during it ends the batch instead of
    // reporting a completed statement.
    cancellation.check();
    sink.statementDone(done(0, false, 0));
}

// Either runs a string as a nested batch or calls a procedure through runProcedure.
void Session::Impl::execExec(const ExecStmt &s, ResultSink &sink)
{
    if (s.dynamicSql) {
        const TypeInfo t = makeType(SqlType::NVarChar, -1);
        const Value v = evaluate(*s.dynamicSql, &t);
        const std::string text =
            std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : std::string();
        // Dynamic SQL has variables of its own: it cannot see the caller's, and its declarations
        // must not remain afterwards. Each way out below restores this copy.
        auto saved = batch.variables;
        std::vector<StmtPtr> statements;
        try {
            statements = parseBatch(text, {}, profile());
            batch.variables.clear();
            precheck(statements);
        } catch (SqlError &e) {
            batch.variables = saved;
            // Lines count within the dynamic text, so the error is reported here; thrown onward,
            // it would get the line of the EXEC.
            if (e.message.line == 0)
                e.message.line = 1;
            sink.message(e.message);
            sink.statementDone(done(0, false, 0, true));
            return;
        }
        try {
            // The Flow is not passed on: a RETURN in the string ends the string, and the calling
            // batch goes on after the EXEC.
            runStatements(statements, sink);
        } catch (...) {
            // Needed for cancellation too, since runBatch still reads its output parameters from
            // batch.variables after catching it.
            batch.variables = saved;
            throw;
        }
        batch.variables = saved;
        return;
    }
    std::vector<Parameter> params;
    for (const ExecArg &a : s.args) {
        Parameter p;
        p.name = a.name;
        p.output = a.output;
        if (a.value) {
            TypeInfo t;
            // No target type is given, as the procedure's parameter types are not known here. The
            // argument keeps its own type, reported through t.
            p.value = evaluate(*a.value, nullptr, &t);
            p.type = t;
        }
        params.push_back(std::move(p));
    }
    // Only the last part of a qualified name selects the procedure. A false result means there is
    // none of that name.
    if (!runProcedure(s.procedure.back(), params, sink))
        throw err::procedureMissing(s.written);
    if (!s.returnVariable.empty()) {
        auto it = batch.variables.find(foldText(s.returnVariable));
        if (it != batch.variables.end())
            it->second.value = int64_t(0);
    }
}

// Sends the text as an informational message with number 0 and no statement ending.
void Session::Impl::execPrint(const PrintStmt &s, ResultSink &sink)
{
    const TypeInfo t = makeType(SqlType::NVarChar, 4000);
    const Value v = evaluate(*s.value, &t);
    ServerMessage m =
        info(0, std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : std::string());
    m.line = s.line;
    sink.message(m);
}

// Arguments are the message, severity, state and then the values for the placeholders. The outcome
// is either a plain message or a thrown error, depending on severity.
void Session::Impl::execRaisError(const RaisErrorStmt &s, ResultSink &sink)
{
    const TypeInfo textType = makeType(SqlType::NVarChar, 4000);
    const TypeInfo intType = makeType(SqlType::Int);
    TypeInfo msgType;
    const Value msg = evaluate(*s.args[0], nullptr, &msgType);
    // The number for messages given as text. A numeric first argument replaces it.
    int number = 50000;
    std::string format;
    if (const auto *i = std::get_if<int64_t>(&msg)) {
        number = static_cast<int>(*i);
        format = "Error " + std::to_string(number) + ", severity, state";
    } else if (const auto *t = std::get_if<std::string>(&msg)) {
        format = *t;
    }
    const Value sev = s.args.size() > 1 ? evaluate(*s.args[1], &intType) : Value(int64_t(16));
    const Value state = s.args.size() > 2 ? evaluate(*s.args[2], &intType) : Value(int64_t(1));
    std::string text;
    size_t argIndex = 3;
    for (size_t i = 0; i < format.size(); ++i) {
        // Ordinary characters are copied, and so is a lone % at the very end.
        if (format[i] != '%' || i + 1 >= format.size()) {
            text += format[i];
            continue;
        }
        size_t j = i + 1;
        // Skips flags, width, precision and length to reach the conversion letter: in "%-10s" it
        // stops at s. The skipped part is not applied, so no padding is added.
        while (j < format.size() && std::strchr("-+ #0123456789.lhI", format[j]))
            ++j;
        if (j >= format.size())
            break;
        const char conv = format[j];
        if (conv == '%') {
            text += '%';
        } else if (argIndex < s.args.size()) {
            // Each value is converted to text whatever the letter says, so "Row %d of %s" with 7
            // and 'orders' gives "Row 7 of orders". A placeholder without an argument adds
            // nothing.
            const Value a = evaluate(*s.args[argIndex++], &textType);
            if (const auto *str = std::get_if<std::string>(&a))
                text += *str;
            else if (std::holds_alternative<std::monostate>(a))
                text += "(null)";
        }
        // Puts i on the conversion letter; the loop's own increment then steps past it.
        i = j;
    }
    const int severity = std::holds_alternative<int64_t>(sev) ? static_cast<int>(std::get<int64_t>(sev)) : 16;
    const int st = std::holds_alternative<int64_t>(state) ? static_cast<int>(std::get<int64_t>(state)) : 1;
    // Above 10 it is an error: runStatement reports it, sets lastError and applies XACT_ABORT.
    // Severity is capped, so 30 is sent as 25. At 10 or below it is only a message and the
    // statement counts as successful.
    if (severity > 10)
        throw SqlError(number, std::min(severity, 25), st, text, ErrorScope::Statement);
    ServerMessage m;
    m.number = number;
    m.severity = severity;
    m.state = st;
    m.text = text;
    // Set by hand because this path does not pass through the error handling in runStatement that
    // fills in a missing line.
    m.line = s.line;
    sink.message(m);
}

} // namespace devserver
