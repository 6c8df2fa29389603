#include "parser.h"

#include "builtins.h"
#include "collation.h"
#include "lexer.h"
#include "sqlerror.h"
#include "sqltypes.h"

#include <optional>
#include <set>

namespace devserver::sql {

namespace {

const std::set<std::string> kSetOptions = {
    "NOCOUNT",
    "ANSI_NULLS",
    "QUOTED_IDENTIFIER",
    "ANSI_WARNINGS",
    "ANSI_PADDING",
    "ANSI_NULL_DFLT_ON",
    "ANSI_NULL_DFLT_OFF",
    "ANSI_DEFAULTS",
    "CONCAT_NULL_YIELDS_NULL",
    "ARITHABORT",
    "ARITHIGNORE",
    "NUMERIC_ROUNDABORT",
    "XACT_ABORT",
    "IMPLICIT_TRANSACTIONS",
    "CURSOR_CLOSE_ON_COMMIT",
    "FMTONLY",
    "NOEXEC",
    "PARSEONLY",
    "FORCEPLAN",
    "SHOWPLAN_ALL",
    "SHOWPLAN_TEXT",
    "SHOWPLAN_XML",
    "TEXTSIZE",
    "DATEFORMAT",
    "DATEFIRST",
    "LOCK_TIMEOUT",
    "LANGUAGE",
    "DEADLOCK_PRIORITY",
    "ROWCOUNT",
    "QUERY_GOVERNOR_COST_LIMIT",
    "NO_BROWSETABLE",
    "REMOTE_PROC_TRANSACTIONS",
    "CONTEXT_INFO",
};

const std::set<std::string> kTableHints = {
    "NOLOCK",   "READPAST",        "UPDLOCK",       "ROWLOCK",        "TABLOCK",      "TABLOCKX",
    "HOLDLOCK", "READUNCOMMITTED", "READCOMMITTED", "REPEATABLEREAD", "SERIALIZABLE", "PAGLOCK",
    "XLOCK",    "NOWAIT",          "INDEX",         "FORCESEEK",
};

struct Backtrack
{
};

class Parser
{
public:
    Parser(const std::string &text, const std::vector<std::string> &params,
           const ServerProfile &profile = defaultServerProfile())
        : m_text(text), m_tokens(tokenize(text)), m_profile(profile)
    {
        for (const std::string &p : params)
            m_declared.insert(foldText(p));
    }

    std::vector<StmtPtr> batch()
    {
        std::vector<StmtPtr> out;
        while (!at().kind_is_end()) {
            if (accept(";"))
                continue;
            out.push_back(statement(out.empty()));
        }
        finish();
        return out;
    }

    ExprPtr expressionOnly()
    {
        ExprPtr e = expr();
        if (!at().kind_is_end())
            fail();
        finish();
        return e;
    }

private:
    // --- token access ---
    struct Cursor
    {
        const Token &tok;
        bool kind_is_end() const { return tok.kind == TokenKind::End; }
        operator const Token &() const { return tok; }
    };

    Cursor at(size_t k = 0) const
    {
        size_t i = std::min(m_pos + k, m_tokens.size() - 1);
        return Cursor{m_tokens[i]};
    }
    const Token &tok(size_t k = 0) const { return m_tokens[std::min(m_pos + k, m_tokens.size() - 1)]; }
    const Token &advance() { return m_tokens[m_pos < m_tokens.size() - 1 ? m_pos++ : m_pos]; }
    bool isOp(const char *op, size_t k = 0) const
    {
        const Token &t = tok(k);
        return t.kind == TokenKind::Operator && t.text == op;
    }
    bool isWord(const char *w, size_t k = 0) const { return tok(k).isWord(w); }
    bool accept(const char *opOrWord)
    {
        const Token &t = tok();
        if ((t.kind == TokenKind::Operator && t.text == opOrWord) || t.isWord(opOrWord)) {
            ++m_pos;
            return true;
        }
        return false;
    }
    void expect(const char *opOrWord)
    {
        if (!accept(opOrWord))
            fail();
    }

    [[noreturn]] void fail() const
    {
        if (m_trying)
            throw Backtrack{};
        size_t i = m_pos;
        if (m_tokens[i].kind == TokenKind::End && i > 0)
            --i;
        const Token &t = m_tokens[i];
        std::string near = t.text;
        if (t.kind == TokenKind::Binary)
            near = "0x" + t.text;
        else if (t.kind == TokenKind::End)
            near = "";
        SqlError e = err::syntax(near, t.keyword && t.kind == TokenKind::Identifier);
        e.message.line = t.line;
        throw e;
    }

    void defer(SqlError e, int line)
    {
        if (!m_deferred) {
            e.message.line = line;
            m_deferred = std::move(e);
        }
    }

    void finish()
    {
        if (m_deferred)
            throw *m_deferred;
    }

    bool isPlainName(size_t k = 0) const
    {
        const Token &t = tok(k);
        return (t.kind == TokenKind::Identifier && !t.keyword) || t.kind == TokenKind::QuotedIdentifier;
    }

    std::string name()
    {
        if (!isPlainName())
            fail();
        return advance().text;
    }

    std::string sourceText(size_t fromToken, size_t toToken) const
    {
        const size_t begin = m_tokens[fromToken].offset;
        const Token &last = m_tokens[toToken - 1];
        return m_text.substr(begin, last.offset + last.length - begin);
    }

    // --- statements ---
    bool startsStatement() const
    {
        static const char *const words[] = {
            "SELECT", "INSERT",   "UPDATE",   "DELETE", "CREATE",    "DROP",     "USE",     "SET",  "DECLARE",
            "BEGIN",  "COMMIT",   "ROLLBACK", "SAVE",   "WAITFOR",   "EXEC",     "EXECUTE", "IF",   "WHILE",
            "BREAK",  "CONTINUE", "RETURN",   "PRINT",  "RAISERROR", "TRUNCATE", "END",     "ELSE", "ALTER"};
        const Token &t = tok();
        if (t.kind == TokenKind::End || isOp(";"))
            return true;
        for (const char *w : words) {
            if (t.isWord(w))
                return true;
        }
        return false;
    }

    StmtPtr statement(bool firstInBatch)
    {
        const Token &t = tok();
        const int line = t.line;
        StmtPtr s = statementBody(firstInBatch);
        s->line = line;
        return s;
    }

    StmtPtr statementBody(bool firstInBatch)
    {
        const Token &t = tok();
        if (t.isWord("SELECT")) {
            auto s = std::make_unique<SelectStmt>();
            s->select = select();
            return s;
        }
        if (isOp("(") && tok(1).isWord("SELECT")) {
            auto s = std::make_unique<SelectStmt>();
            s->select = select();
            return s;
        }
        if (t.isWord("INSERT"))
            return insert();
        if (t.isWord("UPDATE"))
            return update();
        if (t.isWord("DELETE"))
            return deleteStmt();
        if (t.isWord("TRUNCATE")) {
            advance();
            expect("TABLE");
            auto s = std::make_unique<TruncateStmt>();
            s->target = tableName();
            return s;
        }
        if (t.isWord("CREATE"))
            return create();
        if (t.isWord("DROP"))
            return drop();
        if (t.isWord("ALTER") && tok(1).isWord("TABLE"))
            return alter();
        if (t.isWord("USE")) {
            advance();
            auto s = std::make_unique<UseStmt>();
            s->database = name();
            return s;
        }
        if (t.isWord("SET"))
            return set();
        if (t.isWord("DECLARE"))
            return declare();
        if (t.isWord("BEGIN")) {
            if (tok(1).isWord("TRAN") || tok(1).isWord("TRANSACTION") || tok(1).isWord("DISTRIBUTED")) {
                advance();
                accept("DISTRIBUTED");
                advance();
                auto s = std::make_unique<TranStmt>(StmtKind::BeginTran);
                s->name = optionalTranName();
                return s;
            }
            advance();
            auto s = std::make_unique<BlockStmt>();
            while (!isWord("END")) {
                if (tok().kind == TokenKind::End)
                    fail();
                if (accept(";"))
                    continue;
                s->body.push_back(statement(false));
            }
            advance();
            return s;
        }
        if (t.isWord("COMMIT") || t.isWord("ROLLBACK")) {
            const bool commit = t.isWord("COMMIT");
            advance();
            if (!accept("TRAN") && !accept("TRANSACTION"))
                accept("WORK");
            auto s = std::make_unique<TranStmt>(commit ? StmtKind::CommitTran : StmtKind::RollbackTran);
            s->name = optionalTranName();
            return s;
        }
        if (t.isWord("SAVE")) {
            advance();
            if (!accept("TRAN"))
                expect("TRANSACTION");
            auto s = std::make_unique<TranStmt>(StmtKind::SaveTran);
            s->name = tok().kind == TokenKind::Variable ? variableRef() : name();
            return s;
        }
        if (t.isWord("WAITFOR")) {
            advance();
            auto s = std::make_unique<WaitForStmt>();
            if (accept("DELAY"))
                s->delay = true;
            else if (accept("TIME"))
                s->delay = false;
            else
                fail();
            s->value = expr();
            return s;
        }
        if (t.isWord("EXEC") || t.isWord("EXECUTE")) {
            advance();
            return exec();
        }
        if (t.isWord("IF")) {
            advance();
            auto s = std::make_unique<IfStmt>();
            s->condition = condition();
            s->then = nested();
            if (accept("ELSE"))
                s->otherwise = nested();
            return s;
        }
        if (t.isWord("WHILE")) {
            advance();
            auto s = std::make_unique<WhileStmt>();
            s->condition = condition();
            s->body = nested();
            return s;
        }
        if (t.isWord("BREAK") || t.isWord("CONTINUE")) {
            const bool brk = t.isWord("BREAK");
            advance();
            return std::make_unique<SimpleStmt>(brk ? StmtKind::Break : StmtKind::Continue);
        }
        if (t.isWord("RETURN")) {
            advance();
            if (!startsStatement())
                expr();
            return std::make_unique<SimpleStmt>(StmtKind::Return);
        }
        if (t.isWord("PRINT")) {
            advance();
            auto s = std::make_unique<PrintStmt>();
            s->value = expr();
            return s;
        }
        if (t.isWord("RAISERROR")) {
            advance();
            auto s = std::make_unique<RaisErrorStmt>();
            expect("(");
            s->args.push_back(expr());
            while (accept(","))
                s->args.push_back(expr());
            expect(")");
            if (accept("WITH")) {
                do {
                    name();
                } while (accept(","));
            }
            return s;
        }
        if (firstInBatch && isPlainName())
            return exec();
        fail();
    }

    StmtPtr nested()
    {
        while (accept(";")) {
        }
        return statement(false);
    }

    std::string optionalTranName()
    {
        if (tok().kind == TokenKind::Variable)
            return variableRef();
        if (isPlainName() && !startsStatement())
            return advance().text;
        return {};
    }

    std::string variableRef()
    {
        const Token &t = tok();
        if (t.kind != TokenKind::Variable)
            fail();
        checkVariable(t);
        return advance().text;
    }

    void checkVariable(const Token &t)
    {
        if (!m_declared.count(foldText(t.text)))
            defer(err::undeclaredVariable(t.text), t.line);
    }

    TableName tableName()
    {
        TableName n;
        n.line = tok().line;
        n.parts.push_back(name());
        while (isOp(".")) {
            advance();
            if (isOp(".")) {
                n.parts.emplace_back();
                continue;
            }
            n.parts.push_back(name());
        }
        if (n.parts.size() > 4 || n.parts.back().empty())
            fail();
        for (size_t i = 0; i < n.parts.size(); ++i) {
            if (i)
                n.written += '.';
            n.written += n.parts[i];
        }
        return n;
    }

    void tableHints()
    {
        // WITH (NOLOCK, ...) or (NOLOCK)
        if (isWord("WITH") && isOp("(", 1)) {
            advance();
        } else if (!(isOp("(") && tok(1).kind == TokenKind::Identifier &&
                     kTableHints.count(upperAscii(tok(1).text)))) {
            return;
        }
        expect("(");
        int depth = 1;
        while (depth > 0) {
            if (tok().kind == TokenKind::End)
                fail();
            if (isOp("("))
                ++depth;
            else if (isOp(")"))
                --depth;
            advance();
        }
    }

    std::unique_ptr<InsertStmt> insert()
    {
        advance();
        auto s = std::make_unique<InsertStmt>();
        accept("INTO");
        s->target = tableName();
        tableHints();
        if (isOp("(") && !tok(1).isWord("SELECT")) {
            advance();
            do {
                s->columns.push_back(name());
            } while (accept(","));
            expect(")");
        }
        if (accept("VALUES")) {
            do {
                expect("(");
                std::vector<ExprPtr> row;
                row.push_back(expr());
                while (accept(","))
                    row.push_back(expr());
                expect(")");
                s->values.push_back(std::move(row));
            } while (accept(","));
        } else if (accept("DEFAULT")) {
            expect("VALUES");
            s->defaultValues = true;
        } else if (isWord("SELECT") || (isOp("(") && tok(1).isWord("SELECT"))) {
            s->select = select();
        } else {
            fail();
        }
        return s;
    }

    ExprPtr dmlTop()
    {
        if (!isWord("TOP"))
            return nullptr;
        // Before 2005 TOP belongs to SELECT only: 156 near the keyword.
        if (!m_profile.topInDml())
            fail();
        advance();
        expect("(");
        ExprPtr e = expr();
        expect(")");
        accept("PERCENT");
        return e;
    }

    std::unique_ptr<UpdateStmt> update()
    {
        advance();
        auto s = std::make_unique<UpdateStmt>();
        s->top = dmlTop();
        s->target = tableName();
        tableHints();
        expect("SET");
        do {
            SetClause c;
            if (tok().kind == TokenKind::Variable) {
                c.variable = variableRef();
                expect("=");
                if (isPlainName() && isOp("=", 1)) {
                    c.column.push_back(name());
                    advance();
                }
            } else {
                c.column.push_back(name());
                while (accept("."))
                    c.column.push_back(name());
                const Token &op = tok();
                if (op.kind != TokenKind::Operator ||
                    (op.text != "=" && op.text != "+=" && op.text != "-=" && op.text != "*=" &&
                     op.text != "/=" && op.text != "%=" && op.text != "&=" && op.text != "|=" &&
                     op.text != "^="))
                    fail();
                c.op = op.text;
                advance();
            }
            c.value = expr();
            s->sets.push_back(std::move(c));
        } while (accept(","));
        if (accept("FROM"))
            fromList(s->from);
        if (accept("WHERE"))
            s->where = condition();
        option();
        return s;
    }

    std::unique_ptr<DeleteStmt> deleteStmt()
    {
        advance();
        auto s = std::make_unique<DeleteStmt>();
        s->top = dmlTop();
        accept("FROM");
        s->target = tableName();
        tableHints();
        if (accept("FROM"))
            fromList(s->from);
        if (accept("WHERE"))
            s->where = condition();
        option();
        return s;
    }

    void option()
    {
        if (isWord("OPTION") && isOp("(", 1)) {
            advance();
            tableHints_skipParens();
        }
    }

    void tableHints_skipParens()
    {
        expect("(");
        int depth = 1;
        while (depth > 0) {
            if (tok().kind == TokenKind::End)
                fail();
            if (isOp("("))
                ++depth;
            else if (isOp(")"))
                --depth;
            advance();
        }
    }

    StmtPtr create()
    {
        advance();
        if (accept("TABLE"))
            return createTable();
        if (accept("DATABASE")) {
            auto s = std::make_unique<DatabaseStmt>(StmtKind::CreateDatabase);
            s->names.push_back(name());
            if (accept("COLLATE"))
                name();
            return s;
        }
        auto s = std::make_unique<CreateIndexStmt>();
        s->unique = accept("UNIQUE");
        if (!accept("CLUSTERED"))
            accept("NONCLUSTERED");
        expect("INDEX");
        s->name = name();
        expect("ON");
        s->table = tableName();
        expect("(");
        do {
            s->columns.push_back(name());
            if (!accept("ASC"))
                accept("DESC");
        } while (accept(","));
        expect(")");
        if (isWord("INCLUDE")) {
            advance();
            tableHints_skipParens();
        }
        if (accept("WITH"))
            tableHints_skipParens();
        if (accept("ON"))
            name();
        return s;
    }

    std::unique_ptr<CreateTableStmt> createTable()
    {
        auto s = std::make_unique<CreateTableStmt>();
        s->table = tableName();
        expect("(");
        do {
            if (isWord("CONSTRAINT") || isWord("PRIMARY") || isWord("UNIQUE") || isWord("CHECK") ||
                isWord("FOREIGN")) {
                tableConstraint(*s);
                continue;
            }
            s->columns.push_back(columnDef(*s));
        } while (accept(","));
        expect(")");
        if (accept("ON"))
            name();
        if (isWord("TEXTIMAGE_ON")) {
            advance();
            name();
        }
        return s;
    }

    void pkOptions()
    {
        if (!accept("CLUSTERED"))
            accept("NONCLUSTERED");
    }

    // (column [ASC|DESC], ...)
    std::vector<std::string> keyColumns()
    {
        std::vector<std::string> out;
        expect("(");
        do {
            out.push_back(name());
            if (!accept("ASC"))
                accept("DESC");
        } while (accept(","));
        expect(")");
        return out;
    }

    void tableConstraint(CreateTableStmt &s)
    {
        std::string cname;
        if (accept("CONSTRAINT"))
            cname = name();
        if (accept("PRIMARY")) {
            expect("KEY");
            pkOptions();
            expect("(");
            do {
                s.primaryKey.push_back(name());
                if (!accept("ASC"))
                    accept("DESC");
            } while (accept(","));
            expect(")");
            s.primaryKeyName = cname;
            ++s.primaryKeyCount;
        } else if (accept("UNIQUE")) {
            pkOptions();
            s.uniques.emplace_back(cname, keyColumns());
        } else if (accept("CHECK")) {
            tableHints_skipParens();
        } else if (accept("FOREIGN")) {
            expect("KEY");
            tableHints_skipParens();
            references();
        } else {
            fail();
        }
        if (accept("WITH"))
            tableHints_skipParens();
        if (accept("ON"))
            name();
    }

    void references()
    {
        expect("REFERENCES");
        tableName();
        if (isOp("("))
            tableHints_skipParens();
        while (accept("ON")) {
            if (!accept("DELETE"))
                expect("UPDATE");
            if (accept("NO"))
                expect("ACTION");
            else if (!accept("CASCADE")) {
                expect("SET");
                if (!accept("NULL"))
                    expect("DEFAULT");
            }
        }
    }

    TypeInfo typeSpec()
    {
        const Token &t = tok();
        const int line = t.line;
        std::string typeName;
        if (t.isWord("DOUBLE")) {
            advance();
            expect("PRECISION");
            typeName = "float";
        } else {
            if (t.kind != TokenKind::Identifier && t.kind != TokenKind::QuotedIdentifier)
                fail();
            typeName = advance().text;
            if (isOp(".")) { // sys.int / dbo.x
                advance();
                typeName = name();
            }
        }
        std::vector<std::string> args;
        m_typeHadArguments = isOp("(");
        if (isOp("(")) {
            advance();
            do {
                const Token &a = tok();
                // Before 2005 max is no length: 102 near 'max'.
                if (a.kind == TokenKind::Integer || (a.isWord("max") && m_profile.maxTypes()))
                    args.push_back(advance().text);
                else
                    fail();
            } while (accept(","));
            expect(")");
        }
        std::string error;
        std::optional<TypeInfo> type = typeFromName(typeName, args, &error);
        if (!type || !typeExistsIn(m_profile, typeName)) {
            defer(SqlError(2715, 16, 6,
                           "Column, parameter, or variable #1: Cannot find data type " + typeName + ".",
                           ErrorScope::Compile),
                  line);
            return makeType(SqlType::Int);
        }
        if (!error.empty())
            defer(SqlError(131, 15, 2, error, ErrorScope::Compile), line);
        return *type;
    }

    int64_t signedInteger()
    {
        bool neg = false;
        if (accept("-"))
            neg = true;
        else
            accept("+");
        const Token &t = tok();
        if (t.kind != TokenKind::Integer)
            fail();
        advance();
        int64_t v = 0;
        try {
            v = std::stoll(t.text);
        } catch (...) {
            fail();
        }
        return neg ? -v : v;
    }

    ColumnDef columnDef(CreateTableStmt &s)
    {
        ColumnDef c;
        c.name = name();
        c.type = typeSpec();
        for (;;) {
            if (accept("COLLATE")) {
                name();
            } else if (accept("NULL")) {
                c.nullSpecified = true;
                c.nullable = true;
            } else if (isWord("NOT") && isWord("NULL", 1)) {
                advance();
                advance();
                c.nullSpecified = true;
                c.nullable = false;
            } else if (accept("IDENTITY")) {
                c.identity = true;
                if (accept("(")) {
                    c.seed = signedInteger();
                    expect(",");
                    c.increment = signedInteger();
                    expect(")");
                }
            } else if (accept("CONSTRAINT")) {
                c.constraintName = name();
            } else if (accept("PRIMARY")) {
                expect("KEY");
                pkOptions();
                c.primaryKey = true;
                ++s.primaryKeyCount;
                if (!c.constraintName.empty())
                    s.primaryKeyName = c.constraintName;
            } else if (accept("UNIQUE")) {
                pkOptions();
                s.uniques.emplace_back(c.constraintName, std::vector<std::string>{c.name});
            } else if (accept("DEFAULT")) {
                c.defaultSql = defaultText();
            } else if (accept("CHECK")) {
                tableHints_skipParens();
            } else if (isWord("REFERENCES") || isWord("FOREIGN")) {
                if (accept("FOREIGN"))
                    expect("KEY");
                references();
            } else if (isWord("ROWGUIDCOL")) {
                advance();
            } else {
                break;
            }
        }
        return c;
    }

    StmtPtr alter()
    {
        advance();
        expect("TABLE");
        auto s = std::make_unique<AlterTableStmt>();
        s->table = tableName();
        if (accept("ADD")) {
            if (accept("CONSTRAINT"))
                s->constraintName = name();
            if (accept("PRIMARY")) {
                expect("KEY");
                pkOptions();
                s->action = AlterTableStmt::AddPrimaryKey;
                expect("(");
                do {
                    s->names.push_back(name());
                    if (!accept("ASC"))
                        accept("DESC");
                } while (accept(","));
                expect(")");
                if (accept("WITH"))
                    tableHints_skipParens();
                if (accept("ON"))
                    name();
                return s;
            }
            if (accept("UNIQUE")) {
                pkOptions();
                s->action = AlterTableStmt::AddUnique;
                s->names = keyColumns();
                if (accept("WITH"))
                    tableHints_skipParens();
                if (accept("ON"))
                    name();
                return s;
            }
            if (accept("DEFAULT")) {
                s->action = AlterTableStmt::AddDefault;
                s->defaultSql = defaultText();
                expect("FOR");
                s->names.push_back(name());
                return s;
            }
            if (!s->constraintName.empty())
                fail();
            s->action = AlterTableStmt::AddColumns;
            CreateTableStmt scratch;
            do {
                s->columns.push_back(columnDef(scratch));
            } while (accept(","));
            if (scratch.primaryKeyCount > 0)
                fail();
            return s;
        }
        if (accept("DROP")) {
            if (accept("CONSTRAINT")) {
                s->action = AlterTableStmt::DropConstraint;
                s->constraintName = name();
                return s;
            }
            expect("COLUMN");
            s->action = AlterTableStmt::DropColumns;
            do {
                s->names.push_back(name());
            } while (accept(","));
            return s;
        }
        expect("ALTER");
        expect("COLUMN");
        s->action = AlterTableStmt::AlterColumn;
        ColumnDef c;
        c.name = name();
        c.type = typeSpec();
        if (accept("COLLATE"))
            name();
        if (accept("NULL")) {
            c.nullSpecified = true;
        } else if (isWord("NOT") && isWord("NULL", 1)) {
            advance();
            advance();
            c.nullSpecified = true;
            c.nullable = false;
        }
        s->columns.push_back(c);
        return s;
    }

    // DEFAULT's expression as the server keeps it: "(getdate())", "((0))".
    std::string defaultText()
    {
        const size_t from = m_pos;
        ExprPtr e = expr();
        std::string text = sourceText(from, m_pos);
        while (text.size() >= 2 && text.front() == '(' && text.back() == ')' &&
               e->kind != ExprKind::Subquery) {
            std::string inner = text.substr(1, text.size() - 2);
            try {
                parseExpression(inner);
            } catch (...) {
                break;
            }
            text = inner;
        }
        auto isNumber = [](const Expr &x) {
            return x.kind == ExprKind::Integer || x.kind == ExprKind::Decimal || x.kind == ExprKind::Float;
        };
        const bool number = isNumber(*e) || (e->kind == ExprKind::Unary && isNumber(*e->args[0]));
        return number ? "((" + text + "))" : "(" + text + ")";
    }

    StmtPtr drop()
    {
        advance();
        if (accept("TABLE")) {
            auto s = std::make_unique<DropTableStmt>();
            if (isWord("IF") && isWord("EXISTS", 1)) {
                advance();
                advance();
                s->ifExists = true;
            }
            do {
                s->tables.push_back(tableName());
            } while (accept(","));
            return s;
        }
        if (accept("DATABASE")) {
            auto s = std::make_unique<DatabaseStmt>(StmtKind::DropDatabase);
            if (isWord("IF") && isWord("EXISTS", 1)) {
                advance();
                advance();
                s->ifExists = true;
            }
            do {
                s->names.push_back(name());
            } while (accept(","));
            return s;
        }
        expect("INDEX");
        auto s = std::make_unique<DropIndexStmt>();
        TableName n = tableName();
        if (accept("ON")) {
            s->name = n.name();
            s->table = tableName();
        } else {
            if (n.parts.size() < 2)
                fail();
            s->name = n.parts.back();
            n.parts.pop_back();
            n.written = n.written.substr(0, n.written.rfind('.'));
            s->table = n;
        }
        return s;
    }

    StmtPtr set()
    {
        const int line = tok().line;
        advance();
        if (tok().kind == TokenKind::Variable) {
            auto s = std::make_unique<SetVariableStmt>();
            s->variable = variableRef();
            const Token &op = tok();
            if (op.kind != TokenKind::Operator || op.text.back() != '=' || op.text == "<=" ||
                op.text == ">=" || op.text == "!=")
                fail();
            s->op = op.text;
            advance();
            s->value = expr();
            return s;
        }
        auto s = std::make_unique<SetOptionStmt>();
        if (accept("TRANSACTION")) {
            expect("ISOLATION");
            expect("LEVEL");
            s->options.push_back("TRANSACTION ISOLATION LEVEL");
            std::string level;
            while (tok().kind == TokenKind::Identifier && !startsStatement()) {
                if (!level.empty())
                    level += ' ';
                level += upperAscii(advance().text);
            }
            if (level.empty())
                fail();
            s->value = level;
            return s;
        }
        if (accept("IDENTITY_INSERT")) {
            s->options.push_back("IDENTITY_INSERT");
            s->table = tableName();
            if (accept("ON"))
                s->value = "ON";
            else if (accept("OFF"))
                s->value = "OFF";
            else
                fail();
            return s;
        }
        if (accept("STATISTICS")) {
            do {
                name();
            } while (accept(","));
            s->options.push_back("STATISTICS");
        } else {
            do {
                const Token &t = tok();
                if (t.kind != TokenKind::Identifier)
                    fail();
                const std::string upper = upperAscii(t.text);
                if (t.keyword && upper != "ROWCOUNT" && upper != "TEXTSIZE")
                    fail();
                advance();
                if (!kSetOptions.count(upper))
                    defer(err::unknownSetOption(t.text), line);
                s->options.push_back(upper);
            } while (accept(","));
        }
        const Token &v = tok();
        if (v.isWord("ON") || v.isWord("OFF")) {
            s->value = upperAscii(advance().text);
        } else if (v.kind == TokenKind::Integer || v.is("-")) {
            s->value = std::to_string(signedInteger());
        } else if (v.kind == TokenKind::Variable) {
            s->valueExpr = expr();
        } else if (v.kind == TokenKind::Identifier || v.kind == TokenKind::QuotedIdentifier ||
                   v.kind == TokenKind::String || v.kind == TokenKind::NString) {
            s->value = advance().text;
        } else {
            fail();
        }
        return s;
    }

    StmtPtr declare()
    {
        advance();
        auto s = std::make_unique<DeclareStmt>();
        do {
            const Token &t = tok();
            if (t.kind != TokenKind::Variable)
                fail();
            VariableDecl d;
            d.name = advance().text;
            accept("AS");
            if (isWord("TABLE") || isWord("CURSOR"))
                fail();
            d.type = typeSpec();
            if (accept("="))
                d.init = expr();
            const std::string key = foldText(d.name);
            if (m_declared.count(key))
                defer(err::variableRedeclared(d.name), t.line);
            m_declared.insert(key);
            s->variables.push_back(std::move(d));
        } while (accept(","));
        return s;
    }

    StmtPtr exec()
    {
        auto s = std::make_unique<ExecStmt>();
        if (isOp("(")) {
            advance();
            s->dynamicSql = expr();
            expect(")");
            return s;
        }
        if (tok().kind == TokenKind::Variable && isOp("=", 1)) {
            s->returnVariable = variableRef();
            advance();
        }
        TableName n = tableName();
        s->procedure = n.parts;
        s->written = n.written;
        auto argStart = [&]() {
            const Token &t = tok();
            switch (t.kind) {
            case TokenKind::Integer:
            case TokenKind::Decimal:
            case TokenKind::Float:
            case TokenKind::String:
            case TokenKind::NString:
            case TokenKind::Binary:
            case TokenKind::Variable:
            case TokenKind::QuotedIdentifier:
                return true;
            case TokenKind::Identifier:
                return !t.keyword || t.isWord("NULL") || t.isWord("DEFAULT");
            case TokenKind::Operator:
                return t.text == "-" || t.text == "+";
            default:
                return false;
            }
        };
        if (!argStart())
            return s;
        do {
            ExecArg a;
            if (tok().kind == TokenKind::Variable && isOp("=", 1)) {
                a.name = advance().text;
                advance();
            }
            const Token &t = tok();
            if (t.isWord("DEFAULT")) {
                advance();
            } else if ((t.kind == TokenKind::Identifier && !t.keyword) ||
                       t.kind == TokenKind::QuotedIdentifier) {
                auto e = std::make_unique<Expr>();
                e->kind = ExprKind::String;
                e->unicode = true;
                e->text = advance().text;
                e->line = t.line;
                a.value = std::move(e);
            } else {
                a.value = expr();
            }
            if (accept("OUTPUT") || accept("OUT"))
                a.output = true;
            s->args.push_back(std::move(a));
        } while (accept(","));
        return s;
    }

    // --- queries ---
    std::shared_ptr<Select> select()
    {
        auto s = std::make_shared<Select>();
        s->line = tok().line;
        s->parts.push_back(querySpec());
        for (;;) {
            if (accept("UNION")) {
                s->setOps.push_back(accept("ALL") ? "UNION ALL" : "UNION");
            } else if (accept("EXCEPT")) {
                s->setOps.push_back("EXCEPT");
            } else if (accept("INTERSECT")) {
                s->setOps.push_back("INTERSECT");
            } else {
                break;
            }
            s->parts.push_back(querySpec());
        }
        if (accept("ORDER")) {
            expect("BY");
            do {
                OrderItem o;
                o.expr = expr();
                if (accept("DESC"))
                    o.desc = true;
                else
                    accept("ASC");
                s->orderBy.push_back(std::move(o));
            } while (accept(","));
            if (isWord("OFFSET")) {
                advance();
                s->offset = expr();
                if (!accept("ROW"))
                    expect("ROWS");
                if (accept("FETCH")) {
                    if (!accept("NEXT"))
                        expect("FIRST");
                    s->fetch = expr();
                    if (!accept("ROW"))
                        expect("ROWS");
                    expect("ONLY");
                }
            }
        }
        option();
        return s;
    }

    QuerySpec querySpec()
    {
        if (isOp("(")) {
            // A parenthesised query term: only a plain one is taken.
            advance();
            QuerySpec q = querySpec();
            expect(")");
            return q;
        }
        expect("SELECT");
        QuerySpec q;
        if (accept("DISTINCT"))
            q.distinct = true;
        else
            accept("ALL");
        if (accept("TOP")) {
            if (accept("(")) {
                q.top = expr();
                expect(")");
            } else {
                const Token &t = tok();
                if (t.kind != TokenKind::Integer && t.kind != TokenKind::Decimal)
                    fail();
                q.top = primary();
            }
            if (accept("PERCENT"))
                q.topPercent = true;
            if (isWord("WITH") && isWord("TIES", 1)) {
                advance();
                advance();
            }
        }
        do {
            q.items.push_back(selectItem());
        } while (accept(","));
        if (isWord("INTO"))
            fail();
        if (accept("FROM"))
            fromList(q.from);
        if (accept("WHERE"))
            q.where = condition();
        if (accept("GROUP")) {
            expect("BY");
            do {
                q.groupBy.push_back(expr());
            } while (accept(","));
        }
        if (accept("HAVING"))
            q.having = condition();
        return q;
    }

    SelectItem selectItem()
    {
        SelectItem item;
        if (accept("*")) {
            item.star = true;
            return item;
        }
        // qualifier.*
        if (isPlainName()) {
            size_t k = 0;
            while (isPlainName(k) && isOp(".", k + 1)) {
                if (isOp("*", k + 2)) {
                    for (size_t i = 0; i <= k; i += 2)
                        item.starQualifier.push_back(tok(i).text);
                    m_pos += k + 3;
                    item.star = true;
                    return item;
                }
                k += 2;
            }
        }
        if (tok().kind == TokenKind::Variable && isOp("=", 1)) {
            item.variable = variableRef();
            advance();
            item.expr = expr();
            return item;
        }
        if ((isPlainName() || tok().kind == TokenKind::String) && isOp("=", 1)) {
            item.alias = advance().text;
            item.hasAlias = true;
            advance();
            item.expr = expr();
            return item;
        }
        item.expr = expr();
        if (accept("AS")) {
            if (!isPlainName() && tok().kind != TokenKind::String)
                fail();
            item.alias = advance().text;
            item.hasAlias = true;
        } else if (isPlainName() || tok().kind == TokenKind::String) {
            item.alias = advance().text;
            item.hasAlias = true;
        }
        return item;
    }

    void fromList(std::vector<TableRefPtr> &out)
    {
        do {
            out.push_back(tableSource());
        } while (accept(","));
    }

    TableRefPtr tableSource()
    {
        TableRefPtr left = tablePrimary();
        for (;;) {
            std::string type;
            if (isWord("CROSS") && isWord("JOIN", 1)) {
                m_pos += 2;
                type = "CROSS";
            } else if (accept("JOIN")) {
                type = "INNER";
            } else if (isWord("INNER") && isWord("JOIN", 1)) {
                m_pos += 2;
                type = "INNER";
            } else if (isWord("LEFT") || isWord("RIGHT") || isWord("FULL")) {
                if (isOp("(", 1))
                    break;
                type = upperAscii(advance().text);
                accept("OUTER");
                expect("JOIN");
            } else {
                break;
            }
            auto j = std::make_unique<TableRef>();
            j->kind = TableRef::Join;
            j->joinType = type;
            j->left = std::move(left);
            j->right = tablePrimary();
            if (type != "CROSS") {
                expect("ON");
                j->on = condition();
            }
            left = std::move(j);
        }
        return left;
    }

    TableRefPtr tablePrimary()
    {
        auto t = std::make_unique<TableRef>();
        if (isOp("(")) {
            if (tok(1).isWord("SELECT") || (isOp("(", 1) && tok(2).isWord("SELECT"))) {
                advance();
                t->kind = TableRef::Derived;
                t->derived = select();
                expect(")");
                accept("AS");
                t->alias = name();
                return t;
            }
            advance();
            TableRefPtr inner = tableSource();
            expect(")");
            return inner;
        }
        t->kind = TableRef::Named;
        t->table = tableName();
        if (accept("AS")) {
            t->alias = name();
        } else if (isPlainName() && !isWord("OPTION")) {
            t->alias = name();
        }
        tableHints();
        return t;
    }

    // --- conditions and expressions ---
    ExprPtr makeExpr(ExprKind k, int line)
    {
        auto e = std::make_unique<Expr>();
        e->kind = k;
        e->line = line;
        return e;
    }

    ExprPtr condition()
    {
        ExprPtr left = andCondition();
        while (isWord("OR")) {
            const int line = advance().line;
            auto e = makeExpr(ExprKind::Or, line);
            e->args.push_back(std::move(left));
            e->args.push_back(andCondition());
            left = std::move(e);
        }
        return left;
    }

    ExprPtr andCondition()
    {
        ExprPtr left = notCondition();
        while (isWord("AND")) {
            const int line = advance().line;
            auto e = makeExpr(ExprKind::And, line);
            e->args.push_back(std::move(left));
            e->args.push_back(notCondition());
            left = std::move(e);
        }
        return left;
    }

    ExprPtr notCondition()
    {
        if (isWord("NOT")) {
            const int line = advance().line;
            auto e = makeExpr(ExprKind::Not, line);
            e->args.push_back(notCondition());
            return e;
        }
        return predicate();
    }

    bool continuesExpression() const
    {
        const Token &t = tok();
        if (t.kind == TokenKind::Operator) {
            static const char *const ops[] = {"=", "<>", "!=", "<", ">", "<=", ">=", "!<", "!>",
                                              "+", "-",  "*",  "/", "%", "&",  "|",  "^"};
            for (const char *op : ops) {
                if (t.text == op)
                    return true;
            }
            return false;
        }
        return t.isWord("IN") || t.isWord("LIKE") || t.isWord("BETWEEN") || t.isWord("IS") ||
               (t.isWord("NOT") && !tok(1).isWord("NULL")) || t.isWord("COLLATE");
    }

    ExprPtr predicate()
    {
        const Token &first = tok();
        const int line = first.line;
        if (first.isWord("EXISTS")) {
            advance();
            expect("(");
            auto e = makeExpr(ExprKind::Exists, line);
            e->select = select();
            expect(")");
            return e;
        }
        if (isOp("(") && !tok(1).isWord("SELECT")) {
            const size_t save = m_pos;
            const bool wasTrying = m_trying;
            m_trying = true;
            try {
                advance();
                ExprPtr inner = condition();
                if (!isOp(")"))
                    throw Backtrack{};
                advance();
                if (!continuesExpression()) {
                    m_trying = wasTrying;
                    return inner;
                }
            } catch (const Backtrack &) {
            } catch (const SqlError &) {
            }
            m_trying = wasTrying;
            m_pos = save;
        }
        const size_t startToken = m_pos;
        ExprPtr left = expr();
        const Token &t = tok();
        if (t.kind == TokenKind::Operator) {
            std::string op = t.text;
            if (op == "!=")
                op = "<>";
            else if (op == "!<")
                op = ">=";
            else if (op == "!>")
                op = "<=";
            if (op == "=" || op == "<>" || op == "<" || op == ">" || op == "<=" || op == ">=") {
                advance();
                auto e = makeExpr(ExprKind::Compare, line);
                e->text = op;
                e->args.push_back(std::move(left));
                if (isWord("ANY") || isWord("SOME") || isWord("ALL"))
                    fail();
                e->args.push_back(expr());
                return e;
            }
        }
        if (t.isWord("IS")) {
            advance();
            auto e = makeExpr(ExprKind::IsNull, line);
            e->negated = accept("NOT");
            expect("NULL");
            e->args.push_back(std::move(left));
            return e;
        }
        bool negated = false;
        if (t.isWord("NOT") && (tok(1).isWord("IN") || tok(1).isWord("LIKE") || tok(1).isWord("BETWEEN"))) {
            advance();
            negated = true;
        }
        if (accept("IN")) {
            expect("(");
            ExprPtr e;
            if (isWord("SELECT")) {
                e = makeExpr(ExprKind::InSelect, line);
                e->args.push_back(std::move(left));
                e->select = select();
            } else {
                e = makeExpr(ExprKind::InList, line);
                e->args.push_back(std::move(left));
                do {
                    e->args.push_back(expr());
                } while (accept(","));
            }
            expect(")");
            e->negated = negated;
            return e;
        }
        if (accept("LIKE")) {
            auto e = makeExpr(ExprKind::Like, line);
            e->args.push_back(std::move(left));
            e->args.push_back(expr());
            if (accept("ESCAPE"))
                e->args.push_back(expr());
            e->negated = negated;
            return e;
        }
        if (accept("BETWEEN")) {
            auto e = makeExpr(ExprKind::Between, line);
            e->args.push_back(std::move(left));
            e->args.push_back(expr());
            expect("AND");
            e->args.push_back(expr());
            e->negated = negated;
            return e;
        }
        if (negated)
            fail();
        if (m_trying)
            throw Backtrack{};
        // A value where a condition belongs.
        const Token &after = tok();
        std::string near = after.kind == TokenKind::End ? m_tokens[startToken].text : after.text;
        SqlError e = err::nonBoolean(near);
        e.message.line = line;
        throw e;
    }

    ExprPtr expr()
    {
        ExprPtr left = term();
        for (;;) {
            const Token &t = tok();
            if (t.kind != TokenKind::Operator ||
                (t.text != "+" && t.text != "-" && t.text != "&" && t.text != "|" && t.text != "^"))
                break;
            auto e = makeExpr(ExprKind::Binary, t.line);
            e->text = t.text;
            advance();
            e->args.push_back(std::move(left));
            e->args.push_back(term());
            left = std::move(e);
        }
        return left;
    }

    ExprPtr term()
    {
        ExprPtr left = factor();
        for (;;) {
            const Token &t = tok();
            if (t.kind != TokenKind::Operator || (t.text != "*" && t.text != "/" && t.text != "%"))
                break;
            auto e = makeExpr(ExprKind::Binary, t.line);
            e->text = t.text;
            advance();
            e->args.push_back(std::move(left));
            e->args.push_back(factor());
            left = std::move(e);
        }
        return left;
    }

    ExprPtr factor()
    {
        const Token &t = tok();
        if (t.kind == TokenKind::Operator && (t.text == "-" || t.text == "+" || t.text == "~")) {
            auto e = makeExpr(ExprKind::Unary, t.line);
            e->text = t.text;
            advance();
            e->args.push_back(factor());
            return e;
        }
        ExprPtr e = primary();
        while (accept("COLLATE"))
            name();
        return e;
    }

    ExprPtr literal(ExprKind k, const Token &t)
    {
        auto e = makeExpr(k, t.line);
        e->text = t.text;
        e->nearText = t.text;
        advance();
        return e;
    }

    ExprPtr primary()
    {
        const Token &t = tok();
        switch (t.kind) {
        case TokenKind::Integer:
            return literal(ExprKind::Integer, t);
        case TokenKind::Decimal:
            return literal(ExprKind::Decimal, t);
        case TokenKind::Float:
            return literal(ExprKind::Float, t);
        case TokenKind::Binary:
            return literal(ExprKind::Bytes, t);
        case TokenKind::String:
            return literal(ExprKind::String, t);
        case TokenKind::NString: {
            ExprPtr e = literal(ExprKind::String, t);
            e->unicode = true;
            return e;
        }
        case TokenKind::Variable: {
            checkVariable(t);
            return literal(ExprKind::Variable, t);
        }
        case TokenKind::SystemVariable: {
            ExprPtr e = literal(ExprKind::SystemVariable, t);
            e->text = upperAscii(e->text);
            return e;
        }
        case TokenKind::Operator:
            if (t.text == "(") {
                advance();
                if (isWord("SELECT")) {
                    auto e = makeExpr(ExprKind::Subquery, t.line);
                    e->select = select();
                    expect(")");
                    return e;
                }
                ExprPtr e = expr();
                expect(")");
                return e;
            }
            fail();
        case TokenKind::End:
            fail();
        case TokenKind::Identifier:
        case TokenKind::QuotedIdentifier:
            break;
        }
        if (t.kind == TokenKind::Identifier) {
            const std::string upper = upperAscii(t.text);
            if (upper == "NULL")
                return literal(ExprKind::Null, t);
            if (upper == "CASE")
                return caseExpr();
            if ((upper == "CAST" || upper == "TRY_CAST") && isOp("(", 1))
                return castExpr(upper == "TRY_CAST");
            if ((upper == "CONVERT" || upper == "TRY_CONVERT") && isOp("(", 1))
                return convertExpr(upper == "TRY_CONVERT");
            if (upper == "CURRENT_TIMESTAMP") {
                auto e = makeExpr(ExprKind::Function, t.line);
                e->text = "GETDATE";
                advance();
                return e;
            }
            if (upper == "USER" || upper == "SESSION_USER" || upper == "CURRENT_USER" ||
                upper == "SYSTEM_USER") {
                auto e = makeExpr(ExprKind::Function, t.line);
                e->text = upper == "SYSTEM_USER" ? "SUSER_SNAME" : "USER_NAME";
                advance();
                return e;
            }
            if (isOp("(", 1) && (!t.keyword || upper == "LEFT" || upper == "RIGHT" || upper == "COALESCE" ||
                                 upper == "NULLIF"))
                return functionCall();
            if (t.keyword)
                fail();
        }
        auto e = makeExpr(ExprKind::Column, t.line);
        e->nearText = t.text;
        e->names.push_back(advance().text);
        while (isOp(".")) {
            advance();
            if (isOp(".")) {
                e->names.emplace_back();
                continue;
            }
            e->names.push_back(name());
        }
        if (isOp("(")) // schema.function(...)
            fail();
        return e;
    }

    ExprPtr functionCall()
    {
        const Token &t = tok();
        auto e = makeExpr(ExprKind::Function, t.line);
        e->text = upperAscii(t.text);
        e->nearText = t.text;
        advance();
        expect("(");
        const Builtin *known = findBuiltin(e->text);
        if (!known || !known->existsIn(m_profile))
            defer(err::unknownFunction(t.text), t.line);
        if ((e->text == "COUNT" || e->text == "COUNT_BIG") && isOp("*")) {
            advance();
            expect(")");
            e->star = true;
            windowClause(*e);
            return e;
        }
        const bool datePart = known && known->first == FirstArgument::DatePart;
        if (!isOp(")")) {
            if (known && known->kind == BuiltinKind::Aggregate) {
                if (accept("DISTINCT"))
                    e->distinct = true;
                else
                    accept("ALL");
            }
            size_t index = 0;
            do {
                if (index == 0 && datePart && tok().kind == TokenKind::Identifier) {
                    auto part = makeExpr(ExprKind::String, tok().line);
                    part->text = lowerText(advance().text);
                    e->args.push_back(std::move(part));
                } else if (index == 0 && known && known->first == FirstArgument::Condition) {
                    e->args.push_back(condition());
                } else {
                    e->args.push_back(expr());
                }
                ++index;
            } while (accept(","));
        }
        expect(")");
        windowClause(*e);
        if (!e->over && known && known->kind == BuiltinKind::Ranking)
            fail();
        if (known) {
            const int n = static_cast<int>(e->args.size());
            if (n < known->minArgs || (known->maxArgs >= 0 && n > known->maxArgs)) {
                const int wanted = n < known->minArgs ? known->minArgs : known->maxArgs;
                defer(err::argumentCount(lowerText(e->text), wanted), t.line);
            }
        }
        return e;
    }

    void windowClause(Expr &e)
    {
        if (!accept("OVER"))
            return;
        {
            e.over = std::make_shared<Window>();
            expect("(");
            if (isWord("PARTITION")) {
                advance();
                expect("BY");
                do {
                    e.over->partitionBy.push_back(expr());
                } while (accept(","));
            }
            if (accept("ORDER")) {
                expect("BY");
                do {
                    ExprPtr x = expr();
                    bool desc = false;
                    if (accept("DESC"))
                        desc = true;
                    else
                        accept("ASC");
                    e.over->orderBy.emplace_back(std::move(x), desc);
                } while (accept(","));
            }
            expect(")");
        }
    }

    ExprPtr castExpr(bool tryCast)
    {
        const int line = advance().line;
        expect("(");
        auto e = makeExpr(ExprKind::Cast, line);
        e->tryCast = tryCast;
        e->args.push_back(expr());
        expect("AS");
        e->castType = castTarget();
        expect(")");
        return e;
    }

    // CAST and CONVERT give text types without a length 30 characters.
    TypeInfo castTarget()
    {
        TypeInfo t = typeSpec();
        if (!m_typeHadArguments && (isCharType(t.type) || isBinaryType(t.type)) && t.type != SqlType::Text &&
            t.type != SqlType::NText && t.length == 1)
            t.length = 30;
        return t;
    }

    ExprPtr convertExpr(bool tryCast)
    {
        const int line = advance().line;
        expect("(");
        auto e = makeExpr(ExprKind::Cast, line);
        e->tryCast = tryCast;
        e->castType = castTarget();
        expect(",");
        e->args.push_back(expr());
        if (accept(","))
            e->args.push_back(expr());
        expect(")");
        return e;
    }

    ExprPtr caseExpr()
    {
        const int line = advance().line;
        auto e = makeExpr(ExprKind::Case, line);
        if (!isWord("WHEN")) {
            e->hasOperand = true;
            e->args.push_back(expr());
        }
        if (!isWord("WHEN"))
            fail();
        while (accept("WHEN")) {
            e->args.push_back(e->hasOperand ? expr() : condition());
            expect("THEN");
            e->args.push_back(expr());
        }
        if (accept("ELSE")) {
            e->hasElse = true;
            e->args.push_back(expr());
        }
        expect("END");
        return e;
    }

    const std::string &m_text;
    std::vector<Token> m_tokens;
    const ServerProfile &m_profile;
    size_t m_pos = 0;
    std::set<std::string> m_declared;
    std::optional<SqlError> m_deferred;
    bool m_trying = false;
    bool m_typeHadArguments = false;
};

} // namespace

std::vector<StmtPtr> parseBatch(const std::string &text, const std::vector<std::string> &parameterNames,
                                const ServerProfile &profile)
{
    Parser p(text, parameterNames, profile);
    return p.batch();
}

ExprPtr parseExpression(const std::string &text)
{
    Parser p(text, {});
    return p.expressionOnly();
}

} // namespace devserver::sql
