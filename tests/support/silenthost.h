#pragma once

#include <QString>

#include <cstdint>

namespace testsupport {

// A loopback TCP port that takes connections and never answers: a host whose server hangs before
// the login. Clients that connect there wait for their login time-out.
class SilentHost
{
public:
    SilentHost();
    ~SilentHost();
    SilentHost(const SilentHost &) = delete;
    SilentHost &operator=(const SilentHost &) = delete;

    int port() const { return m_port; }
    QString serverText() const { return QStringLiteral("127.0.0.1,%1").arg(m_port); }

private:
    std::intptr_t m_socket = -1;
    int m_port = 0;
};

} // namespace testsupport
