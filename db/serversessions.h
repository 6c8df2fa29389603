#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringView>

namespace db {

class Query;

// Whether a machine has a session on the server.
enum class Presence
{
    Unknown, // the server would not say, or the row names no machine
    Connected,
    NotConnected
};

// The machines connected to the server right now, read together with a list (the task list, the
// lock list) over that list's connection: the host name every client sent at its login, as the
// server's session list keeps it. Left out are the sessions without a host name (the server's own)
// and the sessions of this tool, which logs in under its own application name (applicationName()
// in connectionstring.h): they say nothing about the workstations. What was read is forgotten when
// the list closes, so it always goes with the rows on show.
class ServerSessions : public QObject
{
    Q_OBJECT
public:
    explicit ServerSessions(const Query *list, QObject *parent = nullptr);

    // Every session the login can see, but the one asking. On every version from 2000 on;
    // hostname and program_name are nchar(128), blank-padded.
    static QString sql();

    // Reads the sessions over the list's connection, when it is open. When the server refuses
    // (no right, a version or server without the view) nothing is known, and no error comes of
    // it. A login without VIEW SERVER STATE is not refused: it sees its own session alone, which
    // tells nothing either. Throws only what is no db::Error (db::Abandoned).
    void read();
    void forget(); // nothing known

    bool isKnown() const { return m_known; }
    // Names compared as the server compares host names: without regard to case or trailing blanks.
    // Unknown for a blank name.
    Presence presence(QStringView host) const;

    // A test seam: the text read() sends.
    void setSql(const QString &text) { m_sql = text; }

signals:
    void changed(); // what is known changed

private:
    void set(bool known, QSet<QString> hosts);

    const Query *m_list;
    QString m_sql;
    bool m_known = false;
    QSet<QString> m_hosts; // hostKey() of every host name
};

// The host name without its trailing blanks, as a list or a box shows it.
QString hostName(QStringView text);
// What two host names are compared by, as the server compares them: without trailing blanks,
// without regard to case.
QString hostKey(QStringView host);

} // namespace db
