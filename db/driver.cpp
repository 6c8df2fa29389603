#include "db/driver.h"

#include "db/error.h"
#include "db/odbc.h"

#include <QFileInfo>

namespace db {

namespace {

bool isRegistered(const QString &name)
{
    odbc::Environment environment;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        SQLWCHAR description[256];
        SQLWCHAR attributes[1024];
        SQLSMALLINT descriptionLength = 0;
        SQLSMALLINT attributesLength = 0;
        const SQLRETURN rc = SQLDriversW(environment.get(), direction, description,
                                         SQLSMALLINT(std::size(description)), &descriptionLength, attributes,
                                         SQLSMALLINT(std::size(attributes)), &attributesLength);
        if (!SQL_SUCCEEDED(rc))
            return false;
        direction = SQL_FETCH_NEXT;
        const qsizetype length = qMin<qsizetype>(descriptionLength, qsizetype(std::size(description)) - 1);
        const QString found = QString::fromUtf16(reinterpret_cast<const char16_t *>(description), length);
        if (found.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
}

} // namespace

QString freeTdsDriver()
{
    static QString cached;
    if (!cached.isEmpty())
        return cached;
    const QString name = QStringLiteral("FreeTDS");
    const QString path = QStringLiteral(ZD_FREETDS_DRIVER_PATH);
    if (isRegistered(name))
        cached = name;
    else if (QFileInfo(path).isFile())
        cached = path;
    else
        throw Error(QStringLiteral("找不到 FreeTDS 的 ODBC 驱动，请先安装 tdsodbc 软件包"));
    return cached;
}

} // namespace db
