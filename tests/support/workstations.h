#pragma once
// Workstations as the server sees them: client sessions over the tests' own ODBC client, each
// logging in under a host name of its own (FreeTDS sends WSID as the login's host name) and the
// accounting client's program name, so that they show in the server's session list as the
// workstations of the accounting system do.

#include "devserver.h"
#include "odbcclient.h"

#include <QMap>
#include <QString>
#include <QTest>

#include <memory>
#include <stdexcept>

namespace testsupport {

class Workstations
{
public:
    explicit Workstations(const DevServer &server) : m_server(server) {}

    static QString programName() { return QStringLiteral("Zendorin"); }

    // Logs a workstation in (to zdsystem, the database the accounting client keeps open); false,
    // with the driver's text as a warning, when the login fails.
    bool connect(const QString &host, const QString &program = programName())
    {
        auto client = std::make_unique<OdbcClient>();
        const QString text =
            OdbcClient::connectionString(m_server.port(), QStringLiteral("zdsystem"), m_server.password()) +
            QStringLiteral("WSID={%1};APP={%2};").arg(host, program);
        if (!client->connect(text)) {
            qWarning("%s", qPrintable(client->errorText()));
            return false;
        }
        m_clients.insert(host, std::shared_ptr<OdbcClient>(std::move(client)));
        return true;
    }

    // Logs it out and waits until the server's session list has let it go.
    bool disconnect(const QString &host)
    {
        m_clients.remove(host);
        return waitUntilListed(host, false);
    }

    // Waits until the server's session list (read over a session of the stand-in's helper) names
    // the host, or no longer does; false when it does not come to that within 5 s.
    bool waitUntilListed(const QString &host, bool listed) const
    {
        const QString sql =
            QStringLiteral("select spid from master..sysprocesses where rtrim(hostname) = N'%1'").arg(host);
        try {
            return QTest::qWaitFor(
                [&] { return !m_server.select(QStringLiteral("master"), sql).isEmpty() == listed; }, 5000);
        } catch (const std::runtime_error &e) {
            qWarning("the server's session list: %s", e.what());
            return false;
        }
    }

    // The host names of the sessions of a program (other than the workstations', e.g. the tool's
    // own), each once; empty, with the reason as a warning, when the server lists no sessions.
    QStringList hostsOf(const QString &program) const
    {
        QStringList hosts;
        try {
            const QString sql = QStringLiteral("select distinct rtrim(hostname) from master..sysprocesses "
                                               "where rtrim(program_name) = N'%1'")
                                    .arg(program);
            for (const QVariantList &row : m_server.select(QStringLiteral("master"), sql))
                hosts << row.value(0).toString();
        } catch (const std::runtime_error &e) {
            qWarning("the server's session list: %s", e.what());
        }
        return hosts;
    }

private:
    const DevServer &m_server;
    QMap<QString, std::shared_ptr<OdbcClient>> m_clients;
};

} // namespace testsupport
