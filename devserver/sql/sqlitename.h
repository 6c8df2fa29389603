#pragma once

#include <string>

namespace devserver {

// A name as SQLite reads it: in double quotes, with double quotes inside doubled.
inline std::string sqliteName(const std::string &ident)
{
    std::string out = "\"";
    for (char c : ident) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + '"';
}

} // namespace devserver
