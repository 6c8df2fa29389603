#pragma once
// Parses a T-SQL batch into statements. A statement ends where its grammar ends; semicolons
// between statements are optional.

#include "ast.h"
#include "profile.h"

#include <string>
#include <vector>

namespace devserver::sql {

// Throws SqlError with ErrorScope::Compile for syntax errors (102, 156, 105, 113) and for what
// the server finds while compiling before it runs anything (137, 134, 195, 174).
// parameterNames are the names (with "@") of the batch's parameters. What the profile's version
// lacks (TOP in UPDATE/DELETE, (max) types, the 2008 date and time types) is refused as that
// version refuses it.
std::vector<StmtPtr> parseBatch(const std::string &text, const std::vector<std::string> &parameterNames,
                                const ServerProfile &profile = defaultServerProfile());

// Parses one expression (a column default).
ExprPtr parseExpression(const std::string &text);

} // namespace devserver::sql
