#pragma once
// One client connection. The server's I/O thread reads its socket and takes the bytes apart into
// messages (so an ATTENTION is seen while a batch runs); a worker thread serves the messages in
// order: PRELOGIN, the TLS handshake, LOGIN7, then the requests on the SQL side, streaming the
// responses.

#include "log.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace devserver {
class Catalog;
struct ServerProfile;
} // namespace devserver

namespace devserver::tds {

class SessionList;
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
    SessionList *sessions = nullptr;
};

class Connection;

// What a connection tells the server side that owns its socket. Called from the worker serving
// the connection.
class ConnectionHost
{
public:
    virtual ~ConnectionHost() = default;
    // Reading the socket may go on (it pauses after each message before login, and when the
    // requests waiting take too much memory).
    virtual void resumeReading(Connection &connection) = 0;
    // The connection is over: the host closes its socket and lets it go.
    virtual void connectionEnded(Connection &connection) = 0;
};

class Connection
{
public:
    // The connected socket (non-blocking) stays the host's to close.
    Connection(int socket, uint16_t spid, std::string peerAddress, const ServerContext &context,
               ConnectionHost &host);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    int socket() const { return m_socket; }
    uint16_t spid() const { return m_spid; }

    // --- The I/O thread ---
    enum class Reading
    {
        On,     // read again when the socket is readable
        Paused, // until the host's resumeReading()
        Ended   // nothing more is read
    };
    // Reads what the socket holds and queues the messages it completes. Sets wakeWorker when the
    // connection now needs a worker to run serve().
    Reading read(bool &wakeWorker);
    // After resumeReading(): takes apart what was read before the pause.
    Reading resume(bool &wakeWorker);
    // The login time-out passed before the login ended: the connection is closed.
    void expire(bool &wakeWorker);

    // --- A worker ---
    // Serves the queued messages until none is left.
    void serve();

    // --- Any thread ---
    // Ends the connection as soon as possible.
    void stop();
    bool loggedIn() const { return m_loggedIn.load(); }

    struct Impl; // the connection's state, known only to its own sources

private:
    const int m_socket;
    const uint16_t m_spid;
    std::atomic<bool> m_loggedIn{false};
    std::unique_ptr<Impl> d;
};

} // namespace devserver::tds
