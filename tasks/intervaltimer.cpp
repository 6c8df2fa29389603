#include "tasks/intervaltimer.h"

#include <limits>

namespace tasks {

IntervalTimer::IntervalTimer(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &IntervalTimer::fire);
}

void IntervalTimer::start(quint32 milliseconds)
{
    m_interval = milliseconds;
    m_active = true;
    m_next = QDeadlineTimer(qint64(m_interval), Qt::PreciseTimer);
    arm();
}

void IntervalTimer::stop()
{
    m_active = false;
    m_timer.stop();
}

void IntervalTimer::arm()
{
    const qint64 remaining = std::max<qint64>(0, m_next.remainingTime());
    m_timer.start(int(std::min<qint64>(remaining, std::numeric_limits<int>::max())));
}

void IntervalTimer::fire()
{
    if (!m_active)
        return;
    if (m_next.remainingTime() > 0) { // a long interval: one more leg to go
        arm();
        return;
    }
    // The next period counts from now: ticks that were held up (a modal box, a slow server) do not
    // pile up and fire back to back.
    m_next = QDeadlineTimer(qint64(m_interval), Qt::PreciseTimer);
    arm();
    emit timeout();
}

} // namespace tasks
