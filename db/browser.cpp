#include "db/browser.h"

#include "db/error.h"
#include "db/hostaddresses.h"

#include <QList>

#include <optional>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <cerrno>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace db {

namespace {

// The few socket calls that differ between Winsock and POSIX.
#ifdef _WIN32
using NativeSocket = SOCKET;
constexpr NativeSocket NoSocket = INVALID_SOCKET;
constexpr int SocketFlags = 0;
void closeSocket(NativeSocket s)
{
    ::closesocket(s);
}
int pollReadable(NativeSocket s, int milliseconds)
{
    WSAPOLLFD descriptor{s, POLLRDNORM, 0};
    return ::WSAPoll(&descriptor, 1, milliseconds);
}
// A host without a browser answers with an ICMP refusal, which Winsock reports as a reset.
bool lastCallRefused()
{
    const int error = ::WSAGetLastError();
    return error == WSAECONNREFUSED || error == WSAECONNRESET;
}
bool lastCallInterrupted()
{
    return ::WSAGetLastError() == WSAEINTR;
}
#else
using NativeSocket = int;
constexpr NativeSocket NoSocket = -1;
constexpr int SocketFlags = SOCK_CLOEXEC;
void closeSocket(NativeSocket s)
{
    ::close(s);
}
int pollReadable(NativeSocket s, int milliseconds)
{
    pollfd descriptor{s, POLLIN, 0};
    return ::poll(&descriptor, 1, milliseconds);
}
bool lastCallRefused()
{
    return errno == ECONNREFUSED;
}
bool lastCallInterrupted()
{
    return errno == EINTR;
}
#endif

constexpr char ClientUnicastInstance = 0x04;
constexpr char ServerResponse = 0x05;
constexpr int ResendMilliseconds = 1000;

class Socket
{
public:
    explicit Socket(NativeSocket fd) : m_fd(fd) {}
    ~Socket()
    {
        if (m_fd != NoSocket)
            closeSocket(m_fd);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    NativeSocket fd() const { return m_fd; }

private:
    NativeSocket m_fd;
};

[[noreturn]] void notRunning(const QString &host, const QString &instance)
{
    throw Error(
        QStringLiteral("服务器 %1 上没有运行 SQL Server Browser 服务（UDP 端口 1434），无法找到实例“%2”；"
                       "如果知道实例的端口，请按“%1\\%2,端口”填写")
            .arg(host, instance));
}

} // namespace

QByteArray Browser::request(const QString &instance)
{
    QByteArray bytes(1, ClientUnicastInstance);
    for (QChar c : instance) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            return {};
        bytes += char(c.unicode());
    }
    if (instance.isEmpty() || bytes.size() > 32)
        return {};
    bytes += '\0';
    return bytes;
}

Browser::Reading Browser::read(const QByteArray &response, const QString &instance)
{
    Reading reading;
    if (response.size() < 3 || response.at(0) != ServerResponse)
        return reading;
    const int size = quint8(response.at(1)) | quint8(response.at(2)) << 8;
    if (size > response.size() - 3)
        return reading;
    // Records "key;value;key;value;…" for each instance, each ended by ";;".
    const QString text = QString::fromLatin1(response.constData() + 3, size);
    reading.answer = Answer::NotListed;
    for (const QString &record : text.split(QStringLiteral(";;"), Qt::SkipEmptyParts)) {
        const QStringList fields = record.split(u';');
        std::optional<QString> name;
        std::optional<QString> tcp;
        for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
            const QString &key = fields.at(i);
            std::optional<QString> *slot = key.compare(u"InstanceName", Qt::CaseInsensitive) == 0 ? &name
                                           : key.compare(u"tcp", Qt::CaseInsensitive) == 0        ? &tcp
                                                                                                  : nullptr;
            // A record that names its instance or its port twice cannot be read as either.
            if (slot && slot->has_value())
                return Reading{};
            if (slot)
                *slot = fields.at(i + 1);
        }
        if (!name || name->compare(instance, Qt::CaseInsensitive) != 0)
            continue;
        bool ok = false;
        const int port = tcp ? tcp->toInt(&ok) : 0;
        if (ok && port >= 1 && port <= 65535) {
            reading.answer = Answer::Port;
            reading.port = port;
        } else {
            reading.answer = Answer::NoTcp;
        }
        return reading;
    }
    return reading;
}

int Browser::instancePort(const QString &host, const QString &instance, const QDeadlineTimer &deadline)
{
    const QByteArray message = request(instance);
    if (message.isEmpty())
        throw Error(QStringLiteral("实例名“%1”无法向 SQL Server Browser 查询").arg(instance));

    startSockets();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.toUtf8().constData(), QByteArray::number(Port).constData(), &hints, &found) != 0 ||
        !found)
        throw Error(QStringLiteral("找不到服务器 %1，无法查询实例“%2”").arg(host, instance));
    // Connected, so that a host without a browser answers with a refusal instead of silence.
    Socket socket(::socket(found->ai_family, found->ai_socktype | SocketFlags, found->ai_protocol));
    const bool connected =
        socket.fd() != NoSocket && ::connect(socket.fd(), found->ai_addr, int(found->ai_addrlen)) == 0;
    freeaddrinfo(found);
    if (!connected)
        throw Error(QStringLiteral("无法向服务器 %1 的 SQL Server Browser 查询实例“%2”").arg(host, instance));

    QDeadlineTimer resend(0);
    char buffer[65536];
    for (;;) {
        if (resend.hasExpired()) {
            if (::send(socket.fd(), message.constData(), int(message.size()), 0) < 0 && lastCallRefused())
                notRunning(host, instance);
            resend.setRemainingTime(ResendMilliseconds);
        }
        const qint64 wait = qMin(deadline.remainingTime(), resend.remainingTime());
        if (wait <= 0 && deadline.hasExpired())
            break;
        const int ready = pollReadable(socket.fd(), int(qMax<qint64>(0, wait)));
        if (ready < 0 && !lastCallInterrupted())
            break;
        if (ready <= 0)
            continue;
        const int received = int(::recv(socket.fd(), buffer, int(sizeof buffer), 0));
        if (received < 0) {
            if (lastCallRefused())
                notRunning(host, instance);
            continue;
        }
        const Reading reading = read(QByteArray(buffer, qsizetype(received)), instance);
        switch (reading.answer) {
        case Answer::Port:
            return reading.port;
        case Answer::NoTcp:
            throw Error(QStringLiteral("服务器 %1 上的实例“%2”没有启用 TCP/IP 连接").arg(host, instance));
        case Answer::NotListed:
            throw Error(
                QStringLiteral("服务器 %1 上的 SQL Server Browser 不知道实例“%2”").arg(host, instance));
        case Answer::Malformed:
            break; // not an answer: wait on
        }
    }
    throw Error(QStringLiteral("服务器 %1 上的 SQL Server Browser 在登录超时时间内没有回答：实例“%2”不存在，"
                               "或者 Browser 服务没有运行、被防火墙挡住")
                    .arg(host, instance));
}

} // namespace db
