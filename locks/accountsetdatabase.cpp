#include "locks/accountsetdatabase.h"

#include "locks/locklist.h"

namespace locks {

AccountSetDatabase::AccountSetDatabase(QObject *owner)
    : connection(QStringLiteral("ADOC2"), owner),
      lockList(QStringLiteral("ADOQ3"), &connection, lockListSql(), owner), unlock(&connection, unlockSql()),
      sessions(&lockList)
{
}

} // namespace locks
