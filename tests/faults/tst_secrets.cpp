// The sa password is never shown or written: not in the error boxes, the window's texts, the
// tool's own output (everything the process writes to stdout and stderr, the client libraries
// included, and every Qt message), nor in the stand-in's log, even at its most verbose. A session
// runs every action, with a wrong password first and a failing statement on the way.

#include "actions.h"
#include "scenario.h"

#include "devserver.h"
#include "main.h"
#include "startup.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryFile>
#include <QTest>

#include <unistd.h>

#include <cstdio>
#include <memory>

using namespace faults;

namespace {

QStringList g_messages;

void keepMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    g_messages << text;
}

// Sends what the process writes to stdout and stderr into a file until destroyed.
class OutputCapture
{
public:
    OutputCapture()
    {
        m_file.open();
        std::fflush(stdout);
        std::fflush(stderr);
        m_out = ::dup(STDOUT_FILENO);
        m_err = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDOUT_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
        m_previous = qInstallMessageHandler(keepMessage);
    }
    QByteArray finish()
    {
        qInstallMessageHandler(m_previous);
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(m_out, STDOUT_FILENO);
        ::dup2(m_err, STDERR_FILENO);
        ::close(m_out);
        ::close(m_err);
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    QTemporaryFile m_file;
    int m_out = -1;
    int m_err = -1;
    QtMessageHandler m_previous = nullptr;
};

// Every text the window shows, but the password box's own.
QStringList windowTexts(const TMainFm &fm)
{
    const testsupport::WindowParts ui(fm);
    QStringList texts{fm.windowTitle()};
    for (const QWidget *w : fm.findChildren<QWidget *>()) {
        texts << w->toolTip();
        if (const auto *e = qobject_cast<const QLineEdit *>(w); e && e != ui.passwordEdit)
            texts << e->text() << e->displayText();
        else if (e)
            texts << e->displayText();
        if (const auto *l = qobject_cast<const QLabel *>(w))
            texts << l->text();
        if (const auto *b = qobject_cast<const QAbstractButton *>(w))
            texts << b->text();
        if (const auto *g = qobject_cast<const QGroupBox *>(w))
            texts << g->title();
    }
    return texts;
}

} // namespace

class TestSecrets : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void passwordStaysSecret();
};

void TestSecrets::initTestCase()
{
    initialiseApplication();
    MessageBox::setUnattended(true);
}

void TestSecrets::passwordStaysSecret()
{
    const QString password = QStringLiteral("Sekr3t;{zd=}密");
    const QString wrong = QStringLiteral("Wr0ng;{zd=}密");
    testsupport::DevServer server;
    server.setPassword(password);
    server.setInitScript(seedScript());
    server.setExtraArguments({QStringLiteral("--verbose")});
    QVERIFY2(server.start(), qPrintable(server.errorString()));

    QList<MessageBox::Shown> boxes;
    QStringList texts;
    OutputCapture capture;
    std::fputs("capture on\n", stderr); // shows below that the capture sees the process's output
    {
        TMainFm fm;
        const testsupport::WindowParts ui(fm);
        fm.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fm));
        connectTo(fm, server.serverText(), wrong);
        boxes += shown();
        ui.passwordEdit->setText(password);
        click(ui.connectButton);
        for (const ActionInfo &info : allActions()) {
            prepare(fm, info.action);
            perform(fm, info.action);
            boxes += shown();
            texts += windowTexts(fm);
        }
        // A statement the server refuses, and a connect to a server that is gone.
        server.exec(QStringLiteral("zdsystem"), QStringLiteral("DROP TABLE UA_Task"));
        click(ui.clearAbnormalButton);
        server.stop();
        click(ui.disconnectButton);
        click(ui.connectButton);
        boxes += shown();
        texts += windowTexts(fm);
    }
    const QByteArray output = capture.finish();
    const QString log = server.log();

    // The session did what it should: the wrong password was refused, the actions ran, the
    // refused statement and the lost server were reported.
    QStringList errors = errorTexts(boxes);
    QVERIFY2(errors.size() == 3, qPrintable(errors.join(u'|')));
    QVERIFY2(errors[0].startsWith(u"Login failed for user 'sa'"), qPrintable(errors[0]));
    QVERIFY(log.contains(u"login user 'sa' database 'master': ok"));
    QVERIFY(output.contains("capture on\n"));

    for (const QString &secret : {password, wrong}) {
        const QByteArray utf8 = secret.toUtf8();
        QVERIFY2(!output.contains(utf8), output.constData());
        QVERIFY(!log.contains(secret));
        for (const QString &message : std::as_const(g_messages))
            QVERIFY2(!message.contains(secret), qPrintable(message));
        for (const MessageBox::Shown &box : std::as_const(boxes))
            QVERIFY2(!box.text.contains(secret) && !box.caption.contains(secret), qPrintable(box.text));
        for (const QString &text : std::as_const(texts))
            QVERIFY2(!text.contains(secret), qPrintable(text));
        // Nor a part of it long enough to tell.
        QVERIFY(!log.contains(secret.left(6)) && !output.contains(secret.left(6).toUtf8()));
    }
}

QTEST_MAIN(TestSecrets)
#include "tst_secrets.moc"
