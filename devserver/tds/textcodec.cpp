#include "textcodec.h"

#include <cerrno>
#include <iconv.h>

namespace devserver::tds {

namespace {

// Decodes one UTF-8 character at s[i]; advances i. Malformed input yields U+FFFD and one byte.
inline uint32_t nextCodePoint(std::string_view s, size_t &i)
{
    const auto b0 = uint8_t(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra;
    uint32_t cp;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    if (i + size_t(extra) >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto b = uint8_t(s[i + size_t(k)]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr uint32_t minimum[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += size_t(extra) + 1;
    return cp;
}

inline void appendUtf8(std::string &out, uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

bool isAscii(std::string_view s)
{
    for (char c : s)
        if (uint8_t(c) >= 0x80)
            return false;
    return true;
}

} // namespace

size_t appendUtf16le(std::string &out, std::string_view utf8)
{
    const size_t start = out.size();
    out.resize(start + utf8.size() * 2);
    char *p = out.data() + start;
    size_t i = 0;
    while (i < utf8.size()) {
        const auto b = uint8_t(utf8[i]);
        if (b < 0x80) {
            *p++ = char(b);
            *p++ = 0;
            ++i;
            continue;
        }
        const uint32_t cp = nextCodePoint(utf8, i);
        if (cp >= 0x10000) {
            // Four UTF-8 bytes become two code units: never more than the space reserved.
            const uint32_t v = cp - 0x10000;
            const uint32_t hi = 0xD800 + (v >> 10), lo = 0xDC00 + (v & 0x3FF);
            *p++ = char(hi & 0xFF);
            *p++ = char(hi >> 8);
            *p++ = char(lo & 0xFF);
            *p++ = char(lo >> 8);
        } else {
            *p++ = char(cp & 0xFF);
            *p++ = char(cp >> 8);
        }
    }
    const size_t written = size_t(p - (out.data() + start));
    out.resize(start + written);
    return written / 2;
}

size_t utf16Length(std::string_view utf8)
{
    size_t n = 0, i = 0;
    while (i < utf8.size()) {
        if (uint8_t(utf8[i]) < 0x80) {
            ++i;
            ++n;
            continue;
        }
        n += nextCodePoint(utf8, i) >= 0x10000 ? 2 : 1;
    }
    return n;
}

std::string utf16leToUtf8(std::string_view utf16)
{
    std::string out;
    out.reserve(utf16.size() / 2 + 8);
    const size_t units = utf16.size() / 2;
    const auto *d = reinterpret_cast<const uint8_t *>(utf16.data());
    for (size_t k = 0; k < units; ++k) {
        const uint32_t u = uint32_t(d[2 * k]) | (uint32_t(d[2 * k + 1]) << 8);
        if (u < 0x80) {
            out.push_back(char(u));
        } else if (u >= 0xD800 && u <= 0xDBFF) {
            if (k + 1 < units) {
                const uint32_t l = uint32_t(d[2 * k + 2]) | (uint32_t(d[2 * k + 3]) << 8);
                if (l >= 0xDC00 && l <= 0xDFFF) {
                    appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00));
                    ++k;
                    continue;
                }
            }
            appendUtf8(out, 0xFFFD);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

size_t utf8PrefixWithin(std::string_view utf8, size_t maxBytes)
{
    if (utf8.size() <= maxBytes)
        return utf8.size();
    size_t n = maxBytes;
    while (n > 0 && (uint8_t(utf8[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

const char *codePageOfCollation(std::string_view collation)
{
    if (collation.size() < 5)
        return "GB18030";
    const auto *c = reinterpret_cast<const uint8_t *>(collation.data());
    const uint32_t lcid = uint32_t(c[0]) | (uint32_t(c[1]) << 8) | (uint32_t(c[2] & 0x0F) << 16);
    const uint8_t sortId = c[4];
    if (sortId != 0) {
        // SQL collations. The common ones of code page 1252 (SQL_Latin1_General_CP1_*, binary
        // and dictionary orders); others are not used with this server.
        if ((sortId >= 30 && sortId <= 34) || (sortId >= 49 && sortId <= 61) || sortId == 183 ||
            sortId == 186)
            return "CP1252";
        if (sortId == 198 || sortId == 199)
            return "GB18030";
    }
    switch (lcid & 0xFFFF) {
    case 0x0000:
    case 0x0804: // Chinese (PRC)
    case 0x1004: // Chinese (Singapore)
        return "GB18030";
    case 0x0404:
    case 0x0C04:
    case 0x1404:
        return "BIG5";
    case 0x0411:
        return "CP932";
    case 0x0412:
        return "CP949";
    default:
        return "CP1252";
    }
}

struct CodePage::Iconv
{
    iconv_t cd;
    Iconv(const char *to, const char *from) : cd(iconv_open(to, from)) {}
    ~Iconv()
    {
        if (cd != iconv_t(-1))
            iconv_close(cd);
    }
};

CodePage &CodePages::get(const char *name)
{
    for (auto &page : m_pages)
        if (std::string_view(page->name()) == name)
            return *page;
    m_pages.push_back(std::make_unique<CodePage>(name));
    return *m_pages.back();
}

CodePage::CodePage(const char *name) : m_name(name) {}

CodePage::~CodePage() = default;

void CodePage::appendFromUtf8(std::string &out, std::string_view utf8)
{
    if (isAscii(utf8)) {
        out.append(utf8);
        return;
    }
    if (!m_to)
        m_to = std::make_unique<Iconv>(m_name, "UTF-8");
    if (m_to->cd == iconv_t(-1)) {
        for (size_t i = 0; i < utf8.size();)
            out.push_back(nextCodePoint(utf8, i) < 0x80 ? utf8[i - 1] : '?');
        return;
    }
    iconv(m_to->cd, nullptr, nullptr, nullptr, nullptr);
    char *in = const_cast<char *>(utf8.data());
    size_t inLeft = utf8.size();
    const size_t start = out.size();
    size_t used = 0;
    out.resize(start + utf8.size() * 2 + 16);
    while (inLeft > 0) {
        char *dst = out.data() + start + used;
        size_t outLeft = out.size() - start - used;
        const size_t before = outLeft;
        const size_t rc = iconv(m_to->cd, &in, &inLeft, &dst, &outLeft);
        used += before - outLeft;
        if (rc != size_t(-1))
            break;
        if (errno == E2BIG) {
            out.resize(out.size() + inLeft * 2 + 16);
            continue;
        }
        // A character the code page lacks or malformed UTF-8: one '?' for one character.
        std::string_view rest(in, inLeft);
        size_t skip = 0;
        nextCodePoint(rest, skip);
        in += skip;
        inLeft -= skip;
        if (out.size() - start - used < 1)
            out.resize(out.size() + 16);
        out[start + used++] = '?';
    }
    out.resize(start + used);
}

std::string CodePage::toUtf8(std::string_view bytes)
{
    if (isAscii(bytes))
        return std::string(bytes);
    if (!m_from)
        m_from = std::make_unique<Iconv>("UTF-8", m_name);
    std::string out;
    if (m_from->cd == iconv_t(-1)) {
        for (char c : bytes)
            uint8_t(c) < 0x80 ? out.push_back(c) : appendUtf8(out, 0xFFFD);
        return out;
    }
    iconv(m_from->cd, nullptr, nullptr, nullptr, nullptr);
    char *in = const_cast<char *>(bytes.data());
    size_t inLeft = bytes.size();
    size_t used = 0;
    out.resize(bytes.size() * 2 + 16);
    while (inLeft > 0) {
        char *dst = out.data() + used;
        size_t outLeft = out.size() - used;
        const size_t before = outLeft;
        const size_t rc = iconv(m_from->cd, &in, &inLeft, &dst, &outLeft);
        used += before - outLeft;
        if (rc != size_t(-1))
            break;
        if (errno == E2BIG) {
            out.resize(out.size() + inLeft * 3 + 16);
            continue;
        }
        ++in;
        --inLeft;
        out.resize(used);
        appendUtf8(out, 0xFFFD);
        used = out.size();
        out.resize(used + inLeft * 3 + 16);
    }
    out.resize(used);
    return out;
}

} // namespace devserver::tds
