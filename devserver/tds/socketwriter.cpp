#include "socketwriter.h"

#include "protocol.h"
#include "tls.h"

#include <cerrno>

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace devserver::tds {

bool SocketWriter::write(const char *header, size_t headerSize, const char *data, size_t size)
{
    const bool last = headerSize > 1 && (uint8_t(header[1]) & packet::EndOfMessage) != 0;
    if (m_encrypt) {
        m_record.assign(header, headerSize);
        m_record.append(data, size);
        std::string cipher;
        if (!m_tls.encrypt(m_record, cipher))
            return false;
        return writeBytes(cipher.data(), cipher.size(), last);
    }
    if (!last && m_held.size() + headerSize + size <= HeldBytes) {
        m_held.append(header, headerSize);
        m_held.append(data, size);
        return true;
    }
    iovec parts[3] = {{m_held.data(), m_held.size()},
                      {const_cast<char *>(header), headerSize},
                      {const_cast<char *>(data), size}};
    const bool sent = sendAll(parts, 3);
    m_held.clear();
    return sent;
}

bool SocketWriter::writeBytes(const char *data, size_t size, bool flush)
{
    if (!flush && m_held.size() + size <= HeldBytes) {
        m_held.append(data, size);
        return true;
    }
    iovec parts[2] = {{m_held.data(), m_held.size()}, {const_cast<char *>(data), size}};
    const bool sent = sendAll(parts, 2);
    m_held.clear();
    return sent;
}

bool SocketWriter::waitWritable()
{
    for (;;) {
        if (m_stopping.load())
            return false;
        pollfd p{m_fd, POLLOUT, 0};
        const int n = ::poll(&p, 1, 1000);
        if (n > 0)
            return (p.revents & POLLOUT) != 0;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

bool SocketWriter::sendAll(iovec *parts, size_t count)
{
    size_t first = 0;
    while (first < count) {
        if (parts[first].iov_len == 0) {
            ++first;
            continue;
        }
        msghdr message{};
        message.msg_iov = parts + first;
        message.msg_iovlen = count - first;
        const ssize_t n = ::sendmsg(m_fd, &message, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitWritable())
                continue;
            return false;
        }
        size_t done = size_t(n);
        while (first < count && done >= parts[first].iov_len) {
            done -= parts[first].iov_len;
            ++first;
        }
        if (first < count) {
            parts[first].iov_base = static_cast<char *>(parts[first].iov_base) + done;
            parts[first].iov_len -= done;
        }
    }
    return true;
}

} // namespace devserver::tds
