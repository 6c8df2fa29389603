#pragma once
// The two messages before a session exists: PRELOGIN (answered "encryption not supported") and
// LOGIN7 (user, password, database, packet size, TDS version).

#include <cstdint>
#include <string>
#include <string_view>

namespace devserver::tds {

struct PreLoginRequest
{
    bool hasEncryption = false;
    uint8_t encryption = 0; // 0 off/request, 1 on, 2 not supported, 3 required
};

// Throws ProtocolError when the option table points outside the payload.
PreLoginRequest parsePreLogin(std::string_view payload);
// The PRELOGIN reply payload: version, ENCRYPT_NOT_SUP, instance valid, no MARS.
std::string preLoginReply();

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
};

// Throws ProtocolError when the fixed part is short or a field lies outside the message.
Login7Request parseLogin7(std::string_view payload);

// The password field as LOGIN7 carries it (UCS-2LE, each byte with its nibbles swapped and XOR
// 0xA5), back to UTF-8.
std::string decodeLoginPassword(std::string_view field);
// The reverse, for tests and tools: UTF-8 to the LOGIN7 field bytes.
std::string encodeLoginPassword(std::string_view utf8);

} // namespace devserver::tds
