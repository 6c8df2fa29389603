#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

namespace tasks {

// A repeating timer of the event loop for any interval of an unsigned 32-bit millisecond count,
// beyond the 24.8 days a QTimer takes at once. Starting it, also when running, restarts the
// period: the first tick comes one full interval later.
class IntervalTimer : public QObject
{
    Q_OBJECT
public:
    explicit IntervalTimer(QObject *parent = nullptr);

    void start(quint32 milliseconds);
    void stop();
    bool isActive() const { return m_active; }
    quint32 interval() const { return m_interval; }

signals:
    void timeout();

private:
    void arm();
    void fire();

    QTimer m_timer;
    QDeadlineTimer m_next;
    quint32 m_interval = 0;
    bool m_active = false;
};

} // namespace tasks
