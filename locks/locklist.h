#pragma once

#include <QString>

namespace db {
class Query;
}

namespace locks {

// The table of document locks in every account-set database.
QString lockTable();

// The lock list of the selected account set: every row of lockvouch.
QString lockListSql();

// Clears every document lock of the selected account set.
QString unlockSql();

// Reads the lock list again: close, then open.
void refreshLockList(db::Query &lockList);

// Shown after the locks of an account set were cleared.
QString locksClearedText(const QString &accountSet);

} // namespace locks
