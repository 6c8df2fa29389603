#pragma once

#include <QString>

namespace locks {

// The server catalog the account-set list is read from.
QString masterCatalog();

// The account-set databases: every database whose name starts with "zddata" and one more
// character ("_" is the server's one-character wildcard), sorted by name as the server compares.
QString accountSetsSql();

// Shown when "选择" is pressed before an account set was chosen.
QString noAccountSetChosenText();

} // namespace locks
