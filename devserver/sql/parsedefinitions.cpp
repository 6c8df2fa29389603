// Definitions: CREATE and ALTER TABLE with their columns and constraints, CREATE INDEX and
// DATABASE, DROP, and the types a column, variable or CAST names.

#include "collation.h"
#include "parser.h"
#include "parser_p.h"
#include "sqltypes.h"

namespace devserver::sql {

StmtPtr Parser::create()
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
        skipParenthesized();
    }
    if (accept("WITH"))
        skipParenthesized();
    if (accept("ON"))
        name();
    return s;
}

std::unique_ptr<CreateTableStmt> Parser::createTable()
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

void Parser::pkOptions()
{
    if (!accept("CLUSTERED"))
        accept("NONCLUSTERED");
}

// (column [ASC|DESC], ...)
std::vector<std::string> Parser::keyColumns()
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

void Parser::tableConstraint(CreateTableStmt &s)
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
        skipParenthesized();
    } else if (accept("FOREIGN")) {
        expect("KEY");
        skipParenthesized();
        references();
    } else {
        fail();
    }
    if (accept("WITH"))
        skipParenthesized();
    if (accept("ON"))
        name();
}

void Parser::references()
{
    expect("REFERENCES");
    tableName();
    if (isOp("("))
        skipParenthesized();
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

TypeInfo Parser::typeSpec(TypeUse use, int ordinal)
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
            if (a.kind == TokenKind::Integer || (a.isWord("max") && m_profile.has(Feature::MaxTypes)))
                args.push_back(advance().text);
            else
                fail();
        } while (accept(","));
        expect(")");
    }
    std::string error;
    std::optional<TypeInfo> type = typeFromName(typeName, args, &error);
    if (!type || !typeExistsIn(m_profile, typeName)) {
        // A type the version does not have yet is as unknown to it as any other name.
        defer(use == TypeUse::Cast ? err::typeNotDefined(typeName)
                                   : err::typeMissing(typeName, ordinal, m_profile),
              line);
        return makeType(SqlType::Int);
    }
    if (!error.empty())
        defer(SqlError(131, 15, 2, error, ErrorScope::Compile), line);
    return *type;
}

ColumnDef Parser::columnDef(CreateTableStmt &s)
{
    ColumnDef c;
    c.name = name();
    c.type = typeSpec(TypeUse::Declaration, static_cast<int>(s.columns.size()) + 1);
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
            skipParenthesized();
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

StmtPtr Parser::alter()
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
                skipParenthesized();
            if (accept("ON"))
                name();
            return s;
        }
        if (accept("UNIQUE")) {
            pkOptions();
            s->action = AlterTableStmt::AddUnique;
            s->names = keyColumns();
            if (accept("WITH"))
                skipParenthesized();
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
std::string Parser::defaultText()
{
    const size_t from = m_pos;
    ExprPtr e = expr();
    std::string text = sourceText(from, m_pos);
    while (text.size() >= 2 && text.front() == '(' && text.back() == ')' && e->kind != ExprKind::Subquery) {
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

// DROP's IF EXISTS, which versions before it take for a syntax error.
bool Parser::dropIfExists()
{
    if (!isWord("IF") || !isWord("EXISTS", 1))
        return false;
    if (!m_profile.has(Feature::DropIfExists))
        fail();
    advance();
    advance();
    return true;
}

StmtPtr Parser::drop()
{
    advance();
    if (accept("TABLE")) {
        auto s = std::make_unique<DropTableStmt>();
        s->ifExists = dropIfExists();
        do {
            s->tables.push_back(tableName());
        } while (accept(","));
        return s;
    }
    if (accept("DATABASE")) {
        auto s = std::make_unique<DatabaseStmt>(StmtKind::DropDatabase);
        s->ifExists = dropIfExists();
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

} // namespace devserver::sql
