#pragma once
// One line at a time to stderr, from any thread.

#include <string>
#include <string_view>

namespace devserver::tds {

class Log
{
public:
    explicit Log(bool verbose) : m_verbose(verbose) {}
    bool verbose() const { return m_verbose; }

    // Always written (start-up problems, init script errors).
    void error(std::string_view line) const;
    // Written with --verbose only.
    void info(std::string_view line) const
    {
        if (m_verbose)
            error(line);
    }

    // Text on one line: CR LF, LF and CR shown as \n, other control characters but tab as \xNN; cut
    // after maxBytes.
    static std::string oneLine(std::string_view text, size_t maxBytes = 16384);

private:
    bool m_verbose;
};

} // namespace devserver::tds
