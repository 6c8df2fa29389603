#include "accountsets.h"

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

} // namespace locks
