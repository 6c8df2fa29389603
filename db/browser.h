#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

namespace db {

// The SQL Server Browser of a host: the UDP service on port 1434 that tells a client the TCP port
// of a named instance (SQL Server Resolution Protocol, a CLNT_UCAST_INST request answered by
// SVR_RESP). The connect asks it itself, within the connect's own login time-out.
class Browser
{
public:
    static constexpr quint16 Port = 1434;

    // The TCP port of the instance on the host (a numeric address or a name). Asks again every
    // second until the deadline. Throws db::Error with a Chinese text that names the instance when
    // no browser runs there, when none answers in time (a browser that does not know the instance
    // stays silent), or when the instance takes no TCP connections.
    static int instancePort(const QString &host, const QString &instance, const QDeadlineTimer &deadline);

    // The request for one instance; empty when the name cannot travel in it (not ASCII, or longer
    // than the 31 bytes the request allows).
    static QByteArray request(const QString &instance);

    // What a response says about the instance. Port: the TCP port; NoTcp: the instance is listed
    // without one; NotListed: the response does not name it; Malformed: not a response at all, or
    // one with a record that names its instance or its port twice (read either way, it could send
    // the login to another instance's port).
    enum class Answer
    {
        Port,
        NoTcp,
        NotListed,
        Malformed
    };
    struct Reading
    {
        Answer answer = Answer::Malformed;
        int port = 0;
    };
    static Reading read(const QByteArray &response, const QString &instance);
};

} // namespace db
