#pragma once

#include <QString>

namespace locks {

// The server catalog the account-set list is read from.
QString masterCatalog();

// The account-set databases: every database whose name starts with "zddata" and one more
// character ("_" is the server's one-character wildcard), sorted by name as the server compares.
QString accountSetsSql();

} // namespace locks
