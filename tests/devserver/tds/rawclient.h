#pragma once
// A TDS client on a bare socket for the stand-in's tests: packets and messages as they are on the
// wire, to send what no driver would send and to see exactly what the server answers.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace tdstest {

inline QByteArray ucs2(const QString &text)
{
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

inline void putLe(QByteArray &out, qsizetype at, quint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[at + i] = char((value >> (8 * i)) & 0xFF);
}

inline quint64 getLe(const QByteArray &in, qsizetype at, int bytes)
{
    quint64 v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | quint8(in.at(at + i));
    return v;
}

// A LOGIN7 message as the protocol lays it out: the 94-byte fixed part, then UCS-2 fields.
inline QByteArray login7Message(const QString &user, const QString &password, const QString &database,
                                quint32 tdsVersion = 0x74000004)
{
    QByteArray fixed(94, '\0');
    putLe(fixed, 4, tdsVersion, 4);
    putLe(fixed, 8, 4096, 4);
    QByteArray data;
    auto field = [&](int pairAt, const QByteArray &bytes) {
        putLe(fixed, pairAt, quint64(94 + data.size()), 2);
        putLe(fixed, pairAt + 2, quint64(bytes.size() / 2), 2);
        data += bytes;
    };
    field(36, ucs2(QStringLiteral("testhost")));
    field(40, ucs2(user));
    QByteArray scrambled = ucs2(password);
    for (char &c : scrambled) {
        const auto b = quint8(c);
        c = char(quint8(((b << 4) | (b >> 4)) ^ 0xA5));
    }
    field(44, scrambled);
    field(48, ucs2(QStringLiteral("rawclient")));
    field(52, ucs2(QStringLiteral("127.0.0.1")));
    field(68, ucs2(database));
    putLe(fixed, 0, quint64(94 + data.size()), 4);
    return fixed + data;
}

// ALL_HEADERS with a transaction descriptor of 0 and one outstanding request.
inline QByteArray allHeaders()
{
    return QByteArray::fromHex("16000000 12000000 0200 0000000000000000 01000000");
}

struct Packet
{
    quint8 type = 0;
    quint8 status = 0;
    QByteArray payload;
};

class RawClient
{
public:
    ~RawClient() { close(); }

    bool connectTo(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval timeout{15, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        return ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    // How long a read waits for the server (15 s unless set).
    void setReadTimeout(int seconds)
    {
        timeval timeout{seconds, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    void shutdownWrite() { ::shutdown(m_fd, SHUT_WR); }
    int socket() const { return m_fd; }

    bool sendRaw(const QByteArray &bytes)
    {
        return ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }

    static QByteArray packet(quint8 type, const QByteArray &payload, quint8 status = 0x01,
                             int declaredLength = -1)
    {
        QByteArray p(8, '\0');
        const int length = declaredLength >= 0 ? declaredLength : int(payload.size() + 8);
        p[0] = char(type);
        p[1] = char(status);
        p[2] = char((length >> 8) & 0xFF);
        p[3] = char(length & 0xFF);
        p[6] = 1;
        return p + payload;
    }
    bool send(quint8 type, const QByteArray &payload) { return sendRaw(packet(type, payload)); }

    // One packet, or a packet of type 0 when the server closed the connection or said nothing.
    Packet readPacket()
    {
        Packet p;
        QByteArray header = readExact(8);
        if (header.size() < 8)
            return p;
        const int length = (quint8(header[2]) << 8) | quint8(header[3]);
        p.payload = readExact(length - 8);
        if (p.payload.size() < length - 8)
            return p;
        p.type = quint8(header[0]);
        p.status = quint8(header[1]);
        return p;
    }
    // The payload of a whole message; empty and ok false when the connection ended first.
    QByteArray readMessage(bool *ok = nullptr)
    {
        QByteArray message;
        for (;;) {
            const Packet p = readPacket();
            if (p.type == 0) {
                if (ok)
                    *ok = false;
                return message;
            }
            message += p.payload;
            if (p.status & 0x01)
                break;
        }
        if (ok)
            *ok = true;
        return message;
    }
    // True when the server closes the connection (end of stream or reset) before the time-out.
    bool waitForClose()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n == 0)
                return true;
            if (n < 0)
                return errno == ECONNRESET;
        }
    }

    bool login(const QString &password, const QString &database = QStringLiteral("master"))
    {
        if (!send(0x10, login7Message(QStringLiteral("sa"), password, database)))
            return false;
        return readMessage().contains(char(0xAD));
    }

    // Exactly n bytes, or fewer when the connection ended first.
    QByteArray readExact(qsizetype n)
    {
        QByteArray out;
        out.resize(n);
        qsizetype have = 0;
        while (have < n) {
            const ssize_t r = ::recv(m_fd, out.data() + have, size_t(n - have), 0);
            if (r <= 0)
                break;
            have += r;
        }
        out.resize(have);
        return out;
    }

private:
    int m_fd = -1;
};

struct Token
{
    quint8 type = 0;
    QByteArray body; // the token without its type byte (and without its length for length-prefixed tokens)
};

// Splits a response into tokens for the kinds a login reply, an error or a DONE has; stops at a
// token it cannot size. rowCountBytes is 8 from TDS 7.2 on, 4 before.
inline QList<Token> tokens(const QByteArray &message, int rowCountBytes = 8)
{
    QList<Token> result;
    qsizetype at = 0;
    while (at < message.size()) {
        const auto type = quint8(message[at]);
        Token t;
        t.type = type;
        if (type == 0xE3 || type == 0xAA || type == 0xAB || type == 0xAD) {
            const auto length = qsizetype(getLe(message, at + 1, 2));
            t.body = message.mid(at + 3, length);
            at += 3 + length;
        } else if (type == 0xFD || type == 0xFE || type == 0xFF) {
            t.body = message.mid(at + 1, 4 + rowCountBytes);
            at += 1 + 4 + rowCountBytes;
        } else if (type == 0x79) {
            t.body = message.mid(at + 1, 4);
            at += 5;
        } else {
            t.body = message.mid(at);
            result << t;
            break;
        }
        result << t;
    }
    return result;
}

inline quint16 doneStatus(const Token &t)
{
    return quint16(getLe(t.body, 0, 2));
}
inline int messageNumber(const Token &t)
{
    return int(getLe(t.body, 0, 4));
}

} // namespace tdstest
