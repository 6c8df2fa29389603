#include "reconnect.h"

#include "db/connection.h"
#include "db/connectionstring.h"

namespace tasks {

void reconnect(db::Connection &connection, const QString &catalog, const QString &password,
               const QString &server)
{
    connection.close();
    connection.setConnectionString(db::connectionString(password, catalog, server));
    connection.open();
}

} // namespace tasks
