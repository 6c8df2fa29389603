#include "db/serverwait.h"

#include "db/error.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <thread>

namespace db {

const char *Abandoned::what() const noexcept
{
    return "the window was closed while it waited for the server";
}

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

    QEventLoop loop;
    std::thread worker([&] {
        call();
        // Queued: the loop may not have started yet, and it quits on its own thread.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    m_waiting = true;
    emit started();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // Only an application that quits ends the loop before the call: nothing is left to show then.
    worker.join();
    m_waiting = false;
    emit finished();
    if (m_abandoned)
        throw Abandoned();
}

} // namespace db
