#pragma once

#include "db/connectionstring.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace db {

// The SQL Server ODBC drivers the tool can log in through, best first. Microsoft's drivers are the
// ones Windows machines have ("SQL Server" is on every Windows); FreeTDS is the driver on Linux
// and, under Wine, the only one reachable, since Wine hands ODBC calls to the host's driver manager.
enum class DriverFamily
{
    Odbc18,
    Odbc17,
    NativeClient11,
    SqlServer,
    FreeTds
};

struct DriverChoice
{
    DriverFamily family = DriverFamily::FreeTds;
    QString driver; // the DRIVER= value: the registered name, or FreeTDS's library path
};

// The registered driver names in the order of preference.
QStringList preferredDrivers();

// The best of the installed drivers (names as the driver manager lists them, compared without
// regard to case), or nothing when none of them is usable.
std::optional<DriverChoice> chooseDriver(const QStringList &installed);

// The connection string for one login to one address through the chosen driver, each value quoted
// by that driver's own rules. Microsoft's drivers get SERVER=host,port or host\instance (they ask
// the browser service themselves) and no TDS version; ODBC Driver 18 and 17 and Native Client
// negotiate encryption the way the OLE DB provider did: the login is protected, a server that
// forces encryption gets it, and a self-signed certificate does not stop the login. Every driver
// gets the tool's application name (APP=). Throws db::Error (Chinese text) for a value the driver
// cannot carry.
QString driverConnectionString(const DriverChoice &choice, const Login &login, const ServerAddress &address);

} // namespace db
