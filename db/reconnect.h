#pragma once

#include <QString>

namespace db {

class Connection;

// The server and the sa password a login uses, as typed.
struct Credentials
{
    QString server;
    QString password;
};

// Opens a connection afresh on a catalog: closes it (which closes its queries), gives it the
// connection string for the catalog built from the credentials, opens it. Throws db::Error when
// the open fails; the connection then stays closed with the new string.
void reconnect(Connection &connection, const QString &catalog, const Credentials &credentials);

} // namespace db
