// The window against every SQL Server generation the stand-in plays, with encryption set as
// installations set it, and against named instances found through the host's SQL Server Browser.
// What travels in the clear is read off the wire by a relay between the tool and the server.

#include "actions.h"
#include "faultproxy.h"
#include "scenario.h"

#include "devserver.h"
#include "loopback.h"
#include "main.h"
#include "startup.h"

#include <QElapsedTimer>
#include <QHash>
#include <QLineEdit>
#include <QTest>

#include <memory>

using namespace faults;

namespace {

// What a relay between the tool and the server can read.
enum class Wire
{
    Clear,     // everything: no certificate, no TLS
    LoginOnly, // the login went inside TLS, the rest in the clear (SQL Server's default)
    Nothing,   // everything inside TLS (the server forces encryption)
};

// The bytes of the text as TDS carries it, two for each UTF-16 unit, for searching in recorded
// traffic: "zd" becomes 7A 00 64 00. QString holds its units in the host's byte order, so this
// matches the wire on little-endian machines. The constructor copies, so the result may outlive
// the text.
QByteArray utf16(const QString &text)
{
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

// The product version each generation reports, major.minor.
QString productVersion(const QString &profile)
{
    static const QHash<QString, QString> versions{
        {QStringLiteral("2000"), QStringLiteral("8.00")}, {QStringLiteral("2005"), QStringLiteral("9.00")},
        {QStringLiteral("2008"), QStringLiteral("10.0")}, {QStringLiteral("2008R2"), QStringLiteral("10.50")},
        {QStringLiteral("2012"), QStringLiteral("11.0")}, {QStringLiteral("2014"), QStringLiteral("12.0")},
        {QStringLiteral("2016"), QStringLiteral("13.0")}, {QStringLiteral("2017"), QStringLiteral("14.0")},
        {QStringLiteral("2019"), QStringLiteral("15.0")}, {QStringLiteral("2022"), QStringLiteral("16.0")},
    };
    // An unknown profile gives an empty string. The caller then looks for a version starting with
    // "." and fails, so a profile added to the rows but not here is noticed.
    return versions.value(profile);
}

// The rows of namedInstance_data() spell this name out in their server texts, so both have to
// change together.
const QString Instance = QStringLiteral("ZDCLEAN");

// Compared with the whole error text, so it must match the tool's message to the last character.
// It serves two cases, an instance the browser does not know and a browser that says nothing,
// since both look alike to the tool: no answer.
QString browserSilent(const QString &host, const QString &instance)
{
    return QStringLiteral("服务器 %1 上的 SQL Server Browser 在登录超时时间内没有回答：实例“%2”不存在，"
                          "或者 Browser 服务没有运行、被防火墙挡住.")
        .arg(host, instance);
}

QString noBrowser(const QString &host, const QString &instance)
{
    return QStringLiteral("服务器 %1 上没有运行 SQL Server Browser 服务（UDP 端口 1434），无法找到实例“%2”；"
                          "如果知道实例的端口，请按“%1\\%2,端口”填写.")
        .arg(host, instance);
}

} // namespace

// The tests share the window fixture, but each starts its own server, because profile, encryption,
// instance and address differ from row to row.
class TestServers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void profiles_data();
    void profiles();
    void everyActionOnTheOldest();
    void namedInstance_data();
    void namedInstance();
    void instanceNotFound_data();
    void instanceNotFound();

private:
    bool startServer(const QStringList &arguments, const QString &host = QStringLiteral("127.0.0.1"));

    testsupport::WindowFixture m;
};

void TestServers::initTestCase()
{
    initialiseApplication();
    MessageBox::setUnattended(true);
}

// Only the window is opened here; a test that needs a server calls startServer() itself, and the
// "no browser" case relies on none running.
void TestServers::init()
{
    MessageBox::reset();
    QVERIFY(m.showWindow());
}

void TestServers::cleanup()
{
    m.stop();
}

// Every server gets the same seed data, which the checks after an action count on; only the
// arguments and the address vary.
bool TestServers::startServer(const QStringList &arguments, const QString &host)
{
    return m.startServer(seedScript(), {}, arguments, host);
}

// Ten generations with two encryption settings each, and one row without a certificate: 21 rows.
void TestServers::profiles_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("encryption");
    QTest::addColumn<Wire>("wire");
    for (const char *profile :
         {"2000", "2005", "2008", "2008R2", "2012", "2014", "2016", "2017", "2019", "2022"}) {
        QTest::addRow("%s, encryption off", profile)
            << QString::fromLatin1(profile) << u"off"_qs << Wire::LoginOnly;
        QTest::addRow("%s, encryption forced", profile)
            << QString::fromLatin1(profile) << u"force"_qs << Wire::Nothing;
    }
    QTest::newRow("2000, no certificate") << u"2000"_qs << u"none"_qs << Wire::Clear;
}

void TestServers::profiles()
{
    QFETCH(QString, profile);
    QFETCH(QString, encryption);
    QFETCH(Wire, wire);
    QVERIFY(startServer({u"--profile"_qs, profile, u"--encryption"_qs, encryption}));
    // Asked of the server directly, before the relay exists, to prove that the profile took
    // effect. A missing row or column gives an empty value, which fails the check below.
    const QString version =
        m.server->select(u"master"_qs, u"select cast(SERVERPROPERTY('ProductVersion') as varchar(20))"_qs)
            .value(0)
            .value(0)
            .toString();
    // The added dot closes the minor number: "10.0." matches 10.0.1600 but not 10.05.
    QVERIFY2(version.startsWith(productVersion(profile) + u'.'), qPrintable(version));

    // The window is given the relay's address in place of the server's, so what the tool sends can
    // be read back afterwards.
    FaultProxy relay(m.server->port());
    TMainFm &fm = *m.window;
    const testsupport::WindowParts ui(fm);
    QElapsedTimer clock;
    clock.start();
    connectTo(fm, relay.serverText(), m.server->password());
    qInfo("connected in %lld ms", clock.elapsed());
    QCOMPARE(errorTexts(shown()), QStringList());
    QCOMPARE(enabledControls(fm), Connected);
    QCOMPARE(gridRows(ui.taskGrid).size(), 3);

    prepare(fm, Action::ClearAbnormal);
    perform(fm, Action::ClearAbnormal);
    checkSucceeded(fm, *m.server, Action::ClearAbnormal);
    // A failed check inside checkSucceeded() returns only from that function, so the test has to
    // ask before going on.
    if (QTest::currentTestFailed())
        return;

    // The login names the system database; the task list's query names its table.
    const QByteArray sent = relay.clientBytes();
    // Two searches tell the three cases apart. Clear finds both names, LoginOnly finds only the
    // table, Nothing finds neither. Checking that a name is present where it should be also shows
    // that the search itself works.
    QCOMPARE(sent.contains(utf16(u"zdsystem"_qs)), wire == Wire::Clear);
    QCOMPARE(sent.contains(utf16(u"UA_TaskLog"_qs)), wire != Wire::Nothing);
}

// One window goes through all the actions while the server behind it is replaced for each, so
// connecting again after a disconnect is exercised too.
void TestServers::everyActionOnTheOldest()
{
    TMainFm &fm = *m.window;
    const testsupport::WindowParts ui(fm);
    for (const ActionInfo &info : allActions()) {
        // Each action starts from the seeded data: a fresh server.
        QVERIFY(startServer({u"--profile"_qs, u"2000"_qs, u"--encryption"_qs, u"off"_qs}));
        connectTo(fm, m.server->serverText(), m.server->password());
        QVERIFY2(errorTexts(shown()).isEmpty(), info.name);
        prepare(fm, info.action);
        QVERIFY2(errorTexts(shown()).isEmpty(), info.name);
        perform(fm, info.action);
        checkSucceeded(fm, *m.server, info.action);
        // There are no data rows here to name the action in the test's output, so the warning does
        // it.
        if (QTest::currentTestFailed()) {
            qWarning("failed: %s", info.name);
            return;
        }
        // Leaves the window disconnected, the state the next pass starts from when it connects to
        // a new server.
        click(ui.disconnectButton);
    }
}

void TestServers::namedInstance_data()
{
    QTest::addColumn<QString>("server"); // %1: the host, %2: the instance's port
    QTest::addColumn<bool>("browser");   // whether the stand-in runs a browser
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("encryption");
    QTest::newRow("found by the browser") << u"%1\\ZDCLEAN"_qs << true << u"2019"_qs << u"off"_qs;
    QTest::newRow("found, 2000 without certificate") << u"%1\\ZDCLEAN"_qs << true << u"2000"_qs << u"none"_qs;
    QTest::newRow("found, 2000, encryption forced") << u"%1\\ZDCLEAN"_qs << true << u"2000"_qs << u"force"_qs;
    QTest::newRow("found, 2022, encryption forced") << u"%1\\ZDCLEAN"_qs << true << u"2022"_qs << u"force"_qs;
    // Covers two things in one row: the instance name in lower case, and the "tcp:" prefix before
    // the host.
    QTest::newRow("instance name in other case")
        << u"tcp:%1\\zdclean"_qs << true << u"2008R2"_qs << u"off"_qs;
    // With the port in the text the instance must be reached without a browser, and none is
    // started for this row.
    QTest::newRow("port given, no browser") << u"%1\\ZDCLEAN,%2"_qs << false << u"2005"_qs << u"force"_qs;
}

void TestServers::namedInstance()
{
    QFETCH(QString, server);
    QFETCH(bool, browser);
    QFETCH(QString, profile);
    QFETCH(QString, encryption);
    // The browser's UDP port is fixed at 1434, so the address is what has to differ between
    // browsers running at the same time.
    const QString host = testsupport::DevServer::randomLoopbackAddress();
    QStringList arguments{u"--instance"_qs, Instance,           u"--profile"_qs,
                          profile,          u"--encryption"_qs, encryption};
    if (browser)
        arguments << u"--browser"_qs << host + u":1434"_qs;
    QVERIFY(startServer(arguments, host));
    TMainFm &fm = *m.window;
    const testsupport::WindowParts ui(fm);
    const QString typed =
        QString(server).replace(u"%1"_qs, host).replace(u"%2"_qs, QString::number(m.server->port()));
    connectTo(fm, typed, m.server->password());
    QCOMPARE(errorTexts(shown()), QStringList());
    QCOMPARE(enabledControls(fm), Connected);

    // The clearing reconnects the system database: the instance is found again.
    prepare(fm, Action::ClearAll);
    perform(fm, Action::ClearAll);
    checkSucceeded(fm, *m.server, Action::ClearAll);
}

void TestServers::instanceNotFound_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("unknown instance") << u"unknown"_qs;
    QTest::newRow("browser silent") << u"silent"_qs;
    QTest::newRow("no browser") << u"none"_qs;
}

void TestServers::instanceNotFound()
{
    QFETCH(QString, kind);
    TMainFm &fm = *m.window;
    const testsupport::WindowParts ui(fm);
    // Has to be set before connecting. The lower limit of 2000 ms at the end is this value, so
    // change them together.
    ui.masterConnection->setLoginTimeout(2);
    QString host;
    QString instance = Instance;
    QString expected;
    // Declared outside the branches because it must still be bound while connectTo() runs below.
    testsupport::SilentBrowser silent;
    if (kind == u"unknown") {
        host = testsupport::DevServer::randomLoopbackAddress();
        QVERIFY(startServer({u"--instance"_qs, Instance, u"--browser"_qs, host + u":1434"_qs}, host));
        // The server and its browser both run, but under the other name, so the lookup of this one
        // must go unanswered.
        instance = u"OTHER"_qs;
        expected = browserSilent(host, instance);
    } else if (kind == u"silent") {
        QVERIFY(silent.isBound());
        host = silent.address();
        expected = browserSilent(host, instance);
    } else {
        // No server or browser is started on this address, and the tool is expected to tell that
        // apart from silence, with a message of its own.
        host = testsupport::DevServer::randomLoopbackAddress();
        expected = noBrowser(host, instance);
    }
    QElapsedTimer clock;
    clock.start();
    // A fixed password, since two of the three cases start no server that could be asked for one.
    connectTo(fm, host + u'\\' + instance, u"Zd-Test-Pw#1"_qs);
    // Read before the checks, so it covers the connection attempt alone.
    const qint64 elapsed = clock.elapsed();
    qInfo("the message came after %lld ms", elapsed);
    QCOMPARE(errorTexts(shown()), QStringList{expected});
    QCOMPARE(enabledControls(fm), Disconnected);
    QVERIFY(!ui.masterConnection->isOpen());
    // A browser that does not answer is waited for the whole login time-out, no longer.
    if (kind != u"none")
        QVERIFY2(elapsed >= 2000, qPrintable(QString::number(elapsed)));
}

QTEST_MAIN(TestServers)
#include "tst_servers.moc"
