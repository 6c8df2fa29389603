#include "db/serveraddress.h"

#include "db/error.h"

#include <QList>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

namespace db {

namespace {

const QString Forms = QStringLiteral("（可填写：主机名、主机名,端口、主机名\\实例名或主机名\\实例名,端口；"
                                     "主机名可以是 (local)、.、IP 地址或 [IPv6 地址]）");

[[noreturn]] void refuse(const QString &rule)
{
    throw Error(QStringLiteral("服务器名无效：") + rule + Forms);
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isIpv6(const QString &text)
{
    in6_addr address{};
    return inet_pton(AF_INET6, text.toLatin1().constData(), &address) == 1 && text.size() <= 45 &&
           text == QString::fromLatin1(text.toLatin1());
}

// A DNS or NetBIOS name, or a dotted IPv4 address (which has the same shape).
bool isHostName(const QString &text)
{
    for (const QStringView label : QStringView(text).split(u'.')) {
        if (label.isEmpty())
            return false;
        for (QChar c : label) {
            if (!c.isLetterOrNumber() && c != u'-' && c != u'_')
                return false;
        }
    }
    return true;
}

bool isInstanceName(const QString &text)
{
    if (text.isEmpty() || text.size() > 16)
        return false;
    const QChar first = text.front();
    if (!isAsciiLetter(first) && first != u'_' && first != u'#')
        return false;
    for (QChar c : text) {
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != u'_' && c != u'$' && c != u'#')
            return false;
    }
    return true;
}

int portNumber(const QString &text)
{
    bool digits = !text.isEmpty() && text.size() <= 5;
    for (QChar c : text)
        digits = digits && isAsciiDigit(c);
    const int port = digits ? text.toInt() : 0;
    if (port < 1 || port > 65535)
        refuse(QStringLiteral("端口号必须是 1 到 65535 之间的数字"));
    return port;
}

QString hostOf(QString text)
{
    if (text == u"." || text.compare(u"(local)", Qt::CaseInsensitive) == 0 ||
        text.compare(u"localhost", Qt::CaseInsensitive) == 0)
        return QStringLiteral("127.0.0.1");
    if (text.startsWith(u'[') && text.endsWith(u']')) {
        text = text.mid(1, text.size() - 2);
        if (!isIpv6(text))
            refuse(QStringLiteral("方括号中应是 IPv6 地址"));
        return text;
    }
    if (text.contains(u':')) {
        if (!isIpv6(text))
            refuse(QStringLiteral("主机名中不能有“:”（IPv6 地址除外）"));
        return text;
    }
    if (text.isEmpty())
        refuse(QStringLiteral("缺少主机名"));
    if (text.size() > 255)
        refuse(QStringLiteral("主机名最长 255 个字符"));
    if (!isHostName(text))
        refuse(QStringLiteral("主机名只能由字母、数字、“-”、“_”和“.”组成"));
    return text;
}

} // namespace

ServerAddress parseServerText(const QString &server)
{
    QString text = server.trimmed();
    ServerAddress address;
    if (text.isEmpty()) {
        address.host = QStringLiteral("127.0.0.1");
        return address;
    }
    for (const char *prefix : {"np:", "lpc:", "admin:"}) {
        if (text.startsWith(QLatin1String(prefix), Qt::CaseInsensitive))
            throw Error(QStringLiteral("不支持命名管道、共享内存和专用管理员连接（“np:”、“lpc:”、“admin:”），"
                                       "请填写 TCP/IP 服务器名"));
    }
    if (text.startsWith(u"tcp:", Qt::CaseInsensitive))
        text = text.mid(4).trimmed();

    // The port follows the first comma: "a,1,2" has the port "1,2", which is no number.
    const qsizetype comma = text.indexOf(u',');
    if (comma >= 0) {
        address.port = portNumber(text.mid(comma + 1).trimmed());
        text.truncate(comma);
    } else {
        address.port = -1;
    }
    const qsizetype backslash = text.indexOf(u'\\');
    if (backslash >= 0) {
        address.instance = text.mid(backslash + 1).trimmed();
        if (!isInstanceName(address.instance))
            refuse(QStringLiteral("实例名应为 1 到 16 个字符，以英文字母、“_”或“#”开头，"
                                  "只能由英文字母、数字、“_”、“$”和“#”组成"));
        text.truncate(backslash);
    }
    address.host = hostOf(text.trimmed());
    if (address.port < 0)
        address.port = address.instance.isEmpty() ? 1433 : 0;
    return address;
}

} // namespace db
