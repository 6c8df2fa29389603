#include "locklist.h"

namespace locks {

QString lockListSql()
{
    return QStringLiteral("select * from lockvouch");
}

} // namespace locks
