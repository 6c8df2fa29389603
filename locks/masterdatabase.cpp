#include "locks/masterdatabase.h"

#include "locks/accountsets.h"

namespace locks {

MasterDatabase::MasterDatabase(QObject *owner)
    : connection(QStringLiteral("ADOC1"), owner),
      accountSets(QStringLiteral("Test"), &connection, accountSetsSql(), owner)
{
}

} // namespace locks
