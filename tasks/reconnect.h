#pragma once

#include <QString>

namespace db {
class Connection;
}

namespace tasks {

// Opens a connection afresh on a catalog: closes it (which closes its queries), gives it the
// connection string for the catalog built from the password and server texts as typed, opens it.
// Throws db::Error when the open fails; the connection then stays closed with the new string.
void reconnect(db::Connection &connection, const QString &catalog, const QString &password,
               const QString &server);

} // namespace tasks
