/*
 * Decodes UTF-8 into code points and reduces them to comparison keys, on which equality, ordering
 * and LIKE matching rest. nextCodePoint is the shared reader: the loops here pass it a position
 * below the text's size and rely on it to move forward, so they end on malformed input too.
 * compareText walks two texts key by key, while likeMatch first turns value and pattern into
 * arrays of folded items. The length and truncation functions count unfolded code points with the
 * same widths in each pair, so a truncated text measures within its limit. Nothing is kept between
 * calls.
 */
#include "collation.h"

#include <QChar>

#include <vector>

namespace devserver::sql {

// pos must be below s.size(), as the first byte is read without a check. The lead byte gives the
// number of continuation bytes and the top bits; the loop adds six bits per byte. E4 B8 AD goes 4,
// 0x138, 0x4E2D.
char32_t nextCodePoint(std::string_view s, size_t &pos)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = byte(pos);
    if (c < 0x80) {
        ++pos;
        return c;
    }
    int extra = 0;
    char32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
        extra = 1;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        cp = c & 0x07;
    } else {
        ++pos;
        return 0xFFFD;
    }
    for (int i = 1; i <= extra; ++i) {
        // A cut-off or broken sequence moves pos by one byte, so a character that begins inside it
        // is still decoded: C3 41 gives U+FFFD, then 'A'.
        if (pos + i >= s.size() || (byte(pos + i) & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    pos += extra + 1;
    return cp;
}

// A U+FFFD that stands for one malformed byte is written as three, so rewritten text can be longer
// than its source.
void appendUtf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

char32_t foldChar(char32_t cp)
{
    // compareText repeats this ASCII rule inline; the two must stay the same.
    if (cp < 0x80)
        return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
    // The shifts come before case folding, so full-width A (U+FF21) becomes 'A' and then 'a'.
    // Katakana U+30A2 becomes hiragana U+3042.
    if (cp >= 0xFF01 && cp <= 0xFF5E) // full-width ASCII
        cp -= 0xFEE0;
    else if (cp == 0x3000) // ideographic space
        cp = ' ';
    else if (cp >= 0x30A1 && cp <= 0x30F6) // katakana compares as hiragana
        cp -= 0x60;
    return QChar::toCaseFolded(cp);
}

std::string foldText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size())
        appendUtf8(out, foldChar(nextCodePoint(text, pos)));
    return out;
}

namespace {

std::string_view trimTrailingBlanks(std::string_view s)
{
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

} // namespace

// Each side has its own index, because equal keys can differ in byte length: a full-width letter
// takes three bytes, its ASCII equal one.
int compareText(std::string_view a, std::string_view b)
{
    a = trimTrailingBlanks(a);
    b = trimTrailingBlanks(b);
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const unsigned char ca = static_cast<unsigned char>(a[i]);
        const unsigned char cb = static_cast<unsigned char>(b[j]);
        char32_t fa;
        char32_t fb;
        // The shortcut needs ASCII on both sides. A mixed pair goes through the decoder, since a
        // full-width letter may equal an ASCII one.
        if (ca < 0x80 && cb < 0x80) {
            fa = (ca >= 'A' && ca <= 'Z') ? ca + 32 : ca;
            fb = (cb >= 'A' && cb <= 'Z') ? cb + 32 : cb;
            ++i;
            ++j;
        } else {
            fa = foldChar(nextCodePoint(a, i));
            fb = foldChar(nextCodePoint(b, j));
        }
        if (fa != fb)
            return fa < fb ? -1 : 1;
    }
    // The shared part is equal here, so the side with text left is the greater: "ab" sorts before
    // "abc".
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

namespace {

struct PatternItem
{
    enum Kind
    {
        One,
        Any,
        Run,
        Set
    } kind = One;
    char32_t ch = 0;
    bool negated = false;
    // Both ends are inclusive and already folded; a pair with lo above hi matches nothing.
    std::vector<std::pair<char32_t, char32_t>> ranges;

    bool matches(char32_t c) const
    {
        switch (kind) {
        case One:
            return ch == c;
        case Any:
            return true;
        case Run:
            return true;
        case Set: {
            bool in = false;
            for (const auto &[lo, hi] : ranges) {
                if (c >= lo && c <= hi) {
                    in = true;
                    break;
                }
            }
            return in != negated;
        }
        }
        return false;
    }
};

// Turns the pattern into items, one for each text character to match, plus Run items for '%'.
// Literals and set bounds are folded here because likeMatch compares them with folded text.
std::vector<PatternItem> compilePattern(std::string_view pattern, char32_t escape)
{
    std::vector<char32_t> cps;
    for (size_t pos = 0; pos < pattern.size();)
        cps.push_back(nextCodePoint(pattern, pos));
    std::vector<PatternItem> items;
    for (size_t i = 0; i < cps.size(); ++i) {
        const char32_t c = cps[i];
        PatternItem item;
        // The escape is compared unfolded, so its case counts. At the very end of the pattern it
        // has nothing to protect and is read as an ordinary character.
        if (escape != 0 && c == escape && i + 1 < cps.size()) {
            item.ch = foldChar(cps[++i]);
        } else if (c == '%') {
            item.kind = PatternItem::Run;
            // Neighbouring runs mean the same as one, so the new item is dropped.
            if (!items.empty() && items.back().kind == PatternItem::Run)
                continue;
        } else if (c == '_') {
            item.kind = PatternItem::Any;
        } else if (c == '[') {
            size_t close = i + 1;
            if (close < cps.size() && cps[close] == '^')
                ++close;
            if (close < cps.size() && cps[close] == ']')
                ++close; // "[]]" holds a bracket
            while (close < cps.size() && cps[close] != ']')
                ++close;
            if (close >= cps.size()) {
                item.ch = '['; // an unclosed bracket is literal text
            } else {
                item.kind = PatternItem::Set;
                size_t k = i + 1;
                if (cps[k] == '^') {
                    item.negated = true;
                    ++k;
                }
                for (; k < close; ++k) {
                    char32_t lo = foldChar(cps[k]);
                    char32_t hi = lo;
                    // A dash makes a range if a character follows it before the bracket: [a-z] is
                    // one pair, [a-] is the two characters 'a' and '-'.
                    if (k + 2 < close && cps[k + 1] == '-') {
                        hi = foldChar(cps[k + 2]);
                        k += 2;
                    }
                    item.ranges.emplace_back(lo, hi);
                }
                // Leaves i on the closing bracket; the loop's own step moves past it.
                i = close;
            }
        } else {
            item.ch = foldChar(c);
        }
        items.push_back(std::move(item));
    }
    return items;
}

} // namespace

bool likeMatch(std::string_view value, std::string_view pattern, char32_t escape, bool ignoreTrailingBlanks)
{
    if (ignoreTrailingBlanks)
        value = trimTrailingBlanks(value);
    std::vector<char32_t> text;
    text.reserve(value.size());
    for (size_t pos = 0; pos < value.size();)
        text.push_back(foldChar(nextCodePoint(value, pos)));
    const std::vector<PatternItem> items = compilePattern(pattern, escape);

    // Greedy matching with backtracking to the last run.
    size_t t = 0;
    size_t p = 0;
    size_t starP = std::string::npos;
    size_t starT = 0;
    // On a mismatch the last run takes in one more character and matching resumes behind it. For
    // "abcbd" LIKE "a%bd" the run first takes nothing, fails at 'c', then grows to "bc" and the
    // rest fits. The run test must come first, as matches() accepts a Run like a single character.
    while (t < text.size()) {
        if (p < items.size() && items[p].kind == PatternItem::Run) {
            starP = p++;
            starT = t;
        } else if (p < items.size() && items[p].matches(text[t])) {
            ++p;
            ++t;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    // Runs left over when the text ends match nothing and are allowed; another item left over
    // means no match.
    while (p < items.size() && items[p].kind == PatternItem::Run)
        ++p;
    return p == items.size();
}

std::string upperText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();)
        appendUtf8(out, QChar::toUpper(nextCodePoint(text, pos)));
    return out;
}

std::string lowerText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();)
        appendUtf8(out, QChar::toLower(nextCodePoint(text, pos)));
    return out;
}

// A character above U+FFFF takes a surrogate pair and counts 2.
int64_t utf16Length(std::string_view text)
{
    int64_t n = 0;
    for (size_t pos = 0; pos < text.size();)
        n += nextCodePoint(text, pos) > 0xFFFF ? 2 : 1;
    return n;
}

int64_t codePageLength(std::string_view text)
{
    int64_t n = 0;
    for (size_t pos = 0; pos < text.size();) {
        const char32_t cp = nextCodePoint(text, pos);
        n += cp < 0x80 ? 1 : cp > 0xFFFF ? 4 : 2;
    }
    return n;
}

// Stops before the first character that would pass the limit, so none is split: a limit of 2 on
// 'a' plus a character above U+FFFF keeps just 'a'. The result points into the caller's text and
// lives as long as that does.
std::string_view truncateUtf16(std::string_view text, int64_t units)
{
    int64_t n = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t next = pos;
        const int64_t w = nextCodePoint(text, next) > 0xFFFF ? 2 : 1;
        if (n + w > units)
            break;
        n += w;
        pos = next;
    }
    return text.substr(0, pos);
}

// Works like truncateUtf16 with the widths of codePageLength; a limit of 3 on two Chinese
// characters keeps one.
std::string_view truncateCodePage(std::string_view text, int64_t bytes)
{
    int64_t n = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t next = pos;
        const char32_t cp = nextCodePoint(text, next);
        const int64_t w = cp < 0x80 ? 1 : cp > 0xFFFF ? 4 : 2;
        if (n + w > bytes)
            break;
        n += w;
        pos = next;
    }
    return text.substr(0, pos);
}

} // namespace devserver::sql
