// A connection's course: its bytes read and taken apart on the I/O thread, its messages served
// in order by a worker, the requests after login (batches, transaction requests, ATTENTION, the
// reset of a pooled connection) and its end.

#include "connection_p.h"

#include "bytes.h"
#include "requests.h"
#include "responsesink.h"
#include "sessions.h"
#include "tokens.h"

#include <cerrno>

#include <sys/socket.h>

namespace devserver::tds {

namespace {

// The requests read but not yet served may hold this much before reading pauses.
constexpr size_t MaxQueuedBytes = 64u << 20;

} // namespace

// Three ints stand in a row here, so swapped arguments still compile: serverMessage(8501, 1, 16,
// ...) is error 8501, state 1, severity 16.
ServerMessage serverMessage(int number, int state, int severity, std::string text)
{
    ServerMessage m;
    m.number = number;
    m.state = state;
    m.severity = severity;
    m.text = std::move(text);
    return m;
}

// Members are built in their order of declaration in connection_p.h, whatever this list says.
// socket takes tls and stopping, writer takes socket, and serverCodePage is looked up in
// codePages, so each must stay declared after what it uses.
Connection::Impl::Impl(Connection &connection, std::string peer, const ServerContext &serverContext,
                       ConnectionHost &connectionHost)
    : q(connection), context(serverContext), host(connectionHost), peerAddress(std::move(peer)),
      socket(connection.socket(), tls, stopping), writer(socket, connection.spid()),
      serverCodePage(codePages.get("GB18030"))
{
}

Connection::Connection(int socket, uint16_t spid, std::string peerAddress, const ServerContext &context,
                       ConnectionHost &host)
    : m_socket(socket), m_spid(spid), d(std::make_unique<Impl>(*this, std::move(peerAddress), context, host))
{
}

Connection::~Connection()
{
    // finish() clears listed once it has removed the spid, so this serves a connection destroyed
    // before finish() ran. Without the flag a late second removal could strike a newer connection
    // that was given the same spid.
    if (d->listed)
        d->context.sessions->remove(m_spid);
}

// --- the I/O thread ---

Connection::Reading Connection::read(bool &wakeWorker)
{
    if (d->inputEnded)
        return Reading::Ended;
    // One call takes at most 64 KiB. The event loop watches for readability by level, so bytes
    // left in the socket are reported again on its next turn.
    char buffer[64 * 1024];
    const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return Reading::On;
    // Zero bytes mean that the client closed its side; a negative result here is an error other
    // than "nothing now" or an interruption. Both end the input.
    if (n <= 0) {
        d->endInput(wakeWorker);
        return Reading::Ended;
    }
    d->inbound.append(buffer, size_t(n));
    return d->takeMessages(wakeWorker);
}

Connection::Reading Connection::resume(bool &wakeWorker)
{
    if (d->inputEnded)
        return Reading::Ended;
    // No recv() here: messages may already lie complete in inbound, and epoll would not announce
    // bytes that have left the socket.
    return d->takeMessages(wakeWorker);
}

void Connection::expire(bool &wakeWorker)
{
    d->context.log.info(d->prefix() + "closed: no login within " + std::to_string(d->context.loginTimeoutMs) +
                        " ms");
    // stop() alone does not bring a worker to an idle connection. The Closed item queued by
    // endInput() does, and that worker's finish() tells the host. If the input has already ended,
    // that item was queued before.
    stop();
    if (!d->inputEnded)
        d->endInput(wakeWorker);
}

Connection::Reading Connection::Impl::takeMessages(bool &wakeWorker)
{
    try {
        Message m;
        while (inbound.next(m)) {
            const bool before = !q.loggedIn();
            if (m.type == packet::Attention) {
                // Before login there is nothing to cancel. After it, an ATTENTION cancels the
                // request before it (or the one still running); more of them for the same
                // request are acknowledged by the first one's acknowledgement.
                if (before || attendedRequest == requestsRead)
                    continue;
                // With requestsRead at 3, the first ATTENTION stores 3 and is queued; a second one
                // finds 3 == 3 and is dropped. Once request 4 is read, an ATTENTION counts again.
                // The all-ones start value matches no request count.
                attendedRequest = requestsRead;
                // Counted before it is queued, so that a request still waiting sees the count and
                // answers without running, while cancelSession() reaches the one already running.
                // The message itself takes its turn in the queue, which puts the acknowledgement
                // after that request's response.
                attentions.fetch_add(1);
                cancelSession();
            } else {
                ++requestsRead;
            }
            // Before login, reading pauses after each message until it is served: how the next
            // bytes are read (in TLS or not, in which packet size) depends on it, and a client
            // that has not logged in holds at most one message.
            bool pausedNow = false;
            if (enqueue(Item{Item::Request, std::move(m)}, before, pausedNow))
                wakeWorker = true;
            if (pausedNow)
                return Reading::Paused;
        }
    } catch (const ProtocolError &e) {
        context.log.info(prefix() + "closed: " + e.what());
        endInput(wakeWorker);
        return Reading::Ended;
    }
    return Reading::On;
}

// Returns true only when it turns scheduled from false to true. So at most one serve() is posted
// or running for a connection, which is what keeps its messages in order and lets the worker's
// fields go without a lock.
bool Connection::Impl::enqueue(Item item, bool pauseAfter, bool &pausedNow)
{
    std::lock_guard lock(queueMutex);
    if (ended)
        return false;
    queuedBytes += item.message.payload.size();
    queue.push_back(std::move(item));
    // The size is added before the test, so one message may overshoot: with 60 MiB waiting, a 10
    // MiB message is still taken and reading pauses at 70. serve() lifts the pause when less than
    // 64 MiB waits; the message in its hands no longer counts.
    if (pauseAfter || queuedBytes >= MaxQueuedBytes) {
        paused = true;
        pausedNow = true;
    }
    if (scheduled)
        return false;
    scheduled = true;
    return true;
}

// The end travels through the queue like a message, so that the worker, not the I/O thread, tears
// the connection down. After finish() has set ended, enqueue() drops the item and no worker is
// woken.
void Connection::Impl::endInput(bool &wakeWorker)
{
    inputEnded = true;
    // The client is gone or broke the protocol: whatever runs for it can stop.
    cancelSession();
    bool pausedNow = false;
    if (enqueue(Item{Item::Closed, {}}, false, pausedNow))
        wakeWorker = true;
}

// --- the worker ---

void Connection::serve()
{
    // Takes one item at a time under the lock and serves it outside, so that the I/O thread can go
    // on queueing and can see an ATTENTION while a batch runs.
    for (;;) {
        Item item;
        {
            std::lock_guard lock(d->queueMutex);
            if (d->ended || d->queue.empty()) {
                // Cleared under the same lock as the test for an empty queue. Were the two apart,
                // an item queued in between would find scheduled still true and wait with no
                // worker coming.
                d->scheduled = false;
                return;
            }
            item = std::move(d->queue.front());
            d->queue.pop_front();
            d->queuedBytes -= item.message.payload.size();
        }
        const bool goOn = item.kind == Item::Request && !d->stopping.load() && d->handle(item.message) &&
                          !d->writer.failed();
        if (!goOn) {
            // scheduled stays true on this way out, and ended makes enqueue() refuse, so no second
            // serve() follows.
            d->finish();
            return;
        }
        bool resume = false;
        {
            std::lock_guard lock(d->queueMutex);
            // Tested only after handle() has returned: before login this is what lets handshake()
            // and login() change inbound while the I/O thread leaves it alone. The pause after a
            // login message ends here too, as its bytes were already subtracted.
            if (d->paused && d->queuedBytes < MaxQueuedBytes) {
                d->paused = false;
                resume = true;
            }
        }
        if (resume)
            d->host.resumeReading(*this);
    }
}

void Connection::stop()
{
    // The flag ends serve() before its next message, the shutdown ends reads and writes on the
    // socket, and the cancel reaches a running statement. The descriptor stays open, for the host
    // to close.
    d->stopping.store(true);
    ::shutdown(m_socket, SHUT_RDWR);
    d->cancelSession();
}

void Connection::Impl::cancelSession()
{
    // The lock keeps the session from being destroyed by finish() during the call, and from being
    // moved in by login() at the same moment. Before login there is no session and nothing
    // happens.
    std::lock_guard lock(sessionMutex);
    if (session)
        session->cancel();
}

void Connection::Impl::finish()
{
    {
        std::lock_guard lock(queueMutex);
        // From here on enqueue() refuses items, so nothing can be added to the queue behind the
        // clearing.
        ended = true;
        queue.clear();
        queuedBytes = 0;
    }
    stopping.store(true);
    ::shutdown(q.socket(), SHUT_RDWR);
    {
        std::lock_guard lock(sessionMutex);
        session.reset();
    }
    // The spid must leave the list before the host hears of the end, because the host then gives
    // the number to the next client.
    if (listed) {
        context.sessions->remove(q.spid());
        listed = false;
    }
    // Comes last: the host may close the socket and drop its hold on the connection as soon as it
    // gets this.
    host.connectionEnded(q);
}

// Before login the message type and state choose the step: the first PRELOGIN is answered, further
// ones carry the TLS handshake while it runs, and LOGIN7 ends the phase. LOGIN7 is also taken with
// no PRELOGIN before it; login() then decides whether TLS was required.
bool Connection::Impl::handle(const Message &m)
{
    try {
        if (state != State::LoggedIn) {
            if (m.type == packet::PreLogin && state == State::Fresh) {
                if (!preLogin(m))
                    return false;
                state = State::PreLoginDone;
                return true;
            }
            if (m.type == packet::PreLogin && tls.handshaking())
                return handshake(m);
            if (m.type == packet::Login7) {
                if (!login(m))
                    return false;
                state = State::LoggedIn;
                return true;
            }
            context.log.info(prefix() + "closed: message type " + std::to_string(m.type) + " before login");
            return false;
        }
        // An ATTENTION ends the request before it; it is none of its own.
        const bool request = m.type != packet::Attention;
        if (request)
            session->requestStarted();
        // Done before the request is served, so that the request runs in the session as reset.
        if (m.reset != 0 && request)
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
            context.log.info(prefix() + "closed: message type " + std::to_string(m.type) + " not served");
            return false;
        }
        if (request)
            session->requestEnded();
        return true;
    } catch (const ProtocolError &e) {
        context.log.info(prefix() + "closed: " + e.what());
    } catch (const std::exception &e) {
        context.log.error(prefix() + "closed after an internal error: " + e.what());
    }
    return false;
}

void Connection::Impl::acknowledgeAttention()
{
    attentions.fetch_sub(1);
    // The cancelled request has been answered by now, as messages are served in order. A cancel
    // left standing would strike the next request.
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
    // No endMessage() here: the acknowledgement stays in the buffer and leads the response of the
    // request that carried the reset bit.
    TokenWriter(writer.buffer(), dialect).envChangeBytes(envchange::ResetConnectionAck, {}, {});
}

// The answer to a request whose ATTENTION was read before its turn came. The client still gets a
// complete response, and the acknowledgement follows as a message of its own.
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
    // Indexed by the request type and used for the log alone; a type of 10 or more is shown as
    // "?".
    static constexpr const char *names[] = {"get DTC address", "propagate", "?",      "?",        "?",
                                            "begin",           "promote",   "commit", "rollback", "save"};
    const char *name = request.type < std::size(names) ? names[request.type] : "?";
    context.log.info(where() + "transaction request: " + name + (request.beginAfter ? " and begin" : "") +
                     (request.name.empty() ? "" : " " + request.name));
    if (attentions.load() > 0)
        return emptyResponse();
    ResponseSink sink(*this, false);
    // A closing bracket in the name is doubled, so that it cannot end the identifier early: a]b
    // becomes [a]]b].
    auto quoted = [](const std::string &n) {
        std::string text = "[";
        for (char c : n)
            text += c == ']' ? std::string("]]") : std::string(1, c);
        return text + "]";
    };
    switch (request.type) {
    case TransactionRequest::Begin:
        session->beginTransaction(sink);
        break;
    case TransactionRequest::Commit:
        session->commitTransaction(sink);
        // Both steps write to the same sink, so the client gets the commit and the new transaction
        // in one response.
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
    // Types without a case above get error 8501 as an ordinary response, and the connection goes
    // on.
    default:
        sink.message(
            serverMessage(8501, 1, 16, "MSDTC on server '" + std::string(ServerName) + "' is unavailable."));
        break;
    }
    sink.finishBatch();
    writer.endMessage();
}

} // namespace devserver::tds
