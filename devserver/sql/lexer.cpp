/*
 * Cuts T-SQL text into a list of tokens in one pass from left to right. At each position tokenize
 * drops white space and comments, or tries the token forms in a fixed order, in which N'...'
 * strings and hex literals come before the words and numbers they begin like. Each token keeps its
 * place in the source and a decoded text, and an End token closes the list. The tests on a
 * finished token compare plain words without regard to ASCII case, while quoted names never match
 * a word.
 */
#include "lexer.h"

#include "sqlerror.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_set>

namespace devserver::sql {

// Only a to z change, so the bytes of a UTF-8 sequence pass through intact and the length stays
// the same.
std::string upperAscii(std::string s)
{
    for (char &c : s) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    }
    return s;
}

namespace {

bool sameWord(const std::string &a, const char *b)
{
    const size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

// Any byte from 0x80 up counts as part of a word, which keeps multibyte UTF-8 names whole. The
// argument is unsigned for that test; a plain char could be negative there.
bool isWordStart(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '#' || c >= 0x80;
}

// Digits, @ and $ may continue a word but not begin one, so a1 is one word and 1a is an integer
// followed by a word.
bool isWordChar(unsigned char c)
{
    return isWordStart(c) || (c >= '0' && c <= '9') || c == '@' || c == '$';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

// Operators must match exactly and plain words match in any case. Other kinds give false, so
// [select] or 'select' is not taken for the keyword SELECT.
bool Token::is(const char *op) const
{
    if (kind == TokenKind::Operator)
        return text == op;
    if (kind == TokenKind::Identifier)
        return sameWord(text, op);
    return false;
}

bool Token::isWord(const char *word) const
{
    return kind == TokenKind::Identifier && sameWord(text, word);
}

// The lookup is exact, so the caller must pass upper case, as tokenize does through upperAscii.
// The set is built once, on the first call.
bool isReservedWord(const std::string &w)
{
    static const std::unordered_set<std::string> words = {
        "ADD",
        "ALL",
        "ALTER",
        "AND",
        "ANY",
        "AS",
        "ASC",
        "AUTHORIZATION",
        "BACKUP",
        "BEGIN",
        "BETWEEN",
        "BREAK",
        "BROWSE",
        "BULK",
        "BY",
        "CASCADE",
        "CASE",
        "CHECK",
        "CHECKPOINT",
        "CLOSE",
        "CLUSTERED",
        "COALESCE",
        "COLLATE",
        "COLUMN",
        "COMMIT",
        "COMPUTE",
        "CONSTRAINT",
        "CONTAINS",
        "CONTAINSTABLE",
        "CONTINUE",
        "CONVERT",
        "CREATE",
        "CROSS",
        "CURRENT",
        "CURRENT_DATE",
        "CURRENT_TIME",
        "CURRENT_TIMESTAMP",
        "CURRENT_USER",
        "CURSOR",
        "DATABASE",
        "DBCC",
        "DEALLOCATE",
        "DECLARE",
        "DEFAULT",
        "DELETE",
        "DENY",
        "DESC",
        "DISK",
        "DISTINCT",
        "DISTRIBUTED",
        "DOUBLE",
        "DROP",
        "DUMP",
        "ELSE",
        "END",
        "ERRLVL",
        "ESCAPE",
        "EXCEPT",
        "EXEC",
        "EXECUTE",
        "EXISTS",
        "EXIT",
        "EXTERNAL",
        "FETCH",
        "FILE",
        "FILLFACTOR",
        "FOR",
        "FOREIGN",
        "FREETEXT",
        "FREETEXTTABLE",
        "FROM",
        "FULL",
        "FUNCTION",
        "GOTO",
        "GRANT",
        "GROUP",
        "HAVING",
        "HOLDLOCK",
        "IDENTITY",
        "IDENTITY_INSERT",
        "IDENTITYCOL",
        "IF",
        "IN",
        "INDEX",
        "INNER",
        "INSERT",
        "INTERSECT",
        "INTO",
        "IS",
        "JOIN",
        "KEY",
        "KILL",
        "LEFT",
        "LIKE",
        "LINENO",
        "LOAD",
        "MERGE",
        "NATIONAL",
        "NOCHECK",
        "NONCLUSTERED",
        "NOT",
        "NULL",
        "NULLIF",
        "OF",
        "OFF",
        "OFFSETS",
        "ON",
        "OPEN",
        "OPENDATASOURCE",
        "OPENQUERY",
        "OPENROWSET",
        "OPENXML",
        "OPTION",
        "OR",
        "ORDER",
        "OUTER",
        "OVER",
        "PERCENT",
        "PIVOT",
        "PLAN",
        "PRECISION",
        "PRIMARY",
        "PRINT",
        "PROC",
        "PROCEDURE",
        "PUBLIC",
        "RAISERROR",
        "READ",
        "READTEXT",
        "RECONFIGURE",
        "REFERENCES",
        "REPLICATION",
        "RESTORE",
        "RESTRICT",
        "RETURN",
        "REVERT",
        "REVOKE",
        "RIGHT",
        "ROLLBACK",
        "ROWCOUNT",
        "ROWGUIDCOL",
        "RULE",
        "SAVE",
        "SCHEMA",
        "SECURITYAUDIT",
        "SELECT",
        "SEMANTICKEYPHRASETABLE",
        "SEMANTICSIMILARITYDETAILSTABLE",
        "SEMANTICSIMILARITYTABLE",
        "SESSION_USER",
        "SET",
        "SETUSER",
        "SHUTDOWN",
        "SOME",
        "STATISTICS",
        "SYSTEM_USER",
        "TABLE",
        "TABLESAMPLE",
        "TEXTSIZE",
        "THEN",
        "TO",
        "TOP",
        "TRAN",
        "TRANSACTION",
        "TRIGGER",
        "TRUNCATE",
        "TRY_CONVERT",
        "TSEQUAL",
        "UNION",
        "UNIQUE",
        "UNPIVOT",
        "UPDATE",
        "UPDATETEXT",
        "USE",
        "USER",
        "VALUES",
        "VARYING",
        "VIEW",
        "WAITFOR",
        "WHEN",
        "WHERE",
        "WHILE",
        "WITH",
        "WRITETEXT",
    };
    return words.count(w) != 0;
}

// Each round of the loop skips something or pushes one token and moves i past it. A token's offset
// and length cover its source form, prefix and quotes included, while text holds the decoded
// content.
std::vector<Token> tokenize(const std::string &s, const ServerProfile &profile)
{
    std::vector<Token> tokens;
    size_t i = 0;
    int line = 1;
    const size_t n = s.size();
    // Adds the line breaks in [from, to) for pieces that may span lines. A token has copied line
    // before this runs, so it reports the line it starts on.
    auto countLines = [&](size_t from, size_t to) {
        line += static_cast<int>(std::count(s.begin() + static_cast<std::ptrdiff_t>(from),
                                            s.begin() + static_cast<std::ptrdiff_t>(to), '\n'));
    };
    while (i < n) {
        const char c = s[i];
        if (c == '\n') {
            ++line;
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            // Stops at the line break without taking it, so that the next round counts the line.
            while (i < n && s[i] != '\n')
                ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            // Block comments nest.
            int depth = 0;
            size_t j = i;
            while (j < n) {
                if (s[j] == '/' && j + 1 < n && s[j + 1] == '*') {
                    ++depth;
                    j += 2;
                } else if (s[j] == '*' && j + 1 < n && s[j + 1] == '/') {
                    j += 2;
                    if (--depth == 0)
                        break;
                } else {
                    ++j;
                }
            }
            if (depth != 0)
                throw err::missingEndComment();
            countLines(i, j);
            i = j;
            continue;
        }
        Token t;
        t.offset = i;
        t.line = line;
        // This must come before the word branch, which would read the N as a name. The offset is
        // already set, so the token includes the prefix.
        if ((c == 'N' || c == 'n') && i + 1 < n && s[i + 1] == '\'') {
            t.kind = TokenKind::NString;
            ++i;
        }
        if (s[i] == '\'') {
            if (t.kind != TokenKind::NString)
                t.kind = TokenKind::String;
            size_t j = i + 1;
            std::string value;
            bool closed = false;
            while (j < n) {
                if (s[j] == '\'') {
                    // Two quotes in a row stand for one: 'it''s' gives the text it's of 4
                    // characters and a length of 7.
                    if (j + 1 < n && s[j + 1] == '\'') {
                        value += '\'';
                        j += 2;
                        continue;
                    }
                    closed = true;
                    ++j;
                    break;
                }
                value += s[j++];
            }
            if (!closed)
                throw err::unclosedQuote(value, profile);
            countLines(i, j);
            t.text = std::move(value);
            t.length = j - t.offset;
            i = j;
            tokens.push_back(std::move(t));
            continue;
        }
        if (c == '[' || c == '"') {
            const char close = c == '[' ? ']' : '"';
            size_t j = i + 1;
            std::string value;
            bool closed = false;
            while (j < n) {
                // Only the closing mark is doubled: [a]]b] names a]b, and an opening bracket
                // inside is plain content. Keywords are not looked up here, so a quoted reserved
                // word remains a name.
                if (s[j] == close) {
                    if (j + 1 < n && s[j + 1] == close) {
                        value += close;
                        j += 2;
                        continue;
                    }
                    closed = true;
                    ++j;
                    break;
                }
                value += s[j++];
            }
            if (!closed)
                throw err::unclosedQuote(value, profile);
            countLines(i, j);
            t.kind = TokenKind::QuotedIdentifier;
            t.text = std::move(value);
            t.length = j - t.offset;
            i = j;
            tokens.push_back(std::move(t));
            continue;
        }
        // Tested before numbers, or 0x1F would split into the integer 0 and the word x1F. The text
        // leaves out the 0x and may be empty; length counts it, so here text is 1F and length is
        // 4.
        if (c == '0' && i + 1 < n && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
            size_t j = i + 2;
            while (j < n && std::isxdigit(static_cast<unsigned char>(s[j])))
                ++j;
            t.kind = TokenKind::Binary;
            t.text = s.substr(i + 2, j - i - 2);
            t.length = j - i;
            i = j;
            tokens.push_back(std::move(t));
            continue;
        }
        // A leading point needs a digit after it, so .5 is one Decimal while a lone point is an
        // operator. A sign is never part of the number.
        if (isDigit(c) || (c == '.' && i + 1 < n && isDigit(s[i + 1]))) {
            size_t j = i;
            while (j < n && isDigit(s[j]))
                ++j;
            t.kind = TokenKind::Integer;
            if (j < n && s[j] == '.') {
                t.kind = TokenKind::Decimal;
                ++j;
                while (j < n && isDigit(s[j]))
                    ++j;
            }
            if (j < n && (s[j] == 'e' || s[j] == 'E')) {
                // k looks ahead and j follows only if a digit is found: 1e-3 is one Float, but 1e
                // gives the integer 1 and then the word e.
                size_t k = j + 1;
                if (k < n && (s[k] == '+' || s[k] == '-'))
                    ++k;
                if (k < n && isDigit(s[k])) {
                    while (k < n && isDigit(s[k]))
                        ++k;
                    j = k;
                    t.kind = TokenKind::Float;
                }
            }
            t.text = s.substr(i, j - i);
            t.length = j - i;
            i = j;
            tokens.push_back(std::move(t));
            continue;
        }
        // A second @ right after the first makes a SystemVariable; later ones are ordinary word
        // characters.
        if (c == '@') {
            size_t j = i + 1;
            t.kind = TokenKind::Variable;
            if (j < n && s[j] == '@') {
                t.kind = TokenKind::SystemVariable;
                ++j;
            }
            while (j < n && isWordChar(static_cast<unsigned char>(s[j])))
                ++j;
            t.text = s.substr(i, j - i);
            t.length = j - i;
            i = j;
            tokens.push_back(std::move(t));
            continue;
        }
        if (isWordStart(static_cast<unsigned char>(c))) {
            size_t j = i;
            while (j < n && isWordChar(static_cast<unsigned char>(s[j])))
                ++j;
            t.kind = TokenKind::Identifier;
            t.text = s.substr(i, j - i);
            t.length = j - i;
            t.keyword = isReservedWord(upperAscii(t.text));
            i = j;
            tokens.push_back(std::move(t));
            continue;
        }
        // Operators, longest first.
        static const char *const ops[] = {
            "<>", "!=", "<=", ">=", "!<", "!>", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "::"};
        t.kind = TokenKind::Operator;
        // Starts as the single character and is replaced when a pair matches, so <= is one token.
        // Any character not claimed by the branches before also lands here, and the length is at
        // least 1, so the loop always moves on.
        t.text.assign(1, c);
        for (const char *op : ops) {
            if (i + 1 < n && s[i] == op[0] && s[i + 1] == op[1]) {
                t.text = op;
                break;
            }
        }
        t.length = t.text.size();
        i += t.length;
        tokens.push_back(std::move(t));
    }
    // Closes every result, so even empty input gives one token; its offset is the size of the
    // text.
    Token end;
    end.kind = TokenKind::End;
    end.offset = n;
    end.line = line;
    tokens.push_back(end);
    return tokens;
}

} // namespace devserver::sql
