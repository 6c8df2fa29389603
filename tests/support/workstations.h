#pragma once
// Workstations as the server sees them: client sessions over the tests' own ODBC client, each
// logging in under a host name of its own (FreeTDS sends WSID as the login's host name) and the
// accounting client's program name, so that they show in the server's session list as the
// workstations of the accounting system do.

#include "devserver.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

namespace testsupport {

class OdbcClient;

class Workstations
{
public:
    explicit Workstations(const DevServer &server);
    ~Workstations();

    Workstations(const Workstations &) = delete;
    Workstations &operator=(const Workstations &) = delete;

    static QString programName() { return QStringLiteral("Zendorin"); }

    // Logs a workstation in (to zdsystem, the database the accounting client keeps open); false,
    // with the driver's text as a warning, when the login fails.
    bool connect(const QString &host, const QString &program = programName());

    // Logs it out and waits until the server's session list has let it go.
    bool disconnect(const QString &host);

    // Waits until the server's session list (read over a session of the stand-in's helper) names
    // the host, or no longer does; false when it does not come to that within 5 s.
    bool waitUntilListed(const QString &host, bool listed) const;

    // The host names of the sessions of a program (other than the workstations', e.g. the tool's
    // own), each once; empty, with the reason as a warning, when the server lists no sessions.
    QStringList hostsOf(const QString &program) const;

private:
    const DevServer &m_server;
    QMap<QString, std::shared_ptr<OdbcClient>> m_clients;
};

} // namespace testsupport
