// RPC requests: sp_executesql, sp_prepare / sp_execute / sp_prepexec / sp_unprepare, the cursor
// procedures (refused, as SQL Server refuses a server cursor it cannot open), and system
// procedures called by name.

#include "bytes.h"
#include "connection_p.h"
#include "requests.h"
#include "responsesink.h"
#include "tokens.h"

#include <cctype>
#include <cstdlib>

namespace devserver::tds {

namespace {

// The sizes are compared first, so one index is valid in both views; an empty view equals only
// another empty one.
bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // tolower is defined only for unsigned char values and EOF, so a byte above 127 in a UTF-8
        // name must lose its sign first.
        if (std::tolower(uint8_t(a[i])) != std::tolower(uint8_t(b[i])))
            return false;
    }
    return true;
}

// Reads a whole number sent either as an integer or as decimal text. NULL, floats and other kinds
// give false. The callers look at out only after true, because text that fails to parse has
// already overwritten it.
bool toInt(const Value &v, int64_t &out)
{
    if (const auto *i = std::get_if<int64_t>(&v)) {
        out = *i;
        return true;
    }
    if (const auto *s = std::get_if<std::string>(&v)) {
        char *end = nullptr;
        out = std::strtoll(s->c_str(), &end, 10);
        // The number must reach the end of the text: "12" gives 12, "12x" stops at the x and is
        // refused. Empty text also ends at its terminator, hence the separate test.
        return end && *end == '\0' && !s->empty();
    }
    return false;
}

const std::string *textOf(const RpcParameter &p)
{
    return std::get_if<std::string>(&p.value);
}

// Spells a type as T-SQL declares it, for log lines. The table is indexed by the numeric value of
// SqlType, so a change to that enum's order needs the same change here; a value past the table's
// end gives "?".
std::string typeName(const TypeInfo &t)
{
    static constexpr const char *names[] = {
        "bit",      "tinyint", "smallint", "int",       "bigint",    "real",    "float",
        "decimal",  "numeric", "datetime", "datetime2", "char",      "varchar", "nchar",
        "nvarchar", "text",    "ntext",    "binary",    "varbinary",
    };
    const auto index = size_t(t.type);
    std::string name = index < std::size(names) ? names[index] : "?";
    switch (t.type) {
    case SqlType::Char:
    case SqlType::VarChar:
    case SqlType::NChar:
    case SqlType::NVarChar:
    case SqlType::Binary:
    case SqlType::VarBinary:
        // A negative length stands for max: nvarchar with length 40 becomes "nvarchar(40)", with
        // -1 "nvarchar(max)".
        name += t.length < 0 ? "(max)" : "(" + std::to_string(t.length) + ")";
        break;
    case SqlType::Decimal:
    case SqlType::Numeric:
        name += "(" + std::to_string(t.precision) + "," + std::to_string(t.scale) + ")";
        break;
    default:
        break;
    }
    return name;
}

// Keeps the first result set's columns and stops the statement there.
class DescribeSink final : public NullSink
{
public:
    explicit DescribeSink(Session &session) : m_session(session) {}

    void columns(const std::vector<ColumnInfo> &columns) override
    {
        // A statement may announce several result sets; the flag keeps the first and ignores later
        // ones. It also tells a described result apart from a statement that had none.
        if (!described) {
            described = true;
            result = columns;
            // Stops the statement through the session's cancel request, which stays set after the
            // batch; describeColumns has to clear it before the session runs anything else.
            m_session.cancel();
        }
    }

    bool described = false;
    std::vector<ColumnInfo> result;

private:
    Session &m_session;
};

// Whether sql is one plain SELECT, which can run to learn its columns without changing anything.
bool isPlainSelect(std::string_view sql)
{
    // A lower-case copy of the statement in which each comment and string literal shrinks to
    // spaces, so the word search below cannot trip over their contents.
    std::string text;
    text.reserve(sql.size());
    bool quoted = false;
    for (size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (quoted) {
            // A doubled quote inside a literal needs no case of its own: the first closes the
            // literal and the second opens it again at once.
            if (c == '\'')
                quoted = false;
            continue;
        }
        if (c == '\'') {
            quoted = true;
            text += ' ';
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            // Stops on the newline, which the outer loop then steps over. The space added next
            // keeps the neighbours apart, so "select--x", newline, "1" becomes "select 1".
            while (i < sql.size() && sql[i] != '\n')
                ++i;
            text += ' ';
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            const size_t end = sql.find("*/", i + 2);
            // end + 1 is the closing slash, and the loop's own step moves past it. A comment
            // without an end swallows the rest of the text.
            i = end == std::string_view::npos ? sql.size() : end + 1;
            text += ' ';
        } else if (c == ';') {
            // Outside literals and comments a semicolon may separate statements, so even a
            // trailing one rules the text out.
            return false;
        } else {
            text += char(std::tolower(uint8_t(c)));
        }
    }
    // Opening parentheses are skipped too, so "(select 1)" qualifies. A statement that begins with
    // anything else, such as "with", does not.
    size_t start = text.find_first_not_of(" \t\r\n(");
    if (start == std::string::npos || text.compare(start, 6, "select") != 0)
        return false;
    // Only whole words count: "insert_date" and "@into" pass, while "select 1 into t" is refused.
    // A column named [update] is refused as well, which costs the client the metadata but runs
    // nothing.
    auto isWordChar = [](char c) { return std::isalnum(uint8_t(c)) || c == '_' || c == '@' || c == '#'; };
    for (std::string_view word : {"into", "insert", "update", "delete", "exec", "execute", "waitfor"}) {
        for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
            const bool before = at == 0 || !isWordChar(text[at - 1]);
            const bool after = at + word.size() >= text.size() || !isWordChar(text[at + word.size()]);
            if (before && after)
                return false;
        }
    }
    return true;
}

// One procedure call of an RPC request, answered with its results, its return status, its
// output parameters and a DONEPROC.
class ProcedureCall
{
public:
    // The call is held by reference, ps included, so it must outlive this object. m_id and m_name
    // are worked out from whichever of number and name the request carried, so the later code need
    // not ask which it was.
    ProcedureCall(Connection::Impl &connection, const RpcCall &call, bool last)
        : c(connection), m_call(call), m_last(last),
          m_id(call.procId != 0 ? call.procId : procIdOfName(call.procName)),
          m_name(call.procId != 0 ? std::string(nameOfProcId(call.procId)) : call.procName),
          ps(call.parameters), sink(connection, true)
    {
    }

    // Picks the handler by procedure number. Each handler ends in exactly one finishProcedure,
    // directly or through missing(), and that closes this call's part of the response.
    void serve()
    {
        switch (m_id) {
        case procid::ExecuteSql:
            return executeSql();
        case procid::Prepare:
        case procid::PrepExec:
            return prepare();
        case procid::Execute:
        case procid::Unprepare:
            return executePrepared();
        default:
            // The cursor procedures occupy a range of numbers, and PrepExecRpc gets the same
            // refusal. All that is left goes to the SQL engine by name.
            if ((m_id >= procid::CursorFirst && m_id <= procid::CursorLast) || m_id == procid::PrepExecRpc)
                return refuseCursor();
            return systemProcedure();
        }
    }

private:
    void executeSql()
    {
        // Called by its number, the first two parameters are the statement and its declarations
        // whatever the client named them; called by name, their names count.
        const bool byNumber = m_call.procId != 0;
        const RpcParameter *statement = byNumber ? (ps.empty() ? nullptr : &ps[0]) : findNamed("@stmt", 0);
        if (!statement || !textOf(*statement)) {
            c.context.log.info(c.where() + "rpc sp_executesql without a statement");
            return missing("@statement");
        }
        // A second parameter that is present but NULL still counts as the declarations: it
        // declares no names, yet the values start after it.
        const RpcParameter *declarations =
            byNumber ? (ps.size() < 2 ? nullptr : &ps[1]) : findNamed("@params", 1);
        const std::string declText =
            declarations && textOf(*declarations) ? *textOf(*declarations) : std::string();
        c.context.log.info(c.where() + "rpc sp_executesql: " + Log::oneLine(*textOf(*statement)) +
                           (declText.empty() ? std::string() : " [" + Log::oneLine(declText) + "]"));
        // The values follow the statement and, if given, its declarations. With a statement, "@a
        // int" and 5, from is 2 and the 5 arrives as @a.
        execute(*textOf(*statement), declaredParameterNames(declText), declarations ? 2 : 1);
        sink.finishProcedure(m_last, m_outputs);
    }

    void prepare()
    {
        // The parameters go by position: 0 the handle to return, 1 the declarations, 2 the
        // statement. What follows is an options number for Prepare and the first values for
        // PrepExec.
        if (ps.size() < 3 || !textOf(ps[2])) {
            c.context.log.info(c.where() + "rpc " + m_name + " without a statement");
            return missing("@stmt");
        }
        const std::string declText = textOf(ps[1]) ? *textOf(ps[1]) : std::string();
        // Handles count up per connection and are not handed out again after an unprepare.
        const int64_t handle = c.nextHandle++;
        const Prepared &statement = c.prepared[handle] =
            Prepared{*textOf(ps[2]), declaredParameterNames(declText)};
        c.context.log.info(c.where() + "rpc " + m_name + " handle " + std::to_string(handle) + ": " +
                           Log::oneLine(statement.sql) +
                           (declText.empty() ? std::string() : " [" + Log::oneLine(declText) + "]"));
        // Bit 1 of the options asks for the metadata, so 1 and 3 do and 2 does not. PrepExec needs
        // no such step, since running the statement describes its columns.
        int64_t options = 0;
        if (m_id == procid::PrepExec)
            execute(statement.sql, statement.names, 3);
        else if (ps.size() > 3 && toInt(ps[3].value, options) && (options & 1))
            describeColumns(statement);
        // The handle is parameter 0 of the request, so it goes ahead of the outputs execute()
        // collected, whose ordinals start at 3.
        m_outputs.insert(m_outputs.begin(), handleValue(handle));
        sink.finishProcedure(m_last, m_outputs);
    }

    void executePrepared()
    {
        int64_t handle = 0;
        if (ps.empty() || !toInt(ps[0].value, handle))
            return missing("@handle");
        const auto it = c.prepared.find(handle);
        c.context.log.info(c.where() + "rpc " + m_name + " handle " + std::to_string(handle) +
                           (it != c.prepared.end() && m_id == procid::Execute
                                ? ": " + Log::oneLine(it->second.sql)
                                : std::string()));
        // Covers a handle never given out and one already unprepared. The call fails with an error
        // message and carries no outputs.
        if (it == c.prepared.end()) {
            sink.message(serverMessage(8179, 4, 16,
                                       "Could not find prepared statement with handle " +
                                           std::to_string(handle) + "."));
            return sink.finishProcedure(m_last, {}, false);
        }
        if (m_id == procid::Execute) {
            const Prepared statement = it->second; // the statement may unprepare itself
            execute(statement.sql, statement.names, 1);
        } else {
            c.prepared.erase(it);
        }
        sink.finishProcedure(m_last, m_outputs);
    }

    void refuseCursor()
    {
        c.context.log.info(c.where() + "rpc " + m_name + " refused" + describe());
        sink.message(serverMessage(16937, 1, 16,
                                   "A server cursor cannot be opened on the given statement or statements. "
                                   "Use a default result set or client cursor."));
        sink.finishProcedure(m_last, {}, false);
    }

    void systemProcedure()
    {
        // Passed to the engine in request order, so that parameters[i] still belongs to ps[i] when
        // the outputs are gathered below.
        std::vector<Parameter> parameters;
        std::string shown;
        for (const RpcParameter &p : ps) {
            parameters.push_back(Parameter{p.name, p.type, p.value, p.output});
            shown += shown.empty() ? " " : ", ";
            shown += p.name.empty() ? std::string("?") : p.name;
            if (const std::string *text = textOf(p))
                shown += "='" + Log::oneLine(*text, 200) + "'";
            else if (const auto *number = std::get_if<int64_t>(&p.value))
                shown += "=" + std::to_string(*number);
            else if (std::holds_alternative<std::monostate>(p.value))
                shown += "=NULL";
        }
        c.context.log.info(c.where() + "rpc " + m_name + shown);
        c.session->executeProcedure(m_call.procName, parameters, sink);
        // The ordinal is the parameter's place in the whole request, inputs counted: with only the
        // third parameter marked output, 2 is sent.
        for (size_t i = 0; i < ps.size(); ++i) {
            if (ps[i].output)
                m_outputs.push_back({uint16_t(i), {ps[i].name, returned(parameters[i], ps[i].name)}});
        }
        sink.finishProcedure(m_last, m_outputs);
    }

    // Runs sql with the values ps[from..], named by the client or else by the declarations.
    void execute(const std::string &sql, const std::vector<std::string> &declared, size_t from)
    {
        std::vector<Parameter> parameters;
        for (size_t i = from; i < ps.size(); ++i) {
            const size_t k = i - from;
            // With declarations @a and @b and three unnamed values, k runs 0, 1, 2 and the names
            // are @a, @b and @P3. A name sent by the client wins over the declared one.
            const std::string name = !ps[i].name.empty()   ? ps[i].name
                                     : k < declared.size() ? declared[k]
                                                           : "@P" + std::to_string(k + 1);
            parameters.push_back(Parameter{name, ps[i].type, ps[i].value, ps[i].output});
        }
        c.session->executeBatch(sql, parameters, sink);
        for (size_t i = from; i < ps.size(); ++i) {
            const Parameter &p = parameters[i - from];
            // The value is looked up under the name the statement used, but goes back under the
            // client's own name if it sent one.
            if (p.output)
                m_outputs.push_back(
                    {uint16_t(i), {ps[i].name.empty() ? p.name : ps[i].name, returned(p, p.name)}});
        }
    }

    // The parameter with the value the statement gave its output parameter name, if any.
    Parameter returned(Parameter parameter, const std::string &name) const
    {
        // There is no early exit, so the last value reported for a name wins. Without a match the
        // parameter keeps the value the client sent; its type stays the requested one either way.
        for (const Parameter &r : sink.returned) {
            if (equalsIgnoreCase(r.name, name))
                parameter.value = r.value;
        }
        return parameter;
    }

    // sp_prepare with RETURN_METADATA answers with the statement's COLMETADATA. The statement
    // runs with NULL parameters until its first result set is described, for plain SELECTs only.
    void describeColumns(const Prepared &statement)
    {
        if (!isPlainSelect(statement.sql))
            return;
        std::vector<Parameter> parameters;
        for (const std::string &name : statement.names)
            parameters.push_back(Parameter{name, {}, {}, false});
        DescribeSink described(*c.session);
        c.session->executeBatch(statement.sql, parameters, described);
        // DescribeSink left the session cancelled, and the next statement would be stopped too. If
        // the client has sent an attention meanwhile, the cancel is also the client's and must
        // stay.
        if (c.attentions.load() == 0)
            c.session->clearCancel();
        // Only the columns are forwarded to the client; DescribeSink kept any rows and messages of
        // this trial run away from the response.
        if (described.described)
            sink.columns(described.result);
    }

    void missing(const char *parameter)
    {
        sink.message(serverMessage(201, 4, 16,
                                   "Procedure or function '" + m_name + "' expects parameter '" + parameter +
                                       "', which was not supplied."));
        sink.finishProcedure(m_last, {}, false);
    }

    std::string describe() const
    {
        // Gives text such as " [@h int output, ? nvarchar(20)]", or nothing for a call without
        // parameters.
        std::string text;
        for (size_t i = 0; i < ps.size(); ++i) {
            text += i == 0 ? " [" : ", ";
            text += (ps[i].name.empty() ? std::string("?") : ps[i].name) + " " + typeName(ps[i].type);
            if (ps[i].output)
                text += " output";
        }
        return text.empty() ? text : text + "]";
    }

    const RpcParameter *findNamed(std::string_view name, size_t position) const
    {
        // A matching name is accepted at any place. Only without one does the position count, and
        // then only if the parameter there is unnamed, so that one named differently is not
        // mistaken for it.
        for (const RpcParameter &p : ps) {
            if (equalsIgnoreCase(p.name, name))
                return &p;
        }
        return position < ps.size() && ps[position].name.empty() ? &ps[position] : nullptr;
    }

    std::pair<uint16_t, std::pair<std::string, Parameter>> handleValue(int64_t handle) const
    {
        // Reads ps[0] unchecked; prepare() has made sure of at least three parameters before it
        // calls this.
        Parameter p;
        p.name = ps[0].name;
        p.type.type = SqlType::Int;
        p.value = handle;
        return {0, {ps[0].name, p}};
    }

    Connection::Impl &c;
    const RpcCall &m_call;
    const bool m_last;
    const uint16_t m_id;
    const std::string m_name;
    const std::vector<RpcParameter> &ps;
    ResponseSink sink;
    // Pairs of the ordinal in the request and the named parameter, in the order they are sent.
    ReturnValues m_outputs;
};

} // namespace

// Answers one RPC message, which may hold several procedure calls. They run in order and share one
// response message, ended once after the last.
void Connection::Impl::rpc(const Message &m)
{
    std::vector<RpcCall> calls;
    try {
        // The whole message is parsed before any call runs, so an unsupported request is refused
        // without having run the calls before it.
        calls = parseRpc(m.payload, dialect, codePages);
    } catch (const UnsupportedRequest &e) {
        context.log.info(where() + "rpc refused: " + e.what());
        TokenWriter tokens(writer.buffer(), dialect);
        tokens.message(serverMessage(e.number(), 1, 16, e.what()));
        tokens.done(token::Done, done::Error, 0, 0);
        writer.endMessage();
        return;
    }
    // An attention that arrived before the start cancels the message as a whole: no call is run.
    if (attentions.load() > 0)
        return emptyResponse();
    for (size_t index = 0; index < calls.size(); ++index) {
        // Only the last call is told so, which its closing DONEPROC depends on. The temporary is
        // gone before the next call starts, while calls keeps the parameters it refers to.
        ProcedureCall(*this, calls[index], index + 1 == calls.size()).serve();
        // Once a write has failed there is nobody to answer, so the remaining calls are not run.
        if (writer.failed())
            return;
    }
    writer.endMessage();
}

} // namespace devserver::tds
