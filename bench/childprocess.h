#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace bench {

// CLOCK_MONOTONIC in nanoseconds: the same clock in every process of the machine, so a child can
// report the moment it reached a point and the parent can subtract its own start time.
qint64 monotonicNs();

// The CPU time (user + system, every thread) a running process has used so far, in seconds;
// a negative value when it cannot be read.
double processCpuSeconds(pid_t pid);

// What one finished child process cost, from the kernel's own accounting (wait4).
struct Run
{
    bool started = false;
    int exitCode = -1; // -1 when it did not exit normally
    double userSeconds = 0;
    double systemSeconds = 0;
    double wallSeconds = 0;
    qint64 peakKiB = 0; // maximum resident set size
    qint64 startNs = 0; // monotonicNs() just before the program's process was created
    QByteArray output;  // its standard output, when captured
    QByteArray errors;  // its standard error
    QString error;      // why it could not be started

    double cpuSeconds() const { return userSeconds + systemSeconds; }
    bool ok() const { return started && exitCode == 0; }
};

struct Command
{
    QString program;
    QStringList arguments;
    QMap<QString, QString> environment; // set on top of this process's environment
    bool captureOutput = false;         // else standard output goes to /dev/null
    // zd-bench-launch, which starts the program and accounts for it; without it the kernel's own
    // accounting of the direct child is used, whose peak resident set is at least this process's.
    QString launcher;
};

// Runs a command to its end and accounts for it alone.
Run runCommand(const Command &command);

// A child that runs while the caller goes on (the stand-in): stopped with SIGTERM and waited for
// when the object goes.
class Background
{
public:
    Background() = default;
    ~Background() { stop(); }
    Background(const Background &) = delete;
    Background &operator=(const Background &) = delete;

    // Standard output and error go to logFile.
    bool start(const Command &command, const QString &logFile, QString &error);
    pid_t pid() const { return m_pid; }
    bool running(); // false once it exited (it is reaped then)
    void stop();

private:
    pid_t m_pid = -1;
};

// The program's full path: as given when it holds a '/', else looked up in PATH. Empty when it
// cannot be found.
QString findProgram(const QString &program);

} // namespace bench
