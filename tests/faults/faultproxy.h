#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace faults {

// A TCP relay on a free loopback port between the tool and a server. It passes every byte on
// unchanged and watches the requests the client sends: when the client has sent a SQL batch or
// RPC whose text holds a given marker, the relay runs an action on its own thread instead of
// passing the request's end on, while the tool waits for the answer (killing the server there is
// a server dying during the tool's statement, with no race against the server's answer).
class FaultProxy
{
public:
    explicit FaultProxy(int upstreamPort);
    ~FaultProxy();
    FaultProxy(const FaultProxy &) = delete;
    FaultProxy &operator=(const FaultProxy &) = delete;

    int port() const { return m_port; }
    QString serverText() const { return QStringLiteral("127.0.0.1,%1").arg(m_port); }

    // Arms a one-shot action for the next request whose text contains marker; that request is
    // held back.
    void onRequest(const QString &marker, std::function<void()> action);
    // Whether the armed action has run.
    bool fired() const { return m_fired.load(); }
    // Every byte the clients have sent so far, as it went over the wire.
    QByteArray clientBytes() const;

private:
    struct Link;
    void run();
    void acceptClient();
    bool pass(Link &link, bool upward);
    bool inspect(Link &link, const char *data, size_t size); // true when the action ran

    int m_upstreamPort;
    int m_listener = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::vector<Link *> m_links;

    mutable std::mutex m_mutex;
    QByteArray m_marker; // UTF-16LE, as requests carry text
    std::function<void()> m_action;
    std::atomic<bool> m_fired{false};
    QByteArray m_clientBytes;
};

// The process listening on a loopback TCP port, -1 when there is none.
pid_t listeningProcess(int port);

} // namespace faults
