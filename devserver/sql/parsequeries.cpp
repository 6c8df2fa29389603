// Queries: SELECT with its set operators, ORDER BY and OFFSET, select lists, FROM and joins.

#include "parser_p.h"

namespace devserver::sql {

std::shared_ptr<Select> Parser::select()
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
        if (isWord("OFFSET") && !m_profile.has(Feature::OffsetFetch)) {
            // An older version reads OFFSET as a name where none belongs, and FETCH as the
            // cursor statement that follows.
            SqlError e = err::syntax(tok().text, false, m_profile, tok().line);
            for (size_t k = 1; k < 8 && tok(k).kind != TokenKind::End; ++k) {
                if (tok(k).isWord("FETCH") && (tok(k + 1).isWord("NEXT") || tok(k + 1).isWord("FIRST"))) {
                    ServerMessage fetch = err::invalidFetchOption(upperAscii(tok(k + 1).text)).message;
                    fetch.line = tok(k + 1).line;
                    e.more.push_back(fetch);
                    break;
                }
            }
            throw e;
        }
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

QuerySpec Parser::querySpec()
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
        // Before 2005 TOP takes a number only, without parentheses.
        if (isOp("(") && !m_profile.has(Feature::TopExpression))
            fail();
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

SelectItem Parser::selectItem()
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

void Parser::fromList(std::vector<TableRefPtr> &out)
{
    do {
        out.push_back(tableSource());
    } while (accept(","));
}

TableRefPtr Parser::tableSource()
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

TableRefPtr Parser::tablePrimary()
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
    if (isOp("(") && t->table.parts.size() == 1) {
        // A table-valued function; which ones exist is known when the name is bound.
        t->kind = TableRef::Function;
        advance();
        if (!isOp(")")) {
            do {
                t->arguments.push_back(expr());
            } while (accept(","));
        }
        expect(")");
    }
    if (accept("AS")) {
        t->alias = name();
    } else if (isPlainName() && !isWord("OPTION")) {
        t->alias = name();
    }
    tableHints();
    return t;
}

} // namespace devserver::sql
