#pragma once
// The two messages before a session exists: PRELOGIN (version, encryption, instance) and LOGIN7
// (user, password, database, packet size, TDS version).

#include <cstdint>
#include <string>
#include <string_view>

namespace devserver::tds {

namespace encrypt {
inline constexpr uint8_t Off = 0x00; // client: TLS for the login if the server has it
inline constexpr uint8_t On = 0x01;  // client: TLS required
inline constexpr uint8_t NotSupported = 0x02;
inline constexpr uint8_t Required = 0x03; // server: everything in TLS
} // namespace encrypt

struct PreLoginRequest
{
    bool hasEncryption = false;
    uint8_t encryption = 0; // an encrypt:: value
    bool hasInstance = false;
    std::string instance; // as the client named it (MBCS, up to its NUL)
};

// Throws ProtocolError when the option table points outside the payload.
PreLoginRequest parsePreLogin(std::string_view payload);
// The PRELOGIN reply payload: the product version, the encryption answer, whether the instance
// the client named is this one, no MARS.
std::string preLoginReply(uint8_t major, uint8_t minor, uint16_t build, uint8_t encryption,
                          bool instanceMatches);

struct Login7Request
{
    uint32_t tdsVersion = 0;
    uint32_t packetSize = 0;
    uint32_t clientPid = 0;
    uint8_t optionFlags2 = 0;
    bool integratedSecurity = false;
    std::string hostName;
    std::string userName;
    std::string password;
    std::string appName;
    std::string serverName;
    std::string libraryName;
    std::string language;
    std::string database;
    std::string clientId; // 6 bytes, a network card's address
};

// Throws ProtocolError when the fixed part is short or a field lies outside the message.
Login7Request parseLogin7(std::string_view payload);

// The password field as LOGIN7 carries it (UCS-2LE, each byte with its nibbles swapped and XOR
// 0xA5), back to UTF-8.
std::string decodeLoginPassword(std::string_view field);
// The reverse, for tests and tools: UTF-8 to the LOGIN7 field bytes.
std::string encodeLoginPassword(std::string_view utf8);

} // namespace devserver::tds
