#include "db/reconnect.h"

#include "db/connection.h"
#include "db/connectionstring.h"

namespace db {

void reconnect(Connection &connection, const QString &catalog, const Credentials &credentials)
{
    connection.close();
    connection.setConnectionString(connectionString(credentials.password, catalog, credentials.server));
    connection.open();
}

} // namespace db
