/*
 * Runs the server's I/O thread: one epoll loop over the listener, the client sockets, the
 * Browser's socket, a stop descriptor and an eventfd. Accepted clients become connections whose
 * bytes are read here and whose messages are served by the worker pool. Workers do not touch the
 * client table; they post notes under a mutex and write to the eventfd, and the loop acts on the
 * notes. The table, the spids, the login deadlines and the count of clients logging in therefore
 * need no lock. On stop the connections are ended first, then the workers, and only then are the
 * sockets closed.
 */
#include "eventloop.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace devserver::tds {

namespace {

// The range leaves 32717 numbers for clients at once. The table of used ones is indexed by the
// spid itself, so its first 51 places stay idle.
constexpr uint16_t FirstSpid = 51;
constexpr uint16_t LastSpid = 32767;
// Clients accepted in one turn of the loop, so that a burst does not keep it from reading.
constexpr int AcceptsPerTurn = 64;
// Without a descriptor to spare, accepting pauses this long instead of spinning.
constexpr std::chrono::milliseconds DescriptorPause{100};

// Gives the address without the port. A family other than IPv4 or IPv6 leaves the zeroed buffer
// alone and yields an empty string.
std::string peerText(const sockaddr_storage &peer)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(peer).sin_addr, text, sizeof text);
    else if (peer.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 &>(peer).sin6_addr, text, sizeof text);
    return text;
}

// Answers the datagrams waiting on the Browser's socket (a bounded number per call, so a flood
// cannot keep the loop from the clients).
void answerBrowserRequests(int fd, const BrowserInstance &instance, const Log &log)
{
    for (int i = 0; i < 64; ++i) {
        char request[1024];
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n =
            ::recvfrom(fd, request, sizeof request, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
        // Ends the round when no datagram waits. This counts on a non-blocking socket; on a
        // blocking one recvfrom() would hold up the whole loop here.
        if (n < 0)
            return;
        const std::string reply = browserReply(std::string_view(request, size_t(n)), instance);
        // An empty datagram is a valid result, not an end as on a stream. It leaves request[0]
        // unwritten, so the type is read only when n > 0.
        const unsigned kind = n > 0 ? uint8_t(request[0]) : 0u;
        log.info("zd-devserver: Browser request of type " + std::to_string(kind) + " and " +
                 std::to_string(n) + " bytes: " + (reply.empty() ? "no answer" : "answered"));
        if (!reply.empty())
            ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&from), fromLength);
    }
}

} // namespace

EventLoop::EventLoop(const ServerContext &context, Sockets sockets, BrowserInstance browserInstance,
                     size_t maxLoggingIn)
    : m_context(context), m_sockets(sockets), m_browserInstance(std::move(browserInstance)),
      m_maxLoggingIn(maxLoggingIn), m_spidsUsed(size_t(LastSpid) + 1, false), m_workers(context.log)
{
}

EventLoop::~EventLoop()
{
    // The workers go first: a running serve() may still call post(), which uses the notes and
    // writes to m_wake. After run() this is a second stop(), so stop() has to bear being called
    // again.
    m_workers.stop();
    m_clients.clear();
    if (m_reserve >= 0)
        ::close(m_reserve);
    if (m_wake >= 0)
        ::close(m_wake);
    if (m_epoll >= 0)
        ::close(m_epoll);
}

// Keeps the caller's flag in step with the epoll set. The early return spares epoll from adding a
// descriptor twice or removing an absent one, so callers can ask for the state they want without
// checking.
void EventLoop::watch(int fd, bool on, bool &state)
{
    if (on == state)
        return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    ::epoll_ctl(m_epoll, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, fd, &event);
    state = on;
}

bool EventLoop::run(std::string &error)
{
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // What did open stays open on failure; the destructor closes it.
    if (m_epoll < 0 || m_wake < 0 || m_reserve < 0) {
        error = std::strerror(errno);
        return false;
    }
    for (const int fd : {m_sockets.stop, m_wake, m_sockets.browser}) {
        // A throwaway flag, as these three stay watched for the whole run. A negative descriptor,
        // such as that of a Browser socket not in use, is skipped.
        bool watched = false;
        if (fd >= 0)
            watch(fd, true, watched);
    }
    updateListening();

    epoll_event events[256];
    bool stopping = false;
    while (!stopping) {
        const int n = ::epoll_wait(m_epoll, events, int(std::size(events)), nextTimeoutMs());
        // An interrupted wait leaves n at -1: the event loop below does nothing, and the rest of
        // the turn runs as usual.
        if (n < 0 && errno != EINTR) {
            error = std::string("epoll_wait: ") + std::strerror(errno);
            break;
        }
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == m_sockets.stop) {
                stopping = true;
            } else if (fd == m_wake) {
                uint64_t count = 0;
                // Resets the eventfd's counter; unread, it would make every later wait return at
                // once. It is read before the notes are taken, so a note posted after that signals
                // anew.
                [[maybe_unused]] const ssize_t r = ::read(m_wake, &count, sizeof count);
                handleNotes();
            } else if (fd == m_sockets.browser) {
                answerBrowserRequests(fd, m_browserInstance, m_context.log);
            } else if (fd == m_sockets.listener) {
                acceptClients();
            } else {
                readClient(fd);
            }
        }
        // Takes notes that arrived while the events were handled. It runs before
        // updateListening(), since a login that ended may make room for newcomers.
        handleNotes();
        expireLogins();
        updateListening();
        trimMemory();
    }

    // Every connection ends; the workers finish what runs, then the sessions go.
    for (auto &[fd, client] : m_clients)
        client.connection->stop();
    m_workers.stop();
    // Notes posted during the shutdown are no longer handled, so clients still in the table have
    // their sockets closed here, after the last worker could have written to them.
    for (auto &[fd, client] : m_clients) {
        watch(fd, false, client.reading);
        ::close(fd);
    }
    m_clients.clear();
    return error.empty();
}

int EventLoop::nextTimeoutMs() const
{
    // Waking at least once a second lets a trim that is due happen on a quiet server.
    int timeout = 1000;
    const auto now = Clock::now();
    if (!m_deadlines.empty()) {
        // The front deadline is the earliest, as every client gets the same allowance in order of
        // acceptance. Rounding up matters: 0.4 ms left becomes 1, where 0 would make the loop spin
        // until the time came. A deadline already past is clamped to 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadlines.front().at - now).count();
        timeout = int(std::clamp<int64_t>(left, 0, timeout));
    }
    if (!m_listening && m_listenPausedUntil > now) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_listenPausedUntil - now).count();
        timeout = int(std::clamp<int64_t>(left, 0, timeout));
    }
    return timeout;
}

void EventLoop::updateListening()
{
    // With too many clients logging in, the listener leaves the epoll set and newcomers wait in
    // the kernel's backlog. Left in, it would be reported readable on every turn.
    const bool want = m_loggingIn < m_maxLoggingIn && Clock::now() >= m_listenPausedUntil;
    watch(m_sockets.listener, want, m_listening);
}

void EventLoop::acceptClients()
{
    for (int i = 0; i < AcceptsPerTurn && m_loggingIn < m_maxLoggingIn; ++i) {
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        const int fd = ::accept4(m_sockets.listener, reinterpret_cast<sockaddr *>(&peer), &peerLength,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE) {
                refuseWithoutDescriptors();
                continue;
            }
            // The waiting client gave up, or a signal came; the next one may still be there.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return; // EAGAIN: nobody waits
        }
        const int yes = 1;
        // Small responses go out at once instead of waiting for earlier data to be acknowledged.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        const uint16_t spid = takeSpid();
        auto connection = std::make_shared<Connection>(fd, spid, peerText(peer), m_context, *this);
        // The descriptor cannot have an entry yet, because handleNotes() erases the entry along
        // with closing the socket.
        Client &client = m_clients[fd];
        client.connection = connection;
        watch(fd, true, client.reading);
        // The connection's pointer is kept for comparison only, to tell this client from a later
        // one that got the same descriptor number.
        m_deadlines.push_back(
            {Clock::now() + std::chrono::milliseconds(m_context.loginTimeoutMs), fd, connection.get()});
        ++m_loggingIn;
    }
}

void EventLoop::refuseWithoutDescriptors()
{
    // The descriptor kept in reserve makes room to take the newcomer off the backlog and close
    // it at once; without one, accepting pauses for a moment instead of spinning.
    if (!m_refusalLogged)
        m_context.log.error("zd-devserver: out of file descriptors: new connections are refused until "
                            "some close");
    // One error line per shortage: the flag is cleared when a connection ends.
    m_refusalLogged = true;
    if (m_reserve >= 0) {
        ::close(m_reserve);
        m_reserve = -1;
        const int fd = ::accept4(m_sockets.listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            m_context.log.info("zd-devserver: a client refused: no file descriptor left");
            ::close(fd);
        }
        // Another thread may have taken the freed descriptor meanwhile. The reserve is then gone,
        // and the pause below takes the listener out of the epoll set for 100 ms.
        m_reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    if (m_reserve < 0)
        m_listenPausedUntil = Clock::now() + DescriptorPause;
}

void EventLoop::readClient(int fd)
{
    const auto it = m_clients.find(fd);
    // The event may be stale: an earlier event of the same turn may have removed the client or
    // paused it. If the number already belongs to a new client, its read finds nothing and changes
    // nothing.
    if (it == m_clients.end() || !it->second.reading)
        return;
    Client &client = it->second;
    bool wake = false;
    const Connection::Reading reading = client.connection->read(wake);
    if (wake)
        schedule(client.connection);
    // Paused and ended sockets are both unwatched, as a closed one would be reported readable
    // without end. A paused one comes back through a Resume note.
    if (reading != Connection::Reading::On)
        watch(fd, false, client.reading);
}

void EventLoop::schedule(const std::shared_ptr<Connection> &connection)
{
    // The task holds its own share of the connection. finish() posts the Ended note while serve()
    // is still on the stack, and the loop may erase the client before serve() returns.
    m_workers.post([connection] { connection->serve(); });
}

void EventLoop::post(Note note)
{
    {
        std::lock_guard lock(m_notesMutex);
        m_notes.push_back(note);
    }
    // Written after the note is in the list, so the woken loop finds it. The result can be
    // ignored: the counter adds up, and a write refused because it is full means that a wake-up is
    // already pending.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t r = ::write(m_wake, &one, sizeof one);
}

void EventLoop::resumeReading(Connection &connection)
{
    post({Note::Resume, connection.socket(), &connection});
}

void EventLoop::connectionEnded(Connection &connection)
{
    post({Note::Ended, connection.socket(), &connection});
}

void EventLoop::handleNotes()
{
    std::vector<Note> notes;
    {
        std::lock_guard lock(m_notesMutex);
        // Swapped out so that workers can post while the notes are acted on.
        notes.swap(m_notes);
    }
    for (const Note &note : notes) {
        const auto it = m_clients.find(note.fd);
        // Drops a note about a connection that is gone, even when its descriptor number now
        // belongs to another client.
        if (it == m_clients.end() || it->second.connection.get() != note.connection)
            continue;
        Client &client = it->second;
        const bool ended = note.kind == Note::Ended;
        // The end of a login shows here because reading pauses after LOGIN7 and the worker then
        // posts a Resume note. The flag makes each client count down once, whether it logged in or
        // ended.
        if (client.loggingIn && (ended || client.connection->loggedIn())) {
            client.loggingIn = false;
            --m_loggingIn;
        }
        if (ended) {
            watch(note.fd, false, client.reading);
            // The number can be given out again, as finish() took it off the session list before
            // posting this note.
            freeSpid(client.connection->spid());
            ::close(note.fd);
            m_clients.erase(it);
            m_trimDue = true;
            m_refusalLogged = false;
            continue;
        }
        bool wake = false;
        // Messages left over from before the pause may need a worker or pause reading again, so
        // the socket is watched only if the result is On.
        const Connection::Reading reading = client.connection->resume(wake);
        if (wake)
            schedule(client.connection);
        watch(note.fd, reading == Connection::Reading::On, client.reading);
    }
}

void EventLoop::expireLogins()
{
    const auto now = Clock::now();
    while (!m_deadlines.empty()) {
        const Deadline &front = m_deadlines.front();
        const auto it = m_clients.find(front.fd);
        // Deadlines of clients that logged in or left are dropped at once, whatever their time.
        // The first one still in force and not yet due ends the walk, since those behind it are
        // later: accepted at 0 and 1200 ms with 5000 allowed, two clients are due at 5000 and
        // 6200.
        const bool current = it != m_clients.end() && it->second.connection.get() == front.connection &&
                             it->second.loggingIn && !it->second.expired &&
                             !it->second.connection->loggedIn();
        if (current) {
            if (front.at > now)
                return;
            Client &client = it->second;
            client.expired = true;
            bool wake = false;
            client.connection->expire(wake);
            if (wake)
                schedule(client.connection);
            // The client stays in the table until the worker's Ended note; only then is its socket
            // closed and its spid freed.
            watch(front.fd, false, client.reading);
        }
        m_deadlines.pop_front();
    }
}

void EventLoop::trimMemory()
{
    // What closed connections freed goes back to the system, so that a burst of large unfinished
    // messages does not leave the server big; at most once a second, as trimming walks every
    // arena.
    const auto now = Clock::now();
    // The request stays pending until the second is over: after a trim at 10.0 s, a connection
    // closed at 10.3 s is trimmed for on the first turn from 11.0 s on.
    if (m_trimDue && now - m_lastTrim >= std::chrono::seconds(1)) {
        malloc_trim(0);
        m_lastTrim = now;
        m_trimDue = false;
    }
}

uint16_t EventLoop::takeSpid()
{
    // The lowest free one, as SQL Server gives them.
    for (size_t spid = FirstSpid; spid <= LastSpid; ++spid) {
        // With 51 and 52 taken and 51 freed, the next client gets 51 again, not 53.
        if (!m_spidsUsed[spid]) {
            m_spidsUsed[spid] = true;
            return uint16_t(spid);
        }
    }
    return 0; // never: far fewer clients than spids are admitted
}

void EventLoop::freeSpid(uint16_t spid)
{
    m_spidsUsed[spid] = false;
}

} // namespace devserver::tds
