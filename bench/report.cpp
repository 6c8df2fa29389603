/*
 * Reads what the process has used so far: CPU seconds from POSIX clocks, memory from the Linux
 * files under /proc/self. A CPU figure is useful as the difference between two calls.
 */
#include "report.h"

#include <QFile>

#include <ctime>

namespace bench {

namespace {

double clockSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

} // namespace

double ownCpuSeconds()
{
    return clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

double threadCpuSeconds()
{
    return clockSeconds(CLOCK_THREAD_CPUTIME_ID);
}

namespace {

// Gives -1 when the file cannot be opened or has no such field.
double statusMiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon makes the whole field name match, not just its beginning.
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The kernel states kB: "VmHWM: 20480 kB" gives 20480 / 1024 = 20 MiB.
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

} // namespace

double peakResidentMiB()
{
    return statusMiB("VmHWM");
}

double residentMiB()
{
    return statusMiB("VmRSS");
}

bool resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace bench
