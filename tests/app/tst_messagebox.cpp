// The plain message, question and error box: the text the error box shows, the test seam, and the
// real boxes with their own event loops.

#include "boxes.h"
#include "messagebox.h"
#include "startup.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

using testsupport::whenBoxOpens;

// Covers MessageBox in two ways. seam() queues answers or sets unattended mode and reads the
// record of shown boxes, so nobody has to close a dialog. The other box tests register a handler
// with whenBoxOpens() before the blocking call; it runs inside the box's event loop, copies what
// it sees into the test's locals and closes the box, and the checks follow once the call has
// returned.
class TestMessageBox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void errorText_data();
    void errorText();
    void seam();
    void plainMessage_data();
    void plainMessage();
    void longMessageWraps();
    void question_data();
    void question();
    void errorBox();
    void timerTicksWhileOpen();
};

void TestMessageBox::initTestCase()
{
    initialiseApplication();
}

void TestMessageBox::init()
{
    // MessageBox is used through static calls, so its state outlives a test; both calls keep one
    // test from depending on the test before it.
    MessageBox::reset();
    MessageBox::setUnattended(false);
}

void TestMessageBox::cleanup()
{
    MessageBox::setUnattended(false);
    // A box still open here fails the test that left it, not the next one.
    QVERIFY(!QApplication::activeModalWidget());
}

void TestMessageBox::errorText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // same() expects the text unchanged, dotted() expects exactly one ASCII full stop added.
    const auto same = [](const char *tag, const QString &text) { QTest::newRow(tag) << text << text; };
    const auto dotted = [](const char *tag, const QString &text) {
        QTest::newRow(tag) << text << text + u'.';
    };
    dotted("letter", QStringLiteral("Unknown host machine name"));
    dotted("digit", QStringLiteral("error 42"));
    dotted("question mark", QStringLiteral("Delete record?"));
    dotted("colon", QStringLiteral("reason:"));
    dotted("slash", QStringLiteral("a/"));
    dotted("chinese", QStringLiteral("无法连接服务器"));
    // The Chinese full stop does not count as an ending, so this text becomes "完成。.".
    dotted("chinese full stop", QStringLiteral("完成。"));
    // The last character takes two QChars, so code that looks at the last QChar sees half a
    // surrogate pair; the dot must still be added after it.
    dotted("beyond the basic plane", QStringLiteral("字\U00020000"));
    same("full stop", QStringLiteral("done."));
    // Ends in an ASCII exclamation mark; the full-width one before it is not the last character.
    same("exclamation", QStringLiteral("请选择帐套！!"));
    same("comma", QStringLiteral("a,"));
    same("parenthesis", QStringLiteral("(x)"));
    same("blank", QStringLiteral("trailing "));
    same("hyphen", QStringLiteral("a-"));
    same("quote", QStringLiteral("Login failed for user 'sa'"));
    // QString comparison treats null and empty alike, so this row checks just that no lone dot
    // appears.
    same("empty", QString());
}

void TestMessageBox::errorText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(MessageBox::errorText(message), shown);
}

void TestMessageBox::seam()
{
    const QString title = QCoreApplication::applicationName();
    // Answers are taken in the order queued: Yes makes "one?" true, No makes "two?" false. They
    // must be queued before the questions, as no handler here would close a real box.
    MessageBox::queueAnswer(MessageBox::Answer::Yes);
    MessageBox::queueAnswer(MessageBox::Answer::No);
    QVERIFY(MessageBox::question(QStringLiteral("one?")));
    QVERIFY(!MessageBox::question(QStringLiteral("two?")));

    // Unattended, a box without a queued answer takes the safe one.
    MessageBox::setUnattended(true);
    QVERIFY(!MessageBox::question(QStringLiteral("three?")));
    MessageBox::message(QStringLiteral("done"));
    MessageBox::error(QStringLiteral("broken"));

    // Entries stand in call order, whether answered from the queue or unattended. Errors are
    // recorded as displayed, so "broken" is expected with its dot.
    const QList<MessageBox::Shown> expected{
        {MessageBox::Kind::Question, QStringLiteral("提示"), QStringLiteral("one?")},
        {MessageBox::Kind::Question, QStringLiteral("提示"), QStringLiteral("two?")},
        {MessageBox::Kind::Question, QStringLiteral("提示"), QStringLiteral("three?")},
        {MessageBox::Kind::Message, title, QStringLiteral("done")},
        {MessageBox::Kind::Error, title, QStringLiteral("broken.")},
    };
    QCOMPARE(MessageBox::takeShown(), expected);
    // takeShown() also empties the record, so a second call finds nothing.
    QCOMPARE(MessageBox::takeShown(), QList<MessageBox::Shown>());
}

void TestMessageBox::plainMessage_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("enter") << int(Qt::Key_Return);
    QTest::newRow("esc") << int(Qt::Key_Escape);
    // No key has to be sent for 0; plainMessage() clicks the button instead.
    QTest::newRow("button") << 0;
}

void TestMessageBox::plainMessage()
{
    QFETCH(int, key);
    QString caption, text;
    QStringList buttons;
    QRect frame;
    // Starts as true so that the check below fails if the handler never runs.
    bool hasIcon = true;
    whenBoxOpens([&](QWidget *box) {
        caption = box->windowTitle();
        text = box->findChild<QLabel *>(QStringLiteral("Text"))->text();
        hasIcon = box->findChildren<QLabel *>().size() != 1; // the text is its only label
        for (const QPushButton *b : box->findChildren<QPushButton *>())
            buttons << b->text();
        frame = box->geometry();
        // Closing comes last, after everything has been read from the box.
        if (key)
            QTest::keyClick(box, Qt::Key(key));
        else
            QTest::mouseClick(box->findChild<QPushButton *>(), Qt::LeftButton);
    });
    MessageBox::message(QStringLiteral("已成功清除异常任务，谢谢使用！"));

    QCOMPARE(caption, QCoreApplication::applicationName());
    QCOMPARE(text, QStringLiteral("已成功清除异常任务，谢谢使用！"));
    QCOMPARE(buttons, QStringList{QStringLiteral("OK")});
    QVERIFY(!hasIcon);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Centres are rounded to whole pixels, hence the small tolerance.
    QVERIFY(qAbs(frame.center().x() - screen.center().x()) <= 2);
    QVERIFY(qAbs(frame.center().y() - screen.center().y()) <= 2);
    QCOMPARE(MessageBox::takeShown().size(), 1);
}

void TestMessageBox::longMessageWraps()
{
    const int half = QGuiApplication::primaryScreen()->availableGeometry().width() / 2;
    // Five characters repeated 60 times give 300 without a blank, so lines must break between
    // characters.
    const QString text = QStringLiteral("很长的消息").repeated(60);
    int labelWidth = 0;
    int lines = 0;
    whenBoxOpens([&](QWidget *box) {
        const QLabel *label = box->findChild<QLabel *>(QStringLiteral("Text"));
        labelWidth = label->width();
        // Whole lines only: a height of 45 with a spacing of 15 gives 3.
        lines = label->height() / label->fontMetrics().lineSpacing();
        QTest::keyClick(box, Qt::Key_Return);
    });
    MessageBox::message(text);
    QVERIFY(labelWidth <= half);
    // Also catches a handler that never ran, as a width of 0 would pass the check above.
    QVERIFY(lines >= 2);
}

void TestMessageBox::question_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("yes");
    QTest::newRow("yes") << int(QMessageBox::Yes) << true;
    QTest::newRow("no") << int(QMessageBox::No) << false;
}

void TestMessageBox::question()
{
    QFETCH(int, button);
    QFETCH(bool, yes);
    QString caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    whenBoxOpens([&](QWidget *box) {
        auto *mb = qobject_cast<QMessageBox *>(box);
        caption = mb->windowTitle();
        icon = mb->icon();
        mb->button(QMessageBox::StandardButton(button))->click();
    });
    // The handler runs during this call, so caption and icon are set before they are compared.
    QCOMPARE(MessageBox::question(QStringLiteral("您准备好了吗?")), yes);
    QCOMPARE(caption, QStringLiteral("提示"));
    QCOMPARE(icon, QMessageBox::Question);
}

void TestMessageBox::errorBox()
{
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    whenBoxOpens([&](QWidget *box) {
        auto *mb = qobject_cast<QMessageBox *>(box);
        caption = mb->windowTitle();
        text = mb->text();
        icon = mb->icon();
        buttons = int(mb->buttons().size());
        QTest::keyClick(mb, Qt::Key_Return);
    });
    MessageBox::error(QStringLiteral("Login failed for user 'sa'"));
    QCOMPARE(caption, QCoreApplication::applicationName());
    // The text ends in a quote, so it is shown without an added dot.
    QCOMPARE(text, QStringLiteral("Login failed for user 'sa'"));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons, 1);
}

void TestMessageBox::timerTicksWhileOpen()
{
    // A box blocks its caller but not the event loop: a repeating timer keeps ticking.
    QTimer timer;
    timer.setInterval(0);
    int ticks = 0;
    connect(&timer, &QTimer::timeout, this, [&] {
        // Equality sends Esc once, on the third tick; later ticks while the box closes only raise
        // the count.
        if (++ticks == 3)
            if (QWidget *box = QApplication::activeModalWidget())
                QTest::keyClick(box, Qt::Key_Escape);
    });
    // Started from inside the box's loop, so every counted tick falls while it is open. This
    // handler leaves the box open: the third tick closes it.
    whenBoxOpens([&](QWidget *) { timer.start(); });
    MessageBox::message(QStringLiteral("等待"));
    QVERIFY(ticks >= 3);
}

QTEST_MAIN(TestMessageBox)
#include "tst_messagebox.moc"
