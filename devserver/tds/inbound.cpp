#include "inbound.h"

#include "bytes.h"
#include "protocol.h"
#include "tls.h"

namespace devserver::tds {

void InboundStream::decryptWith(TlsChannel &channel, bool loginOnly)
{
    m_tls = &channel;
    m_loginOnly = loginOnly;
}

bool InboundStream::decryptRecord()
{
    if (m_raw.size() < TlsChannel::RecordHeaderSize)
        return false;
    // A header that cannot be a record, or one of an oversized record, ends the connection at
    // once instead of waiting for its body.
    const size_t length = TlsChannel::recordBodyLength(m_raw.data());
    const size_t whole = TlsChannel::RecordHeaderSize + length;
    if (m_raw.size() < whole)
        return false;
    std::string plain;
    if (!m_tls->decrypt(std::string_view(m_raw.data(), whole), plain))
        throw ProtocolError("a TLS record that does not decrypt, or the client ended TLS");
    m_raw.consume(whole);
    m_plain.append(plain.data(), plain.size());
    return true;
}

bool InboundStream::next(Message &message)
{
    for (;;) {
        if (!m_tls)
            return m_reader.next(m_raw, message);
        if (m_reader.next(m_plain, message)) {
            if (m_loginOnly && message.type == packet::Login7) {
                // The LOGIN7 came in TLS; the rest comes in the clear.
                if (!m_plain.empty())
                    throw ProtocolError("more than the LOGIN7 in the TLS of the login");
                m_tls = nullptr;
            }
            return true;
        }
        if (!decryptRecord())
            return false;
    }
}

} // namespace devserver::tds
