/*
 * Relays bytes between clients and one server on a single thread, following the TDS packets on the
 * client's side to find the request that sets off the armed action. run() polls the wake pipe, the
 * listener and both sockets of each link; pass() moves one buffer, and inspect() decides whether
 * it is held back. The links belong to that thread until the destructor has joined it. The marker,
 * the action and the recorded bytes are shared with the test's thread and guarded by m_mutex.
 * listeningProcess() stands apart and finds a server's process through /proc.
 */
#include "faultproxy.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace faults {

namespace {

int listenOnLoopback(int backlog, int &port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in address is still 0, so bind lets the kernel pick a free one, and getsockname
    // then reads which it was. The calls depend on each other in this order, and the first failure
    // skips the rest.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        port = 0;
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

int connectToLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

bool sendAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        // Without MSG_NOSIGNAL, sending to a peer that has gone would raise SIGPIPE and end the
        // whole test program. send may also take only part of the data, hence the loop.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

constexpr uint8_t SqlBatch = 0x01;
constexpr uint8_t Rpc = 0x03;
constexpr uint8_t EndOfMessage = 0x01;
// Of a packet header's eight bytes inspect() reads four: the type, the status with its
// end-of-message bit, and the length, high byte first.
constexpr int HeaderSize = 8;

} // namespace

// One client with its connection to the server, and the client's message being reassembled.
struct FaultProxy::Link
{
    int client = -1;
    int server = -1;
    QByteArray pending; // bytes of the client's packets not yet complete
    QByteArray message; // payload of the client's message so far
    uint8_t type = 0;
};

FaultProxy::FaultProxy(int upstreamPort) : m_upstreamPort(upstreamPort)
{
    m_listener = listenOnLoopback(16, m_port);
    if (::pipe2(m_wake, O_CLOEXEC) != 0)
        m_wake[0] = m_wake[1] = -1;
    // Started last, when the listener and the pipe are set. Being in the body, it also comes after
    // the members declared below m_thread have been constructed, which run() uses.
    m_thread = std::thread([this] { run(); });
}

FaultProxy::~FaultProxy()
{
    const char stop = 0;
    if (m_wake[1] >= 0)
        (void)!::write(m_wake[1], &stop, 1);
    // Only after the join may the links be touched here, since run() uses them without a lock.
    m_thread.join();
    for (Link *link : m_links) {
        ::close(link->client);
        ::close(link->server);
        delete link;
    }
    for (int fd : {m_listener, m_wake[0], m_wake[1]})
        if (fd >= 0)
            ::close(fd);
}

void FaultProxy::onRequest(const QString &marker, std::function<void()> action)
{
    std::lock_guard lock(m_mutex);
    // Two bytes for each UTF-16 unit: "ID" becomes 49 00 44 00 on a little-endian machine, the
    // form it has inside a request.
    m_marker = QByteArray(reinterpret_cast<const char *>(marker.utf16()), marker.size() * 2);
    m_action = std::move(action);
    m_fired = false;
}

void FaultProxy::run()
{
    for (;;) {
        // The positions matter below: 0 is the wake pipe, 1 the listener, and link i has its
        // client at 2 + 2i and its server at 3 + 2i.
        std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
        for (const Link *link : m_links) {
            fds.push_back({link->client, POLLIN, 0});
            fds.push_back({link->server, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents)
            return;
        // fds holds the links as they were polled; a new client joins them after this round.
        std::vector<Link *> kept;
        for (size_t i = 0; i < m_links.size(); ++i) {
            Link *link = m_links[i];
            bool open = true;
            // Any event counts, a hang-up or an error too: the recv in pass() then reports it and
            // the link is closed.
            if (fds[2 + 2 * i].revents)
                open = pass(*link, true);
            if (open && fds[3 + 2 * i].revents)
                open = pass(*link, false);
            if (open) {
                kept.push_back(link);
            } else {
                ::close(link->client);
                ::close(link->server);
                delete link;
            }
        }
        // Has to come before acceptClient(), which appends to m_links; the other way round this
        // assignment would lose the new link.
        m_links = kept;
        if (fds[1].revents & POLLIN)
            acceptClient();
    }
}

void FaultProxy::acceptClient()
{
    const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
        return;
    const int server = connectToLoopback(m_upstreamPort);
    if (server < 0) {
        // Nobody there: the client sees its connection refused, as when it went straight there.
        linger hard{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(client);
        return;
    }
    m_links.push_back(new Link{client, server, {}, {}, 0});
}

QByteArray FaultProxy::clientBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_clientBytes;
}

// Moves what one recv yields and returns false when the link is to be closed, as when either side
// has ended its connection. Bytes are recorded before they are inspected, so clientBytes()
// includes a request that was held back. Packets of that request which came in earlier buffers
// have already gone on to the server.
bool FaultProxy::pass(Link &link, bool upward)
{
    char buffer[65536];
    const int from = upward ? link.client : link.server;
    const int to = upward ? link.server : link.client;
    const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR)
        return true;
    if (n <= 0)
        return false;
    if (upward) {
        std::lock_guard lock(m_mutex);
        m_clientBytes.append(buffer, qsizetype(n));
    }
    // A request that fires the action never reaches the server: what the action does to the
    // server is all the client meets.
    if (upward && inspect(link, buffer, size_t(n)))
        return true;
    return sendAll(to, buffer, size_t(n));
}

// Packets may arrive split or several at once, so bytes gather in pending until a packet is whole.
// False means "pass this buffer on", also while a packet is incomplete: pending is only a copy for
// reading.
bool FaultProxy::inspect(Link &link, const char *data, size_t size)
{
    link.pending.append(data, qsizetype(size));
    while (link.pending.size() >= HeaderSize) {
        const auto header = reinterpret_cast<const uint8_t *>(link.pending.constData());
        // A TLS record on its own (the LOGIN7 of an encrypted login): content type 20 to 23,
        // version 3.x, a 5-byte header. Passed on unread.
        if (header[0] >= 0x14 && header[0] <= 0x17 && header[1] == 0x03) {
            // Example: 17 03 03 01 20 announces 0x0120 = 288 bytes, 293 with the header.
            const int recordLength = 5 + ((header[3] << 8) | header[4]);
            if (link.pending.size() < recordLength)
                return false;
            link.pending.remove(0, recordLength);
            continue;
        }
        // The length includes the header: 01 09 00 5A is a packet of 90 bytes with 82 of payload.
        const int length = (header[2] << 8) | header[3];
        // Such a length cannot be a packet's, and a length of 0 would keep the loop on the same
        // bytes for ever.
        if (length < HeaderSize) {
            link.pending.clear();
            return false;
        }
        if (link.pending.size() < length)
            return false;
        link.type = header[0];
        const bool last = header[1] & EndOfMessage;
        // Payloads are joined across packets, so a marker cut by a packet boundary is still found.
        // The header pointer looks into pending and must not be used after the removal below.
        link.message.append(link.pending.constData() + HeaderSize, length - HeaderSize);
        link.pending.remove(0, length);
        if (!last)
            continue;
        // Taken out under the lock, which makes it fire once, but run after the lock is released,
        // so that the action may itself call onRequest() or clientBytes() without a deadlock.
        std::function<void()> action;
        {
            std::lock_guard lock(m_mutex);
            if (m_action && (link.type == SqlBatch || link.type == Rpc) && link.message.contains(m_marker))
                action = std::exchange(m_action, nullptr);
        }
        link.message.clear();
        if (action) {
            action();
            m_fired = true;
            return true;
        }
    }
    return false;
}

pid_t listeningProcess(int port)
{
    // The socket's inode from the kernel's table of TCP sockets, then the process holding it.
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray local =
        QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    QByteArray inode;
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // State 0A is a listening socket; connections accepted on the same port have other states.
        // Field 9 is the inode.
        if (fields.size() > 9 && fields[1] == local && fields[3] == "0A")
            inode = fields[9];
    }
    if (inode.isEmpty())
        return -1;
    const QString socket = QStringLiteral("socket:[%1]").arg(QString::fromLatin1(inode));
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const pid_t value = pid_t(pid.toInt(&numeric));
        if (!numeric)
            continue;
        const QDir fds(proc.filePath(pid + QStringLiteral("/fd")));
        // The links of sockets point to no real file, and QDir lists such entries only with the
        // System filter.
        for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
            char target[64] = {};
            const QByteArray path = QFile::encodeName(fds.filePath(fd));
            // readlink adds no terminating zero, so the comparison goes by the returned length.
            const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
            if (n > 0 && QLatin1String(target, n) == socket)
                return value;
        }
    }
    return -1;
}

} // namespace faults
