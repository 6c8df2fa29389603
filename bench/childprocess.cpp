/*
 * Starts child processes with posix_spawn and measures what they cost, either run to their end or
 * left in the background. runCommand sets up pipes, spawns, closes its own write ends, drains the
 * output and only then waits for the child. With a launcher, a third pipe on descriptor 3 brings
 * back figures that replace those taken from wait4. Background keeps a single pid as its state,
 * where -1 means no child, and start, running and stop all reset it once the child is gone.
 * Programs are spawned by path without a PATH search, so a bare name has to go through findProgram
 * first.
 */
#include "childprocess.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace bench {

namespace {

// argv or envp for posix_spawn: the strings, and the pointers into them.
class CStrings
{
public:
    void add(const QString &s) { m_strings.push_back(s.toStdString()); }
    void add(const std::string &s) { m_strings.push_back(s); }
    // Built on request because a later add can reallocate m_strings and move the characters. The
    // result holds until the next add or the end of this object.
    char **pointers()
    {
        m_pointers.clear();
        for (std::string &s : m_strings)
            m_pointers.push_back(s.data());
        m_pointers.push_back(nullptr);
        return m_pointers.data();
    }

private:
    std::vector<std::string> m_strings;
    std::vector<char *> m_pointers;
};

CStrings environmentWith(const QMap<QString, QString> &extra)
{
    CStrings env;
    for (char **e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string key = entry.substr(0, entry.find('='));
        // Variables that are overridden are left out here and added below, so the child never sees
        // two entries for such a key.
        if (!extra.contains(QString::fromStdString(key)))
            env.add(entry);
    }
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        env.add(it.key() + QLatin1Char('=') + it.value());
    return env;
}

double seconds(const timeval &t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// Reads both pipes until the child closes them.
void drain(int outFd, int errFd, QByteArray &out, QByteArray &err)
{
    // poll ignores negative descriptors, so a caller passes -1 for a pipe it does not have.
    // Waiting on both together keeps a child from blocking on one full pipe while the other is
    // being read.
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 0;
    for (const pollfd &p : fds)
        open += p.fd >= 0 ? 1 : 0;
    char buffer[65536];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, a hang-up too: what is left in the pipe comes out first,
            // then read returns 0 and the pipe is closed.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? out : err).append(buffer, qsizetype(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

} // namespace

qint64 monotonicNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

double processCpuSeconds(pid_t pid)
{
    clockid_t clock{};
    timespec t{};
    // Both failures, such as a process that is already gone, give the same negative result.
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0)
        return -1;
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

QString findProgram(const QString &program)
{
    if (program.contains(QLatin1Char('/')))
        return QFileInfo(program).isExecutable() ? program : QString();
    // Empty PATH entries are skipped, so they do not stand for the current directory as they would
    // in a shell.
    const QStringList path = qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &dir : path) {
        const QString candidate = QDir(dir).filePath(program);
        if (QFileInfo(candidate).isExecutable())
            return candidate;
    }
    return {};
}

Run runCommand(const Command &command)
{
    Run run;
    const bool launched = !command.launcher.isEmpty();
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    int reportPipe[2] = {-1, -1};
    // Close-on-exec keeps the original descriptors out of the new program; the copies made by dup2
    // below lack the flag and survive.
    if (::pipe2(errPipe, O_CLOEXEC) != 0 || (command.captureOutput && ::pipe2(outPipe, O_CLOEXEC) != 0) ||
        (launched && ::pipe2(reportPipe, O_CLOEXEC) != 0)) {
        run.error = QString::fromLocal8Bit(std::strerror(errno));
        return run;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (command.captureOutput)
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (launched)
        posix_spawn_file_actions_adddup2(&actions, reportPipe[1], 3);

    // With a launcher, its own path is argv[0] and the program follows as argv[1], which is where
    // the launcher looks for it.
    CStrings argv;
    if (launched)
        argv.add(command.launcher);
    argv.add(command.program);
    for (const QString &a : command.arguments)
        argv.add(a);
    CStrings env = environmentWith(command.environment);
    const std::string program = (launched ? command.launcher : command.program).toStdString();

    pid_t pid = -1;
    run.startNs = monotonicNs();
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.pointers(), env.pointers());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write ends, or drain would never see the end of the pipes. Pipes
    // that were not created still hold -1.
    for (int *p : {errPipe, outPipe, reportPipe}) {
        if (p[1] >= 0)
            ::close(p[1]);
    }
    // posix_spawn returns the error number itself, so rc and not errno is turned into text.
    if (rc != 0) {
        for (int *p : {errPipe, outPipe, reportPipe}) {
            if (p[0] >= 0)
                ::close(p[0]);
        }
        run.error = QString::fromStdString(program) + QStringLiteral(": ") +
                    QString::fromLocal8Bit(std::strerror(rc));
        return run;
    }
    run.started = true;
    // The launcher reports only once the program has ended and closed its output.
    drain(outPipe[0], errPipe[0], run.output, run.errors);
    QByteArray report;
    QByteArray none;
    if (launched)
        drain(reportPipe[0], -1, report, none);

    int status = 0;
    rusage usage{};
    // Waiting comes after draining, since a child blocked on a full pipe would never exit.
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.wallSeconds = double(monotonicNs() - run.startNs) / 1e9;
    run.userSeconds = seconds(usage.ru_utime);
    run.systemSeconds = seconds(usage.ru_stime);
    // Linux gives ru_maxrss in KiB already, so no conversion is needed.
    run.peakKiB = usage.ru_maxrss;
    if (WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        run.error = QStringLiteral("%1: killed by signal %2").arg(command.program).arg(WTERMSIG(status));
    // The launcher exits with 0 once it has written its report, whatever the program returned.
    // Another code is thus the launcher's own failure, and the figures stay those of the launcher
    // process.
    if (!launched || run.exitCode != 0)
        return run;

    // A line "wall_ns 1500000000" becomes key wall_ns and later 1.5 seconds. The empty piece after
    // the last newline has no blank and is dropped.
    QMap<QByteArray, QByteArray> figures;
    for (const QByteArray &line : report.split('\n')) {
        const qsizetype blank = line.indexOf(' ');
        if (blank > 0)
            figures.insert(line.left(blank), line.mid(blank + 1));
    }
    if (!figures.contains("wall_ns")) {
        run.exitCode = -1;
        run.error = command.launcher + QStringLiteral(" did not report");
        return run;
    }
    // Replaces the time taken before the launcher was spawned, so its startup is not counted. Both
    // processes read the same monotonic clock.
    run.startNs = figures.value("start_ns").toLongLong();
    run.wallSeconds = figures.value("wall_ns").toDouble() / 1e9;
    run.userSeconds = figures.value("user_s").toDouble();
    run.systemSeconds = figures.value("system_s").toDouble();
    run.peakKiB = figures.value("peak_kib").toLongLong();
    // The launcher writes either an exit or a signal line, so without the first the program was
    // killed.
    if (figures.contains("exit")) {
        run.exitCode = figures.value("exit").toInt();
    } else {
        run.exitCode = -1;
        run.error = QStringLiteral("%1: killed by signal %2")
                        .arg(command.program, QString::fromLatin1(figures.value("signal")));
    }
    return run;
}

bool Background::start(const Command &command, const QString &logFile, QString &error)
{
    // An earlier child is ended first, as m_pid can track only one.
    stop();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = logFile.toStdString();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Has to follow the open above: standard error copies that descriptor, so both streams share
    // one file offset and do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    CStrings argv;
    argv.add(command.program);
    for (const QString &a : command.arguments)
        argv.add(a);
    CStrings env = environmentWith(command.environment);
    const std::string program = command.program.toStdString();
    const int rc = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.pointers(), env.pointers());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        m_pid = -1;
        error = command.program + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(rc));
        return false;
    }
    return true;
}

bool Background::running()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    // With WNOHANG, 0 means still running. Getting the pid back means the child was reaped, and
    // the number is forgotten because the system may reuse it.
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return false;
    }
    return true;
}

void Background::stop()
{
    // This guard matters: kill with -1 would signal every process it may reach, and 0 the whole
    // process group.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    // Blocks until the child has really ended, so one that ignores SIGTERM holds up the caller,
    // the destructor included.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}

} // namespace bench
