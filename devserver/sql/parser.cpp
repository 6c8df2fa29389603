// The parser's tokens, names and what its parts share, and the entry points.

#include "parser.h"

#include "collation.h"
#include "parser_p.h"

namespace devserver::sql {

namespace {

const std::set<std::string> kTableHints = {
    "NOLOCK",   "READPAST",        "UPDLOCK",       "ROWLOCK",        "TABLOCK",      "TABLOCKX",
    "HOLDLOCK", "READUNCOMMITTED", "READCOMMITTED", "REPEATABLEREAD", "SERIALIZABLE", "PAGLOCK",
    "XLOCK",    "NOWAIT",          "INDEX",         "FORCESEEK",
};

} // namespace

Parser::Parser(const std::string &text, const std::vector<std::string> &params, const ServerProfile &profile)
    : m_text(text), m_tokens(tokenize(text, profile)), m_profile(profile)
{
    for (const std::string &p : params)
        m_declared.insert(foldText(p));
    // Words reserved by a later version are plain names to an older one.
    static const struct
    {
        const char *word;
        Version since;
    } later[] = {{"MERGE", Version::Sql2008}, {"TRY_CONVERT", Version::Sql2012}};
    for (Token &t : m_tokens) {
        if (!t.keyword)
            continue;
        for (const auto &w : later)
            if (m_profile.version < w.since && t.isWord(w.word))
                t.keyword = false;
    }
}

std::vector<StmtPtr> Parser::batch()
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

ExprPtr Parser::expressionOnly()
{
    ExprPtr e = expr();
    if (!at().kind_is_end())
        fail();
    finish();
    return e;
}

Parser::Cursor Parser::at(size_t k) const
{
    size_t i = std::min(m_pos + k, m_tokens.size() - 1);
    return Cursor{m_tokens[i]};
}

bool Parser::isOp(const char *op, size_t k) const
{
    const Token &t = tok(k);
    return t.kind == TokenKind::Operator && t.text == op;
}

bool Parser::accept(const char *opOrWord)
{
    const Token &t = tok();
    if ((t.kind == TokenKind::Operator && t.text == opOrWord) || t.isWord(opOrWord)) {
        ++m_pos;
        return true;
    }
    return false;
}

void Parser::expect(const char *opOrWord)
{
    if (!accept(opOrWord))
        fail();
}

void Parser::fail() const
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
    throw err::syntax(near, t.keyword && t.kind == TokenKind::Identifier, m_profile, t.line);
}

void Parser::compoundAssignment(const Token &op) const
{
    // Before 2008 "+=" is "+" and "=", and "+" stands where "=" belongs.
    throw err::syntax(op.text.substr(0, 1), false, m_profile, op.line);
}

void Parser::defer(SqlError e, int line)
{
    if (!m_deferred) {
        e.message.line = line;
        m_deferred = std::move(e);
    }
}

void Parser::finish()
{
    if (m_deferred)
        throw *m_deferred;
}

bool Parser::isPlainName(size_t k) const
{
    const Token &t = tok(k);
    return (t.kind == TokenKind::Identifier && !t.keyword) || t.kind == TokenKind::QuotedIdentifier;
}

std::string Parser::name()
{
    if (!isPlainName())
        fail();
    return advance().text;
}

std::string Parser::sourceText(size_t fromToken, size_t toToken) const
{
    const size_t begin = m_tokens[fromToken].offset;
    const Token &last = m_tokens[toToken - 1];
    return m_text.substr(begin, last.offset + last.length - begin);
}

TableName Parser::tableName()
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

void Parser::tableHints()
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

void Parser::option()
{
    if (isWord("OPTION") && isOp("(", 1)) {
        advance();
        skipParenthesized();
    }
}

void Parser::skipParenthesized()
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

std::string Parser::variableRef()
{
    const Token &t = tok();
    if (t.kind != TokenKind::Variable)
        fail();
    checkVariable(t);
    return advance().text;
}

void Parser::checkVariable(const Token &t)
{
    if (!m_declared.count(foldText(t.text)))
        defer(err::undeclaredVariable(t.text), t.line);
}

int64_t Parser::signedInteger()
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

ExprPtr Parser::makeExpr(ExprKind k, int line)
{
    auto e = std::make_unique<Expr>();
    e->kind = k;
    e->line = line;
    return e;
}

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
