#pragma once
// Helpers of the translation that the statement families share with the expression compiler.

#include "session_p.h"

#include <cstdint>
#include <string>
#include <vector>

namespace devserver {
namespace sql {

std::string quoteText(const std::string &s);           // an SQLite string literal
std::string code(const TypeInfo &t);                   // the type's code, as zd_cast takes it
std::string collated(const Sql &s);                    // compared through SQL Server's collation
TypeInfo higher(const TypeInfo &a, const TypeInfo &b); // the type of higher precedence, widened
ColumnMeta columnOf(const std::string &name, const TypeInfo &type, bool nullable);
int64_t parseInt64(const std::string &text, bool &ok);
std::string joinNames(const std::vector<std::string> &names); // a.b.c

} // namespace sql
} // namespace devserver
