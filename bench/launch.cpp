// zd-bench-launch PROGRAM [ARGUMENTS...]: runs the program and writes what it cost to file
// descriptor 3, as "key value" lines: start_ns, wall_ns, user_s, system_s, peak_kib, exit.
//
// The kernel counts a new program's peak resident set from the size of the process it was
// started from, so a program started straight from the harness (with Qt and the ODBC driver
// loaded) would show the harness's size as its floor. This launcher is small: started from it,
// a program's peak is its own.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

long long monotonicNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

double seconds(const timeval &t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fputs("usage: zd-bench-launch PROGRAM [ARGUMENTS...]\n", stderr);
        return 2;
    }
    // The report channel is ours alone.
    if (fcntl(3, F_SETFD, FD_CLOEXEC) != 0) {
        std::fputs("zd-bench-launch: no report channel on descriptor 3\n", stderr);
        return 2;
    }

    const long long start = monotonicNs();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("zd-bench-launch: fork");
        return 2;
    }
    if (pid == 0) {
        execv(argv[1], argv + 1);
        std::fprintf(stderr, "zd-bench-launch: %s: %s\n", argv[1], std::strerror(errno));
        _exit(127);
    }

    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("zd-bench-launch: wait4");
            return 2;
        }
    }
    const long long end = monotonicNs();

    FILE *report = fdopen(3, "w");
    if (!report)
        return 2;
    std::fprintf(report, "start_ns %lld\nwall_ns %lld\nuser_s %.6f\nsystem_s %.6f\npeak_kib %ld\n", start,
                 end - start, seconds(usage.ru_utime), seconds(usage.ru_stime), usage.ru_maxrss);
    if (WIFEXITED(status))
        std::fprintf(report, "exit %d\n", WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        std::fprintf(report, "signal %d\n", WTERMSIG(status));
    std::fclose(report);
    return 0;
}
