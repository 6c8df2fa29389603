// Conditions and expressions: AND/OR/NOT, predicates, operators by precedence, literals, names,
// calls of built-in functions (checked against their row of the function table), CAST, CONVERT
// and CASE.

#include "builtins.h"
#include "collation.h"
#include "parser_p.h"
#include "sqltypes.h"

namespace devserver::sql {

ExprPtr Parser::condition()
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

ExprPtr Parser::andCondition()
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

ExprPtr Parser::notCondition()
{
    if (isWord("NOT")) {
        const int line = advance().line;
        auto e = makeExpr(ExprKind::Not, line);
        e->args.push_back(notCondition());
        return e;
    }
    return predicate();
}

bool Parser::continuesExpression() const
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

ExprPtr Parser::predicate()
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

ExprPtr Parser::expr()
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

ExprPtr Parser::term()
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

ExprPtr Parser::factor()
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

ExprPtr Parser::literal(ExprKind k, const Token &t)
{
    auto e = makeExpr(k, t.line);
    e->text = t.text;
    e->nearText = t.text;
    advance();
    return e;
}

ExprPtr Parser::primary()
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
        // An older version reads TRY_CAST and TRY_CONVERT as calls of unknown functions.
        const Builtin *syntax = findBuiltin(upper);
        const bool known = syntax && syntax->kind == BuiltinKind::Syntax && syntax->existsIn(m_profile);
        if ((upper == "CAST" || upper == "TRY_CAST") && known && isOp("(", 1))
            return castExpr(upper == "TRY_CAST");
        if ((upper == "CONVERT" || upper == "TRY_CONVERT") && known && isOp("(", 1))
            return convertExpr(upper == "TRY_CONVERT");
        if (upper == "CURRENT_TIMESTAMP") {
            auto e = makeExpr(ExprKind::Function, t.line);
            e->text = "GETDATE";
            advance();
            return e;
        }
        if (upper == "USER" || upper == "SESSION_USER" || upper == "CURRENT_USER" || upper == "SYSTEM_USER") {
            auto e = makeExpr(ExprKind::Function, t.line);
            e->text = upper == "SYSTEM_USER" ? "SUSER_SNAME" : "USER_NAME";
            advance();
            return e;
        }
        if (isOp("(", 1) &&
            (!t.keyword || upper == "LEFT" || upper == "RIGHT" || upper == "COALESCE" || upper == "NULLIF"))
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

ExprPtr Parser::functionCall()
{
    const Token &t = tok();
    auto e = makeExpr(ExprKind::Function, t.line);
    e->text = upperAscii(t.text);
    e->nearText = t.text;
    advance();
    expect("(");
    const Builtin *known = findBuiltin(e->text);
    if (!known || !known->existsIn(m_profile) || known->kind == BuiltinKind::TableValued)
        defer(err::unknownFunction(t.text, m_profile), t.line);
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
    if (isWord("WITHIN") && isWord("GROUP", 1)) {
        if (e->text != "STRING_AGG")
            fail();
        m_pos += 2;
        expect("(");
        expect("ORDER");
        expect("BY");
        e->withinGroup = std::make_shared<Window>();
        do {
            ExprPtr x = expr();
            bool desc = false;
            if (accept("DESC"))
                desc = true;
            else
                accept("ASC");
            e->withinGroup->orderBy.emplace_back(std::move(x), desc);
        } while (accept(","));
        expect(")");
    }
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

void Parser::windowClause(Expr &e)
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

ExprPtr Parser::castExpr(bool tryCast)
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
TypeInfo Parser::castTarget()
{
    TypeInfo t = typeSpec(TypeUse::Cast);
    if (!m_typeHadArguments && (isCharType(t.type) || isBinaryType(t.type)) && t.type != SqlType::Text &&
        t.type != SqlType::NText && t.length == 1)
        t.length = 30;
    return t;
}

ExprPtr Parser::convertExpr(bool tryCast)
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

ExprPtr Parser::caseExpr()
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

} // namespace devserver::sql
