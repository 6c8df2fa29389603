#include "db/serverwait.h"

#include "db/error.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace db {

const char *Abandoned::what() const noexcept
{
    return "the window was closed while it waited for the server";
}

namespace {

// The thread the calls run on, one for the process, started with the first call. It runs one call
// at a time, then tells the waiting thread: through done, and by quitting its loop.
class Worker
{
public:
    Worker() : m_thread([this] { serve(); }) {}
    ~Worker()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    void start(const std::function<void()> *call, QEventLoop *loop)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_call = call;
            m_loop = loop;
            m_done = false;
        }
        m_changed.notify_all();
    }

    // Whether the call has returned, waiting up to the time given.
    bool waitFor(std::chrono::milliseconds time)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, time, [this] { return m_done; });
    }

    void waitUntilDone()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_done; });
    }

private:
    void serve()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_stopping || m_call; });
            if (m_stopping)
                return;
            const std::function<void()> *call = std::exchange(m_call, nullptr);
            lock.unlock();
            (*call)();
            lock.lock();
            // Queued: the loop may not have started yet, and it quits on its own thread. Posted
            // before done is seen, so the loop is still there.
            QMetaObject::invokeMethod(m_loop, "quit", Qt::QueuedConnection);
            m_done = true;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    const std::function<void()> *m_call = nullptr;
    QEventLoop *m_loop = nullptr;
    bool m_done = false;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace

ServerWait &ServerWait::instance()
{
    static ServerWait waits;
    return waits;
}

void ServerWait::wait(const std::function<void()> &call)
{
    if (m_abandoned)
        throw Abandoned();
    const QCoreApplication *application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread() ||
        !QAbstractEventDispatcher::instance()) {
        call();
        return;
    }
    if (m_waiting)
        throw Error(QStringLiteral("上一个服务器请求尚未结束"));

    static Worker worker;
    QEventLoop loop;
    worker.start(&call, &loop);
    m_waiting = true;
    // Most calls are done within a few milliseconds: for those the thread just waits, so the
    // window neither repaints half-way through a handler nor spends anything on a loop of its own.
    const bool quick = worker.waitFor(std::chrono::milliseconds(QuickCallMs));
    if (!quick) {
        emit started();
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        // Only an application that quits ends the loop before the call: nothing is left to show
        // then.
        worker.waitUntilDone();
    }
    m_waiting = false;
    if (!quick)
        emit finished();
    if (m_abandoned)
        throw Abandoned();
}

} // namespace db
