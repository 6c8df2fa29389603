#pragma once
// Text comparison as the server's collation does it: case-insensitive, accent-sensitive,
// width- and kana-insensitive, trailing blanks ignored by comparisons; characters beyond that
// order by code point. Text is UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

namespace devserver::sql {

// Decodes one code point at pos and advances pos; malformed bytes come out one by one as U+FFFD.
char32_t nextCodePoint(std::string_view text, size_t &pos);
void appendUtf8(std::string &out, char32_t cp);

// The key a character compares by.
char32_t foldChar(char32_t cp);
// Folds a whole text (for case-insensitive lookups of names).
std::string foldText(std::string_view text);

// <0, 0, >0. Trailing blanks of either side do not count.
int compareText(std::string_view a, std::string_view b);
inline bool equalText(std::string_view a, std::string_view b)
{
    return compareText(a, b) == 0;
}

// T-SQL LIKE: % any run, _ one character, [abc] [a-z] [^x] sets, an optional escape character.
// Characters compare folded. With ignoreTrailingBlanks the value's trailing blanks do not count
// (as for non-Unicode text).
bool likeMatch(std::string_view value, std::string_view pattern, char32_t escape, bool ignoreTrailingBlanks);

std::string upperText(std::string_view text);
std::string lowerText(std::string_view text);

// Length in characters as the server counts them (UTF-16 units), and in bytes of the server's
// multi-byte code page (one byte for ASCII, two for other characters of the basic plane).
int64_t utf16Length(std::string_view text);
int64_t codePageLength(std::string_view text);
// The longest prefix that fits into n units of the given kind.
std::string_view truncateUtf16(std::string_view text, int64_t units);
std::string_view truncateCodePage(std::string_view text, int64_t bytes);

} // namespace devserver::sql
