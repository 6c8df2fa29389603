#include "connection.h"

#include "bytes.h"
#include "login.h"
#include "packetio.h"
#include "protocol.h"
#include "requests.h"
#include "resultencoder.h"
#include "textcodec.h"
#include "tls.h"
#include "tokens.h"

#include "sql/engine.h"
#include "sql/profile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace devserver::tds {

namespace {

constexpr size_t MaxQueuedBytes = 64u << 20;

class SocketTransport final : public Transport
{
public:
    using Clock = std::chrono::steady_clock;

    // Until setPatient(), every read must be done by the deadline.
    SocketTransport(int fd, Clock::time_point deadline) : m_fd(fd), m_deadline(deadline) {}

    // After login a client may stay idle as long as it likes.
    void setPatient() { m_patient.store(true); }
    bool timedOut() const { return m_timedOut.load(); }

    bool readExact(char *data, size_t n) override
    {
        while (n > 0) {
            if (!m_patient.load() && !waitReadable())
                return false;
            const ssize_t r = ::recv(m_fd, data, n, 0);
            if (r > 0) {
                data += r;
                n -= size_t(r);
                continue;
            }
            if (r == 0)
                return false;
            if (errno == EINTR)
                continue;
            return false;
        }
        return true;
    }

    // A packet that does not end its message is held back until some 64 KB wait, so that a long
    // result leaves in few large writes instead of one per packet; a packet that ends a message
    // goes out at once, after whatever waits.
    bool write(const char *header, size_t headerSize, const char *data, size_t size) override
    {
        const bool last = headerSize > 1 && (uint8_t(header[1]) & packet::EndOfMessage) != 0;
        if (!last && m_held.size() + headerSize + size <= HeldBytes) {
            m_held.append(header, headerSize);
            m_held.append(data, size);
            return true;
        }
        iovec parts[3] = {{m_held.data(), m_held.size()},
                          {const_cast<char *>(header), headerSize},
                          {const_cast<char *>(data), size}};
        const bool sent = sendAll(parts, 3);
        m_held.clear();
        return sent;
    }

    bool writeBytes(const char *data, size_t size, bool flush) override
    {
        if (!flush && m_held.size() + size <= HeldBytes) {
            m_held.append(data, size);
            return true;
        }
        iovec parts[2] = {{m_held.data(), m_held.size()}, {const_cast<char *>(data), size}};
        const bool sent = sendAll(parts, 2);
        m_held.clear();
        return sent;
    }

private:
    static constexpr size_t HeldBytes = 64 * 1024;

    bool waitReadable()
    {
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
            if (left <= 0) {
                m_timedOut.store(true);
                return false;
            }
            pollfd p{m_fd, POLLIN, 0};
            const int n = ::poll(&p, 1, int(std::min<int64_t>(left, 60000)));
            if (n > 0)
                return true;
            if (n < 0 && errno != EINTR)
                return false;
        }
    }

    bool sendAll(iovec *parts, size_t count)
    {
        size_t first = 0;
        while (first < count) {
            if (parts[first].iov_len == 0) {
                ++first;
                continue;
            }
            msghdr message{};
            message.msg_iov = parts + first;
            message.msg_iovlen = count - first;
            const ssize_t n = ::sendmsg(m_fd, &message, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            size_t done = size_t(n);
            while (first < count && done >= parts[first].iov_len) {
                done -= parts[first].iov_len;
                ++first;
            }
            if (first < count) {
                parts[first].iov_base = static_cast<char *>(parts[first].iov_base) + done;
                parts[first].iov_len -= done;
            }
        }
        return true;
    }

    int m_fd;
    Clock::time_point m_deadline;
    std::atomic<bool> m_patient{false};
    std::atomic<bool> m_timedOut{false};
    std::string m_held;
};

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string descriptorBytes(uint64_t descriptor)
{
    std::string bytes;
    ByteWriter(bytes).u64le(descriptor);
    return bytes;
}

ServerMessage serverMessage(int number, int state, int severity, std::string text)
{
    ServerMessage m;
    m.number = number;
    m.state = state;
    m.severity = severity;
    m.text = std::move(text);
    return m;
}

bool toInt(const Value &v, int64_t &out)
{
    if (const auto *i = std::get_if<int64_t>(&v)) {
        out = *i;
        return true;
    }
    if (const auto *s = std::get_if<std::string>(&v)) {
        char *end = nullptr;
        out = std::strtoll(s->c_str(), &end, 10);
        return end && *end == '\0' && !s->empty();
    }
    return false;
}

const std::string *textOf(const RpcParameter &p)
{
    return std::get_if<std::string>(&p.value);
}

std::string typeName(const TypeInfo &t)
{
    static constexpr const char *names[] = {
        "bit",      "tinyint", "smallint", "int",       "bigint",    "real",    "float",
        "decimal",  "numeric", "datetime", "datetime2", "char",      "varchar", "nchar",
        "nvarchar", "text",    "ntext",    "binary",    "varbinary",
    };
    const auto index = size_t(t.type);
    std::string name = index < std::size(names) ? names[index] : "?";
    switch (t.type) {
    case SqlType::Char:
    case SqlType::VarChar:
    case SqlType::NChar:
    case SqlType::NVarChar:
    case SqlType::Binary:
    case SqlType::VarBinary:
        name += t.length < 0 ? "(max)" : "(" + std::to_string(t.length) + ")";
        break;
    case SqlType::Decimal:
    case SqlType::Numeric:
        name += "(" + std::to_string(t.precision) + "," + std::to_string(t.scale) + ")";
        break;
    default:
        break;
    }
    return name;
}

struct Prepared
{
    std::string sql;
    std::vector<std::string> names;
};

struct Item
{
    enum Kind
    {
        Request,
        Closed
    } kind = Request;
    Message message;
};

} // namespace

struct Connection::Impl
{
    Impl(int socket, uint16_t sessionId, const ServerContext &serverContext)
        : fd(socket), spid(sessionId), context(serverContext),
          transport(socket,
                    SocketTransport::Clock::now() + std::chrono::milliseconds(serverContext.loginTimeoutMs)),
          tls(transport), reader(tls), writer(tls, sessionId), serverCodePage(codePages.get("GB18030"))
    {
    }

    int fd;
    uint16_t spid;
    const ServerContext &context;
    SocketTransport transport;
    TlsTransport tls;
    MessageReader reader;
    MessageWriter writer;
    Dialect dialect;
    CodePages codePages;
    CodePage &serverCodePage;

    std::mutex sessionMutex;
    std::unique_ptr<Session> session;

    std::mutex queueMutex;
    std::condition_variable queueChanged;
    std::deque<Item> queue;
    size_t queuedBytes = 0;
    std::atomic<int> attentions{0};
    std::atomic<bool> stopping{false};
    std::atomic<bool> loggedIn{false};

    uint64_t transaction = 0;
    std::map<int64_t, Prepared> prepared;
    int64_t nextHandle = 1;
    std::string user;

    std::string prefix() const { return "spid " + std::to_string(spid) + ": "; }
    std::string where() const { return prefix() + (session ? session->database() : std::string("-")) + ": "; }

    void cancelSession()
    {
        std::lock_guard lock(sessionMutex);
        if (session)
            session->cancel();
    }

    // The reader thread. Before login it holds at most one message besides the one being served,
    // so a client that has not logged in costs little memory.
    void readLoop()
    {
        // An ATTENTION cancels the request before it (or the one still running); more of them
        // for the same request are acknowledged by the first one's acknowledgement.
        uint64_t requestsRead = 0;
        uint64_t attendedRequest = ~uint64_t(0);
        for (;;) {
            Item item;
            bool ok = false;
            try {
                ok = reader.read(item.message);
            } catch (const ProtocolError &e) {
                context.log.info(prefix() + "closed: " + e.what());
            }
            if (!ok && transport.timedOut())
                context.log.info(prefix() + "closed: no login within " +
                                 std::to_string(context.loginTimeoutMs) + " ms");
            if (!ok || stopping.load())
                break;
            if (item.message.type == packet::Attention) {
                if (attendedRequest == requestsRead)
                    continue;
                attendedRequest = requestsRead;
                attentions.fetch_add(1);
                cancelSession();
            } else {
                ++requestsRead;
            }
            std::unique_lock lock(queueMutex);
            queueChanged.wait(lock, [&] { return queuedBytes < MaxQueuedBytes || stopping.load(); });
            queuedBytes += item.message.payload.size();
            queue.push_back(std::move(item));
            queueChanged.notify_all();
            if (!loggedIn.load())
                queueChanged.wait(lock, [&] { return queue.empty() || loggedIn.load() || stopping.load(); });
        }
        // The client is gone or broke the protocol: whatever runs for it can stop.
        cancelSession();
        std::lock_guard lock(queueMutex);
        queue.push_back(Item{Item::Closed, {}});
        queueChanged.notify_all();
    }

    bool pop(Item &item)
    {
        std::unique_lock lock(queueMutex);
        queueChanged.wait(lock, [&] { return !queue.empty() || stopping.load(); });
        if (stopping.load() || queue.front().kind == Item::Closed)
            return false;
        item = std::move(queue.front());
        queue.pop_front();
        queuedBytes -= item.message.payload.size();
        queueChanged.notify_all();
        return true;
    }

    void serve();
    bool preLogin(const Message &m);
    bool login(const Message &m);
    void acknowledgeAttention();
    void resetSession(uint8_t bits);
    void emptyResponse();
    void batch(const Message &m);
    void rpc(const Message &m);
    void transactionRequest(const Message &m);
    void describeColumns(const Prepared &statement, ResultSink &sink);
};

namespace {

// Turns the SQL side's results into tokens, holding back the last DONE* so that it goes out with
// the MORE bit only when something follows.
class ResponseSink final : public ResultSink
{
public:
    ResponseSink(Connection::Impl &connection, bool inProcedure)
        : c(connection), tokens(connection.writer.buffer(), connection.dialect),
          encoder(connection.dialect, connection.serverCodePage),
          doneToken(inProcedure ? token::DoneInProc : token::Done)
    {
    }

    void columns(const std::vector<ColumnInfo> &columns) override
    {
        flushPending();
        encoder.columnMetadata(out(), columns);
        flush();
    }

    void row(const std::vector<Value> &values) override
    {
        if (c.attentions.load(std::memory_order_relaxed) > 0 || broken)
            return;
        encoder.row(out(), values);
        flush();
    }

    void statementDone(const StatementEnd &end) override
    {
        flushPending();
        pending = true;
        pendingStatus =
            uint16_t((end.hasCount ? done::Count : 0) | (end.error || errorSinceDone ? done::Error : 0));
        pendingCommand = end.command;
        pendingCount = end.rowCount;
        errorSinceDone = false;
    }

    void message(const ServerMessage &message) override
    {
        flushPending();
        tokens.message(message);
        if (message.severity > 10) {
            errorSinceDone = true;
            anyError = true;
        }
        if (message.number == 2812)
            procedureMissing = true;
        flush();
    }

    void databaseChanged(const std::string &newName, const std::string &oldName) override
    {
        flushPending();
        tokens.envChangeText(envchange::Database, newName, oldName);
    }

    void transactionBegan(uint64_t descriptor) override
    {
        flushPending();
        tokens.envChangeBytes(envchange::BeginTransaction, descriptorBytes(descriptor), {});
        c.transaction = descriptor;
    }

    void transactionEnded(bool committed) override
    {
        flushPending();
        tokens.envChangeBytes(committed ? envchange::CommitTransaction : envchange::RollbackTransaction, {},
                              descriptorBytes(c.transaction));
        c.transaction = 0;
    }

    void returnValue(const Parameter &parameter) override { returned.push_back(parameter); }

    // Ends a batch or transaction request: its last DONE, without MORE.
    void finishBatch()
    {
        if (pending) {
            if (errorSinceDone)
                pendingStatus |= done::Error;
            tokens.done(doneToken, pendingStatus, pendingCommand, pendingCount);
            pending = false;
        } else {
            tokens.done(token::Done, errorSinceDone ? done::Error : done::Final, 0, 0);
        }
    }

    // Ends one procedure of an RPC request: RETURNSTATUS, RETURNVALUEs, DONEPROC.
    void finishProcedure(bool last,
                         const std::vector<std::pair<uint16_t, std::pair<std::string, Parameter>>> &values,
                         bool withStatus = true)
    {
        flushPending();
        if (withStatus && !procedureMissing)
            tokens.returnStatus(0);
        for (const auto &[ordinal, named] : values)
            encoder.returnValue(out(), ordinal, named.first, named.second);
        uint16_t status = last ? done::Final : done::More;
        if (errorSinceDone)
            status |= done::Error;
        tokens.done(token::DoneProc, status, done::CommandExecute, 0);
        flush();
    }

    bool anyError = false;
    bool procedureMissing = false;
    std::vector<Parameter> returned;

private:
    std::string &out() { return c.writer.buffer(); }

    void flush()
    {
        c.writer.flushFull();
        if (c.writer.failed() && !broken) {
            broken = true;
            c.cancelSession();
        }
    }

    void flushPending()
    {
        if (!pending)
            return;
        tokens.done(doneToken, uint16_t(pendingStatus | done::More), pendingCommand, pendingCount);
        pending = false;
    }

    Connection::Impl &c;
    TokenWriter tokens;
    ResultEncoder encoder;
    uint8_t doneToken;
    bool pending = false;
    uint16_t pendingStatus = 0;
    uint16_t pendingCommand = 0;
    uint64_t pendingCount = 0;
    bool errorSinceDone = false;
    bool broken = false;
};

// Keeps what the SQL side says while opening the login's database.
class LoginSink final : public ResultSink
{
public:
    void columns(const std::vector<ColumnInfo> &) override {}
    void row(const std::vector<Value> &) override {}
    void statementDone(const StatementEnd &) override {}
    void message(const ServerMessage &message) override { messages.push_back(message); }
    void databaseChanged(const std::string &newName, const std::string &oldName) override
    {
        changed = true;
        newDatabase = newName;
        oldDatabase = oldName;
    }
    void transactionBegan(uint64_t) override {}
    void transactionEnded(bool) override {}

    bool changed = false;
    std::string newDatabase, oldDatabase;
    std::vector<ServerMessage> messages;
};

// Keeps the first result set's columns and stops the statement there.
class DescribeSink final : public ResultSink
{
public:
    explicit DescribeSink(Session &session) : m_session(session) {}

    void columns(const std::vector<ColumnInfo> &columns) override
    {
        if (!described) {
            described = true;
            result = columns;
            m_session.cancel();
        }
    }
    void row(const std::vector<Value> &) override {}
    void statementDone(const StatementEnd &) override {}
    void message(const ServerMessage &) override {}
    void databaseChanged(const std::string &, const std::string &) override {}
    void transactionBegan(uint64_t) override {}
    void transactionEnded(bool) override {}

    bool described = false;
    std::vector<ColumnInfo> result;

private:
    Session &m_session;
};

// Whether sql is one plain SELECT, which can run to learn its columns without changing anything.
bool isPlainSelect(std::string_view sql)
{
    std::string text;
    text.reserve(sql.size());
    bool quoted = false;
    for (size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (quoted) {
            if (c == '\'')
                quoted = false;
            continue;
        }
        if (c == '\'') {
            quoted = true;
            text += ' ';
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            while (i < sql.size() && sql[i] != '\n')
                ++i;
            text += ' ';
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            const size_t end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? sql.size() : end + 1;
            text += ' ';
        } else if (c == ';') {
            return false;
        } else {
            text += char(std::tolower(uint8_t(c)));
        }
    }
    size_t start = text.find_first_not_of(" \t\r\n(");
    if (start == std::string::npos || text.compare(start, 6, "select") != 0)
        return false;
    auto isWordChar = [](char c) { return std::isalnum(uint8_t(c)) || c == '_' || c == '@' || c == '#'; };
    for (std::string_view word : {"into", "insert", "update", "delete", "exec", "execute", "waitfor"}) {
        for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
            const bool before = at == 0 || !isWordChar(text[at - 1]);
            const bool after = at + word.size() >= text.size() || !isWordChar(text[at + word.size()]);
            if (before && after)
                return false;
        }
    }
    return true;
}

} // namespace

void Connection::Impl::describeColumns(const Prepared &statement, ResultSink &sink)
{
    // sp_prepare with RETURN_METADATA answers with the statement's COLMETADATA. The statement runs
    // with NULL parameters until its first result set is described, for plain SELECTs only.
    if (!isPlainSelect(statement.sql))
        return;
    std::vector<Parameter> parameters;
    for (const std::string &name : statement.names) {
        Parameter p;
        p.name = name;
        parameters.push_back(std::move(p));
    }
    DescribeSink described(*session);
    session->executeBatch(statement.sql, parameters, described);
    if (attentions.load() == 0)
        session->clearCancel();
    if (described.described)
        sink.columns(described.result);
}

void Connection::Impl::serve()
{
    enum class State
    {
        Fresh,
        PreLoginDone,
        LoggedIn
    } state = State::Fresh;
    Item item;
    while (pop(item)) {
        const Message &m = item.message;
        try {
            if (state != State::LoggedIn) {
                if (m.type == packet::PreLogin && state == State::Fresh) {
                    const bool goOn = preLogin(m);
                    tls.release();
                    if (!goOn)
                        return;
                    state = State::PreLoginDone;
                } else if (m.type == packet::PreLogin && tls.handshaking()) {
                    std::string error;
                    const bool ok = tls.handshakeStep(m.payload, spid, error);
                    tls.release();
                    if (!ok) {
                        context.log.info(prefix() +
                                         "closed: " + (error.empty() ? std::string("client gone") : error));
                        return;
                    }
                } else if (m.type == packet::Login7 && tls.handshaking()) {
                    context.log.info(prefix() + "closed: LOGIN7 before the TLS handshake ended");
                    return;
                } else if (m.type == packet::Login7) {
                    if (!login(m))
                        return;
                    state = State::LoggedIn;
                } else if (m.type != packet::Attention) {
                    context.log.info(prefix() + "closed: message type " + std::to_string(m.type) +
                                     " before login");
                    return;
                }
            } else {
                if (m.reset != 0 && m.type != packet::Attention)
                    resetSession(m.reset);
                switch (m.type) {
                case packet::Attention:
                    acknowledgeAttention();
                    break;
                case packet::SqlBatch:
                    batch(m);
                    break;
                case packet::Rpc:
                    rpc(m);
                    break;
                case packet::TransactionManager:
                    transactionRequest(m);
                    break;
                default:
                    context.log.info(prefix() + "closed: message type " + std::to_string(m.type) +
                                     " not served");
                    return;
                }
            }
        } catch (const ProtocolError &e) {
            context.log.info(prefix() + "closed: " + e.what());
            return;
        } catch (const std::exception &e) {
            context.log.error(prefix() + "closed after an internal error: " + e.what());
            return;
        }
        if (writer.failed())
            return;
    }
}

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
            answer == encrypt::Off ? TlsTransport::Scope::LoginOnly : TlsTransport::Scope::Everything;
        if (!context.tls || !tls.startHandshake(*context.tls, scope)) {
            context.log.error(prefix() + "closed: TLS could not be set up");
            return false;
        }
        context.log.info(prefix() + (answer == encrypt::Off ? "TLS for the login" : "TLS for everything"));
    }
    return !writer.failed();
}

bool Connection::Impl::login(const Message &m)
{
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
    auto fail = [&](const std::vector<ServerMessage> &before, const std::string &why) {
        for (const ServerMessage &message : before)
            tokens.message(message);
        tokens.message(serverMessage(18456, 1, 14, "Login failed for user '" + request.userName + "'."));
        tokens.done(token::Done, done::Error, 0, 0);
        writer.endMessage();
        logLine(why);
        return false;
    };

    if (request.integratedSecurity || !equalsIgnoreCase(request.userName, "sa") ||
        request.password != context.password)
        return fail({}, "error 18456");

    auto newSession = std::make_unique<Session>(context.catalog, int(spid));
    LoginSink opened;
    if (!newSession->logIn(database, opened)) {
        std::string numbers;
        for (const ServerMessage &message : opened.messages)
            numbers += "error " + std::to_string(message.number) + ", ";
        return fail(opened.messages, numbers + "error 18456");
    }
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
    reader.setPacketSize(packetSize);
    reader.setLoggedIn();
    transport.setPatient();
    {
        std::lock_guard lock(queueMutex);
        loggedIn.store(true);
        queueChanged.notify_all();
    }
    writer.endMessage();
    writer.setPacketSize(packetSize);
    logLine("ok");
    return true;
}

void Connection::Impl::acknowledgeAttention()
{
    attentions.fetch_sub(1);
    session->clearCancel();
    TokenWriter(writer.buffer(), dialect).done(token::Done, done::Attention, 0, 0);
    writer.endMessage();
}

void Connection::Impl::resetSession(uint8_t bits)
{
    const bool keepTransaction = (bits & packet::ResetConnectionSkipTran) != 0;
    context.log.info(where() + (keepTransaction ? "reset, keeping the transaction" : "reset"));
    session->reset(keepTransaction);
    if (!session->inTransaction())
        transaction = 0;
    TokenWriter(writer.buffer(), dialect).envChangeBytes(envchange::ResetConnectionAck, {}, {});
}

void Connection::Impl::emptyResponse()
{
    TokenWriter(writer.buffer(), dialect).done(token::Done, done::Final, 0, 0);
    writer.endMessage();
}

void Connection::Impl::batch(const Message &m)
{
    const std::string sql = parseSqlBatch(m.payload, dialect);
    context.log.info(where() + "batch: " + Log::oneLine(sql));
    if (attentions.load() > 0)
        return emptyResponse();
    ResponseSink sink(*this, false);
    session->executeBatch(sql, {}, sink);
    sink.finishBatch();
    writer.endMessage();
}

void Connection::Impl::transactionRequest(const Message &m)
{
    const TransactionRequest request = parseTransactionRequest(m.payload, dialect);
    static constexpr const char *names[] = {"get DTC address", "propagate", "?",      "?",        "?",
                                            "begin",           "promote",   "commit", "rollback", "save"};
    const char *name = request.type < std::size(names) ? names[request.type] : "?";
    context.log.info(where() + "transaction request: " + name + (request.beginAfter ? " and begin" : "") +
                     (request.name.empty() ? "" : " " + request.name));
    if (attentions.load() > 0)
        return emptyResponse();
    ResponseSink sink(*this, false);
    auto quoted = [](const std::string &n) {
        std::string q = "[";
        for (char c : n)
            q += c == ']' ? std::string("]]") : std::string(1, c);
        return q + "]";
    };
    switch (request.type) {
    case TransactionRequest::Begin:
        session->beginTransaction(sink);
        break;
    case TransactionRequest::Commit:
        session->commitTransaction(sink);
        if (request.beginAfter)
            session->beginTransaction(sink);
        break;
    case TransactionRequest::Rollback:
        if (request.name.empty())
            session->rollbackTransaction(sink);
        else
            session->executeBatch("ROLLBACK TRANSACTION " + quoted(request.name), {}, sink);
        if (request.beginAfter)
            session->beginTransaction(sink);
        break;
    case TransactionRequest::Save:
        session->executeBatch("SAVE TRANSACTION " + quoted(request.name), {}, sink);
        break;
    default:
        sink.message(
            serverMessage(8501, 1, 16, "MSDTC on server '" + std::string(ServerName) + "' is unavailable."));
        break;
    }
    sink.finishBatch();
    writer.endMessage();
}

void Connection::Impl::rpc(const Message &m)
{
    std::vector<RpcCall> calls;
    try {
        calls = parseRpc(m.payload, dialect, codePages);
    } catch (const UnsupportedRequest &e) {
        context.log.info(where() + "rpc refused: " + e.what());
        TokenWriter tokens(writer.buffer(), dialect);
        tokens.message(serverMessage(e.number(), 1, 16, e.what()));
        tokens.done(token::Done, done::Error, 0, 0);
        writer.endMessage();
        return;
    }
    if (attentions.load() > 0)
        return emptyResponse();

    using ReturnValues = std::vector<std::pair<uint16_t, std::pair<std::string, Parameter>>>;
    for (size_t index = 0; index < calls.size(); ++index) {
        const RpcCall &call = calls[index];
        const bool last = index + 1 == calls.size();
        const uint16_t id = call.procId != 0 ? call.procId : procIdOfName(call.procName);
        const std::string procName =
            call.procId != 0 ? std::string(nameOfProcId(call.procId)) : call.procName;
        const auto &ps = call.parameters;
        ResponseSink sink(*this, true);
        ReturnValues outputs;

        auto describe = [&](size_t from) {
            std::string text;
            for (size_t i = from; i < ps.size(); ++i) {
                text += i == from ? " [" : ", ";
                text += (ps[i].name.empty() ? std::string("?") : ps[i].name) + " " + typeName(ps[i].type);
                if (ps[i].output)
                    text += " output";
            }
            return text.empty() ? text : text + "]";
        };
        auto missing = [&](const char *parameter) {
            sink.message(serverMessage(201, 4, 16,
                                       "Procedure or function '" + procName + "' expects parameter '" +
                                           parameter + "', which was not supplied."));
            sink.finishProcedure(last, {}, false);
        };
        // Runs sql with the values ps[from..], named by the client or else by the declarations.
        auto execute = [&](const std::string &sql, const std::vector<std::string> &declared, size_t from) {
            std::vector<Parameter> parameters;
            std::vector<std::pair<size_t, std::string>> outputIndex;
            for (size_t i = from; i < ps.size(); ++i) {
                const size_t k = i - from;
                Parameter p;
                p.name = !ps[i].name.empty()   ? ps[i].name
                         : k < declared.size() ? declared[k]
                                               : "@P" + std::to_string(k + 1);
                p.type = ps[i].type;
                p.value = ps[i].value;
                p.output = ps[i].output;
                if (p.output)
                    outputIndex.emplace_back(i, p.name);
                parameters.push_back(std::move(p));
            }
            session->executeBatch(sql, parameters, sink);
            for (const auto &[i, name] : outputIndex) {
                Parameter value = parameters[i - from];
                for (const Parameter &r : sink.returned)
                    if (equalsIgnoreCase(r.name, name))
                        value.value = r.value;
                outputs.push_back({uint16_t(i), {ps[i].name.empty() ? name : ps[i].name, value}});
            }
        };
        auto handleValue = [&](int64_t handle) {
            Parameter p;
            p.name = ps[0].name;
            p.type.type = SqlType::Int;
            p.value = handle;
            return std::pair<uint16_t, std::pair<std::string, Parameter>>{0, {ps[0].name, p}};
        };
        auto findNamed = [&](std::string_view name, size_t position) -> const RpcParameter * {
            for (const RpcParameter &p : ps)
                if (equalsIgnoreCase(p.name, name))
                    return &p;
            return position < ps.size() && ps[position].name.empty() ? &ps[position] : nullptr;
        };

        switch (id) {
        case procid::ExecuteSql: {
            // Called by its number, the first two parameters are the statement and its declarations
            // whatever the client named them; called by name, their names count.
            const bool byNumber = call.procId != 0;
            const RpcParameter *statement =
                byNumber ? (ps.empty() ? nullptr : &ps[0]) : findNamed("@stmt", 0);
            if (!statement || !textOf(*statement)) {
                context.log.info(where() + "rpc sp_executesql without a statement");
                missing("@statement");
                break;
            }
            const RpcParameter *declarations =
                byNumber ? (ps.size() < 2 ? nullptr : &ps[1]) : findNamed("@params", 1);
            const std::string declText =
                declarations && textOf(*declarations) ? *textOf(*declarations) : std::string();
            const size_t from = declarations ? 2 : 1;
            context.log.info(where() + "rpc sp_executesql: " + Log::oneLine(*textOf(*statement)) +
                             (declText.empty() ? std::string() : " [" + Log::oneLine(declText) + "]"));
            execute(*textOf(*statement), declaredParameterNames(declText), from);
            sink.finishProcedure(last, outputs);
            break;
        }
        case procid::Prepare:
        case procid::PrepExec: {
            if (ps.size() < 3 || !textOf(ps[2])) {
                context.log.info(where() + "rpc " + procName + " without a statement");
                missing("@stmt");
                break;
            }
            const std::string declText = textOf(ps[1]) ? *textOf(ps[1]) : std::string();
            const int64_t handle = nextHandle++;
            prepared[handle] = Prepared{*textOf(ps[2]), declaredParameterNames(declText)};
            context.log.info(where() + "rpc " + procName + " handle " + std::to_string(handle) + ": " +
                             Log::oneLine(*textOf(ps[2])) +
                             (declText.empty() ? std::string() : " [" + Log::oneLine(declText) + "]"));
            int64_t options = 0;
            if (id == procid::PrepExec)
                execute(prepared[handle].sql, prepared[handle].names, 3);
            else if (ps.size() > 3 && toInt(ps[3].value, options) && (options & 1))
                describeColumns(prepared[handle], sink);
            outputs.insert(outputs.begin(), handleValue(handle));
            sink.finishProcedure(last, outputs);
            break;
        }
        case procid::Execute:
        case procid::Unprepare: {
            int64_t handle = 0;
            if (ps.empty() || !toInt(ps[0].value, handle)) {
                missing("@handle");
                break;
            }
            const auto it = prepared.find(handle);
            context.log.info(where() + "rpc " + procName + " handle " + std::to_string(handle) +
                             (it != prepared.end() && id == procid::Execute
                                  ? ": " + Log::oneLine(it->second.sql)
                                  : std::string()));
            if (it == prepared.end()) {
                sink.message(serverMessage(8179, 4, 16,
                                           "Could not find prepared statement with handle " +
                                               std::to_string(handle) + "."));
                sink.finishProcedure(last, {}, false);
                break;
            }
            if (id == procid::Execute) {
                const Prepared statement = it->second;
                execute(statement.sql, statement.names, 1);
            } else {
                prepared.erase(it);
            }
            sink.finishProcedure(last, outputs);
            break;
        }
        default:
            if ((id >= procid::CursorFirst && id <= procid::CursorLast) || id == procid::PrepExecRpc) {
                context.log.info(where() + "rpc " + procName + " refused" + describe(0));
                sink.message(
                    serverMessage(16937, 1, 16,
                                  "A server cursor cannot be opened on the given statement or statements. "
                                  "Use a default result set or client cursor."));
                sink.finishProcedure(last, {}, false);
                break;
            }
            {
                std::vector<Parameter> parameters;
                std::string shown;
                for (const RpcParameter &p : ps) {
                    Parameter q;
                    q.name = p.name;
                    q.type = p.type;
                    q.value = p.value;
                    q.output = p.output;
                    parameters.push_back(std::move(q));
                    shown += shown.empty() ? " " : ", ";
                    shown += p.name.empty() ? std::string("?") : p.name;
                    if (const std::string *text = textOf(p))
                        shown += "='" + Log::oneLine(*text, 200) + "'";
                    else if (const auto *number = std::get_if<int64_t>(&p.value))
                        shown += "=" + std::to_string(*number);
                    else if (std::holds_alternative<std::monostate>(p.value))
                        shown += "=NULL";
                }
                context.log.info(where() + "rpc " + procName + shown);
                session->executeProcedure(call.procName, parameters, sink);
                for (size_t i = 0; i < ps.size(); ++i) {
                    if (!ps[i].output)
                        continue;
                    Parameter value = parameters[i];
                    for (const Parameter &r : sink.returned)
                        if (equalsIgnoreCase(r.name, ps[i].name))
                            value.value = r.value;
                    outputs.push_back({uint16_t(i), {ps[i].name, value}});
                }
                sink.finishProcedure(last, outputs);
            }
            break;
        }
        if (writer.failed())
            return;
    }
    writer.endMessage();
}

Connection::Connection(int socket, uint16_t spid, const ServerContext &context)
    : d(std::make_unique<Impl>(socket, spid, context))
{
}

Connection::~Connection()
{
    ::close(d->fd);
}

void Connection::run()
{
    std::thread readerThread([this] { d->readLoop(); });
    d->serve();
    d->stopping.store(true);
    d->tls.abort();
    ::shutdown(d->fd, SHUT_RDWR);
    {
        std::lock_guard lock(d->queueMutex);
        d->queueChanged.notify_all();
    }
    readerThread.join();
    {
        std::lock_guard lock(d->sessionMutex);
        d->session.reset();
    }
    m_finished.store(true);
}

bool Connection::loggedIn() const
{
    return d->loggedIn.load();
}

void Connection::stop()
{
    d->stopping.store(true);
    d->tls.abort();
    ::shutdown(d->fd, SHUT_RDWR);
    d->cancelSession();
    std::lock_guard lock(d->queueMutex);
    d->queueChanged.notify_all();
}

} // namespace devserver::tds
