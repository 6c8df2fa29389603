// Text functions: LEN, SUBSTRING, REPLACE, CHARINDEX, ... as the translation types them and as
// they run inside SQLite, counting characters (not bytes) and comparing through the collation.

#include "builtins_p.h"
#include "collation.h"
#include "functions.h"

#include <algorithm>
#include <cstdio>

namespace devserver {

using namespace sql;

// The result type follows the input: a large object is counted in a BigInt, other text in an Int.
// The counting itself is the same zd_len for both.
Sql sql::translateLen(FunctionCall &call)
{
    const Sql x = asText(call.args[0]);
    return typed(makeType(isLargeObject(x.type) ? SqlType::BigInt : SqlType::Int), "zd_len(" + x.text + ")");
}

// Builds a call with three parts: the value, a kind and a width. Kinds 1 and 2 make fnDataLength
// measure the text, while kind 0 makes it return the width worked out here from the static type.
// The value is passed even for kind 0, because a NULL must still give NULL and a blob is measured
// by its own bytes.
Sql sql::translateDataLength(FunctionCall &call)
{
    const Sql &x = call.args[0];
    // Text counts its characters as stored, a fixed-size type has its size.
    int kind = 0;
    std::string width = "0";
    if (isCharType(x.type.type))
        kind = isUnicodeType(x.type.type) ? 1 : 2;
    else if (isIntegerType(x.type.type))
        width = x.type.type == SqlType::BigInt                                     ? "8"
                : x.type.type == SqlType::SmallInt                                 ? "2"
                : (x.type.type == SqlType::TinyInt || x.type.type == SqlType::Bit) ? "1"
                                                                                   : "4";
    else if (isApproxNumeric(x.type.type))
        width = x.type.type == SqlType::Real ? "4" : "8";
    else if (isDateTimeType(x.type.type))
        width = "8";
    else if (family(x.type) == Family::Decimal)
        width = x.type.precision <= 9    ? "5"
                : x.type.precision <= 19 ? "9"
                : x.type.precision <= 28 ? "13"
                                         : "17";
    return typed(makeType(SqlType::Int),
                 "zd_datalength(" + x.text + ", " + std::to_string(kind) + ", " + width + ")");
}

Sql sql::translateUpperLower(FunctionCall &call)
{
    const Sql x = asText(call.args[0]);
    return typed(textResultType(x), (call.name() == "UPPER" ? "zd_upper(" : "zd_lower(") + x.text + ")");
}

// Uses SQLite's built-in trim functions, so there is no zd_ function for them below. The explicit
// ' ' set removes spaces only; tabs and line breaks stay.
Sql sql::translateTrim(FunctionCall &call)
{
    const std::string &f = call.name();
    const Sql x = asText(call.args[0]);
    return typed(textResultType(x), (f == "LTRIM"   ? "ltrim("
                                     : f == "RTRIM" ? "rtrim("
                                                    : "trim(") +
                                        x.text + ", ' ')");
}

// Start and length are passed on as given, counted from 1. Clamping to the text and refusing a
// negative length are left to fnSubstring, since the values may be known only at run time.
Sql sql::translateSubstring(FunctionCall &call)
{
    const Sql x = asText(call.args[0]);
    return typed(textResultType(x), "zd_substring(" + x.text + ", " + asInt(call.args[1]).text + ", " +
                                        asInt(call.args[2]).text + ")");
}

Sql sql::translateLeftRight(FunctionCall &call)
{
    const Sql x = asText(call.args[0]);
    return typed(textResultType(x), (call.name() == "LEFT" ? "zd_left(" : "zd_right(") + x.text + ", " +
                                        asInt(call.args[1]).text + ")");
}

Sql sql::translateCharIndex(FunctionCall &call)
{
    const std::vector<Sql> &a = call.args;
    // The start argument is emitted only when the query has one, which selects the two- or the
    // three-argument registration of zd_charindex.
    return typed(makeType(SqlType::Int), "zd_charindex(" + asText(a[0]).text + ", " + asText(a[1]).text +
                                             (a.size() > 2 ? ", " + asInt(a[2]).text : std::string()) + ")");
}

Sql sql::translateReplace(FunctionCall &call)
{
    const std::vector<Sql> &a = call.args;
    const Sql x = asText(a[0]);
    // One Unicode argument is enough to make the result Unicode, because the replacement may bring
    // its characters into the result. Only the first argument decides whether the result is a
    // large object.
    const bool unicode =
        isUnicodeType(x.type.type) || isUnicodeType(a[1].type.type) || isUnicodeType(a[2].type.type);
    return typed(textType(isLargeObject(x.type) ? -1
                          : unicode             ? 4000
                                                : 8000,
                          unicode),
                 "zd_replace(" + x.text + ", " + asText(a[1]).text + ", " + asText(a[2]).text + ")");
}

// The result length depends on a count that may be known only at run time, so the type gets a
// fixed bound instead: 4000 for Unicode text, 8000 for other text, or -1 when the input is a large
// object.
Sql sql::translateReplicate(FunctionCall &call)
{
    const Sql x = asText(call.args[0]);
    const bool unicode = isUnicodeType(x.type.type);
    return typed(textType(isLargeObject(x.type) ? -1
                          : unicode             ? 4000
                                                : 8000,
                          unicode),
                 "zd_replicate(" + x.text + ", " + asInt(call.args[1]).text + ")");
}

// Shares zd_replicate with a single space as the text, so a negative count gives NULL here too.
Sql sql::translateSpace(FunctionCall &call)
{
    return typed(textType(8000, false), "zd_replicate(' ', " + asInt(call.args[0]).text + ")");
}

Sql sql::translateReverse(FunctionCall &call)
{
    const Sql x = asText(call.args[0]);
    return typed(textResultType(x), "zd_reverse(" + x.text + ")");
}

Sql sql::translateStuff(FunctionCall &call)
{
    const std::vector<Sql> &a = call.args;
    const Sql x = asText(a[0]);
    // Only the source and the inserted text contribute characters, so only these two decide
    // whether the result is Unicode.
    const bool unicode = isUnicodeType(x.type.type) || isUnicodeType(a[3].type.type);
    return typed(textType(unicode ? 4000 : 8000, unicode), "zd_stuff(" + x.text + ", " + asInt(a[1]).text +
                                                               ", " + asInt(a[2]).text + ", " +
                                                               asText(a[3]).text + ")");
}

Sql sql::translateConcat(FunctionCall &call)
{
    // NULL arguments count as empty text.
    bool unicode = false;
    std::string out;
    for (const Sql &x : call.args) {
        unicode = unicode || isUnicodeType(x.type.type);
        // Each argument gets its own coalesce, because SQLite's || gives NULL as soon as one side
        // is NULL. Arguments a and b become (coalesce(a, '') || coalesce(b, '')); the closing
        // parenthesis is added after the loop.
        out += (out.empty() ? "(" : " || ") + std::string("coalesce(") + asText(x).text + ", '')";
    }
    return typed(textType(unicode ? 4000 : 8000, unicode), out + ")", false);
}

Sql sql::translateConcatWs(FunctionCall &call)
{
    // The values that are not NULL, joined by the separator; empty text when all are NULL.
    bool unicode = false;
    std::string out;
    for (const Sql &x : call.args) {
        unicode = unicode || isUnicodeType(x.type.type);
        // NULL values are passed through without coalesce, as fnConcatWs has to tell them from
        // empty text to skip them. The separator stays first in the list, where that function
        // expects it.
        out += (out.empty() ? "" : ", ") + asText(x).text;
    }
    return typed(textType(unicode ? 4000 : 8000, unicode), "zd_concat_ws(" + out + ")", false);
}

TableFunction sql::translateStringSplit(Session::Impl &session, const TableRef &ref, Scope &scope,
                                        CompileState &cs)
{
    const std::vector<ExprPtr> &args = ref.arguments;
    // The ordinal column (a third argument, 1) came with 2022.
    const size_t most = session.profile().version >= Version::Sql2022 ? 3 : 2;
    if (args.size() < 2 || args.size() > most)
        throw SqlError(args.size() < 2 ? 313 : 8144, 16, args.size() < 2 ? 3 : 2,
                       args.size() < 2
                           ? "An insufficient number of arguments were supplied for the procedure or "
                             "function STRING_SPLIT."
                           : "Procedure or function STRING_SPLIT has too many arguments specified.",
                       ErrorScope::Compile);
    // Its arguments see the query's outer sources only, as this server knows no APPLY.
    Scope outside;
    outside.outer = scope.outer;
    const Sql text = asText(session.compileExpr(*args[0], outside, cs));
    const Sql separator = asText(session.compileExpr(*args[1], outside, cs));
    // Only a literal separator can be checked while compiling, and it is measured in UTF-16 units,
    // so a character that needs a surrogate pair counts as 2 and is refused. A computed separator
    // meets the length(...) = 1 test in the query below, which yields no rows when it fails.
    if (args[1]->kind == ExprKind::String && utf16Length(args[1]->text) != 1)
        throw SqlError(214, 16, 3, "Procedure expects parameter 'separator' of type 'nchar(1)/nvarchar(1)'.",
                       ErrorScope::Statement);
    bool ordinal = false;
    if (args.size() > 2) {
        // Has to be a literal, because it decides which columns the result has, and those are
        // fixed at compile time.
        if (args[2]->kind != ExprKind::Integer || (args[2]->text != "0" && args[2]->text != "1"))
            throw SqlError(
                8748, 16, 1,
                "The enable_ordinal argument for STRING_SPLIT only accepts the constant values 0 or 1.",
                ErrorScope::Compile);
        ordinal = args[2]->text == "1";
    }
    // The pieces one by one: each step takes the text up to the next separator.
    const std::string sep = "(" + separator.text + ")";
    TableFunction out;
    // For 'a,b' split at ',' the seed row holds rest = 'a,b,' and ordinal 0. The first step yields
    // 'a' and leaves 'b,', the second yields 'b' and leaves '', which ends the recursion. The
    // separator appended to the text lets the last piece end like the others, so instr finds one
    // in every step. The seed row is dropped by ordinal > 0. Empty text gives one empty piece;
    // NULL text gives no rows, as rest <> '' is then not true.
    out.sql = "WITH RECURSIVE zd_split(value, rest, ordinal) AS (SELECT NULL, (" + text.text + ") || " + sep +
              ", 0 UNION ALL SELECT substr(rest, 1, instr(rest, " + sep +
              ") - 1), substr(rest, instr(rest, " + sep +
              ") + 1), ordinal + 1 FROM zd_split WHERE rest <> '' AND length(" + sep +
              ") = 1) SELECT value, ordinal FROM zd_split WHERE ordinal > 0";
    // A piece is never longer than the text, so it takes the text's declared length, raised to 1
    // if that is 0. A negative length marks unbounded text and stays -1.
    const TypeInfo valueType =
        textType(text.type.length < 0 ? -1 : std::max(1, text.type.length), isUnicodeType(text.type.type));
    out.columns.push_back(columnOf("value", valueType, true));
    // The query selects ordinal in either case; the column is declared only when the third
    // argument asks for it.
    if (ordinal)
        out.columns.push_back(columnOf("ordinal", makeType(SqlType::BigInt), false));
    return out;
}

Sql sql::translateQuoteName(FunctionCall &call)
{
    const std::vector<Sql> &a = call.args;
    return typed(textType(258), "zd_quotename(" + asText(a[0]).text +
                                    (a.size() > 1 ? ", " + asText(a[1]).text : std::string()) + ")");
}

Sql sql::translateChar(FunctionCall &call)
{
    // CHAR and NCHAR run the same function and differ only in the declared type, which is Unicode
    // for NCHAR.
    return typed(textType(1, call.name() == "NCHAR"), "zd_char(" + asInt(call.args[0]).text + ")");
}

Sql sql::translateUnicode(FunctionCall &call)
{
    return typed(makeType(SqlType::Int), "zd_unicode(" + asText(call.args[0]).text + ")");
}

Sql sql::translateStr(FunctionCall &call)
{
    const std::vector<Sql> &a = call.args;
    // The length is part of the result type and so must be known now. It is read from the parsed
    // expression, where an integer literal can be recognised, and is raised to at least 1.
    const Expr &e = call.expr;
    // As long as its length argument says, 10 without one.
    const int length =
        a.size() > 1 && e.args[1]->kind == ExprKind::Integer ? std::max(1, std::stoi(e.args[1]->text)) : 10;
    // The number is passed without a conversion to text, as fnStr reads it as a double. The length
    // and the decimals are converted to integers.
    std::string args = a[0].text;
    for (size_t i = 1; i < a.size(); ++i)
        args += ", " + asInt(a[i]).text;
    return typed(textType(length, false), "zd_str(" + args + ")");
}

// --- as they run ---

namespace sql {
namespace {

void fnUpper(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    // NULL is answered before the text is read, which keeps a NULL argument distinct from empty
    // text.
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    resultText(ctx, upperText(textOf(argv[0])));
}

void fnLower(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    resultText(ctx, lowerText(textOf(argv[0])));
}

// Code points of a text, for the character functions.
std::vector<char32_t> codePoints(std::string_view s)
{
    std::vector<char32_t> out;
    // A code point takes at least one byte in UTF-8, so the byte count is enough room for all of
    // them.
    out.reserve(s.size());
    // nextCodePoint moves pos forward itself, so the loop has no step of its own.
    for (size_t pos = 0; pos < s.size();)
        out.push_back(nextCodePoint(s, pos));
    return out;
}

std::string fromCodePoints(const std::vector<char32_t> &cps, size_t from, size_t count)
{
    std::string out;
    // Stops at the end of the text, so count may be larger than what is left. fnLeft and fnStuff
    // rely on this and pass counts they have not cut down.
    for (size_t i = from; i < cps.size() && i < from + count; ++i)
        appendUtf8(out, cps[i]);
    return out;
}

void fnLen(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    std::string_view s = textOf(argv[0]);
    // Trailing spaces do not count, leading ones do: 'ab  ' has length 2 and '  ab' has 4.
    // Removing single bytes is correct in UTF-8, as the space byte never occurs inside a longer
    // sequence.
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    sqlite3_result_int64(ctx, static_cast<int64_t>(codePoints(s).size()));
}

void fnDataLength(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    const int t = sqlite3_value_type(argv[0]);
    if (t == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    // Tested before the kind, so a blob reports its stored bytes whatever type the translation
    // assumed.
    if (t == SQLITE_BLOB)
        return sqlite3_result_int64(ctx, sqlite3_value_bytes(argv[0]));
    const int kind = sqlite3_value_int(argv[1]); // 0 number of given bytes, 1 unicode text, 2 code-page text
    if (kind == 0)
        return sqlite3_result_int64(ctx, sqlite3_value_int64(argv[2]));
    const std::string_view s = textOf(argv[0]);
    // Unicode text takes two bytes for each UTF-16 unit: 'abc' gives 6, and a single character
    // stored as a surrogate pair gives 4.
    sqlite3_result_int64(ctx, kind == 1 ? 2 * utf16Length(s) : codePageLength(s));
}

void fnSubstring(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    const int64_t start = sqlite3_value_int64(argv[1]);
    const int64_t len = sqlite3_value_int64(argv[2]);
    if (len < 0) {
        fail(ctx, SqlError(537, 16, 3, "Invalid length parameter passed to the substring function.",
                           ErrorScope::Statement));
        return;
    }
    const std::vector<char32_t> cps = codePoints(textOf(argv[0]));
    // The end is computed from the start as given, before clamping, so positions in front of the
    // text use up part of the length. With start 0 and length 3 on 'abcdef', from is -1 and to is
    // 2; after clamping, 0 to 2 gives 'ab'. Clamping from first would return three characters.
    int64_t from = start - 1;
    int64_t to = start - 1 + len;
    from = std::max<int64_t>(from, 0);
    to = std::min<int64_t>(to, static_cast<int64_t>(cps.size()));
    // A start past the end or a length of 0 gives empty text, not NULL.
    if (to <= from)
        return resultText(ctx, "");
    resultText(ctx, fromCodePoints(cps, static_cast<size_t>(from), static_cast<size_t>(to - from)));
}

void fnLeft(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    const int64_t n = sqlite3_value_int64(argv[1]);
    if (n < 0) {
        fail(ctx, SqlError(536, 16, 1, "Invalid length parameter passed to the left function.",
                           ErrorScope::Statement));
        return;
    }
    const std::vector<char32_t> cps = codePoints(textOf(argv[0]));
    // A count beyond the text returns the whole text, as fromCodePoints stops at its end.
    resultText(ctx, fromCodePoints(cps, 0, static_cast<size_t>(n)));
}

void fnRight(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    const int64_t n = sqlite3_value_int64(argv[1]);
    if (n < 0) {
        fail(ctx, SqlError(536, 16, 2, "Invalid length parameter passed to the right function.",
                           ErrorScope::Statement));
        return;
    }
    const std::vector<char32_t> cps = codePoints(textOf(argv[0]));
    // Cut to the text's size before the subtraction below, which is unsigned and would wrap
    // around. For three characters and n = 5, k becomes 3 and the copy starts at 0.
    const size_t k = static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(cps.size())));
    resultText(ctx, fromCodePoints(cps, cps.size() - k, k));
}

// CHARINDEX(needle, haystack[, start]), compared as the collation does.
void fnCharIndex(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    // Only the two texts give NULL here. A NULL start counts as 1 further down, so anyNull over
    // all arguments would be wrong.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    std::vector<char32_t> n = codePoints(textOf(argv[0]));
    std::vector<char32_t> h = codePoints(textOf(argv[1]));
    // Folding replaces each code point by exactly one other, so a position in the folded copy is
    // the same position in the original text.
    for (char32_t &c : n)
        c = foldChar(c);
    for (char32_t &c : h)
        c = foldChar(c);
    int64_t start = argc > 2 && sqlite3_value_type(argv[2]) != SQLITE_NULL ? sqlite3_value_int64(argv[2]) : 1;
    if (start < 1)
        start = 1;
    // An empty needle would match at once in the loop below; it is reported as not found instead.
    if (n.empty())
        return sqlite3_result_int(ctx, 0);
    // The bound also covers a start past the end, where the loop does not run and the result is 0.
    // Offsets count from 0 and results from 1: 'b' in 'abc' is found at i = 1 and returns 2.
    for (size_t i = static_cast<size_t>(start - 1); i + n.size() <= h.size(); ++i) {
        if (std::equal(n.begin(), n.end(), h.begin() + static_cast<std::ptrdiff_t>(i)))
            return sqlite3_result_int64(ctx, static_cast<int64_t>(i + 1));
    }
    sqlite3_result_int(ctx, 0);
}

void fnReplace(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    const std::vector<char32_t> s = codePoints(textOf(argv[0]));
    std::vector<char32_t> from = codePoints(textOf(argv[1]));
    const std::string to(textOf(argv[2]));
    // An empty pattern returns the source unchanged. In the loop below it would match everywhere
    // and advance i by 0, without end.
    if (from.empty())
        return resultText(ctx, textOf(argv[0]));
    for (char32_t &c : from)
        c = foldChar(c);
    std::string out;
    size_t i = 0;
    // Scans from left to right and skips a whole match, so matches do not overlap and inserted
    // text is not searched again: replacing 'aa' by 'b' in 'aaa' gives 'ba'. The comparison uses
    // folded characters, but unmatched ones are copied from s, so they keep their case.
    while (i < s.size()) {
        bool match = i + from.size() <= s.size();
        for (size_t k = 0; match && k < from.size(); ++k)
            match = foldChar(s[i + k]) == from[k];
        if (match) {
            out += to;
            i += from.size();
        } else {
            appendUtf8(out, s[i++]);
        }
    }
    resultText(ctx, out);
}

void fnReplicate(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    const int64_t n = sqlite3_value_int64(argv[1]);
    // A negative count gives NULL, while a count of 0 falls through and gives empty text.
    if (n < 0)
        return sqlite3_result_null(ctx);
    const std::string_view s = textOf(argv[0]);
    // The size is estimated in double, where a huge count cannot overflow as it could in integers.
    // More than 100 million bytes ends in SQLite's "too big" error before memory is reserved.
    if (static_cast<double>(s.size()) * static_cast<double>(n) > 100e6)
        return sqlite3_result_error_toobig(ctx);
    std::string out;
    out.reserve(s.size() * static_cast<size_t>(n));
    for (int64_t k = 0; k < n; ++k)
        out += s;
    resultText(ctx, out);
}

void fnReverse(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    // Reversing code points instead of bytes keeps each multi-byte character intact.
    std::vector<char32_t> cps = codePoints(textOf(argv[0]));
    std::reverse(cps.begin(), cps.end());
    resultText(ctx, fromCodePoints(cps, 0, cps.size()));
}

void fnStuff(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    // Only the first three arguments make the result NULL. A NULL fourth argument means that
    // nothing is inserted, so the call just deletes.
    if (anyNull(3, argv))
        return sqlite3_result_null(ctx);
    (void)argc;
    const std::vector<char32_t> cps = codePoints(textOf(argv[0]));
    const int64_t start = sqlite3_value_int64(argv[1]);
    const int64_t len = sqlite3_value_int64(argv[2]);
    // The start must name an existing character, so one past the end gives NULL, and so does any
    // start on an empty text.
    if (start < 1 || start > static_cast<int64_t>(cps.size()) || len < 0)
        return sqlite3_result_null(ctx);
    std::string out = fromCodePoints(cps, 0, static_cast<size_t>(start - 1));
    if (sqlite3_value_type(argv[3]) != SQLITE_NULL)
        out += textOf(argv[3]);
    // First position kept after the deleted part, limited to the end of the text. For 'abcdef'
    // with start 2, length 3 and 'X', the prefix is 'a' and rest is min(1 + 3, 6) = 4, so 'ef'
    // follows and the result is 'aXef'.
    const size_t rest =
        static_cast<size_t>(std::min<int64_t>(start - 1 + len, static_cast<int64_t>(cps.size())));
    out += fromCodePoints(cps, rest, cps.size());
    resultText(ctx, out);
}

void fnQuoteName(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    char open = '[';
    if (argc > 1 && sqlite3_value_type(argv[1]) != SQLITE_NULL) {
        const std::string_view q = textOf(argv[1]);
        // Only the first byte of the delimiter argument counts; a missing, NULL or empty one means
        // '['.
        open = q.empty() ? '[' : q[0];
    }
    // Brackets close with their counterpart, other characters with themselves. A delimiter outside
    // the list checked next gives NULL.
    const char close = open == '[' ? ']' : open == '(' ? ')' : open == '<' ? '>' : open == '{' ? '}' : open;
    if (open != '[' && open != '"' && open != '\'' && open != '(' && open != '<' && open != '{' &&
        open != '`')
        return sqlite3_result_null(ctx);
    std::string out(1, open);
    // Only the closing character is doubled, as it alone could end the quoted name early: 'a]b'
    // becomes '[a]]b]', while a '[' inside stays single. Going byte by byte works because the
    // delimiters are ASCII and cannot occur inside a multi-byte character.
    for (char c : textOf(argv[0])) {
        out += c;
        if (c == close)
            out += c;
    }
    out += close;
    resultText(ctx, out);
}

void fnChar(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    const int64_t n = sqlite3_value_int64(argv[0]);
    // 0x10FFFF is the last Unicode code point; numbers outside the range give NULL rather than an
    // error.
    if (n < 0 || n > 0x10FFFF)
        return sqlite3_result_null(ctx);
    std::string out;
    appendUtf8(out, static_cast<char32_t>(n));
    resultText(ctx, out);
}

void fnUnicode(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    const std::string_view s = textOf(argv[0]);
    // Empty text has no first character to report, so the result is NULL, not 0.
    if (s.empty())
        return sqlite3_result_null(ctx);
    size_t pos = 0;
    sqlite3_result_int64(ctx, nextCodePoint(s, pos));
}

// zd_concat_ws(separator, value...)
void fnConcatWs(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    const std::string_view separator = textOf(argv[0]);
    std::string out;
    bool any = false;
    for (int i = 1; i < argc; ++i) {
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL)
            continue;
        // A flag is needed, as testing whether out is empty would lose the separator after an
        // empty first value: ',' with '' and 'b' must give ',b'.
        if (any)
            out += separator;
        out += textOf(argv[i]);
        any = true;
    }
    resultText(ctx, out);
}

void fnStr(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    // Without further arguments the result is 10 wide and has no decimals. Decimals are limited to
    // 16 here and raised to at least 0 in the call below.
    const int len = argc > 1 ? sqlite3_value_int(argv[1]) : 10;
    const int dec = argc > 2 ? std::min(sqlite3_value_int(argv[2]), 16) : 0;
    // Large enough for each case: the width is at most 400, and the largest double has 309 digits
    // before the point, which with sign, point and 16 decimals makes 327 characters.
    char buf[512];
    // Pads with spaces on the left and rounds to the decimals: 3.14159 with length 6 and 2
    // decimals gives '  3.14'.
    std::snprintf(buf, sizeof buf, "%*.*f", std::clamp(len, 1, 400), std::max(dec, 0),
                  sqlite3_value_double(argv[0]));
    std::string s = buf;
    // A number that does not fit is replaced by asterisks over the whole length, so 12345 with
    // length 3 gives '***'. A length of 0 or less leaves empty text.
    if (static_cast<int>(s.size()) > len)
        s = std::string(static_cast<size_t>(std::max(len, 0)), '*');
    resultText(ctx, s);
}

} // namespace

void registerTextFunctions(sqlite3 *db, FunctionHost *host)
{
    // The names must match those the translate functions write into the SQL. The number after each
    // name is its argument count, so a function with optional arguments is listed once for each
    // count, and its code looks at argc to see which were given. For SQLite, -1 means any number
    // of arguments.
    registerAll(db, host,
                {
                    {"zd_upper", 1, true, fnUpper},
                    {"zd_lower", 1, true, fnLower},
                    {"zd_len", 1, true, fnLen},
                    {"zd_datalength", 3, true, fnDataLength},
                    {"zd_substring", 3, true, fnSubstring},
                    {"zd_left", 2, true, fnLeft},
                    {"zd_right", 2, true, fnRight},
                    {"zd_charindex", 2, true, fnCharIndex},
                    {"zd_charindex", 3, true, fnCharIndex},
                    {"zd_replace", 3, true, fnReplace},
                    {"zd_replicate", 2, true, fnReplicate},
                    {"zd_reverse", 1, true, fnReverse},
                    {"zd_stuff", 4, true, fnStuff},
                    {"zd_quotename", 1, true, fnQuoteName},
                    {"zd_quotename", 2, true, fnQuoteName},
                    {"zd_char", 1, true, fnChar},
                    {"zd_unicode", 1, true, fnUnicode},
                    {"zd_concat_ws", -1, true, fnConcatWs},
                    {"zd_str", 1, true, fnStr},
                    {"zd_str", 2, true, fnStr},
                    {"zd_str", 3, true, fnStr},
                });
}

} // namespace sql
} // namespace devserver
