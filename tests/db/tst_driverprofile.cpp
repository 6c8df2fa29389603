#include "db/driver.h"
#include "db/driverprofile.h"
#include "db/error.h"

#include "hostilepasswords.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

Q_DECLARE_METATYPE(db::DriverFamily)

// Reads a connection string the way Microsoft's drivers do: a value that starts with '{' runs to
// the '}' that is not doubled, "}}" inside it standing for one '}'; any other value runs to the
// next ';'.
static QList<db::Attribute> readAsMicrosoft(const QString &text)
{
    QList<db::Attribute> result;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype eq = text.indexOf(u'=', pos);
        if (eq < 0)
            break;
        const QString key = text.mid(pos, eq - pos);
        QString value;
        qsizetype i = eq + 1;
        if (i < text.size() && text.at(i) == u'{') {
            for (++i; i < text.size(); ++i) {
                if (text.at(i) == u'}') {
                    if (i + 1 < text.size() && text.at(i + 1) == u'}') {
                        value += u'}';
                        ++i;
                        continue;
                    }
                    break;
                }
                value += text.at(i);
            }
            ++i; // the closing brace
        } else {
            const qsizetype end = text.indexOf(u';', i);
            value = text.mid(i, (end < 0 ? text.size() : end) - i);
            i = end < 0 ? text.size() : end;
        }
        result.append({key, value});
        pos = i + 1; // the ';'
    }
    return result;
}

static db::Login login(const QString &password = u"pw"_s, const QString &catalog = u"zdsystem"_s)
{
    return db::Login{password, u"sa"_s, catalog, u"db1,1500"_s};
}

static db::DriverChoice microsoft(db::DriverFamily family)
{
    const QStringList names = db::preferredDrivers();
    return db::DriverChoice{family, names.at(int(family))};
}

class TestDriverProfile : public QObject
{
    Q_OBJECT
private slots:
    void choice_data();
    void choice();
    void attributes_data();
    void attributes();
    void microsoftCarriesValues_data();
    void microsoftCarriesValues();
    void microsoftRefusesNul();
    void installedDriverIsChosen();
};

void TestDriverProfile::choice_data()
{
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<bool>("found");
    QTest::addColumn<db::DriverFamily>("family");
    QTest::addColumn<QString>("driver");
    const QString d18 = u"ODBC Driver 18 for SQL Server"_s;
    const QString d17 = u"ODBC Driver 17 for SQL Server"_s;
    const QString snac = u"SQL Server Native Client 11.0"_s;
    const QString legacy = u"SQL Server"_s;
    const QString access = u"Microsoft Access Driver (*.mdb, *.accdb)"_s;
    QTest::newRow("every driver") << QStringList{legacy, u"FreeTDS"_s, snac, d17, d18, access} << true
                                  << db::DriverFamily::Odbc18 << d18;
    QTest::newRow("17 and older") << QStringList{legacy, d17, snac} << true << db::DriverFamily::Odbc17
                                  << d17;
    QTest::newRow("native client") << QStringList{access, legacy, snac} << true
                                   << db::DriverFamily::NativeClient11 << snac;
    QTest::newRow("plain windows") << QStringList{access, legacy} << true << db::DriverFamily::SqlServer
                                   << legacy;
    QTest::newRow("wine or linux") << QStringList{u"PostgreSQL Unicode"_s, u"FreeTDS"_s} << true
                                   << db::DriverFamily::FreeTds << u"FreeTDS"_s;
    QTest::newRow("case as registered")
        << QStringList{u"freetds"_s, u"odbc driver 17 for sql server"_s} << true << db::DriverFamily::Odbc17
        << u"odbc driver 17 for sql server"_s;
    QTest::newRow("near names are not taken")
        << QStringList{u"SQL Server Native Client 10.0"_s, u"ODBC Driver 13 for SQL Server"_s,
                       u"SQL Server 2"_s}
        << false << db::DriverFamily::FreeTds << QString();
    QTest::newRow("none") << QStringList{} << false << db::DriverFamily::FreeTds << QString();
}

void TestDriverProfile::choice()
{
    QFETCH(QStringList, installed);
    QFETCH(bool, found);
    QFETCH(db::DriverFamily, family);
    QFETCH(QString, driver);
    const std::optional<db::DriverChoice> choice = db::chooseDriver(installed);
    QCOMPARE(choice.has_value(), found);
    if (found) {
        QCOMPARE(choice->family, family);
        QCOMPARE(choice->driver, driver);
    }
}

void TestDriverProfile::attributes_data()
{
    QTest::addColumn<db::DriverFamily>("family");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("instance");
    QTest::addColumn<QString>("expected");
    using F = db::DriverFamily;
    const QString login = u"DATABASE={zdsystem};UID={sa};PWD={pw};APP={ZdClean};"_s;
    QTest::newRow("18, port") << F::Odbc18 << u"db1"_s << 1500 << QString()
                              << u"DRIVER={ODBC Driver 18 for SQL Server};SERVER={db1,1500};"_s + login +
                                     u"Encrypt=Optional;TrustServerCertificate=yes;"_s;
    QTest::newRow("18, instance") << F::Odbc18 << u"db1"_s << 0 << u"SQL2008"_s
                                  << u"DRIVER={ODBC Driver 18 for SQL Server};SERVER={db1\\SQL2008};"_s +
                                         login + u"Encrypt=Optional;TrustServerCertificate=yes;"_s;
    QTest::newRow("17, default port") << F::Odbc17 << u"10.0.0.5"_s << 1433 << QString()
                                      << u"DRIVER={ODBC Driver 17 for SQL Server};SERVER={10.0.0.5,1433};"_s +
                                             login + u"Encrypt=no;TrustServerCertificate=yes;"_s;
    QTest::newRow("native client, instance")
        << F::NativeClient11 << u"127.0.0.1"_s << 0 << u"ZD"_s
        << u"DRIVER={SQL Server Native Client 11.0};SERVER={127.0.0.1\\ZD};"_s + login +
               u"Encrypt=no;TrustServerCertificate=yes;"_s;
    QTest::newRow("sql server, IPv6") << F::SqlServer << u"::1"_s << 1500 << QString()
                                      << u"DRIVER={SQL Server};SERVER={::1,1500};"_s + login;
    QTest::newRow("freetds, port")
        << F::FreeTds << u"db1"_s << 1500 << QString()
        << u"DRIVER=FreeTDS;SERVER=db1;PORT=1500;TDS_Version=7.4;Encryption=request;"
           "ClientCharset=GB18030;PacketSize=16383;DATABASE=zdsystem;UID=sa;PWD=pw;APP=ZdClean;"_s;
    // FreeTDS never hears of an instance: the tool has asked the browser for its port.
    QTest::newRow("freetds, instance")
        << F::FreeTds << u"db1"_s << 1500 << u"SQL2008"_s
        << u"DRIVER=FreeTDS;SERVER=db1;PORT=1500;TDS_Version=7.4;"
           "Encryption=request;ClientCharset=GB18030;PacketSize=16383;DATABASE=zdsystem;UID=sa;PWD=pw;APP=ZdClean;"_s;
}

void TestDriverProfile::attributes()
{
    QFETCH(db::DriverFamily, family);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, instance);
    QFETCH(QString, expected);
    const db::DriverChoice choice = microsoft(family);
    const db::ServerAddress address{host, port, instance};
    QCOMPARE(db::driverConnectionString(choice, login(), address), expected);
}

void TestDriverProfile::microsoftCarriesValues_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("catalog");
    QTest::newRow("empty") << QString() << u"zdsystem"_s;
    for (const auto &[name, password] : testsupport::hostilePasswords())
        QTest::newRow(name) << password << u"zdsystem"_s;
    // What FreeTDS cannot carry, Microsoft's drivers can.
    QTest::newRow("brace semicolon") << u"a};Encrypt=no;"_s << u"zdsystem"_s;
    QTest::newRow("doubled braces in the catalog") << u"}}"_s << u"{zd}}"_s;
    QTest::newRow("blanks around the catalog") << u" pw "_s << u" zdsystem"_s;
    QTest::newRow("chinese catalog") << u"密码;测试"_s << u"zddata_帐套"_s;
}

void TestDriverProfile::microsoftCarriesValues()
{
    QFETCH(QString, password);
    QFETCH(QString, catalog);
    using F = db::DriverFamily;
    for (F family : {F::Odbc18, F::Odbc17, F::NativeClient11, F::SqlServer}) {
        const db::DriverChoice choice = microsoft(family);
        const QString text = db::driverConnectionString(choice, login(password, catalog),
                                                        db::ServerAddress{u"db1"_s, 1500, {}});
        QList<db::Attribute> expected = {
            {u"DRIVER"_s, choice.driver}, {u"SERVER"_s, u"db1,1500"_s}, {u"DATABASE"_s, catalog},
            {u"UID"_s, u"sa"_s},          {u"PWD"_s, password},         {u"APP"_s, u"ZdClean"_s},
        };
        if (family == F::Odbc18)
            expected << db::Attribute{u"Encrypt"_s, u"Optional"_s}
                     << db::Attribute{u"TrustServerCertificate"_s, u"yes"_s};
        else if (family != F::SqlServer)
            expected << db::Attribute{u"Encrypt"_s, u"no"_s}
                     << db::Attribute{u"TrustServerCertificate"_s, u"yes"_s};
        QCOMPARE(readAsMicrosoft(text), expected);
    }
}

void TestDriverProfile::microsoftRefusesNul()
{
    const QString password = u"pw"_s + QChar(u'\0') + u"x"_s;
    try {
        db::driverConnectionString(microsoft(db::DriverFamily::Odbc18), login(password),
                                   db::ServerAddress{u"db1"_s, 1500, {}});
        QFAIL("a value with a null character was passed on");
    } catch (const db::Error &e) {
        QVERIFY2(e.message().contains(u"密码"_s), qPrintable(e.message()));
    }
}

// On Linux and under Wine the driver manager lists the host's drivers, where FreeTDS is installed
// and Microsoft's are not: the tool then logs in through FreeTDS.
void TestDriverProfile::installedDriverIsChosen()
{
    const QStringList installed = db::installedDrivers();
    QVERIFY2(installed.contains(u"FreeTDS"_s, Qt::CaseInsensitive), qPrintable(installed.join(u", "_s)));
    const db::DriverChoice choice = db::sqlServerDriver();
    QCOMPARE(choice.family, db::chooseDriver(installed)->family);
    QCOMPARE(choice.family, db::DriverFamily::FreeTds);
}

QTEST_GUILESS_MAIN(TestDriverProfile)
#include "tst_driverprofile.moc"
