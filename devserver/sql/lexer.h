#pragma once
// Tokens of T-SQL text.

#include "profile.h"

#include <string>
#include <vector>

namespace devserver::sql {

enum class TokenKind
{
    End,
    Identifier,       // plain word (keywords too)
    QuotedIdentifier, // [name] or "name"
    String,           // '...'
    NString,          // N'...'
    Integer,
    Decimal,        // 1.5
    Float,          // 1e5
    Binary,         // 0x1F (text holds the hex digits)
    Variable,       // @name (text holds "@name")
    SystemVariable, // @@name
    Operator,       // punctuation and operators
};

struct Token
{
    TokenKind kind = TokenKind::End;
    std::string text; // decoded: identifier name, string content, operator
    size_t offset = 0;
    size_t length = 0;
    int line = 1;
    bool keyword = false; // a reserved word of T-SQL

    bool is(const char *op) const;       // operator or word, case-insensitive for words
    bool isWord(const char *word) const; // an unquoted word, case-insensitive
};

// Throws SqlError (105, 113) for an unclosed string, identifier or comment.
std::vector<Token> tokenize(const std::string &text, const ServerProfile &profile = defaultServerProfile());

bool isReservedWord(const std::string &upperWord);
std::string upperAscii(std::string s);

} // namespace devserver::sql
