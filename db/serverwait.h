#pragma once

#include <QObject>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace db {

// Ends a handler whose window was closed while it waited for the server: thrown by the wait once
// its call has returned, and at once by every wait after it. It is no db::Error: nothing is shown.
class Abandoned : public std::exception
{
public:
    const char *what() const noexcept override;
};

// The waits of the window's thread for the server. Every call of the data layer that can wait on
// the server (a login, a command with its results, a disconnect) runs on the data layer's server
// thread while the calling thread waits, after QuickCallMs in an event loop of its own, so the
// window keeps painting, moving and answering the platform's messages. That loop leaves out user input (Qt's
// ExcludeUserInputEvents: keys, mouse and touch, and a close request that arrives as one): the
// platform keeps them and hands them over once the handler's own loops run again, in the order they
// came, as it did when the thread was blocked in the call. Timers and posted events do run meanwhile;
// whoever acts on them asks isWaiting() first.
//
// One call at a time, and only the server thread touches ODBC meanwhile: the caller hands over the
// handles it needs and waits, and a second call asked for while one waits is refused. An ODBC
// connection and its statements must not be used by two threads at once: the connection carries one
// TDS conversation, one request at a time, and neither the driver nor the data layer's own state
// (Connection, Query) is guarded against it. What the call produces (a connected link, a snapshot,
// a row count) is handed back to the caller's thread, which alone changes the connections and
// queries that the views read, so a grid never sees a snapshot change under it.
class ServerWait : public QObject
{
    Q_OBJECT
public:
    // A call done within this long is just waited for, without the loop (well within the 100 ms in
    // which the window answers).
    static constexpr int QuickCallMs = 20;

    // The one instance, belonging to the application's thread.
    static ServerWait &instance();

    // Runs work as described above and returns what it returns, or throws what it throws. Without
    // an event loop to wait in (no application yet, or another thread), runs it right here.
    template <typename Work> static auto run(Work work) -> decltype(work());

    bool isWaiting() const { return m_waiting; }

    // The wait in progress ends its caller with Abandoned once its call returns, and every later
    // wait does so at once, until resume().
    void abandon() { m_abandoned = true; }
    void resume() { m_abandoned = false; }
    bool isAbandoned() const { return m_abandoned; }

signals:
    void started();  // a call outlasted QuickCallMs, and the loop began
    void finished(); // it returned after that; the caller goes on (or ends with Abandoned)

private:
    ServerWait() = default;
    void wait(const std::function<void()> &call);

    bool m_waiting = false;
    bool m_abandoned = false;
};

template <typename Work> auto ServerWait::run(Work work) -> decltype(work())
{
    using Result = decltype(work());
    std::exception_ptr failure;
    if constexpr (std::is_void_v<Result>) {
        instance().wait([&] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
        });
        if (failure)
            std::rethrow_exception(failure);
    } else {
        std::optional<Result> result;
        instance().wait([&] {
            try {
                result.emplace(work());
            } catch (...) {
                failure = std::current_exception();
            }
        });
        if (failure)
            std::rethrow_exception(failure);
        return std::move(*result);
    }
}

} // namespace db
