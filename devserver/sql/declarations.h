#pragma once
// The parameter declarations of sp_executesql and sp_prepare, "@P1 NVARCHAR(4),@P2 DECIMAL(10,2)
// OUTPUT": read by the protocol side, which names the values a client sends by position, and by
// the SQL side, which gives them their types.

#include "engine.h"

#include <string>
#include <string_view>
#include <vector>

namespace devserver {

struct DeclaredParameter
{
    std::string name; // with its "@"
    TypeInfo type;    // nvarchar(4000) for a type this server does not know, or none
    bool output = false;
};

// The declarations in order; a piece that declares no "@name" is skipped. Never throws.
std::vector<DeclaredParameter> parseParameterDeclarations(std::string_view declarations);

} // namespace devserver
