#include "locklist.h"

#include "db/query.h"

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

void refreshLockList(db::Query &lockList)
{
    lockList.close();
    lockList.open();
}

QString locksClearedText(const QString &accountSet)
{
    return QStringLiteral("已成功清除") + accountSet + QStringLiteral("上的单据锁定，谢谢使用！");
}

} // namespace locks
