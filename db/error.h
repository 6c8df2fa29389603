#pragma once

#include <QString>

#include <exception>

namespace db {

// The one error type of the data layer. Its text is what the server or the driver said, cleaned
// for showing: no "[vendor][component]" prefixes, no repeated records, no trailing blanks or full
// stops. Handlers let it propagate; the window's guard shows it.
class Error : public std::exception
{
public:
    explicit Error(QString message);

    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

    // Strips trailing blanks and full stops, the form every shown error takes.
    static QString trimmed(QString text);

private:
    QString m_message;
    QByteArray m_utf8;
};

} // namespace db
