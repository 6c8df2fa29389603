#pragma once

#include <QString>

namespace db {

// The FreeTDS ODBC driver as a DRIVER= value: its registered name "FreeTDS" when the driver
// manager knows it, else the path the tdsodbc package installs it at. Throws db::Error (Chinese
// text naming the package) when neither is there.
QString freeTdsDriver();

} // namespace db
