#pragma once

#include <QString>

namespace db {
struct Credentials;
}

namespace locks {

struct AccountSetDatabase;

// The table of document locks in every account-set database.
QString lockTable();

// The lock list of the selected account set: every row of lockvouch.
QString lockListSql();

// Clears every document lock of the selected account set.
QString unlockSql();

// Shown after the locks of an account set were cleared.
QString locksClearedText(const QString &accountSet);

// Connects to the account set's database afresh with the credentials (which closes the lock
// list). Throws db::Error; the connection then stays closed.
void selectAccountSet(AccountSetDatabase &accountSet, const QString &name,
                      const db::Credentials &credentials);

// Reads the lock list again, and with it which workstations are connected to the server at the
// moment (a refusal of that leaves it unknown; serversessions.h).
void refreshLockList(AccountSetDatabase &accountSet);

// Deletes every lock of the selected account set, over the connection as it is.
void clearLocks(AccountSetDatabase &accountSet);

} // namespace locks
