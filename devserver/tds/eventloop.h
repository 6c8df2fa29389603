#pragma once
// The server's I/O thread: one epoll loop that accepts clients, admits them, reads every
// client's socket, closes clients that do not log in within the login time-out, and answers the
// SQL Server Browser's datagrams. Requests are served by the worker pool.
//
// Admission: a client that connects has a place while it logs in, until its own login time-out;
// nobody takes that place. Beyond maxLoggingIn clients logging in at once, newcomers wait in the
// listen backlog until one of them is done. Logged-in sessions count apart (their capacity is the
// session list's); a client whose login would go beyond it gets error 17809.

#include "browser.h"
#include "connection.h"
#include "workers.h"

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace devserver::tds {

class EventLoop final : public ConnectionHost
{
public:
    struct Sockets
    {
        int listener = -1; // listening, non-blocking
        int browser = -1;  // the Browser's UDP socket, or -1
        int stop = -1;     // readable when the server is to stop
    };

    EventLoop(const ServerContext &context, Sockets sockets, BrowserInstance browserInstance,
              size_t maxLoggingIn);
    ~EventLoop() override;

    // Serves until the stop descriptor becomes readable. False (reason in error) when the loop
    // cannot be set up.
    bool run(std::string &error);

    void resumeReading(Connection &connection) override;
    void connectionEnded(Connection &connection) override;

private:
    using Clock = std::chrono::steady_clock;

    struct Client
    {
        std::shared_ptr<Connection> connection;
        bool reading = false;  // in the epoll set
        bool loggingIn = true; // holds a place among the clients logging in
        bool expired = false;
    };
    struct Deadline
    {
        Clock::time_point at;
        int fd;
        const Connection *connection;
    };
    struct Note
    {
        enum Kind
        {
            Resume,
            Ended
        } kind;
        int fd;
        const Connection *connection;
    };

    void acceptClients();
    void refuseWithoutDescriptors();
    void readClient(int fd);
    void handleNotes();
    void expireLogins();
    void updateListening();
    void trimMemory();
    int nextTimeoutMs() const;

    void watch(int fd, bool on, bool &state);
    void schedule(const std::shared_ptr<Connection> &connection);
    void post(Note note);
    uint16_t takeSpid();
    void freeSpid(uint16_t spid);

    const ServerContext &m_context;
    const Sockets m_sockets;
    const BrowserInstance m_browserInstance;
    const size_t m_maxLoggingIn;

    int m_epoll = -1;
    int m_wake = -1;    // an eventfd the workers' notes ring
    int m_reserve = -1; // kept open to refuse a client when descriptors run out
    bool m_listening = false;
    Clock::time_point m_listenPausedUntil{};
    bool m_refusalLogged = false;

    std::unordered_map<int, Client> m_clients;
    std::deque<Deadline> m_deadlines; // in the order clients connected
    size_t m_loggingIn = 0;
    std::vector<bool> m_spidsUsed;
    bool m_trimDue = false;
    Clock::time_point m_lastTrim{};

    std::mutex m_notesMutex;
    std::vector<Note> m_notes;

    WorkerPool m_workers;
};

} // namespace devserver::tds
