#include "locks/accountsets.h"

#include "locks/masterdatabase.h"

#include "db/reconnect.h"

namespace locks {

QString masterCatalog()
{
    return QStringLiteral("master");
}

QString accountSetsSql()
{
    return QStringLiteral("select name from sysdatabases where name like 'zddata_%'\r\n"
                          "order by name");
}

QString noAccountSetChosenText()
{
    return QStringLiteral("请选择帐套！");
}

void openAccountSets(MasterDatabase &master, const db::Credentials &credentials)
{
    db::reconnect(master.connection, masterCatalog(), credentials);
    master.accountSets.open();
}

} // namespace locks
