// The stand-in's request side: packets reassembled into messages and every message parser. The
// first byte picks what the rest is: a stream of packets (read as the server reads a client,
// each message handed to the parser of its type), or the payload of one message kind.
// Malformed input may only ever end in ProtocolError or UnsupportedRequest.

#include "check.h"

#include "bytes.h"
#include "login.h"
#include "packetio.h"
#include "protocol.h"
#include "requests.h"
#include "textcodec.h"

#include <algorithm>
#include <cstring>
#include <string_view>

using namespace devserver::tds;

namespace {

void checkLogin(std::string_view payload, const uint8_t *data, size_t size)
{
    const Login7Request login = parseLogin7(payload);
    // The password comes out as text that survives the way back to the field and again.
    const std::string field = encodeLoginPassword(login.password);
    FUZZ_CHECK(decodeLoginPassword(field) == login.password, data, size);
}

void parseMessage(uint8_t type, std::string_view payload, Dialect dialect, const uint8_t *data, size_t size)
{
    CodePages codePages;
    switch (type) {
    case packet::PreLogin:
        parsePreLogin(payload);
        break;
    case packet::Login7:
        checkLogin(payload, data, size);
        break;
    case packet::SqlBatch:
        parseSqlBatch(payload, dialect);
        break;
    case packet::Rpc:
        parseRpc(payload, dialect, codePages);
        break;
    case packet::TransactionManager:
        parseTransactionRequest(payload, dialect);
        break;
    default:
        break;
    }
}

void readStream(std::string_view bytes, int packetSize, const uint8_t *data, size_t size)
{
    // The bytes arrive in pieces whose sizes the bytes themselves choose, as a socket hands them
    // out.
    MessageReader reader;
    reader.setPacketSize(packetSize);
    ByteQueue input;
    Message message;
    size_t at = 0;
    int messages = 0;
    while (messages < 64) {
        try {
            if (!reader.next(input, message)) {
                if (at == bytes.size())
                    return;
                const size_t piece = std::min<size_t>(1 + uint8_t(bytes[at]) % 61, bytes.size() - at);
                input.append(bytes.data() + at, piece);
                at += piece;
                continue;
            }
        } catch (const ProtocolError &) {
            return;
        }
        ++messages;
        FUZZ_CHECK(message.payload.size() <= MessageReader::MaxMessageSize, data, size);
        if (message.type == packet::Attention)
            FUZZ_CHECK(message.payload.empty(), data, size);
        try {
            parseMessage(message.type, message.payload, Dialect{}, data, size);
        } catch (const ProtocolError &) {
        } catch (const UnsupportedRequest &) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    const std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
    // Older dialects parse differently (no ALL_HEADERS before 7.2, other types before 7.3).
    Dialect dialect;
    if (mode & 0x80)
        dialect.version = (mode & 0x40) ? version::V7_1 : version::V7_2;
    try {
        switch (mode & 0x07) {
        case 0:
            readStream(rest, (mode & 0x08) ? packet::MinimumSize : packet::MaximumSize, data, size);
            break;
        case 1:
            parseMessage(packet::PreLogin, rest, dialect, data, size);
            break;
        case 2:
            parseMessage(packet::Login7, rest, dialect, data, size);
            break;
        case 3:
            parseMessage(packet::SqlBatch, rest, dialect, data, size);
            break;
        case 4:
            parseMessage(packet::Rpc, rest, dialect, data, size);
            break;
        case 5:
            parseMessage(packet::TransactionManager, rest, dialect, data, size);
            break;
        default:
            break;
        }
    } catch (const ProtocolError &) {
    } catch (const UnsupportedRequest &) {
    }
    return 0;
}
