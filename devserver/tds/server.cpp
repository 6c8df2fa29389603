/*
 * Turns the command line into options and runs the server with them until its event loop ends.
 * parseCommandLine either fills ServerOptions and returns GoOn, or returns an exit code, with a
 * text for the caller wherever there is something to say. runServer then builds up in a fixed
 * order: encryption, databases, init script, descriptor limits, sockets, port file, event loop.
 * Each step relies on the ones before it, so the port is announced only when databases and sockets
 * are ready. A step that fails logs why, closes the sockets opened so far and returns 1.
 */
#include "server.h"

#include "browser.h"
#include "connection.h"
#include "eventloop.h"
#include "initscript.h"
#include "sessions.h"
#include "tls.h"

#include "sql/engine.h"
#include "sql/profile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace devserver::tds {

namespace {

// Small enough that the same time in milliseconds, 3,600,000, fits an int.
constexpr int MaxLoginTimeoutSeconds = 3600;

// The sessions there may be at once, and the clients logging in at once (each holds its place
// until its login time-out; beyond them newcomers wait in the listen backlog).
constexpr size_t MaxSessions = 1000;
constexpr size_t MaxLoggingIn = 2048;
// File descriptors: a session holds its socket and, in SQLite, the database file and the
// write-ahead log of master and of its own database (more while it uses others); a client logging
// in holds its socket; the server itself a few dozen.
constexpr size_t DescriptorsPerSession = 5;
constexpr size_t ServerDescriptors = 64;

// The defaults are the full limits, so returning an empty Limits means that nothing had to shrink.
struct Limits
{
    size_t sessions = MaxSessions;
    size_t loggingIn = MaxLoggingIn;
};

// Raises the soft limit of file descriptors to the hard limit, and shrinks the limits of
// sessions and clients logging in to what fits when even that is too low, saying so.
Limits descriptorLimits(const Log &log)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return {};
    // 64 + 2048 + 1000 * 5 = 7112 descriptors serve the full limits.
    const rlim_t wanted = ServerDescriptors + MaxLoggingIn + MaxSessions * DescriptorsPerSession;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // A hard limit above what the kernel allows one process cannot be the soft one.
        if (setrlimit(RLIMIT_NOFILE, &raised) != 0 && wanted > limit.rlim_cur) {
            // Second try with only what is needed, and only when the present soft limit falls
            // short of that. Should this fail too, the limit is read back below and the sizes
            // follow from what is really in force.
            raised.rlim_cur = std::min(wanted, limit.rlim_max);
            setrlimit(RLIMIT_NOFILE, &raised);
        }
        // Read back instead of assumed, because either setrlimit call may have been refused.
        const rlim_t before = limit.rlim_cur;
        getrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_cur != before)
            log.info("zd-devserver: file descriptor limit raised from " + std::to_string(before) + " to " +
                     std::to_string(limit.rlim_cur));
    }
    // Unlimited is tested by its own name, so the comparison does not depend on which number the
    // platform uses for it.
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted)
        return {};
    // The server's own share comes off first, and a limit below that share gives 0 instead of
    // wrapping around in unsigned arithmetic.
    const size_t usable = limit.rlim_cur > ServerDescriptors ? size_t(limit.rlim_cur) - ServerDescriptors : 0;
    Limits fit;
    // An eighth goes to clients logging in and the rest to sessions. A limit of 1024 leaves 960
    // usable: 120 logins and (960 - 120) / 5 = 168 sessions. The lower bounds of 16 and 1 hold
    // even when nothing is left to share out.
    fit.loggingIn = std::clamp<size_t>(usable / 8, 16, MaxLoggingIn);
    fit.sessions = std::clamp<size_t>(
        (usable > fit.loggingIn ? usable - fit.loggingIn : 0) / DescriptorsPerSession, 1, MaxSessions);
    log.error("zd-devserver: at most " + std::to_string(limit.rlim_cur) +
              " file descriptors (the hard limit): room for " + std::to_string(fit.sessions) +
              " sessions and " + std::to_string(fit.loggingIn) + " clients logging in at once instead of " +
              std::to_string(MaxSessions) + " and " + std::to_string(MaxLoggingIn) +
              "; raise the hard limit (ulimit -Hn) for more");
    return fit;
}

// Accepts plain decimal digits from 0 to 65535, without sign or blanks, and leaves port untouched
// on failure. 0 passes, so a caller that cannot use it has to check.
bool parsePort(const std::string &text, int &port)
{
    // Five digits make at most 99999, so the sum below cannot overflow.
    if (text.empty() || text.size() > 5)
        return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (value > 65535)
        return false;
    port = value;
    return true;
}

// HOST:PORT, or HOST alone when a default port is given (defaultPort >= 0).
bool parseHostPort(const std::string &text, std::string &host, int &port, int defaultPort)
{
    // The last colon is the one before the port, since an IPv6 address has colons of its own:
    // "[::1]:1433" splits into "[::1]" and 1433.
    const size_t colon = text.rfind(':');
    // A closing bracket at the end means that the last colon belongs to the address, so "[::1]" is
    // a host without a port.
    const bool bracketed = !text.empty() && text.back() == ']';
    // A caller that passes -1 switches this branch off and thereby makes the port compulsory.
    if ((colon == std::string::npos || bracketed) && defaultPort >= 0 && !text.empty()) {
        host = text;
        port = defaultPort;
        return true;
    }
    // Refuses a missing colon, an empty host as in ":1433" and a port that parsePort does not
    // take.
    if (colon == std::string::npos || colon == 0 || !parsePort(text.substr(colon + 1), port))
        return false;
    host = text.substr(0, colon);
    return true;
}

// An instance name as SQL Server allows it: 1 to 16 letters, digits, _ and $, starting with a
// letter or _.
bool validInstanceName(const std::string &name)
{
    if (name.empty() || name.size() > 16)
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        // $ is grouped with the digits because it shares their rule of not coming first: "SQL$1"
        // is valid, "$SQL" is not.
        const bool digit = (c >= '0' && c <= '9') || c == '$';
        if (!letter && !(digit && i > 0))
            return false;
    }
    return true;
}

std::string machineName()
{
    // gethostname need not terminate a name it cuts short. Offering it one byte less than the
    // zeroed buffer guarantees the terminator.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "ZD-DEVSERVER";
    std::string out(name);
    // Only the part before the first dot is kept, in capitals: "box.lan" becomes "BOX".
    const size_t dot = out.find('.');
    if (dot != std::string::npos)
        out.resize(dot);
    for (char &c : out)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return out;
}

// Returns false only when the file cannot be opened. Line ends at the end of the content are
// dropped, as editors and echo add them; blanks and inner line ends belong to the password.
bool readPasswordFile(const std::string &path, std::string &password)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream content;
    content << file.rdbuf();
    password = content.str();
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r'))
        password.pop_back();
    return true;
}

// Reads errno, so it has to be called before another system call can change it. That is why the
// callers below log first and close their sockets afterwards.
std::string errorText()
{
    return std::strerror(errno);
}

// Room for an IPv4 or IPv6 address, together with the length bind needs for the family that
// resolve() filled in.
struct ListenAddress
{
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// Takes numeric addresses only and asks no name service; "localhost" is the one name it knows, as
// 127.0.0.1. IPv4 is tried first, then IPv6, and the family stored here later decides the kind of
// socket.
bool resolve(const std::string &host, int port, ListenAddress &address)
{
    std::string h = host;
    if (h == "localhost")
        h = "127.0.0.1";
    // The brackets only set an IPv6 address apart from its port; inet_pton does not accept them.
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']')
        h = h.substr(1, h.size() - 2);
    auto *v4 = reinterpret_cast<sockaddr_in *>(&address.storage);
    if (inet_pton(AF_INET, h.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(uint16_t(port));
        address.length = sizeof(sockaddr_in);
        return true;
    }
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&address.storage);
    if (inet_pton(AF_INET6, h.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(uint16_t(port));
        address.length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

// Asks the socket for its port, because after binding to port 0 only the kernel knows which one it
// picked. Gives -1 if the socket cannot be queried.
int boundPort(int fd)
{
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&storage), &length) != 0)
        return -1;
    if (storage.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in *>(&storage)->sin_port);
    return ntohs(reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port);
}

bool writePortFile(const std::string &path, int port)
{
    // Written beside the target and then renamed over it, so a program waiting for the file finds
    // either no new file or the complete number, not half of it.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!file)
            return false;
        file << port << '\n';
        // Flushed here so that a write error, such as a full disk, is noticed before the rename.
        // The end of the block closes the file.
        if (!file.flush())
            return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

} // namespace

std::string profileNames()
{
    // Joined with ", " for the help text and for the message about an unknown profile, so both
    // follow the list of profiles by themselves.
    std::string names;
    for (const ServerProfile &p : serverProfiles())
        names += (names.empty() ? "" : ", ") + std::string(p.name);
    return names;
}

std::string usage()
{
    return "Usage: zd-devserver [options] (--data DIR | --memory)\n"
           "A SQL Server stand-in: speaks TDS 7.1 to 7.4 and runs T-SQL on SQLite.\n"
           "\n"
           "Options:\n"
           "  --listen HOST:PORT    address to listen on (default 127.0.0.1:1433); port 0 picks a free port\n"
           "  --port-file FILE      write the port (decimal, newline) to FILE once connections are accepted\n"
           "  --data DIR            keep each database in a SQLite file under DIR\n"
           "  --memory              keep nothing: the databases live in a scratch directory removed at exit\n"
           "  --init FILE           run the T-SQL script FILE (batches separated by GO lines) before the\n"
           "                        first client; an error in it stops the server\n"
           "  --password-file FILE  the sa password is the content of FILE (default: the environment\n"
           "                        variable ZD_SA_PASSWORD; without either the server does not start)\n"
           "  --login-timeout SECONDS\n"
           "                        a client that has not logged in this long after it connected is closed\n"
           "                        (default 5)\n"
           "  --profile VERSION     the SQL Server version to play: " +
           profileNames() +
           "\n"
           "                        (default 2019): its TDS version, version texts and what its SQL lacks\n"
           "  --encryption MODE     off: TLS for the login when the client allows it (SQL Server's "
           "default);\n"
           "                        force: everything in TLS, clients that cannot encrypt are let go;\n"
           "                        none: no certificate, no TLS (default for --profile 2000, else off)\n"
           "  --tls-cert FILE       the certificate (PEM) to use, with --tls-key FILE its private key\n"
           "                        (default: a self-signed certificate made at start)\n"
           "  --tls-key FILE        the private key (PEM) of --tls-cert\n"
           "  --make-certificate FILE\n"
           "                        write a self-signed certificate with its key to FILE (PEM, for both\n"
           "                        --tls-cert and --tls-key) and exit\n"
           "  --instance NAME       serve the named instance NAME (default: the default instance,\n"
           "                        MSSQLSERVER)\n"
           "  --browser HOST[:PORT] answer the SQL Server Browser's UDP requests for this server's\n"
           "                        instance on HOST (port 1434 unless given)\n"
           "  --verbose             log every login, batch and RPC to stderr\n"
           "  --help                show this text\n";
}

// Returns GoOn when the server should start, and otherwise the exit code: 0 after --help or a
// written certificate, 1 if that certificate failed, 2 for a wrong command line. Arguments are
// handled from left to right, so --help and --make-certificate end the parsing where they stand,
// and an option given twice keeps its last value.
int parseCommandLine(const std::vector<std::string> &arguments, ServerOptions &options, std::string &message)
{
    std::string passwordFile;
    bool havePasswordFile = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string &a = arguments[i];
        // Takes the next argument as the option's value and moves i past it, whatever it looks
        // like, even if it starts with dashes. The reference a still names the option afterwards.
        auto value = [&](std::string &out) {
            if (i + 1 >= arguments.size()) {
                message = "zd-devserver: " + a + " needs a value\n" + usage();
                return false;
            }
            out = arguments[++i];
            return true;
        };
        if (a == "--help" || a == "-h") {
            message = usage();
            return 0;
        } else if (a == "--listen") {
            std::string listen;
            if (!value(listen))
                return 2;
            // -1 asks for an explicit port. Port 0 is allowed here, since the port that results
            // can be learned from the log or the port file.
            if (!parseHostPort(listen, options.host, options.port, -1)) {
                message = "zd-devserver: --listen wants HOST:PORT, not '" + listen + "'\n";
                return 2;
            }
        } else if (a == "--profile") {
            std::string name;
            if (!value(name))
                return 2;
            // The lookup gives null for an unknown name. Null is also what runServer takes as "use
            // the default profile", so a misspelt name has to be stopped here.
            options.profile = findServerProfile(name);
            if (!options.profile) {
                message = "zd-devserver: --profile wants one of " + profileNames() + ", not '" + name + "'\n";
                return 2;
            }
        } else if (a == "--encryption") {
            if (!value(options.encryption))
                return 2;
            if (options.encryption != "off" && options.encryption != "force" &&
                options.encryption != "none") {
                message =
                    "zd-devserver: --encryption wants off, force or none, not '" + options.encryption + "'\n";
                return 2;
            }
        } else if (a == "--tls-cert") {
            if (!value(options.tlsCert))
                return 2;
        } else if (a == "--tls-key") {
            if (!value(options.tlsKey))
                return 2;
        } else if (a == "--make-certificate") {
            std::string file, error;
            if (!value(file))
                return 2;
            // Does its work during parsing and exits, so it needs neither a database option nor a
            // password.
            if (!writeSelfSignedCertificate(file, error)) {
                message = "zd-devserver: " + error + "\n";
                return 1;
            }
            return 0;
        } else if (a == "--instance") {
            if (!value(options.instance))
                return 2;
            if (!validInstanceName(options.instance)) {
                message = "zd-devserver: --instance wants 1 to 16 letters, digits, _ or $, not '" +
                          options.instance + "'\n";
                return 2;
            }
        } else if (a == "--browser") {
            std::string browser;
            if (!value(browser))
                return 2;
            // A host alone gets port 1434. Port 0 is refused: a free port picked at random is of
            // no use to clients that have to know where to ask.
            if (!parseHostPort(browser, options.browserHost, options.browserPort, 1434) ||
                options.browserPort == 0) {
                message = "zd-devserver: --browser wants HOST or HOST:PORT, not '" + browser + "'\n";
                return 2;
            }
        } else if (a == "--port-file") {
            if (!value(options.portFile))
                return 2;
        } else if (a == "--data") {
            if (!value(options.dataDir))
                return 2;
        } else if (a == "--memory") {
            options.memory = true;
        } else if (a == "--init") {
            if (!value(options.initFile))
                return 2;
        } else if (a == "--password-file") {
            if (!value(passwordFile))
                return 2;
            havePasswordFile = true;
        } else if (a == "--login-timeout") {
            std::string seconds;
            if (!value(seconds))
                return 2;
            int parsed = 0;
            // parsePort serves as a strict parser for whole numbers; its ceiling of 65535 lies
            // above the 3600 allowed here. "0", "3601" and "5s" are all turned down.
            if (!parsePort(seconds, parsed) || parsed < 1 || parsed > MaxLoginTimeoutSeconds) {
                message = "zd-devserver: --login-timeout wants whole seconds from 1 to " +
                          std::to_string(MaxLoginTimeoutSeconds) + ", not '" + seconds + "'\n";
                return 2;
            }
            options.loginTimeoutSeconds = parsed;
        } else if (a == "--verbose") {
            options.verbose = true;
        } else {
            message = "zd-devserver: unknown option '" + a + "'\n" + usage();
            return 2;
        }
    }
    // True when exactly one of the two is given; a certificate is of no use without its key, nor
    // the key without its certificate.
    if (options.tlsCert.empty() != options.tlsKey.empty()) {
        message = "zd-devserver: give --tls-cert FILE and --tls-key FILE together\n";
        return 2;
    }
    if (!options.tlsCert.empty() && options.encryption == "none") {
        message = "zd-devserver: --encryption none uses no certificate: leave out --tls-cert and --tls-key\n";
        return 2;
    }
    // Catches both wrong cases in one comparison: with both options it reads true == true, with
    // neither false == false. With exactly one of them the sides differ.
    if (options.memory == !options.dataDir.empty()) {
        message = "zd-devserver: give either --data DIR or --memory\n" + usage();
        return 2;
    }
    // A password file takes precedence, and the environment is not consulted once one is named,
    // not even when it cannot be read.
    if (havePasswordFile) {
        if (!readPasswordFile(passwordFile, options.password)) {
            message = "zd-devserver: cannot read the password file " + passwordFile + "\n";
            return 2;
        }
    } else if (const char *env = std::getenv("ZD_SA_PASSWORD")) {
        options.password = env;
    } else {
        message = "zd-devserver: no sa password: give --password-file FILE or set ZD_SA_PASSWORD\n";
        return 2;
    }
    return GoOn;
}

// Returns the exit code of the process: 0 after the event loop ended normally, 1 if a step failed.
// stopFd is handed to the event loop and not closed here.
int runServer(const ServerOptions &options, int stopFd)
{
    ServerContext context;
    context.password = options.password;
    context.profile = options.profile ? options.profile : &defaultServerProfile();
    context.instance = options.instance;
    // Without an --encryption option the profile decides: one that has a certificate gets "off",
    // the others "none". The text is kept beside the enum for the start message.
    const std::string encryption = !options.encryption.empty()      ? options.encryption
                                   : context.profile->certificate() ? std::string("off")
                                                                    : std::string("none");
    context.encryption = encryption == "force"  ? Encryption::Force
                         : encryption == "none" ? Encryption::None
                                                : Encryption::Off;
    // Owns the TLS context while ServerContext holds only a plain pointer to it, so this must live
    // until the event loop has finished.
    std::unique_ptr<TlsContext> tls;
    if (context.encryption != Encryption::None) {
        std::string error;
        tls = TlsContext::create(options.tlsCert, options.tlsKey, error);
        if (!tls) {
            context.log.error("zd-devserver: " + error);
            return 1;
        }
        context.tls = tls.get();
    }
    // Set only now, so the TLS error above goes through a default Log. The reference taken below
    // stays valid because the object is assigned in place.
    context.log = Log(options.verbose);
    context.loginTimeoutMs = options.loginTimeoutSeconds * 1000;
    const Log &log = context.log;

    ListenAddress address;
    // Checked before the databases are opened, so a mistyped address does not leave a new data
    // directory behind.
    if (!resolve(options.host, options.port, address)) {
        log.error("zd-devserver: cannot listen on '" + options.host + "': give a numeric address");
        return 1;
    }

    try {
        if (options.memory) {
            context.catalog = Catalog::inMemory();
        } else {
            std::error_code ec;
            std::filesystem::create_directories(options.dataDir, ec);
            context.catalog = Catalog::inDirectory(options.dataDir);
        }
        // Comes before the init script, so that the script already runs under the chosen SQL
        // Server version.
        context.catalog->setProfile(*context.profile);
    } catch (const std::exception &e) {
        log.error(std::string("zd-devserver: cannot open the databases: ") + e.what());
        return 1;
    }

    // The script runs while no socket exists yet, so no client can see the databases half set up.
    // An exception counts like a reported failure: the server does not start.
    if (!options.initFile.empty()) {
        bool ok = false;
        try {
            ok = runInitScript(options.initFile, context.catalog, log);
        } catch (const std::exception &e) {
            log.error(std::string("zd-devserver: the init script failed: ") + e.what());
        }
        if (!ok)
            return 1;
    }

    // Done before the sockets are opened; the results size the session list and the event loop
    // below.
    const Limits limits = descriptorLimits(log);
    // Non-blocking, so that an accept with no client waiting cannot hold up the event loop.
    // Close-on-exec keeps the socket out of programs the process might start.
    const int listener = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) {
        log.error("zd-devserver: socket: " + errorText());
        return 1;
    }
    const int yes = 1;
    // Lets a restarted server bind its port again while connections of the previous run still
    // linger in TIME_WAIT.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address.storage), address.length) != 0 ||
        ::listen(listener, SOMAXCONN) != 0) {
        log.error("zd-devserver: cannot listen on " + options.host + ":" + std::to_string(options.port) +
                  ": " + errorText());
        ::close(listener);
        return 1;
    }
    // From here on this is the port to announce; options.port may still be 0.
    const int port = boundPort(listener);

    // The Browser is bound before the port file is written, so a client that read the port finds it.
    BrowserInstance browserInstance{machineName(),
                                    options.instance.empty() ? "MSSQLSERVER" : options.instance,
                                    context.profile->productVersion(), port};
    // -1 means that there is no Browser socket. It is passed to the event loop as it is and keeps
    // closeSockets from closing anything.
    int browser = -1;
    if (!options.browserHost.empty()) {
        ListenAddress udpAddress;
        if (!resolve(options.browserHost, options.browserPort, udpAddress)) {
            log.error("zd-devserver: cannot answer Browser requests on '" + options.browserHost +
                      "': give a numeric address");
            ::close(listener);
            return 1;
        }
        browser = ::socket(udpAddress.storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // The first test keeps bind away from a socket that was not created; the clean-up below
        // tells the two failures apart by the same value.
        if (browser < 0 ||
            ::bind(browser, reinterpret_cast<sockaddr *>(&udpAddress.storage), udpAddress.length) != 0) {
            log.error("zd-devserver: cannot answer Browser requests on " + options.browserHost + ":" +
                      std::to_string(options.browserPort) + ": " + errorText());
            if (browser >= 0)
                ::close(browser);
            ::close(listener);
            return 1;
        }
    }
    // Both sockets exist by now, so the remaining exits share this; the exits above close what
    // they had opened by hand.
    auto closeSockets = [&] {
        ::close(listener);
        if (browser >= 0)
            ::close(browser);
    };

    // The listener already queues connections, so a client that reads the file at once can connect
    // although the event loop has not started. Failure ends the server, since whoever waits for
    // the file would wait in vain.
    if (!options.portFile.empty() && !writePortFile(options.portFile, port)) {
        log.error("zd-devserver: cannot write the port file " + options.portFile);
        closeSockets();
        return 1;
    }
    log.info("zd-devserver: SQL Server " + std::string(context.profile->name) + ", encryption " + encryption +
             ", listening on " + options.host + ":" + std::to_string(port));
    if (browser >= 0)
        log.info("zd-devserver: Browser on " + options.browserHost + ":" +
                 std::to_string(options.browserPort) + " for instance " + browserInstance.instanceName);

    // Declared before the loop and therefore destroyed after it, so the pointer in the context is
    // valid for as long as the loop exists.
    SessionList sessions(limits.sessions);
    context.sessions = &sessions;
    EventLoop loop(context, {listener, browser, stopFd}, browserInstance, limits.loggingIn);
    std::string error;
    // Blocks for the whole life of the server. False means that the loop itself failed, with the
    // reason in error.
    const bool ran = loop.run(error);
    // Closed before the result is looked at, so the ports are released after a failure as well as
    // after a normal stop.
    closeSockets();
    if (!ran) {
        log.error("zd-devserver: " + error);
        return 1;
    }
    log.info("zd-devserver: stopped");
    return 0;
}

} // namespace devserver::tds
