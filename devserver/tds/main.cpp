// zd-devserver: a SQL Server stand-in for tests and demonstrations.

#include "server.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

int stopPipe[2] = {-1, -1};

extern "C" void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    devserver::tds::ServerOptions options;
    std::string message;
    const int code = devserver::tds::parseCommandLine(arguments, options, message);
    if (code != devserver::tds::GoOn) {
        std::fputs(message.c_str(), code == 0 ? stdout : stderr);
        return code;
    }

    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("zd-devserver: pipe");
        return 1;
    }
    struct sigaction action
    {
    };
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    return devserver::tds::runServer(options, stopPipe[0]);
}
