#pragma once
// The state of one connection, shared by its sources: connection.cpp (its bytes, the order of its
// messages, batches and transaction requests), connectionlogin.cpp (PRELOGIN, the TLS handshake,
// LOGIN7), rpc.cpp (RPC requests) and responsesink.cpp (results as tokens).

#include "connection.h"
#include "inbound.h"
#include "packetio.h"
#include "protocol.h"
#include "socketwriter.h"
#include "textcodec.h"
#include "tls.h"

#include "sql/engine.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace devserver::tds {

class ResultSinkBase;

// A statement of sp_prepare, kept until sp_unprepare.
struct Prepared
{
    std::string sql;
    std::vector<std::string> names;
};

// A message waiting to be served, or the end of the client's input.
struct Item
{
    enum Kind
    {
        Request,
        Closed
    } kind = Request;
    Message message;
};

ServerMessage serverMessage(int number, int state, int severity, std::string text);

struct Connection::Impl
{
    Impl(Connection &connection, std::string peer, const ServerContext &serverContext,
         ConnectionHost &connectionHost);

    Connection &q;
    const ServerContext &context;
    ConnectionHost &host;
    const std::string peerAddress;

    // The I/O thread's: the client's bytes taken apart, and how ATTENTION is counted.
    InboundStream inbound;
    bool inputEnded = false;
    uint64_t requestsRead = 0;
    uint64_t attendedRequest = ~uint64_t(0);

    // The serving worker's: responses and their encryption.
    std::atomic<bool> stopping{false};
    TlsChannel tls;
    SocketWriter socket;
    MessageWriter writer;
    Dialect dialect;
    CodePages codePages;
    CodePage &serverCodePage;

    // Both: the session (an ATTENTION cancels it from the I/O thread) and the queue of messages.
    std::mutex sessionMutex;
    std::unique_ptr<Session> session;

    std::mutex queueMutex;
    std::deque<Item> queue;
    size_t queuedBytes = 0;
    bool paused = false;    // the I/O thread stopped reading until resumeReading()
    bool scheduled = false; // a worker runs serve() or is about to
    bool ended = false;
    std::atomic<int> attentions{0};

    // The serving worker's: where the login is, and the session's protocol state.
    enum class State
    {
        Fresh,
        PreLoginDone,
        LoggedIn
    } state = State::Fresh;
    bool listed = false; // in the server's session list
    uint64_t transaction = 0;
    std::map<int64_t, Prepared> prepared;
    int64_t nextHandle = 1;
    std::string user;

    std::string prefix() const { return "spid " + std::to_string(q.spid()) + ": "; }
    std::string where() const { return prefix() + (session ? session->database() : std::string("-")) + ": "; }

    // The I/O thread.
    Reading takeMessages(bool &wakeWorker);
    bool enqueue(Item item, bool pauseAfter, bool &pausedNow); // true: the connection needs a worker
    void endInput(bool &wakeWorker);

    // The serving worker.
    bool handle(const Message &m); // false: the connection ends
    void finish();
    void cancelSession();
    bool preLogin(const Message &m);
    bool handshake(const Message &m);
    bool login(const Message &m);
    bool sendPreLoginPackets(const std::string &payload);
    void acknowledgeAttention();
    void resetSession(uint8_t bits);
    void emptyResponse();
    void batch(const Message &m);
    void transactionRequest(const Message &m);
    void rpc(const Message &m);
};

} // namespace devserver::tds
