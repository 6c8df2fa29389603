#include "db/driverprofile.h"

#include "db/error.h"

namespace db {

namespace {

struct Known
{
    DriverFamily family;
    const char16_t *name;
};

constexpr Known KnownDrivers[] = {
    {DriverFamily::Odbc18, u"ODBC Driver 18 for SQL Server"},
    {DriverFamily::Odbc17, u"ODBC Driver 17 for SQL Server"},
    {DriverFamily::NativeClient11, u"SQL Server Native Client 11.0"},
    {DriverFamily::SqlServer, u"SQL Server"},
    {DriverFamily::FreeTds, u"FreeTDS"},
};

// A value for Microsoft's drivers: always braced, a '}' inside doubled, so no typed text can end
// the value early or start an attribute of its own.
QString microsoftValue(const QString &value, const QString &what)
{
    if (value.contains(QChar(u'\0')))
        throw Error(QStringLiteral("%1中含有空字符").arg(what));
    QString doubled = value;
    doubled.replace(u'}', QStringLiteral("}}"));
    return u'{' + doubled + u'}';
}

// host,port, or host\instance when the browser service is to find the port.
QString microsoftServer(const ServerAddress &address)
{
    if (address.port == 0 && !address.instance.isEmpty())
        return address.host + u'\\' + address.instance;
    return address.host + u',' + QString::number(address.port);
}

} // namespace

QStringList preferredDrivers()
{
    QStringList names;
    for (const Known &k : KnownDrivers)
        names.append(QString::fromUtf16(k.name));
    return names;
}

std::optional<DriverChoice> chooseDriver(const QStringList &installed)
{
    for (const Known &k : KnownDrivers) {
        const QString name = QString::fromUtf16(k.name);
        for (const QString &found : installed) {
            if (found.compare(name, Qt::CaseInsensitive) == 0)
                return DriverChoice{k.family, found};
        }
    }
    return std::nullopt;
}

QString driverConnectionString(const DriverChoice &choice, const Login &login, const ServerAddress &address)
{
    if (choice.family == DriverFamily::FreeTds)
        return freeTdsConnectionString(login, address, choice.driver);

    QString text = QStringLiteral("DRIVER=") + microsoftValue(choice.driver, QStringLiteral("驱动名")) +
                   QStringLiteral(";SERVER=") +
                   microsoftValue(microsoftServer(address), QStringLiteral("服务器名")) +
                   QStringLiteral(";DATABASE=") + microsoftValue(login.catalog, QStringLiteral("数据库名")) +
                   QStringLiteral(";UID=") + microsoftValue(login.user, QStringLiteral("用户名")) +
                   QStringLiteral(";PWD=") + microsoftValue(login.password, QStringLiteral("密码")) + u';';
    text += QStringLiteral("APP=") + microsoftValue(applicationName(), QStringLiteral("程序名")) + u';';
    switch (choice.family) {
    case DriverFamily::Odbc18:
        // 18 encrypts and checks the certificate by default; Optional encrypts what the server asks.
        text += QStringLiteral("Encrypt=Optional;TrustServerCertificate=yes;");
        break;
    case DriverFamily::Odbc17:
    case DriverFamily::NativeClient11:
        text += QStringLiteral("Encrypt=no;TrustServerCertificate=yes;");
        break;
    case DriverFamily::SqlServer:
    case DriverFamily::FreeTds:
        break;
    }
    return text;
}

} // namespace db
