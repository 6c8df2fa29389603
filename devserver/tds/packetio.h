#pragma once
// Packets: requests reassembled from the packets of one message as their bytes arrive, responses
// cut into packets of the negotiated size and sent as they fill.

#include <cstdint>
#include <string>
#include <string_view>

namespace devserver::tds {

// Where responses go: a byte stream to one client.
class Transport
{
public:
    virtual ~Transport() = default;
    // Sends a packet header and its payload; false when the client is gone.
    virtual bool write(const char *header, size_t headerSize, const char *data, size_t size) = 0;
    // Sends bytes as they are (a layer below the packets, such as TLS, uses this); flush sends
    // them now, else they may wait for more. False when the client is gone.
    virtual bool writeBytes(const char *data, size_t size, bool flush)
    {
        (void)flush;
        return write(data, size, nullptr, 0);
    }
};

struct Message
{
    uint8_t type = 0;
    // The reset bits (RESETCONNECTION 0x08, RESETCONNECTIONSKIPTRAN 0x10) of the message's first
    // packet; later packets' bits are ignored.
    uint8_t reset = 0;
    std::string payload;
};

// Bytes received and not taken yet: appended at the back, consumed from the front.
class ByteQueue
{
public:
    void append(const char *data, size_t size);
    size_t size() const { return m_bytes.size() - m_front; }
    bool empty() const { return size() == 0; }
    const char *data() const { return m_bytes.data() + m_front; }
    void consume(size_t n);

private:
    std::string m_bytes;
    size_t m_front = 0;
};

// Reassembles whole messages from packet bytes given in pieces of any size. Throws ProtocolError
// for packets that break the rules (a length below the header or above the packet size, a type
// change inside a message, a message above the cap).
class MessageReader
{
public:
    static constexpr size_t MaxMessageSize = 64u << 20;
    // Before login a message is a PRELOGIN or a LOGIN7, and a LOGIN7 is at most 128 KB - 1.
    static constexpr size_t MaxLoginMessageSize = 128u << 10;

    // The largest packet accepted; the negotiated packet size once logged in.
    void setPacketSize(int size) { m_packetSize = size_t(size); }
    // The largest message accepted: MaxLoginMessageSize until the login succeeded, then
    // MaxMessageSize.
    void setLoggedIn() { m_messageLimit = MaxMessageSize; }

    // Takes packet bytes from the front of input and returns true with the next whole message
    // once one is complete; false when input holds no whole message yet (what it took is kept).
    // A message whose last packet carries the ignore bit is skipped. An ATTENTION packet arriving
    // inside another message ends that message: the attention is returned.
    bool next(ByteQueue &input, Message &message);
    // Whether a message is partly read.
    bool insideMessage() const { return m_inside; }

private:
    size_t m_packetSize = 32767;
    size_t m_messageLimit = MaxLoginMessageSize;
    bool m_inside = false;
    Message m_message;
};

// Collects one response message and sends it in packets of the negotiated size.
class MessageWriter
{
public:
    MessageWriter(Transport &transport, uint16_t spid) : m_transport(transport), m_spid(spid)
    {
        m_buffer.reserve(size_t(2 * m_packetSize));
    }

    void setPacketSize(int size) { m_packetSize = size; }
    int packetSize() const { return m_packetSize; }

    // Tokens are appended here; call flushFull() now and then to send what fills packets.
    std::string &buffer() { return m_buffer; }

    void flushFull()
    {
        if (m_buffer.size() >= size_t(m_packetSize - 8))
            sendFullPackets();
    }
    // Sends the rest of the message with the end-of-message status, even when it is empty.
    void endMessage();
    // Drops what was collected but not sent.
    void discard() { m_buffer.clear(); }

    bool failed() const { return m_failed; }
    uint64_t bytesSent() const { return m_sent; }

private:
    void sendFullPackets();
    void sendPacket(const char *data, size_t size, bool last);

    Transport &m_transport;
    uint16_t m_spid;
    int m_packetSize = 4096;
    uint8_t m_packetId = 1;
    bool m_failed = false;
    uint64_t m_sent = 0;
    std::string m_buffer;
};

} // namespace devserver::tds
