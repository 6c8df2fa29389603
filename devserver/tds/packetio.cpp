#include "packetio.h"

#include "bytes.h"
#include "protocol.h"

namespace devserver::tds {

bool MessageReader::read(Message &message)
{
    message.type = 0;
    message.reset = 0;
    message.payload.clear();
    bool inside = false;
    for (;;) {
        uint8_t header[packet::HeaderSize];
        if (!m_transport.readExact(reinterpret_cast<char *>(header), sizeof header))
            return false;
        const uint8_t type = header[0];
        const uint8_t status = header[1];
        const size_t length = (size_t(header[2]) << 8) | header[3];
        if (length < size_t(packet::HeaderSize))
            throw ProtocolError("packet length below the header size");
        if (length > size_t(m_packetSize.load()))
            throw ProtocolError("packet longer than the packet size");
        if (type == packet::Attention) {
            if (length != size_t(packet::HeaderSize)) {
                std::string rest(length - packet::HeaderSize, '\0');
                if (!m_transport.readExact(rest.data(), rest.size()))
                    return false;
            }
            message.type = packet::Attention;
            message.payload.clear();
            return true;
        }
        if (inside && type != message.type)
            throw ProtocolError("packet type changes inside a message");
        if (!inside)
            message.reset = status & (packet::ResetConnection | packet::ResetConnectionSkipTran);
        message.type = type;
        inside = true;
        const size_t body = length - packet::HeaderSize;
        if (message.payload.size() + body > m_messageLimit.load())
            throw ProtocolError("request larger than the server accepts");
        const size_t at = message.payload.size();
        message.payload.resize(at + body);
        if (body > 0 && !m_transport.readExact(message.payload.data() + at, body))
            return false;
        if (status & packet::EndOfMessage) {
            if (status & packet::Ignore) {
                message.payload.clear();
                message.reset = 0;
                inside = false;
                continue;
            }
            return true;
        }
    }
}

void MessageWriter::sendPacket(const char *data, size_t size, bool last)
{
    if (m_failed)
        return;
    const size_t length = size + packet::HeaderSize;
    const char header[packet::HeaderSize] = {
        char(packet::Reply), char(last ? packet::EndOfMessage : 0),
        char(length >> 8),   char(length & 0xFF),
        char(m_spid >> 8),   char(m_spid & 0xFF),
        char(m_packetId),    0,
    };
    m_packetId = uint8_t(m_packetId + 1);
    if (!m_transport.write(header, sizeof header, data, size))
        m_failed = true;
    else
        m_sent += length;
}

void MessageWriter::sendFullPackets()
{
    const size_t payload = size_t(m_packetSize - packet::HeaderSize);
    size_t offset = 0;
    // Keep at least one byte back so the end-of-message packet is never empty.
    while (m_buffer.size() - offset > payload) {
        sendPacket(m_buffer.data() + offset, payload, false);
        offset += payload;
    }
    if (offset > 0)
        m_buffer.erase(0, offset);
    if (m_failed)
        m_buffer.clear();
}

void MessageWriter::endMessage()
{
    sendFullPackets();
    sendPacket(m_buffer.data(), m_buffer.size(), true);
    m_buffer.clear();
    m_packetId = 1;
}

} // namespace devserver::tds
