#include "login.h"

#include "bytes.h"
#include "textcodec.h"

namespace devserver::tds {

namespace {

constexpr uint8_t OptionVersion = 0x00;
constexpr uint8_t OptionEncryption = 0x01;
constexpr uint8_t OptionInstance = 0x02;
constexpr uint8_t OptionMars = 0x04;
constexpr uint8_t OptionTerminator = 0xFF;

constexpr size_t Login7FixedPart71 = 86;     // TDS 7.1; 7.2 and later add 8 bytes
constexpr uint8_t IntegratedSecurity = 0x80; // OptionFlags2

// One offset/length pair of LOGIN7: characters of UCS-2 at an offset from the start.
std::string field(std::string_view message, ByteReader &pairs, bool password = false)
{
    const size_t offset = pairs.u16le();
    const size_t chars = pairs.u16le();
    if (chars == 0)
        return {};
    if (offset > message.size() || 2 * chars > message.size() - offset)
        throw ProtocolError("LOGIN7 field outside the message");
    const std::string_view bytes = message.substr(offset, 2 * chars);
    return password ? decodeLoginPassword(bytes) : utf16leToUtf8(bytes);
}

} // namespace

PreLoginRequest parsePreLogin(std::string_view payload)
{
    PreLoginRequest request;
    ByteReader options(payload);
    for (;;) {
        const uint8_t option = options.u8();
        if (option == OptionTerminator)
            break;
        const size_t offset = options.u16be();
        const size_t length = options.u16be();
        if (offset > payload.size() || length > payload.size() - offset)
            throw ProtocolError("PRELOGIN option outside the message");
        if (option == OptionEncryption && length >= 1) {
            request.hasEncryption = true;
            request.encryption = uint8_t(payload[offset]);
        } else if (option == OptionInstance) {
            request.hasInstance = true;
            const std::string_view name = payload.substr(offset, length);
            request.instance = std::string(name.substr(0, name.find('\0')));
        }
    }
    return request;
}

std::string preLoginReply(uint8_t major, uint8_t minor, uint16_t build, uint8_t encryption,
                          bool instanceMatches)
{
    // The option table (4 entries of 5 bytes and a terminator), then the data of each option.
    std::string out;
    ByteWriter w(out);
    const uint16_t tableSize = 4 * 5 + 1;
    uint16_t at = tableSize;
    auto entry = [&](uint8_t option, uint16_t length) {
        w.u8(option);
        w.u16be(at);
        w.u16be(length);
        at = uint16_t(at + length);
    };
    entry(OptionVersion, 6);
    entry(OptionEncryption, 1);
    entry(OptionInstance, 1);
    entry(OptionMars, 1);
    w.u8(OptionTerminator);
    w.u8(major);
    w.u8(minor);
    w.u16be(build);
    w.u16be(0); // sub-build
    w.u8(encryption);
    w.u8(instanceMatches ? 0 : 1);
    w.u8(0); // no MARS
    return out;
}

Login7Request parseLogin7(std::string_view payload)
{
    ByteReader r(payload);
    const uint32_t declared = r.u32le();
    if (declared < Login7FixedPart71 || declared > payload.size())
        throw ProtocolError("LOGIN7 length does not fit the message");
    const std::string_view message = payload.substr(0, declared);
    Login7Request login;
    login.tdsVersion = r.u32le();
    login.packetSize = r.u32le();
    r.u32le(); // client program version
    login.clientPid = r.u32le();
    r.u32le(); // connection id
    r.u8();    // option flags 1
    login.optionFlags2 = r.u8();
    r.u8();    // type flags
    r.u8();    // option flags 3
    r.u32le(); // time zone
    r.u32le(); // LCID
    login.integratedSecurity = (login.optionFlags2 & IntegratedSecurity) != 0;

    ByteReader pairs(message.substr(36));
    login.hostName = field(message, pairs);
    login.userName = field(message, pairs);
    login.password = field(message, pairs, true);
    login.appName = field(message, pairs);
    login.serverName = field(message, pairs);
    pairs.skip(4); // extension / unused
    login.libraryName = field(message, pairs);
    login.language = field(message, pairs);
    login.database = field(message, pairs);
    login.clientId = std::string(pairs.bytes(6));
    const size_t sspiOffset = pairs.u16le();
    const size_t sspiLength = pairs.u16le();
    if (sspiLength > 0) {
        if (sspiOffset > message.size() || sspiLength > message.size() - sspiOffset)
            throw ProtocolError("LOGIN7 SSPI data outside the message");
        login.integratedSecurity = true;
    }
    return login;
}

std::string decodeLoginPassword(std::string_view field)
{
    std::string plain(field);
    for (char &c : plain) {
        const auto b = uint8_t(uint8_t(c) ^ 0xA5);
        c = char(uint8_t((b << 4) | (b >> 4)));
    }
    return utf16leToUtf8(plain);
}

std::string encodeLoginPassword(std::string_view utf8)
{
    std::string bytes;
    appendUtf16le(bytes, utf8);
    for (char &c : bytes) {
        const auto b = uint8_t(c);
        c = char(uint8_t(((b << 4) | (b >> 4)) ^ 0xA5));
    }
    return bytes;
}

} // namespace devserver::tds
