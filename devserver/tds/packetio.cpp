#include "packetio.h"

#include "bytes.h"
#include "protocol.h"

namespace devserver::tds {

void ByteQueue::append(const char *data, size_t size)
{
    if (m_front > 0 && (m_front == m_bytes.size() || m_front >= 64 * 1024)) {
        m_bytes.erase(0, m_front);
        m_front = 0;
    }
    m_bytes.append(data, size);
}

void ByteQueue::consume(size_t n)
{
    m_front += n;
    if (m_front == m_bytes.size()) {
        m_front = 0;
        // An idle connection keeps no large buffer.
        if (m_bytes.capacity() > 64 * 1024)
            std::string().swap(m_bytes);
        else
            m_bytes.clear();
    }
}

bool MessageReader::next(ByteQueue &input, Message &message)
{
    for (;;) {
        if (input.size() < size_t(packet::HeaderSize))
            return false;
        const auto *header = reinterpret_cast<const uint8_t *>(input.data());
        const uint8_t type = header[0];
        const uint8_t status = header[1];
        const size_t length = (size_t(header[2]) << 8) | header[3];
        // A header is judged as soon as it is there, so that a message above the cap is refused
        // while it is still coming.
        if (length < size_t(packet::HeaderSize))
            throw ProtocolError("packet length below the header size");
        if (length > m_packetSize)
            throw ProtocolError("packet longer than the packet size");
        const size_t body = length - packet::HeaderSize;
        if (type != packet::Attention) {
            if (m_inside && type != m_message.type)
                throw ProtocolError("packet type changes inside a message");
            if ((m_inside ? m_message.payload.size() : 0) + body > m_messageLimit)
                throw ProtocolError("request larger than the server accepts");
        }
        if (input.size() < length)
            return false;
        if (type == packet::Attention) {
            input.consume(length);
            m_inside = false;
            m_message.payload.clear();
            message.type = packet::Attention;
            message.reset = 0;
            message.payload.clear();
            return true;
        }
        if (!m_inside) {
            m_message.type = type;
            m_message.reset = status & (packet::ResetConnection | packet::ResetConnectionSkipTran);
            m_message.payload.clear();
            m_inside = true;
        }
        m_message.payload.append(input.data() + packet::HeaderSize, body);
        input.consume(length);
        if (!(status & packet::EndOfMessage))
            continue;
        m_inside = false;
        if (status & packet::Ignore) {
            m_message.payload.clear();
            continue;
        }
        message = std::move(m_message);
        m_message = Message();
        return true;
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
