// Statements: the dispatch on a statement's first word, flow of control, transactions, SET,
// DECLARE, EXEC, INSERT, UPDATE and DELETE.

#include "collation.h"
#include "parser_p.h"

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

} // namespace

bool Parser::startsStatement() const
{
    static const char *const words[] = {"SELECT", "INSERT",   "UPDATE",  "DELETE",  "CREATE",    "DROP",
                                        "USE",    "SET",      "DECLARE", "BEGIN",   "COMMIT",    "ROLLBACK",
                                        "SAVE",   "WAITFOR",  "EXEC",    "EXECUTE", "IF",        "WHILE",
                                        "BREAK",  "CONTINUE", "RETURN",  "PRINT",   "RAISERROR", "TRUNCATE",
                                        "END",    "ELSE",     "ALTER",   "MERGE"};
    const Token &t = tok();
    if (t.kind == TokenKind::End || isOp(";"))
        return true;
    for (const char *w : words) {
        if (t.isWord(w))
            return true;
    }
    return false;
}

StmtPtr Parser::statement(bool firstInBatch)
{
    const Token &t = tok();
    const int line = t.line;
    StmtPtr s = statementBody(firstInBatch);
    s->line = line;
    return s;
}

StmtPtr Parser::statementBody(bool firstInBatch)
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
    if (t.isWord("MERGE") && t.keyword)
        return merge();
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

StmtPtr Parser::nested()
{
    while (accept(";")) {
    }
    return statement(false);
}

std::string Parser::optionalTranName()
{
    if (tok().kind == TokenKind::Variable)
        return variableRef();
    if (isPlainName() && !startsStatement())
        return advance().text;
    return {};
}

std::unique_ptr<InsertStmt> Parser::insert()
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
            // One row only before 2008.
            if (isOp(",") && !m_profile.has(Feature::RowConstructors))
                fail();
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

ExprPtr Parser::dmlTop()
{
    if (!isWord("TOP"))
        return nullptr;
    // Before 2005 TOP belongs to SELECT only: 156 near the keyword.
    if (!m_profile.has(Feature::TopInChanges))
        fail();
    advance();
    expect("(");
    ExprPtr e = expr();
    expect(")");
    accept("PERCENT");
    return e;
}

std::unique_ptr<UpdateStmt> Parser::update()
{
    advance();
    auto s = std::make_unique<UpdateStmt>();
    s->top = dmlTop();
    s->target = tableName();
    tableHints();
    expect("SET");
    setClauses(s->sets);
    if (accept("FROM"))
        fromList(s->from);
    if (accept("WHERE"))
        s->where = condition();
    option();
    return s;
}

void Parser::setClauses(std::vector<SetClause> &out)
{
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
                (op.text != "=" && op.text != "+=" && op.text != "-=" && op.text != "*=" && op.text != "/=" &&
                 op.text != "%=" && op.text != "&=" && op.text != "|=" && op.text != "^="))
                fail();
            if (op.text != "=" && !m_profile.has(Feature::CompoundAssignment))
                compoundAssignment(op);
            c.op = op.text;
            advance();
        }
        c.value = expr();
        out.push_back(std::move(c));
    } while (accept(","));
}

std::unique_ptr<MergeStmt> Parser::merge()
{
    const int line = advance().line;
    auto s = std::make_unique<MergeStmt>();
    accept("INTO");
    s->target = tableName();
    if (accept("AS"))
        s->targetAlias = name();
    else if (isPlainName() && !isWord("USING"))
        s->targetAlias = name();
    tableHints();
    expect("USING");
    s->source = tablePrimary();
    expect("ON");
    s->on = condition();
    while (accept("WHEN")) {
        MergeClause c;
        if (!accept("MATCHED")) {
            expect("NOT");
            expect("MATCHED");
            c.when = MergeClause::NotMatchedByTarget;
            if (accept("BY")) {
                if (accept("SOURCE"))
                    c.when = MergeClause::NotMatchedBySource;
                else
                    expect("TARGET");
            }
        }
        if (accept("AND"))
            c.condition = condition();
        expect("THEN");
        if (c.when != MergeClause::NotMatchedByTarget && accept("UPDATE")) {
            c.action = MergeClause::Update;
            expect("SET");
            setClauses(c.sets);
        } else if (c.when != MergeClause::NotMatchedByTarget && accept("DELETE")) {
            c.action = MergeClause::Delete;
        } else if (c.when == MergeClause::NotMatchedByTarget && accept("INSERT")) {
            c.action = MergeClause::Insert;
            c.insert.target = s->target;
            c.insert.line = line;
            if (accept("(")) {
                do {
                    c.insert.columns.push_back(name());
                } while (accept(","));
                expect(")");
            }
            if (accept("DEFAULT")) {
                expect("VALUES");
                c.insert.defaultValues = true;
            } else {
                expect("VALUES");
                expect("(");
                std::vector<ExprPtr> row;
                do {
                    row.push_back(expr());
                } while (accept(","));
                expect(")");
                c.insert.values.push_back(std::move(row));
            }
        } else {
            fail();
        }
        s->clauses.push_back(std::move(c));
    }
    if (s->clauses.empty())
        fail();
    if (!isOp(";"))
        defer(SqlError(10713, 15, 1, "A MERGE statement must be terminated by a semi-colon (;).",
                       ErrorScope::Compile),
              tok().line);
    return s;
}

std::unique_ptr<DeleteStmt> Parser::deleteStmt()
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

StmtPtr Parser::set()
{
    const int line = tok().line;
    advance();
    if (tok().kind == TokenKind::Variable) {
        auto s = std::make_unique<SetVariableStmt>();
        s->variable = variableRef();
        const Token &op = tok();
        if (op.kind != TokenKind::Operator || op.text.back() != '=' || op.text == "<=" || op.text == ">=" ||
            op.text == "!=")
            fail();
        if (op.text != "=" && !m_profile.has(Feature::CompoundAssignment))
            compoundAssignment(op);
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

StmtPtr Parser::declare()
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
        if (isOp("=") && !m_profile.has(Feature::VariableInitializers))
            defer(err::variableDefault(), tok().line);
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

StmtPtr Parser::exec()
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
        } else if ((t.kind == TokenKind::Identifier && !t.keyword) || t.kind == TokenKind::QuotedIdentifier) {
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

} // namespace devserver::sql
