#pragma once
// The sending side of a client's socket. Packets that do not end their message wait until some
// 64 KB have gathered, so that a long result leaves in few large writes; a packet that ends its
// message goes out at once, after whatever waits. Once TLS covers responses, packets leave as TLS
// records.

#include "packetio.h"

#include <atomic>
#include <string>

struct iovec;

namespace devserver::tds {

class TlsChannel;

class SocketWriter final : public Transport
{
public:
    // fd is non-blocking; a full socket buffer is waited for until the client reads or stopping
    // is set.
    SocketWriter(int fd, TlsChannel &tls, const std::atomic<bool> &stopping)
        : m_fd(fd), m_tls(tls), m_stopping(stopping)
    {
    }

    // From the next packet on, responses go out encrypted.
    void encryptResponses() { m_encrypt = true; }

    bool write(const char *header, size_t headerSize, const char *data, size_t size) override;
    bool writeBytes(const char *data, size_t size, bool flush) override;

private:
    static constexpr size_t HeldBytes = 64 * 1024;

    bool sendAll(iovec *parts, size_t count);
    bool waitWritable();

    int m_fd;
    TlsChannel &m_tls;
    const std::atomic<bool> &m_stopping;
    bool m_encrypt = false;
    std::string m_held;
    std::string m_record; // scratch for a packet and its encryption
};

} // namespace devserver::tds
