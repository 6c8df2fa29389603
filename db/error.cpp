#include "db/error.h"

namespace db {

Error::Error(QString message) : m_message(trimmed(std::move(message))), m_utf8(m_message.toUtf8()) {}

QString Error::trimmed(QString text)
{
    qsizetype end = text.size();
    while (end > 0) {
        const QChar c = text.at(end - 1);
        if (!c.isSpace() && c != u'.' && c != u'\u3002')
            break;
        --end;
    }
    text.truncate(end);
    return text;
}

} // namespace db
