#include "db/driver.h"

#include "db/error.h"
#include "db/odbc.h"

#include <QFileInfo>

namespace db {

QStringList installedDrivers()
{
    QStringList names;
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
            return names;
        direction = SQL_FETCH_NEXT;
        const qsizetype length = qMin<qsizetype>(descriptionLength, qsizetype(std::size(description)) - 1);
        names.append(QString::fromUtf16(reinterpret_cast<const char16_t *>(description), length));
    }
}

DriverChoice sqlServerDriver()
{
    static std::optional<DriverChoice> cached;
    if (cached)
        return *cached;
    const QString path = QStringLiteral(ZD_FREETDS_DRIVER_PATH);
    cached = chooseDriver(installedDrivers());
    if (!cached && !path.isEmpty() && QFileInfo(path).isFile())
        cached = DriverChoice{DriverFamily::FreeTds, path};
    if (!cached)
        throw Error(
            QStringLiteral("找不到 SQL Server 的 ODBC 驱动：请安装 Microsoft 的"
                           "“ODBC Driver 18 for SQL Server”，或 FreeTDS（Debian 的 tdsodbc 软件包）"));
    return *cached;
}

} // namespace db
