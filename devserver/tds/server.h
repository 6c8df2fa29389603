#pragma once
// The listening side: options, the init script, the listening sockets and the descriptor limit;
// the I/O thread (eventloop.h) then accepts and admits the clients, workers (workers.h) serve them.

#include <string>
#include <vector>

namespace devserver {
struct ServerProfile;
}

namespace devserver::tds {

struct ServerOptions
{
    std::string host = "127.0.0.1";
    int port = 1433;
    std::string portFile;
    std::string dataDir;
    bool memory = false;
    std::string initFile;
    std::string password;
    bool verbose = false;
    int loginTimeoutSeconds = 5;
    std::string instance;    // empty: the default instance (MSSQLSERVER)
    std::string browserHost; // empty: no SQL Server Browser
    int browserPort = 1434;
    const ServerProfile *profile = nullptr; // null: SQL Server 2019
    std::string encryption;                 // off, force or none; empty: none for 2000, else off
    std::string tlsCert, tlsKey;            // PEM files; empty: a self-signed certificate
};

// Parses the command line and the password sources. Returns GoOn with options filled, or the
// exit code (0 after --help) with the text to print in message.
inline constexpr int GoOn = -1;
int parseCommandLine(const std::vector<std::string> &arguments, ServerOptions &options, std::string &message);
std::string usage();

// Serves until stopFd becomes readable (a byte written by the signal handler). Returns the
// process exit code.
int runServer(const ServerOptions &options, int stopFd);

} // namespace devserver::tds
