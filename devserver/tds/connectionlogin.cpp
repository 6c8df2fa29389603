// A connection's login: the PRELOGIN answer and the encryption it agrees, the TLS handshake in
// PRELOGIN messages, and LOGIN7 (the password, the session's place and database, the login
// reply).

#include "connection_p.h"

#include "login.h"
#include "sessions.h"
#include "tokens.h"

#include "sql/profile.h"

#include <cctype>
#include <cstdio>

namespace devserver::tds {

namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(uint8_t(a[i])) != std::tolower(uint8_t(b[i])))
            return false;
    }
    return true;
}

// Keeps what the SQL side says while opening the login's database.
class LoginSink final : public NullSink
{
public:
    void message(const ServerMessage &message) override { messages.push_back(message); }
    void databaseChanged(const std::string &newName, const std::string &oldName) override
    {
        changed = true;
        newDatabase = newName;
        oldDatabase = oldName;
    }

    bool changed = false;
    std::string newDatabase, oldDatabase;
    std::vector<ServerMessage> messages;
};

} // namespace

bool Connection::Impl::preLogin(const Message &m)
{
    const PreLoginRequest request = parsePreLogin(m.payload);
    // The answer by the client's value and the server's setting. A client sending no ENCRYPTION
    // option counts as one sending ENCRYPT_OFF.
    const uint8_t asked = request.hasEncryption ? request.encryption : encrypt::Off;
    const bool clientWants = asked == encrypt::On || asked == encrypt::Required;
    const bool clientRefuses = asked == encrypt::NotSupported;
    uint8_t answer = encrypt::NotSupported;
    bool refuse = false;
    switch (context.encryption) {
    case Encryption::None:
        if (clientWants)
            context.log.info(prefix() + "client requires encryption, which this server does not support");
        break;
    case Encryption::Off:
        answer = clientWants ? encrypt::On : clientRefuses ? encrypt::NotSupported : encrypt::Off;
        break;
    case Encryption::Force:
        // A client that cannot encrypt hears that the server requires it, and is let go.
        answer = clientRefuses ? encrypt::Required : encrypt::On;
        refuse = clientRefuses;
        break;
    }
    // The default instance answers to MSSQLServer, a named one to its name; a client naming none
    // reaches either.
    const bool instanceMatches =
        request.instance.empty() ||
        equalsIgnoreCase(request.instance, context.instance.empty() ? "MSSQLServer" : context.instance) ||
        equalsIgnoreCase(request.instance, "MSSQLServer");
    const ServerProfile &profile = *context.profile;
    writer.buffer() = preLoginReply(profile.major, profile.minor, profile.build, answer, instanceMatches);
    writer.endMessage();
    if (refuse) {
        context.log.info(prefix() + "closed: the client does not encrypt, the server forces encryption");
        return false;
    }
    if (answer == encrypt::Off || answer == encrypt::On) {
        const auto scope =
            answer == encrypt::Off ? TlsChannel::Scope::LoginOnly : TlsChannel::Scope::Everything;
        if (!context.tls || !tls.start(*context.tls, scope)) {
            context.log.error(prefix() + "closed: TLS could not be set up");
            return false;
        }
        context.log.info(prefix() + (answer == encrypt::Off ? "TLS for the login" : "TLS for everything"));
    }
    return !writer.failed();
}

bool Connection::Impl::handshake(const Message &m)
{
    std::string answer, error;
    const bool ok = tls.handshakeStep(m.payload, answer, error);
    // What TLS answers goes out even when the handshake failed: it is the alert.
    const bool sent = sendPreLoginPackets(answer);
    if (!ok) {
        context.log.info(prefix() + "closed: " + error);
        return false;
    }
    if (!sent) {
        context.log.info(prefix() + "closed: client gone");
        return false;
    }
    if (tls.handshakeDone()) {
        // The reader is paused until this message is served, so the next bytes are read as
        // records.
        inbound.decryptWith(tls, tls.scope() == TlsChannel::Scope::LoginOnly);
        if (tls.scope() == TlsChannel::Scope::Everything)
            socket.encryptResponses();
    }
    return true;
}

bool Connection::Impl::sendPreLoginPackets(const std::string &payload)
{
    // TLS's bytes in PRELOGIN packets of at most 4096 bytes.
    const size_t maxPayload = size_t(packet::DefaultSize - packet::HeaderSize);
    const uint16_t spid = q.spid();
    uint8_t packetId = 1;
    for (size_t at = 0; at < payload.size(); at += maxPayload) {
        const size_t size = std::min(maxPayload, payload.size() - at);
        const bool last = at + size == payload.size();
        const size_t length = size + packet::HeaderSize;
        const char header[packet::HeaderSize] = {
            char(packet::PreLogin), char(last ? packet::EndOfMessage : 0),
            char(length >> 8),      char(length & 0xFF),
            char(spid >> 8),        char(spid & 0xFF),
            char(packetId++),       0,
        };
        if (!socket.writeBytes(header, sizeof header, false) ||
            !socket.writeBytes(payload.data() + at, size, last))
            return false;
    }
    return true;
}

bool Connection::Impl::login(const Message &m)
{
    if (tls.handshaking()) {
        context.log.info(prefix() + "closed: LOGIN7 before the TLS handshake ended");
        return false;
    }
    if (context.encryption == Encryption::Force && !tls.handshakeDone()) {
        // SQL Server with Force Encryption completes no login that did not come through TLS; it
        // closes the connection without a word, as for any client that breaks the protocol.
        context.log.info(prefix() + "closed: LOGIN7 without TLS, the server forces encryption");
        return false;
    }
    const Login7Request request = parseLogin7(m.payload);
    // A client asking for a newer TDS version than the server's gets the server's.
    const uint32_t version = std::min(negotiatedVersion(request.tdsVersion), context.profile->tdsVersion);
    const std::string database = request.database.empty() ? std::string("master") : request.database;
    auto logLine = [&](const std::string &result) {
        context.log.info(prefix() + "login user '" + request.userName + "' database '" + database +
                         "': " + result);
    };
    if (version == 0) {
        char text[64];
        std::snprintf(text, sizeof text, "TDS version 0x%08X not served", unsigned(request.tdsVersion));
        logLine(text);
        return false;
    }
    dialect.version = version;
    TokenWriter tokens(writer.buffer(), dialect);
    auto fail = [&](const std::vector<ServerMessage> &messages, const std::string &why) {
        for (const ServerMessage &message : messages)
            tokens.message(message);
        tokens.done(token::Done, done::Error, 0, 0);
        writer.endMessage();
        logLine(why);
        return false;
    };
    const ServerMessage loginFailed =
        serverMessage(18456, 1, 14, "Login failed for user '" + request.userName + "'.");

    if (request.integratedSecurity || !equalsIgnoreCase(request.userName, "sa") ||
        request.password != context.password)
        return fail({loginFailed}, "error 18456");

    ClientInfo client;
    client.loginName = "sa"; // the login's own name, however the client spelled it
    client.hostName = request.hostName;
    client.programName = request.appName;
    client.interfaceName = request.libraryName;
    client.processId = request.clientPid;
    client.clientId = request.clientId;
    client.address = peerAddress;
    client.tdsVersion = version;
    auto newSession = std::make_unique<Session>(context.catalog, int(q.spid()));
    LoginSink opened;
    if (!newSession->logIn(database, opened, client)) {
        std::string numbers;
        for (const ServerMessage &message : opened.messages)
            numbers += "error " + std::to_string(message.number) + ", ";
        std::vector<ServerMessage> messages = opened.messages;
        messages.push_back(loginFailed);
        return fail(messages, numbers + "error 18456");
    }

    // The session's place: the client beyond the last one hears why it is let go.
    if (!context.sessions->add(q.spid())) {
        const size_t capacity = context.sessions->capacity();
        return fail(
            {serverMessage(17809, 1, 20,
                           "Could not connect because the maximum number of '" + std::to_string(capacity) +
                               "' user connections has already been reached. The system administrator "
                               "can use sp_configure to increase the maximum value. The connection has "
                               "been closed.")},
            "error 17809, " + std::to_string(capacity) + " sessions");
    }
    listed = true;
    {
        std::lock_guard lock(sessionMutex);
        session = std::move(newSession);
    }
    user = request.userName;

    int packetSize = request.packetSize == 0 ? packet::DefaultSize : int(request.packetSize);
    if (packetSize < packet::MinimumSize)
        packetSize = packet::MinimumSize;
    if (packetSize > packet::MaximumSize)
        packetSize = packet::MaximumSize;

    const std::string current = session->database();
    tokens.envChangeText(envchange::Database, opened.changed ? opened.newDatabase : current,
                         opened.changed ? opened.oldDatabase : std::string("master"));
    bool announced = false;
    for (const ServerMessage &message : opened.messages)
        announced = announced || message.number == 5701;
    if (!announced)
        tokens.message(serverMessage(5701, 2, 0, "Changed database context to '" + current + "'."));
    for (const ServerMessage &message : opened.messages)
        tokens.message(message);
    tokens.envChangeBytes(
        envchange::Collation,
        std::string_view(reinterpret_cast<const char *>(ServerCollation), sizeof ServerCollation), {});
    tokens.envChangeText(envchange::Language, "us_english", "");
    tokens.message(serverMessage(5703, 1, 0, "Changed language setting to us_english."));
    tokens.loginAck(version, context.profile->major, context.profile->minor, context.profile->build);
    tokens.envChangeText(envchange::PacketSize, std::to_string(packetSize),
                         std::to_string(packet::DefaultSize));
    tokens.done(token::Done, done::Final, 0, 0);
    // The reader is paused until this message is served: the packet size and the message limit
    // of a session count from the next byte on.
    inbound.reader().setPacketSize(packetSize);
    inbound.reader().setLoggedIn();
    q.m_loggedIn.store(true);
    writer.endMessage();
    writer.setPacketSize(packetSize);
    logLine("ok");
    return true;
}

} // namespace devserver::tds
