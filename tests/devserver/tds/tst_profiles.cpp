// The stand-in playing each SQL Server version: the TDS version and product version it answers at
// login, and its version texts through tsql. What each version has and lacks, and its own errors,
// are tests/devserver/sql/tst_versions.cpp's.

#include "devserver.h"
#include "odbcclient.h"
#include "rawclient.h"

#include <QProcess>
#include <QTest>

#include <map>
#include <memory>

using namespace Qt::StringLiterals;
using tdstest::RawClient;
using testsupport::OdbcClient;

class TestProfiles : public QObject
{
    Q_OBJECT

private slots:
    void everyProfile_data();
    void everyProfile();
    void resultTypesOfTheTdsVersion();
    void unknownProfileRefused();

private:
    // One stand-in per profile, started when a test first needs it.
    testsupport::DevServer *server(const QString &profile);
    std::map<QString, std::unique_ptr<testsupport::DevServer>> m_servers;
};

testsupport::DevServer *TestProfiles::server(const QString &profile)
{
    auto &slot = m_servers[profile];
    if (!slot) {
        slot = std::make_unique<testsupport::DevServer>();
        slot->setExtraArguments({u"--profile"_s, profile});
        // The script runs on 2000 as well, so it keeps to datetime and to one row per insert;
        // datetime2 and several rows in one values list came with 2008. The two rows are the count
        // that everyProfile expects.
        slot->setInitScript(
            u"create database zdsystem\ngo\nuse zdsystem\ncreate table t (a int, b datetime)\n"
            "insert into t values (1, getdate())\ninsert into t values (2, getdate())\ngo\n"_s);
        if (!slot->start()) {
            // The reason is logged here because reset() drops the object that holds it; the
            // emptied slot lets a later call try again.
            qWarning("%s", qPrintable(slot->errorString()));
            slot.reset();
            return nullptr;
        }
    }
    return slot.get();
}

void TestProfiles::everyProfile_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QByteArray>(
        "loginAckVersion"); // TDS version and program version as LOGINACK carries them
    QTest::addColumn<QString>("productVersion");
    QTest::addColumn<QString>("versionText");

    // Program version bytes are major, minor and a build of two bytes, high byte first: 08 00 07f7
    // is 8.00.2039. The text has two blanks before 2000 and is compared as it stands.
    QTest::newRow("2000") << u"2000"_s
                          << QByteArray::fromHex("71000001"
                                                 "080007f7")
                          << u"8.00.2039"_s << u"Microsoft SQL Server  2000 - 8.00.2039 (Intel X86)"_s;
    QTest::newRow("2005") << u"2005"_s
                          << QByteArray::fromHex("72090002"
                                                 "09001388")
                          << u"9.00.5000.00"_s << u"Microsoft SQL Server 2005 - 9.00.5000.00 (Intel X86)"_s;
    // The login carries three of the four parts: 0a 00 1770 is 10.0.6000, and the final 29 is
    // found in the texts.
    QTest::newRow("2008") << u"2008"_s
                          << QByteArray::fromHex("730a0003"
                                                 "0a001770")
                          << u"10.0.6000.29"_s << u"Microsoft SQL Server 2008 (SP4) - 10.0.6000.29 (X64)"_s;
    // Minor version 0x32 is 50. The profile is given in lower case although the option's own list
    // writes 2008R2, so that spelling has to be accepted too.
    QTest::newRow("2008R2") << u"2008r2"_s
                            << QByteArray::fromHex("730b0003"
                                                   "0a321770")
                            << u"10.50.6000.34"_s
                            << u"Microsoft SQL Server 2008 R2 (SP3) - 10.50.6000.34 (X64)"_s;
    QTest::newRow("2012") << u"2012"_s
                          << QByteArray::fromHex("74000004"
                                                 "0b001b59")
                          << u"11.0.7001.0"_s
                          << u"Microsoft SQL Server 2012 (SP4) (KB4018073) - 11.0.7001.0 (X64)"_s;
    QTest::newRow("2014") << u"2014"_s
                          << QByteArray::fromHex("74000004"
                                                 "0c001788")
                          << u"12.0.6024.0"_s
                          << u"Microsoft SQL Server 2014 (SP3) (KB4022619) - 12.0.6024.0 (X64)"_s;
    QTest::newRow("2016") << u"2016"_s
                          << QByteArray::fromHex("74000004"
                                                 "0d0013a2")
                          << u"13.0.5026.0"_s
                          << u"Microsoft SQL Server 2016 (SP2) (KB4052908) - 13.0.5026.0 (X64)"_s;
    QTest::newRow("2017") << u"2017"_s
                          << QByteArray::fromHex("74000004"
                                                 "0e0003e8")
                          << u"14.0.1000.169"_s << u"Microsoft SQL Server 2017 (RTM) - 14.0.1000.169 (X64)"_s;
    QTest::newRow("2019") << u"2019"_s
                          << QByteArray::fromHex("74000004"
                                                 "0f0007d0")
                          << u"15.0.2000.5"_s << u"Microsoft SQL Server 2019 (RTM) - 15.0.2000.5 (X64)"_s;
    QTest::newRow("2022") << u"2022"_s
                          << QByteArray::fromHex("74000004"
                                                 "100003e8")
                          << u"16.0.1000.6"_s << u"Microsoft SQL Server 2022 (RTM) - 16.0.1000.6 (X64)"_s;
}

void TestProfiles::everyProfile()
{
    QFETCH(QString, profile);
    QFETCH(QByteArray, loginAckVersion);
    QFETCH(QString, productVersion);
    QFETCH(QString, versionText);
    testsupport::DevServer *s = server(profile);
    QVERIFY(s);

    // A client asking for TDS 7.4 gets the version's own TDS version and product version.
    RawClient raw;
    QVERIFY(raw.connectTo(s->port()));
    QVERIFY(raw.send(0x10, tdstest::login7Message(u"sa"_s, s->password(), u"master"_s)));
    const QByteArray reply = raw.readMessage();
    // DONE has a row count of 4 bytes in TDS 7.1 and 8 from 7.2 on; with the wrong width the
    // tokens after it would be cut at the wrong places.
    const int rowCountBytes = loginAckVersion.startsWith('\x71') ? 4 : 8;
    QByteArray ack;
    for (const tdstest::Token &t : tdstest::tokens(reply, rowCountBytes))
        if (t.type == 0xAD)
            ack = t.body;
    QVERIFY2(!ack.isEmpty(), reply.toHex().constData());
    // The body starts with an interface byte, then the TDS version at 1 to 4 and the name length
    // at 5, counted in UTF-16 units; a name of 20 puts the program version at 6 + 40 = 46.
    const int nameChars = quint8(ack[5]);
    QCOMPARE(ack.mid(1, 4) + ack.mid(6 + 2 * nameChars, 4), loginAckVersion);

    // tsql, asking for 7.4 as well, logs in and reads the version texts.
    QProcess tsql;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"TDSVER"_s, u"7.4"_s);
    tsql.setProcessEnvironment(env);
    tsql.start(u"tsql"_s, {u"-H"_s, u"127.0.0.1"_s, u"-p"_s, QString::number(s->port()), u"-U"_s, u"sa"_s,
                           u"-P"_s, s->password(), u"-D"_s, u"zdsystem"_s});
    QVERIFY(tsql.waitForStarted());
    // The word product marks the second answer, since the version text holds the same number.
    tsql.write(
        "select @@version\ngo\nselect 'product ' + convert(varchar(20), serverproperty('ProductVersion'))\n"
        "go\nselect count(*) from t\ngo\nexit\n");
    tsql.closeWriteChannel();
    QVERIFY(tsql.waitForFinished(30000));
    const QString out = QString::fromUtf8(tsql.readAllStandardOutput());
    const QString all = out + QString::fromUtf8(tsql.readAllStandardError());
    QCOMPARE(tsql.exitCode(), 0);
    QVERIFY2(out.contains(versionText + u" \n"_s), qPrintable(all));
    // The line break ends the number: 16.0.1000.6 would otherwise match inside 16.0.1000.69.
    QVERIFY2(out.contains(u"product "_s + productVersion + u'\n'), qPrintable(all));
    QVERIFY2(out.contains(u"\n2\n"_s), qPrintable(all));
}

void TestProfiles::resultTypesOfTheTdsVersion()
{
    // Data made by a newer server, served again as SQL Server 2005: a client asking for TDS 7.4
    // gets 7.2, and with it no DATETIME2N (the value comes as text, as to any 7.2 client).
    testsupport::DevServer s;
    s.setInitScript(u"create database zdsystem\ngo\nuse zdsystem\ncreate table k (stamp datetime2)\n"
                    "insert into k values ('2024-05-01 13:45:00.1234567')\ngo\n"_s);
    QVERIFY2(s.start(), qPrintable(s.errorString()));
    const QString sql = u"select stamp from k"_s;
    {
        OdbcClient client;
        QVERIFY2(client.connect(OdbcClient::connectionString(s.port(), u"zdsystem"_s, s.password())),
                 qPrintable(client.errorText()));
        QVERIFY2(client.exec(sql), qPrintable(client.errorText()));
        QCOMPARE(int(client.columns().value(0).type), int(SQL_TYPE_TIMESTAMP));
    }
    s.stop();
    // New arguments need a new start; the table of the first run must still be there afterwards,
    // as the second query reads it.
    s.setExtraArguments({u"--profile"_s, u"2005"_s});
    QVERIFY2(s.restart(), qPrintable(s.errorString()));
    OdbcClient client;
    QVERIFY2(client.connect(OdbcClient::connectionString(s.port(), u"zdsystem"_s, s.password())),
             qPrintable(client.errorText()));
    QVERIFY2(client.exec(sql), qPrintable(client.errorText()));
    QCOMPARE(int(client.columns().value(0).type), int(SQL_WVARCHAR));
    QCOMPARE(client.rows().value(0).value(0).toString(), u"2024-05-01 13:45:00.1234567"_s);
}

void TestProfiles::unknownProfileRefused()
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"ZD_SA_PASSWORD"_s, u"pw"_s);
    process.setProcessEnvironment(env);
    // Port 0 lets the system choose a free one. 7.0 is a real SQL Server version that has no
    // profile.
    process.start(qEnvironmentVariable("ZD_DEVSERVER"),
                  {u"--memory"_s, u"--listen"_s, u"127.0.0.1:0"_s, u"--profile"_s, u"7.0"_s});
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitCode(), 2);
    // The list is matched word for word, so a new profile needs a change here and a row in
    // everyProfile_data.
    QVERIFY(
        QString::fromUtf8(process.readAllStandardError())
            .contains(
                u"--profile wants one of 2000, 2005, 2008, 2008R2, 2012, 2014, 2016, 2017, 2019, 2022, not '7.0'"_s));
}

// QProcess wants a QCoreApplication, which this main provides without a GUI.
QTEST_GUILESS_MAIN(TestProfiles)
#include "tst_profiles.moc"
