#pragma once
// One client connection: a reader thread that takes packets off the socket (so an ATTENTION is
// seen while a batch runs) and the connection's own thread that logs in, runs requests on the
// SQL side and streams the responses.

#include "log.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace devserver {
class Catalog;
struct ServerProfile;
class Session;
} // namespace devserver

namespace devserver::tds {

class TlsContext;

// The server's encryption setting: off = SQL Server's default (TLS for the login when the client
// allows it), force = its "Force Encryption" (everything in TLS), none = no certificate at all.
enum class Encryption
{
    Off,
    Force,
    None
};

struct ServerContext
{
    Encryption encryption = Encryption::Off;
    const TlsContext *tls = nullptr; // null with Encryption::None
    std::shared_ptr<Catalog> catalog;
    const ServerProfile *profile = nullptr; // the version played; the catalog's as well
    std::string instance;                   // empty: the default instance
    std::string password;
    Log log{false};
    // A client must have logged in this long after it connected, else it is closed.
    int loginTimeoutMs = 5000;
};

class Connection
{
public:
    // Takes ownership of the connected socket.
    Connection(int socket, uint16_t spid, const ServerContext &context);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Serves the client until it leaves, breaks the protocol or stop() is called.
    void run();
    // From any thread: ends the connection as soon as possible.
    void stop();
    bool finished() const { return m_finished.load(); }
    bool loggedIn() const;

    struct Impl; // the connection's state, known only to connection.cpp

private:
    std::unique_ptr<Impl> d;
    std::atomic<bool> m_finished{false};
};

} // namespace devserver::tds
