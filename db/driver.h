#pragma once

#include "db/driverprofile.h"

#include <QString>
#include <QStringList>

namespace db {

// The names of the drivers the ODBC driver manager knows.
QStringList installedDrivers();

// The driver the tool logs in through: the best installed one (see driverprofile.h), else FreeTDS
// by the path the tdsodbc package installs it at. Throws db::Error (Chinese text) when there is
// none.
DriverChoice sqlServerDriver();

// Chooses the driver and loads its library, with the libraries it needs, in a thread of its own,
// so that the first login does not wait for them. Nothing is sent to any server. Returns at once;
// later calls do nothing. A connection opened meanwhile simply waits where it needs what is being
// loaded.
void preloadDriver();
// Whether preloadDriver() has finished its work (false before it was called).
bool driverPreloaded();

} // namespace db
