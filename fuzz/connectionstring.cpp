// The connection-string builder: three typed texts (password, catalog, server) in, and
//  - the tool's string read back gives exactly the six attributes, in order, values intact;
//  - the driver's string, when one can be built, read the way FreeTDS reads it gives exactly the
//    expected keys with the typed values, and read the way the driver manager looks for its own
//    keys names the one driver and no data source;
//  - no refusal quotes the password.
// The input is split at 0xFF bytes (which UTF-8 never holds) into the three texts.

#include "check.h"

#include "db/connectionstring.h"
#include "db/error.h"

#include <QList>
#include <QString>

namespace {

using Pairs = QList<QPair<QString, QString>>;

// FreeTDS: "KEY=value;" with a plain value running to the next ';', a value starting with '{'
// running to the first '}' that a ';' follows. Keys compare without case.
std::optional<Pairs> readAsFreeTds(const QString &text)
{
    Pairs pairs;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype eq = text.indexOf(u'=', pos);
        if (eq < 0)
            return std::nullopt;
        const QString key = text.mid(pos, eq - pos).toUpper();
        if (key.contains(u';'))
            return std::nullopt;
        qsizetype end;
        QString value;
        if (eq + 1 < text.size() && text.at(eq + 1) == u'{') {
            end = text.indexOf(u"};", eq + 2);
            if (end < 0)
                return std::nullopt;
            value = text.mid(eq + 2, end - eq - 2);
            ++end;
        } else {
            end = text.indexOf(u';', eq + 1);
            if (end < 0)
                end = text.size();
            value = text.mid(eq + 1, end - eq - 1);
        }
        pairs.append({key, value});
        pos = end + 1;
    }
    return pairs;
}

// The driver manager's own look for DRIVER and DSN: a braced value ends at the first '}', and
// whatever follows is read as the next attribute.
QStringList managerKeys(const QString &text)
{
    QStringList keys;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype eq = text.indexOf(u'=', pos);
        const qsizetype semi = text.indexOf(u';', pos);
        if (eq < 0 || (semi >= 0 && semi < eq)) {
            if (semi < 0)
                break;
            pos = semi + 1;
            continue;
        }
        keys << text.mid(pos, eq - pos).trimmed().toUpper();
        qsizetype next;
        if (eq + 1 < text.size() && text.at(eq + 1) == u'{') {
            const qsizetype close = text.indexOf(u'}', eq + 2);
            next = close < 0 ? text.size() : close + 1;
        } else {
            next = semi < 0 ? text.size() : semi;
        }
        if (next < text.size() && text.at(next) == u';')
            ++next;
        pos = next;
    }
    return keys;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QStringList fields;
    size_t start = 0;
    for (size_t i = 0; i <= size && fields.size() < 3; ++i) {
        if (i == size || data[i] == 0xFF) {
            fields << QString::fromUtf8(reinterpret_cast<const char *>(data + start), qsizetype(i - start));
            start = i + 1;
        }
    }
    while (fields.size() < 3)
        fields << QString();
    const QString &password = fields[0];
    const QString &catalog = fields[1];
    const QString &server = fields[2];

    const QString text = db::connectionString(password, catalog, server);
    QList<db::Attribute> attributes;
    try {
        attributes = db::parseConnectionString(text);
    } catch (const db::Error &) {
        fuzz::fail("the tool's own string does not read back", data, size);
    }
    const QList<db::Attribute> expected{
        {QStringLiteral("Provider"), QStringLiteral("SQLOLEDB.1")},
        {QStringLiteral("Password"), password},
        {QStringLiteral("Persist Security Info"), QStringLiteral("True")},
        {QStringLiteral("User ID"), QStringLiteral("sa")},
        {QStringLiteral("Initial Catalog"), catalog},
        {QStringLiteral("Data Source"), server},
    };
    FUZZ_CHECK(attributes == expected, data, size);

    const db::Login login = db::loginFromConnectionString(text);
    FUZZ_CHECK(login.password == password && login.user == QStringLiteral("sa") && login.catalog == catalog &&
                   login.server == server,
               data, size);

    const QString driver = QStringLiteral("FreeTDS");
    QString odbc;
    db::ServerAddress address;
    try {
        address = db::parseServerText(server);
        odbc = db::freeTdsConnectionString(text, driver);
    } catch (const db::Error &e) {
        // A refusal may name the server text, never the password.
        if (password.size() >= 8 && !server.contains(password) && !catalog.contains(password))
            FUZZ_CHECK(!e.message().contains(password), data, size);
        return 0;
    }

    // A named instance without a port never reaches this point: FreeTDS always gets the port.
    FUZZ_CHECK(!address.needsBrowser(), data, size);
    Pairs wanted{{QStringLiteral("DRIVER"), driver},
                 {QStringLiteral("SERVER"), address.host},
                 {QStringLiteral("PORT"), QString::number(address.port)}};
    wanted.append({QStringLiteral("TDS_VERSION"), QStringLiteral("7.4")});
    wanted.append({QStringLiteral("ENCRYPTION"), QStringLiteral("request")});
    wanted.append({QStringLiteral("CLIENTCHARSET"), QStringLiteral("GB18030")});
    wanted.append({QStringLiteral("PACKETSIZE"), QStringLiteral("16383")});
    wanted.append({QStringLiteral("DATABASE"), catalog});
    wanted.append({QStringLiteral("UID"), QStringLiteral("sa")});
    wanted.append({QStringLiteral("PWD"), password});
    wanted.append({QStringLiteral("APP"), QStringLiteral("ZdClean")});
    const std::optional<Pairs> read = readAsFreeTds(odbc);
    FUZZ_CHECK(read.has_value(), data, size);
    FUZZ_CHECK(*read == wanted, data, size);

    const QStringList keys = managerKeys(odbc);
    FUZZ_CHECK(keys.count(QStringLiteral("DRIVER")) == 1 && !keys.contains(QStringLiteral("DSN")) &&
                   !keys.contains(QStringLiteral("FILEDSN")) && !keys.contains(QStringLiteral("SAVEFILE")),
               data, size);
    return 0;
}
