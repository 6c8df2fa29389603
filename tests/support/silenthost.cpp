#include "silenthost.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace testsupport {

namespace {

#ifdef _WIN32
using Socket = SOCKET;
using Length = int;
const Socket NoSocket = INVALID_SOCKET;
void closeSocket(Socket s)
{
    closesocket(s);
}
bool socketsReady()
{
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}
#else
using Socket = int;
using Length = socklen_t;
const Socket NoSocket = -1;
void closeSocket(Socket s)
{
    ::close(s);
}
bool socketsReady()
{
    return true;
}
#endif

} // namespace

SilentHost::SilentHost()
{
    if (!socketsReady())
        return;
        // Not handed down to the processes a test starts, which would keep the port open.
#ifdef _WIN32
    const Socket s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s != NoSocket)
        SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
#else
    const Socket s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
#endif
    if (s == NoSocket)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Length length = sizeof address;
    // Connections wait in the backlog, accepted by the system and never read.
    if (::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(s, 64) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        closeSocket(s);
        return;
    }
    m_socket = std::intptr_t(s);
    m_port = ntohs(address.sin_port);
}

SilentHost::~SilentHost()
{
    if (m_port > 0)
        closeSocket(Socket(m_socket));
}

} // namespace testsupport
