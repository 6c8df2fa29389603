#pragma once

#include <QString>

namespace db {
struct Credentials;
}

namespace locks {

struct MasterDatabase;

// The server catalog the account-set list is read from.
QString masterCatalog();

// The account-set databases: every database whose name starts with "zddata" and one more
// character ("_" is the server's one-character wildcard), sorted by name as the server compares.
QString accountSetsSql();

// Shown when "选择" is pressed before an account set was chosen.
QString noAccountSetChosenText();

// Connects to the master catalog with the credentials and reads the account-set list. A connect
// that failed half-way may have left the connection open: it is opened afresh on the new string.
void openAccountSets(MasterDatabase &master, const db::Credentials &credentials);

} // namespace locks
