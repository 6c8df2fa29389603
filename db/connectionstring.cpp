#include "db/connectionstring.h"

#include "db/error.h"

namespace db {

namespace {

bool hasOuterBlank(QStringView value)
{
    return !value.isEmpty() && (value.front().isSpace() || value.back().isSpace());
}

// The tool's own quoting: braces, or double quotes (doubled inside) for a value holding "}".
QString quotedValue(const QString &value)
{
    static const QString special = QStringLiteral(";=\"'{}");
    bool plain = !hasOuterBlank(value);
    for (QChar c : value)
        plain = plain && !special.contains(c);
    if (plain)
        return value;
    if (!value.contains(u'}'))
        return u'{' + value + u'}';
    QString doubled = value;
    doubled.replace(u'"', QStringLiteral("\"\""));
    return u'"' + doubled + u'"';
}

[[noreturn]] void malformed(qsizetype position)
{
    throw Error(QStringLiteral("连接字符串格式不正确（第 %1 个字符处）").arg(position + 1));
}

QString attribute(const QList<Attribute> &attributes, QStringView name)
{
    for (const Attribute &a : attributes) {
        if (a.first.compare(name, Qt::CaseInsensitive) == 0)
            return a.second;
    }
    return {};
}

// A value for FreeTDS behind the unixODBC driver manager. Plain when it can be (both read a plain
// value to the next ';'), else braced: FreeTDS reads a braced value to the first "}" that a ';'
// follows, the driver manager to the first "}" and reads on from there as if a new attribute
// started. A value that either of them would split is refused.
QString driverValue(const QString &value, const QString &what)
{
    if (value.contains(QChar(u'\0')))
        throw Error(QStringLiteral("%1中含有空字符").arg(what));
    const bool plain = !value.contains(u';') && !value.startsWith(u'{') && !hasOuterBlank(value);
    if (plain)
        return value;
    if (value.contains(u"};"))
        throw Error(QStringLiteral("%1中含有“};”，FreeTDS 驱动无法传送这样的值").arg(what));
    const qsizetype brace = value.indexOf(u'}');
    if (brace >= 0 && value.indexOf(u'=', brace) >= 0)
        throw Error(QStringLiteral("%1中“}”之后含有“=”，ODBC 驱动管理器无法安全传送这样的值").arg(what));
    return u'{' + value + u'}';
}

} // namespace

QString applicationName()
{
    return QStringLiteral("ZdClean");
}

QString connectionString(const QString &password, const QString &catalog, const QString &server)
{
    return QStringLiteral("Provider=SQLOLEDB.1;Password=") + quotedValue(password) +
           QStringLiteral(";Persist Security Info=True;User ID=sa;Initial Catalog=") + quotedValue(catalog) +
           QStringLiteral(";Data Source=") + quotedValue(server);
}

QList<Attribute> parseConnectionString(const QString &text)
{
    QList<Attribute> attributes;
    const qsizetype n = text.size();
    qsizetype pos = 0;
    while (pos < n) {
        const qsizetype end = text.indexOf(u';', pos);
        const qsizetype eq = text.indexOf(u'=', pos);
        if (eq < 0 || (end >= 0 && end < eq)) {
            // An attribute without '=': only blanks may stand there.
            const qsizetype stop = end < 0 ? n : end;
            if (!QStringView(text).mid(pos, stop - pos).trimmed().isEmpty())
                malformed(pos);
            pos = stop + 1;
            continue;
        }
        const QString name = QStringView(text).mid(pos, eq - pos).trimmed().toString();
        if (name.isEmpty())
            malformed(pos);
        pos = eq + 1;
        while (pos < n && text.at(pos).isSpace())
            ++pos;

        QString value;
        const QChar first = pos < n ? text.at(pos) : QChar();
        if (first == u'{') {
            const qsizetype close = text.indexOf(u'}', pos + 1);
            if (close < 0)
                malformed(pos);
            value = text.mid(pos + 1, close - pos - 1);
            pos = close + 1;
        } else if (first == u'"' || first == u'\'') {
            qsizetype i = pos + 1;
            for (;;) {
                if (i >= n)
                    malformed(pos);
                if (text.at(i) == first) {
                    if (i + 1 < n && text.at(i + 1) == first) {
                        value += first;
                        i += 2;
                        continue;
                    }
                    break;
                }
                value += text.at(i++);
            }
            pos = i + 1;
        } else {
            const qsizetype stop = end < 0 ? n : end;
            value = QStringView(text).mid(pos, stop - pos).trimmed().toString();
            pos = stop;
        }
        // After a quoted value only blanks may come before the separator.
        while (pos < n && text.at(pos) != u';') {
            if (!text.at(pos).isSpace())
                malformed(pos);
            ++pos;
        }
        ++pos;
        attributes.append({name, value});
    }
    return attributes;
}

Login loginFromConnectionString(const QString &connectionString)
{
    const QList<Attribute> attributes = parseConnectionString(connectionString);
    Login login;
    login.password = attribute(attributes, u"Password");
    login.user = attribute(attributes, u"User ID");
    login.catalog = attribute(attributes, u"Initial Catalog");
    login.server = attribute(attributes, u"Data Source");
    return login;
}

QString freeTdsConnectionString(const Login &login, const ServerAddress &address, const QString &driver)
{
    if (address.needsBrowser())
        throw Error(QStringLiteral("尚未查到实例“%1”的端口").arg(address.instance));
    QString text = QStringLiteral("DRIVER=") + driverValue(driver, QStringLiteral("驱动名")) +
                   QStringLiteral(";SERVER=") + driverValue(address.host, QStringLiteral("服务器名")) +
                   QStringLiteral(";PORT=") + QString::number(address.port) + u';';
    // Char data fetched as characters (SQL_C_CHAR) comes in GB18030, which holds every character
    // of every code page: values of the Chinese_PRC collations arrive as the server sent them.
    // Packets of 16383 bytes, the most SQL Server takes with encryption: a quarter of the reads of
    // its default 4096 for a long result.
    text += QStringLiteral(
                "TDS_Version=7.4;Encryption=request;ClientCharset=GB18030;PacketSize=16383;DATABASE=") +
            driverValue(login.catalog, QStringLiteral("数据库名")) + QStringLiteral(";UID=") +
            driverValue(login.user, QStringLiteral("用户名")) + QStringLiteral(";PWD=") +
            driverValue(login.password, QStringLiteral("密码")) + u';';
    text += QStringLiteral("APP=") + driverValue(applicationName(), QStringLiteral("程序名")) + u';';
    return text;
}

QString freeTdsConnectionString(const QString &connectionString, const QString &driver)
{
    const Login login = loginFromConnectionString(connectionString);
    return freeTdsConnectionString(login, parseServerText(login.server), driver);
}

} // namespace db
