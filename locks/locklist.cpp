#include "locks/locklist.h"

#include "locks/accountsetdatabase.h"

#include "db/reconnect.h"

namespace locks {

QString lockTable()
{
    return QStringLiteral("lockvouch");
}

QString lockListSql()
{
    return QStringLiteral("select * from lockvouch");
}

QString unlockSql()
{
    return QStringLiteral("delete from lockvouch");
}

QString locksClearedText(const QString &accountSet)
{
    return QStringLiteral("已成功清除") + accountSet + QStringLiteral("上的单据锁定，谢谢使用！");
}

void selectAccountSet(AccountSetDatabase &accountSet, const QString &name, const db::Credentials &credentials)
{
    db::reconnect(accountSet.connection, name, credentials);
}

void refreshLockList(AccountSetDatabase &accountSet)
{
    accountSet.lockList.refresh();
    accountSet.sessions.read();
}

void clearLocks(AccountSetDatabase &accountSet)
{
    accountSet.unlock.execute();
}

} // namespace locks
