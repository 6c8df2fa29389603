#include "db/connectionstring.h"
#include "db/error.h"

#include "hostilepasswords.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

// Reads a DSN-less string the way FreeTDS does: a value starting with '{' runs to the first "}"
// followed by ';', any other value to the next ';'.
static QList<db::Attribute> readAsFreeTds(const QString &text)
{
    QList<db::Attribute> result;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype eq = text.indexOf(u'=', pos);
        if (eq < 0)
            break;
        const QString key = text.mid(pos, eq - pos);
        qsizetype end;
        QString value;
        if (text.at(eq + 1) == u'{') {
            end = text.indexOf(u"};", eq + 2);
            value = text.mid(eq + 2, end - eq - 2);
            end += 1;
        } else {
            end = text.indexOf(u';', eq + 1);
            if (end < 0)
                end = text.size();
            value = text.mid(eq + 1, end - eq - 1);
        }
        result.append({key, value});
        pos = end + 1;
    }
    return result;
}

// The keys the ODBC driver manager sees: it ends a braced value at the first '}' and reads on from
// there as if a new attribute started.
static QStringList keysAsDriverManager(const QString &text)
{
    QStringList keys;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype eq = text.indexOf(u'=', pos);
        if (eq < 0)
            break;
        keys.append(text.mid(pos, eq - pos));
        if (text.at(eq + 1) == u'{') {
            pos = text.indexOf(u'}', eq + 2) + 1;
            if (pos < text.size() && text.at(pos) == u';')
                ++pos;
        } else {
            const qsizetype end = text.indexOf(u';', eq + 1);
            pos = end < 0 ? text.size() : end + 1;
        }
    }
    return keys;
}

class TestConnectionString : public QObject
{
    Q_OBJECT
private slots:
    void plainForm_data();
    void plainForm();
    void roundTrip_data();
    void roundTrip();
    void malformed_data();
    void malformed();
    void freeTds_data();
    void freeTds();
    void freeTdsCarriesValues_data();
    void freeTdsCarriesValues();
    void freeTdsRefuses_data();
    void freeTdsRefuses();
};

void TestConnectionString::plainForm_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ordinary")
        << u"Secret1"_s << u"(local)"_s
        << u"Provider=SQLOLEDB.1;Password=Secret1;Persist Security Info=True;User ID=sa;"
           "Initial Catalog=zdsystem;Data Source=(local)"_s;
    QTest::newRow("empty password") << QString() << u"srv\\INST,1500"_s
                                    << u"Provider=SQLOLEDB.1;Password=;Persist Security Info=True;User ID=sa;"
                                       "Initial Catalog=zdsystem;Data Source=srv\\INST,1500"_s;
    QTest::newRow("quoted") << u"a;b"_s << u"x}"_s
                            << u"Provider=SQLOLEDB.1;Password={a;b};Persist Security Info=True;User ID=sa;"
                               "Initial Catalog=zdsystem;Data Source=\"x}\""_s;
}

void TestConnectionString::plainForm()
{
    QFETCH(QString, password);
    QFETCH(QString, server);
    QFETCH(QString, expected);
    QCOMPARE(db::connectionString(password, QStringLiteral("zdsystem"), server), expected);
}

void TestConnectionString::roundTrip_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("catalog");
    QTest::addColumn<QString>("server");
    QTest::newRow("ordinary") << u"Secret1"_s << u"master"_s << u"(local)"_s;
    QTest::newRow("empty password") << QString() << u"zdsystem"_s << u"db1,1433"_s;
    QTest::newRow("attribute in password") << u"x;Initial Catalog=master"_s << u"zdsystem"_s << u"db1"_s;
    QTest::newRow("attribute in server") << u"pw"_s << u"zdsystem"_s << u"db1;User ID=guest"_s;
    QTest::newRow("double quote") << u"a\"b"_s << u"zddata_001"_s << u"db1"_s;
    QTest::newRow("single quotes") << u"'x'"_s << u"zdsystem"_s << u"db1"_s;
    QTest::newRow("braces") << u"{x}"_s << u"zdsystem"_s << u"db1"_s;
    QTest::newRow("brace and quote") << u"}\";Password=\"x"_s << u"zdsystem"_s << u"db1"_s;
    QTest::newRow("brace semicolon") << u"};"_s << u"zdsystem"_s << u"db1"_s;
    QTest::newRow("equals") << u"a=b"_s << u"zdsystem"_s << u"db1"_s;
    QTest::newRow("outer blanks") << u"  pw "_s << u"zdsystem"_s << u" db1"_s;
    QTest::newRow("chinese") << u"密码；测试"_s << u"zddata_帐套"_s << u"服务器\\实例"_s;
}

void TestConnectionString::roundTrip()
{
    QFETCH(QString, password);
    QFETCH(QString, catalog);
    QFETCH(QString, server);
    const QList<db::Attribute> expected = {
        {u"Provider"_s, u"SQLOLEDB.1"_s},        {u"Password"_s, password},
        {u"Persist Security Info"_s, u"True"_s}, {u"User ID"_s, u"sa"_s},
        {u"Initial Catalog"_s, catalog},         {u"Data Source"_s, server},
    };
    QCOMPARE(db::parseConnectionString(db::connectionString(password, catalog, server)), expected);
}

void TestConnectionString::malformed_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("open brace") << u"Provider=SQLOLEDB.1;Password={hunter2;User ID=sa"_s;
    QTest::newRow("open quote") << u"Provider=SQLOLEDB.1;Password=\"hunter2;User ID=sa"_s;
    QTest::newRow("text after brace") << u"Password={hunter2}x;User ID=sa"_s;
    QTest::newRow("no equals") << u"Password=hunter2;User ID"_s;
    QTest::newRow("no name") << u"Password=hunter2;=sa"_s;
}

void TestConnectionString::malformed()
{
    QFETCH(QString, text);
    try {
        db::parseConnectionString(text);
        QFAIL("a malformed string was accepted");
    } catch (const db::Error &e) {
        QVERIFY(!e.message().isEmpty());
        QVERIFY2(!e.message().contains(u"hunter2"), qPrintable(e.message()));
    }
}

void TestConnectionString::freeTds_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("expected"); // SERVER= and PORT= part
    QTest::newRow("(local)") << u"(local)"_s << u"SERVER=127.0.0.1;PORT=1433;"_s;
    QTest::newRow(".") << u"."_s << u"SERVER=127.0.0.1;PORT=1433;"_s;
    QTest::newRow("localhost") << u"LocalHost"_s << u"SERVER=127.0.0.1;PORT=1433;"_s;
    QTest::newRow("empty") << QString() << u"SERVER=127.0.0.1;PORT=1433;"_s;
    QTest::newRow("host") << u" db1 "_s << u"SERVER=db1;PORT=1433;"_s;
    QTest::newRow("host,port") << u"db1,1500"_s << u"SERVER=db1;PORT=1500;"_s;
    QTest::newRow("host, port") << u"db1 , 1500"_s << u"SERVER=db1;PORT=1500;"_s;
    QTest::newRow("instance,port") << u"db1\\SQL2008,1500"_s << u"SERVER=db1;PORT=1500;"_s;
    QTest::newRow("tcp:host,port") << u"tcp:db1,1500"_s << u"SERVER=db1;PORT=1500;"_s;
    QTest::newRow("tcp:(local)") << u"TCP:(local)"_s << u"SERVER=127.0.0.1;PORT=1433;"_s;
}

void TestConnectionString::freeTds()
{
    QFETCH(QString, server);
    QFETCH(QString, expected);
    const QString text =
        db::freeTdsConnectionString(db::connectionString(u"pw"_s, u"zdsystem"_s, server), u"FreeTDS"_s);
    QCOMPARE(
        text,
        u"DRIVER=FreeTDS;"_s + expected +
            u"TDS_Version=7.4;Encryption=request;ClientCharset=GB18030;PacketSize=16383;DATABASE=zdsystem;UID=sa;PWD=pw;APP=ZdClean;"_s);
}

void TestConnectionString::freeTdsCarriesValues_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("catalog");
    QTest::newRow("empty") << QString() << u"zdsystem"_s;
    for (const auto &[name, password] : testsupport::hostilePasswords())
        QTest::newRow(name) << password << u"zdsystem"_s;
    QTest::newRow("blanks around the catalog") << u" pw "_s << u" zdsystem"_s;
    QTest::newRow("chinese catalog") << u"密码;测试"_s << u"zddata_帐套"_s;
}

void TestConnectionString::freeTdsCarriesValues()
{
    QFETCH(QString, password);
    QFETCH(QString, catalog);
    const QString text =
        db::freeTdsConnectionString(db::connectionString(password, catalog, u"db1,1500"_s), u"FreeTDS"_s);
    const QList<db::Attribute> expected = {
        {u"DRIVER"_s, u"FreeTDS"_s},   {u"SERVER"_s, u"db1"_s},         {u"PORT"_s, u"1500"_s},
        {u"TDS_Version"_s, u"7.4"_s},  {u"Encryption"_s, u"request"_s}, {u"ClientCharset"_s, u"GB18030"_s},
        {u"PacketSize"_s, u"16383"_s}, {u"DATABASE"_s, catalog},        {u"UID"_s, u"sa"_s},
        {u"PWD"_s, password},          {u"APP"_s, u"ZdClean"_s},
    };
    QCOMPARE(readAsFreeTds(text), expected);
    // The driver manager acts on DRIVER, DSN, FILEDSN and SAVEFILE itself: it must see ours only.
    QStringList managerKeys;
    for (const QString &key : keysAsDriverManager(text)) {
        const QString k = key.trimmed().toUpper();
        if (k == u"DRIVER" || k == u"DSN" || k == u"FILEDSN" || k == u"SAVEFILE")
            managerKeys.append(k);
    }
    QCOMPARE(managerKeys, QStringList{u"DRIVER"_s});
}

void TestConnectionString::freeTdsRefuses_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("shown"); // a word the error must contain
    QTest::newRow("brace semicolon") << u"ab};cd"_s << u"db1"_s << u"};"_s;
    QTest::newRow("attribute after brace") << u"a};DSN=x"_s << u"db1"_s << u"密码"_s;
    QTest::newRow("driver manager split") << u"a}b;DSN=x"_s << u"db1"_s << u"密码"_s;
    QTest::newRow("named pipe") << u"pw"_s << u"np:\\\\db1\\pipe\\sql\\query"_s << u"np:"_s;
    QTest::newRow("shared memory") << u"pw"_s << u"lpc:db1"_s << u"lpc:"_s;
    QTest::newRow("port not a number") << u"pw"_s << u"db1,abc"_s << u"端口"_s;
    QTest::newRow("port zero") << u"pw"_s << u"db1,0"_s << u"端口"_s;
    QTest::newRow("port too large") << u"pw"_s << u"db1,65536"_s << u"端口"_s;
    QTest::newRow("attribute in server") << u"pw"_s << u"db1;UID=guest"_s << u"主机名"_s;
    QTest::newRow("second server attribute")
        << u"pw"_s << u"127.0.0.1,1;Server=127.0.0.1,1433"_s << u"端口"_s;
    // The connect asks the browser for an instance's port: FreeTDS is never left to do it.
    QTest::newRow("instance without port") << u"pw"_s << u"db1\\SQL2008"_s << u"SQL2008"_s;
    QTest::newRow("(local) instance without port") << u"pw"_s << u".\\SQL2008"_s << u"SQL2008"_s;
}

void TestConnectionString::freeTdsRefuses()
{
    QFETCH(QString, password);
    QFETCH(QString, server);
    QFETCH(QString, shown);
    try {
        db::freeTdsConnectionString(db::connectionString(password, u"zdsystem"_s, server), u"FreeTDS"_s);
        QFAIL("the value was passed on");
    } catch (const db::Error &e) {
        QVERIFY2(e.message().contains(shown), qPrintable(e.message()));
        if (password != u"pw")
            QVERIFY2(!e.message().contains(password), qPrintable(e.message()));
    }
}

QTEST_GUILESS_MAIN(TestConnectionString)
#include "tst_connectionstring.moc"
