#include "log.h"

#include "textcodec.h"

#include <cstdio>
#include <mutex>

namespace devserver::tds {

namespace {
std::mutex &logMutex()
{
    static std::mutex m;
    return m;
}
} // namespace

void Log::error(std::string_view line) const
{
    std::lock_guard lock(logMutex());
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

std::string Log::oneLine(std::string_view text, size_t maxBytes)
{
    bool cut = false;
    if (text.size() > maxBytes) {
        text = text.substr(0, utf8PrefixWithin(text, maxBytes));
        cut = true;
    }
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += "\\n";
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            out += "\\n";
        } else if ((uint8_t(c) < 0x20 && c != '\t') || c == 0x7F) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02X", unsigned(uint8_t(c)));
            out += buffer;
        } else {
            out.push_back(c);
        }
    }
    if (cut)
        out += "...";
    return out;
}

} // namespace devserver::tds
