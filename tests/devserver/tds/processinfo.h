#pragma once
// What the system says about a process (the stand-in under test): its memory, threads and open
// file descriptors, and the descriptor limit of the test itself.

#include <QDir>
#include <QFile>
#include <QString>

#include <sys/resource.h>

namespace tdstest {

// A field of /proc/<pid>/status as a number ("VmRSS" and "VmHWM" in KB, "Threads"), -1 when it
// cannot be read.
inline qint64 processStatus(qint64 pid, const char *field)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

inline qint64 openDescriptors(qint64 pid)
{
    return QDir(QStringLiteral("/proc/%1/fd").arg(pid))
        .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
        .size();
}

// As many descriptors as the hard limit allows, for the test's many sockets. Returns the limit.
inline rlim_t raiseDescriptorLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

} // namespace tdstest
