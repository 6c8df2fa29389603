#include "workstations.h"

#include "odbcclient.h"

#include <QTest>

#include <stdexcept>

namespace testsupport {

Workstations::Workstations(const DevServer &server) : m_server(server) {}

Workstations::~Workstations() = default;

bool Workstations::connect(const QString &host, const QString &program)
{
    auto client = std::make_shared<OdbcClient>();
    const QString text =
        OdbcClient::connectionString(m_server.port(), QStringLiteral("zdsystem"), m_server.password()) +
        QStringLiteral("WSID={%1};APP={%2};").arg(host, program);
    if (!client->connect(text)) {
        qWarning("%s", qPrintable(client->errorText()));
        return false;
    }
    m_clients.insert(host, client);
    return true;
}

bool Workstations::disconnect(const QString &host)
{
    m_clients.remove(host);
    return waitUntilListed(host, false);
}

bool Workstations::waitUntilListed(const QString &host, bool listed) const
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

QStringList Workstations::hostsOf(const QString &program) const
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

} // namespace testsupport
