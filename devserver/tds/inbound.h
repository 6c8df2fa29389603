#pragma once
// What a client sends, taken apart as it arrives: TLS records (once TLS was agreed), then
// packets, then messages. Bytes come in pieces of any size; nothing here waits for more.

#include "packetio.h"

namespace devserver::tds {

class TlsChannel;

class InboundStream
{
public:
    // Appends bytes read from the socket.
    void append(const char *data, size_t size) { m_raw.append(data, size); }
    // The next whole message from the bytes appended so far; false when more are needed. Throws
    // ProtocolError when the client breaks the protocol, also in its TLS records.
    bool next(Message &message);

    // From the next byte on, the client's bytes are TLS records of channel; with loginOnly, only
    // until the end of the LOGIN7 message they carry.
    void decryptWith(TlsChannel &channel, bool loginOnly);
    bool decrypting() const { return m_tls != nullptr; }

    MessageReader &reader() { return m_reader; }
    // Bytes received but not yet part of a message handed out.
    size_t buffered() const { return m_raw.size() + m_plain.size(); }

private:
    // Decrypts the next whole record into m_plain: false when no whole record is there yet.
    bool decryptRecord();

    ByteQueue m_raw;   // as received
    ByteQueue m_plain; // decrypted, with TLS
    MessageReader m_reader;
    TlsChannel *m_tls = nullptr;
    bool m_loginOnly = false;
};

} // namespace devserver::tds
