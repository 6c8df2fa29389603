/*
 * Delays loopback TCP traffic by passing it through a background thread. The constructor opens a
 * listener and starts the thread, which accepts a client, connects to the server port and shuttles
 * bytes between the two sockets. What is received from one side waits in a queue stamped with its
 * due time until it is sent to the other. The destructor raises an atomic stop flag and joins the
 * thread before closing the listener the thread uses.
 */
#pragma once
// A slow link for the stand-in's tests: a loopback port that relays each connection to the server
// and holds every chunk of bytes, each way, for a while before passing it on (a round trip of
// twice the delay).

#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <thread>

namespace tdstest {

class DelayingRelay
{
public:
    DelayingRelay(int serverPort, std::chrono::milliseconds delay) : m_serverPort(serverPort), m_delay(delay)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Port 0 in the zeroed address lets the kernel pick a free port, and getsockname reads it
        // back. On failure no thread starts and port() stays 0.
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 16) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~DelayingRelay()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }
    DelayingRelay(const DelayingRelay &) = delete;
    DelayingRelay &operator=(const DelayingRelay &) = delete;

    int port() const { return m_port; }

private:
    using Clock = std::chrono::steady_clock;
    struct Chunk
    {
        Clock::time_point due;
        std::string bytes;
    };

    // One connection at a time, each relayed until either side closes.
    void run()
    {
        while (!m_stop) {
            pollfd accepting{m_listener, POLLIN, 0};
            // The 100 ms limit lets the loop see m_stop even when no client arrives.
            if (::poll(&accepting, 1, 100) != 1)
                continue;
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(quint16(m_serverPort));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(server, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0)
                relay(client, server);
            ::close(client);
            ::close(server);
        }
    }

    void relay(int client, int server)
    {
        const int ends[2] = {client, server};
        std::deque<Chunk> queued[2]; // [0]: to the server, [1]: to the client
        bool open[2] = {true, true};
        // A side that has closed still gets its queued bytes delivered; the relay ends once that
        // queue is empty, dropping whatever waits in the other direction.
        while (!m_stop && (open[0] || !queued[0].empty()) && (open[1] || !queued[1].empty())) {
            const auto now = Clock::now();
            for (int side = 0; side < 2; ++side) {
                // The delay is constant, so due times never decrease along a queue and checking
                // the front is enough.
                while (!queued[side].empty() && queued[side].front().due <= now) {
                    const std::string &bytes = queued[side].front().bytes;
                    if (::send(ends[1 - side], bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
                        ssize_t(bytes.size()))
                        return;
                    queued[side].pop_front();
                }
            }
            int timeout = 100;
            for (const auto &queue : queued) {
                // Sleep until the earliest due chunk, at most 100 ms so that m_stop is noticed.
                // Rounding up avoids waking early: 2.3 ms left becomes 3, where truncation would
                // give 2 and an extra pass.
                if (!queue.empty())
                    timeout = std::min<int>(
                        timeout,
                        int(std::chrono::ceil<std::chrono::milliseconds>(queue.front().due - now).count()));
            }
            pollfd fds[2] = {{client, short(open[0] ? POLLIN : 0), 0},
                             {server, short(open[1] ? POLLIN : 0), 0}};
            if (::poll(fds, 2, std::max(timeout, 0)) <= 0)
                continue;
            for (int side = 0; side < 2; ++side) {
                if (!(fds[side].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char buffer[65536];
                const ssize_t n = ::recv(ends[side], buffer, sizeof buffer, 0);
                // End of stream and errors both only mark the side closed, leaving its queued
                // chunks to be sent.
                if (n <= 0)
                    open[side] = false;
                else
                    queued[side].push_back({Clock::now() + m_delay, std::string(buffer, size_t(n))});
            }
        }
    }

    const int m_serverPort;
    const std::chrono::milliseconds m_delay;
    int m_listener = -1;
    int m_port = 0;
    // Written by the destroying thread and read by the relay thread, hence atomic.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace tdstest
