#include "db/serversessions.h"

#include "db/connection.h"
#include "db/connectionstring.h"
#include "db/error.h"
#include "db/query.h"

namespace db {

QString hostName(QStringView text)
{
    qsizetype end = text.size();
    while (end > 0 && text[end - 1] == u' ')
        --end;
    return text.left(end).toString();
}

QString hostKey(QStringView host)
{
    return hostName(host).toCaseFolded();
}

ServerSessions::ServerSessions(const Query *list, QObject *parent)
    : QObject(parent), m_list(list), m_sql(sql())
{
    connect(list, &Query::closed, this, &ServerSessions::forget);
}

QString ServerSessions::sql()
{
    return QStringLiteral("select rtrim(hostname) as hostname, rtrim(program_name) as program_name\r\n"
                          "from master..sysprocesses where spid <> @@spid");
}

void ServerSessions::read()
{
    Connection *connection = m_list->connection();
    if (!connection || !connection->isOpen()) {
        forget();
        return;
    }
    Query sessions(QStringLiteral("Sessions"), connection, m_sql);
    try {
        sessions.open();
    } catch (const Error &) {
        forget();
        return;
    }
    const Snapshot &rows = sessions.snapshot();
    // A login that may not see the other sessions sees only its own, and the server always has
    // sessions of its own beside it: no other row means the list cannot be told.
    if (rows.rowCount() == 0) {
        forget();
        return;
    }
    const int hostColumn = rows.columnIndex(u"hostname");
    const int programColumn = rows.columnIndex(u"program_name");
    if (hostColumn < 0 || programColumn < 0) {
        forget();
        return;
    }
    const QString ownProgram = applicationName();
    QSet<QString> hosts;
    for (int row = 0; row < rows.rowCount(); ++row) {
        if (hostName(rows.text(row, programColumn)).compare(ownProgram, Qt::CaseInsensitive) == 0)
            continue;
        const QString host = hostKey(rows.text(row, hostColumn));
        if (!host.isEmpty())
            hosts.insert(host);
    }
    set(true, std::move(hosts));
}

void ServerSessions::forget()
{
    set(false, {});
}

void ServerSessions::set(bool known, QSet<QString> hosts)
{
    if (known == m_known && hosts == m_hosts)
        return;
    m_known = known;
    m_hosts = std::move(hosts);
    emit changed();
}

Presence ServerSessions::presence(QStringView host) const
{
    if (!m_known)
        return Presence::Unknown;
    const QString name = hostKey(host);
    if (name.isEmpty())
        return Presence::Unknown;
    return m_hosts.contains(name) ? Presence::Connected : Presence::NotConnected;
}

} // namespace db
