/*
 * Splits a parameter declaration list at its top-level commas and turns each piece with an "@"
 * into a name, a type and an output flag. Each piece is read from left to right: the name, the
 * type name, the arguments in parentheses, and what remains is compared with the output words. The
 * same splitter serves the list and the type arguments. Malformed input leads to a skipped piece
 * or a fallback type, not to an error.
 */
#include "declarations.h"

#include "sqltypes.h"

namespace devserver {

namespace {

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Only a is raised to upper case, and only its ASCII letters, so b must be given in upper case.
bool sameWord(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'a' && a[i] <= 'z' ? char(a[i] - 32) : a[i];
        if (x != b[i])
            return false;
    }
    return true;
}

// The pieces between the commas that stand outside parentheses.
std::vector<std::string_view> pieces(std::string_view text)
{
    // The comma in "@P2 DECIMAL(10,2)" is at depth 1 and does not split. A stray closing
    // parenthesis is ignored so that depth never goes below 0. Empty text still gives one empty
    // piece.
    std::vector<std::string_view> out;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '(') {
            ++depth;
        } else if (text[i] == ')') {
            if (depth > 0)
                --depth;
        } else if (text[i] == ',' && depth == 0) {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    out.push_back(text.substr(start));
    return out;
}

} // namespace

std::vector<DeclaredParameter> parseParameterDeclarations(std::string_view declarations)
{
    std::vector<DeclaredParameter> out;
    for (std::string_view piece : pieces(declarations)) {
        const size_t at = piece.find('@');
        if (at == std::string_view::npos)
            continue;
        // The name runs up to a blank or an opening parenthesis; anything before the "@" is
        // ignored.
        size_t i = at + 1;
        while (i < piece.size() && !blank(piece[i]) && piece[i] != '(')
            ++i;
        DeclaredParameter p;
        p.name = std::string(piece.substr(at, i - at));
        std::string_view rest = trimmed(piece.substr(i));
        // The type's name, bracketed or bare, then its arguments in parentheses.
        std::string_view typeName;
        if (!rest.empty() && rest.front() == '[') {
            // Without a closing bracket the rest of the piece is taken as the type name and
            // nothing remains after it.
            const size_t close = rest.find(']');
            typeName = rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
            rest = close == std::string_view::npos ? std::string_view() : rest.substr(close + 1);
        } else {
            size_t n = 0;
            while (n < rest.size() && !blank(rest[n]) && rest[n] != '(')
                ++n;
            typeName = rest.substr(0, n);
            rest = rest.substr(n);
        }
        rest = trimmed(rest);
        std::vector<std::string> arguments;
        if (!rest.empty() && rest.front() == '(') {
            const size_t close = rest.find(')');
            std::string_view inside =
                rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
            // Empty arguments are dropped, so "()" gives none.
            for (std::string_view a : pieces(inside))
                if (!trimmed(a).empty())
                    arguments.emplace_back(trimmed(a));
            rest = close == std::string_view::npos ? std::string_view() : trimmed(rest.substr(close + 1));
        }
        p.type = sql::typeFromName(typeName, arguments).value_or(sql::makeType(SqlType::NVarChar, 4000));
        // The rest must be exactly the one word, in any case; with more text after it the flag
        // stays false.
        p.output = sameWord(rest, "OUTPUT") || sameWord(rest, "OUT");
        out.push_back(std::move(p));
    }
    return out;
}

} // namespace devserver
