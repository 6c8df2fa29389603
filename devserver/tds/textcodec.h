#pragma once
// Text conversions of the protocol: UTF-8 (the SQL side) to and from UCS-2/UTF-16LE (NVARCHAR,
// names, messages) and to and from the single- or double-byte code page of a collation (VARCHAR).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace devserver::tds {

// Appends utf8 as UTF-16LE; malformed UTF-8 becomes U+FFFD. Returns the number of code units.
size_t appendUtf16le(std::string &out, std::string_view utf8);
// UTF-16 code units utf8 takes.
size_t utf16Length(std::string_view utf8);
// UTF-16LE to UTF-8; an unpaired surrogate becomes U+FFFD. An odd trailing byte is dropped.
std::string utf16leToUtf8(std::string_view utf16);

// The collation the server announces and uses for every character column: Chinese_PRC_CI_AS.
inline constexpr uint8_t ServerCollation[5] = {0x04, 0x08, 0xD0, 0x00, 0x00};

// The iconv name of the code page a 5-byte collation stands for.
const char *codePageOfCollation(std::string_view collation);

// Converts between UTF-8 and one code page. Not thread-safe: one per connection thread.
class CodePage
{
public:
    explicit CodePage(const char *name);
    ~CodePage();
    CodePage(const CodePage &) = delete;
    CodePage &operator=(const CodePage &) = delete;

    const char *name() const { return m_name; }
    // Appends utf8 in this code page; characters it lacks become '?'.
    void appendFromUtf8(std::string &out, std::string_view utf8);
    std::string fromUtf8(std::string_view utf8)
    {
        std::string out;
        appendFromUtf8(out, utf8);
        return out;
    }
    // Bytes of this code page as UTF-8; undecodable bytes become U+FFFD.
    std::string toUtf8(std::string_view bytes);

private:
    struct Iconv;
    const char *m_name;
    std::unique_ptr<Iconv> m_to;   // UTF-8 -> code page
    std::unique_ptr<Iconv> m_from; // code page -> UTF-8
};

// The code pages one connection has needed so far, by iconv name.
class CodePages
{
public:
    CodePage &get(const char *name);

private:
    std::vector<std::unique_ptr<CodePage>> m_pages;
};

// Length in bytes of the longest prefix of utf8 that ends on a character boundary and is at most
// maxBytes long.
size_t utf8PrefixWithin(std::string_view utf8, size_t maxBytes);

} // namespace devserver::tds
