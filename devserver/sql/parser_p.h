#pragma once
// The parser of T-SQL: one class, its parts in a file each (parser.cpp: tokens and what every part
// shares; parsestatements.cpp, parsedefinitions.cpp, parsequeries.cpp, parseexpressions.cpp).

#include "ast.h"
#include "lexer.h"
#include "profile.h"
#include "sqlerror.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace devserver::sql {

// Thrown while trying a reading that may not fit (a parenthesised condition), to go back.
struct Backtrack
{
};

class Parser
{
public:
    Parser(const std::string &text, const std::vector<std::string> &params,
           const ServerProfile &profile = defaultServerProfile());
    std::vector<StmtPtr> batch();
    ExprPtr expressionOnly();

private:
    // --- tokens, names and what every part shares (parser.cpp) ---
    struct Cursor
    {
        const Token &tok;
        bool kind_is_end() const { return tok.kind == TokenKind::End; }
        operator const Token &() const { return tok; }
    };
    Cursor at(size_t k = 0) const;
    const Token &tok(size_t k = 0) const { return m_tokens[std::min(m_pos + k, m_tokens.size() - 1)]; }
    const Token &advance() { return m_tokens[m_pos < m_tokens.size() - 1 ? m_pos++ : m_pos]; }
    bool isOp(const char *op, size_t k = 0) const;
    bool isWord(const char *w, size_t k = 0) const { return tok(k).isWord(w); }
    bool accept(const char *opOrWord);
    void expect(const char *opOrWord);
    [[noreturn]] void fail() const;
    // An operator such as += where the version knows only =.
    [[noreturn]] void compoundAssignment(const Token &op) const;
    void defer(SqlError e, int line);
    void finish();
    bool isPlainName(size_t k = 0) const;
    std::string name();
    std::string sourceText(size_t fromToken, size_t toToken) const;
    TableName tableName();
    void tableHints(); // WITH (NOLOCK ...), read past
    void option();
    void skipParenthesized(); // ( ... ) with what it holds, unread
    std::string variableRef();
    void checkVariable(const Token &t);
    int64_t signedInteger();
    ExprPtr makeExpr(ExprKind k, int line);

    // --- statements (parsestatements.cpp) ---
    bool startsStatement() const;
    StmtPtr statement(bool firstInBatch);
    StmtPtr statementBody(bool firstInBatch);
    StmtPtr nested();
    std::string optionalTranName();
    std::unique_ptr<InsertStmt> insert();
    ExprPtr dmlTop();
    std::unique_ptr<UpdateStmt> update();
    std::unique_ptr<DeleteStmt> deleteStmt();
    std::unique_ptr<MergeStmt> merge();
    void setClauses(std::vector<SetClause> &out); // UPDATE's SET list
    StmtPtr set();
    StmtPtr declare();
    StmtPtr exec();

    // --- CREATE, ALTER, DROP and types (parsedefinitions.cpp) ---
    StmtPtr create();
    std::unique_ptr<CreateTableStmt> createTable();
    void pkOptions();
    // (column [ASC|DESC], ...)
    std::vector<std::string> keyColumns();
    void tableConstraint(CreateTableStmt &s);
    void references();
    // A type's name and arguments: of a column or variable (ordinal: its place), or of CAST.
    enum class TypeUse
    {
        Declaration,
        Cast
    };
    TypeInfo typeSpec(TypeUse use = TypeUse::Declaration, int ordinal = 1);
    ColumnDef columnDef(CreateTableStmt &s);
    StmtPtr alter();
    // DEFAULT's expression as the server keeps it: "(getdate())", "((0))".
    std::string defaultText();
    StmtPtr drop();
    bool dropIfExists();

    // --- queries (parsequeries.cpp) ---
    std::shared_ptr<Select> select();
    QuerySpec querySpec();
    SelectItem selectItem();
    void fromList(std::vector<TableRefPtr> &out);
    TableRefPtr tableSource();
    TableRefPtr tablePrimary();

    // --- conditions and expressions (parseexpressions.cpp) ---
    ExprPtr condition();
    ExprPtr andCondition();
    ExprPtr notCondition();
    bool continuesExpression() const;
    ExprPtr predicate();
    ExprPtr expr();
    ExprPtr term();
    ExprPtr factor();
    ExprPtr literal(ExprKind k, const Token &t);
    ExprPtr primary();
    ExprPtr functionCall();
    void windowClause(Expr &e);
    ExprPtr castExpr(bool tryCast);
    // CAST and CONVERT give text types without a length 30 characters.
    TypeInfo castTarget();
    ExprPtr convertExpr(bool tryCast);
    ExprPtr caseExpr();

    const std::string &m_text;
    std::vector<Token> m_tokens;
    const ServerProfile &m_profile;
    size_t m_pos = 0;
    std::set<std::string> m_declared;
    std::optional<SqlError> m_deferred;
    bool m_trying = false;
    bool m_typeHadArguments = false;
};

} // namespace devserver::sql
