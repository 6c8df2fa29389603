/*
 * Builds the databases the fault tests run against and gives them their hands and eyes on the
 * window. The script fills a fresh server; connectTo, choose, chooseRow and click then act on the
 * window with simulated input, while taskIds and lockIds ask the server and enabledControls and
 * shown ask the window side. The acting helpers check nothing themselves, so a test has to compare
 * afterwards.
 */
#include "scenario.h"

#include "bitbtn.h"
#include "clicklabel.h"
#include "dbgrid.h"
#include "devserver.h"
#include "lookupbox.h"
#include "main.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTest>

namespace faults {

QString seedScript()
{
    // Each GO ends a batch, so a database exists before the USE that enters it. The lock IDs
    // differ between the account sets (11 and 12 against 21), which shows up a read from the wrong
    // one. checkSucceeded repeats these IDs, states and stations.
    return QStringLiteral(R"(
CREATE DATABASE zdsystem
GO
USE zdsystem
CREATE TABLE UA_TaskLog (cTaskId varchar(20) NOT NULL, cSub_Id char(2) NULL, cSub_Name nvarchar(30) NULL,
                         cStation nvarchar(30) NULL, TaskState int NOT NULL)
CREATE TABLE UA_Task (cTaskId varchar(20) NOT NULL, cUser_Id nvarchar(20) NULL)
INSERT INTO UA_TaskLog VALUES ('0001', 'GL', N'总账', N'PC01', 0)
INSERT INTO UA_TaskLog VALUES ('0002', 'AR', N'应收款管理', N'PC02', 5)
INSERT INTO UA_TaskLog VALUES ('0003', 'FA', N'固定资产', N'PC03', 9)
INSERT INTO UA_Task VALUES ('0001', N'demo')
INSERT INTO UA_Task VALUES ('0002', N'张三')
INSERT INTO UA_Task VALUES ('0003', N'李四')
GO
CREATE DATABASE zddata_001
GO
USE zddata_001
CREATE TABLE lockvouch (cVouchType nvarchar(20) NULL, ID int NOT NULL, cAuth nvarchar(30) NULL,
                        cUser nvarchar(20) NULL, cWorkStation nvarchar(30) NULL)
INSERT INTO lockvouch VALUES (N'凭证', 11, N'填制凭证', N'张三', N'PC01')
INSERT INTO lockvouch VALUES (N'凭证', 12, N'审核凭证', N'李四', N'PC02')
GO
CREATE DATABASE zddata_002
GO
USE zddata_002
CREATE TABLE lockvouch (cVouchType nvarchar(20) NULL, ID int NOT NULL, cAuth nvarchar(30) NULL,
                        cUser nvarchar(20) NULL, cWorkStation nvarchar(30) NULL)
INSERT INTO lockvouch VALUES (N'发票', 21, N'开票', N'王五', N'PC05')
GO
)");
}

namespace {

// Numbers become text, 11 turning into "11", so task and lock IDs can be compared in the same way.
QStringList firstColumn(const QList<QVariantList> &rows)
{
    QStringList texts;
    for (const QVariantList &row : rows)
        texts << row.value(0).toString();
    return texts;
}

} // namespace

// Sorted by the server, so a comparison with a fixed list does not hang on the order in which rows
// are stored.
QStringList taskIds(const testsupport::DevServer &server)
{
    return firstColumn(server.select(QStringLiteral("zdsystem"),
                                     QStringLiteral("SELECT cTaskId FROM UA_TaskLog ORDER BY cTaskId")));
}

QStringList lockIds(const testsupport::DevServer &server, const QString &accountSet)
{
    return firstColumn(server.select(accountSet, QStringLiteral("SELECT ID FROM lockvouch ORDER BY ID")));
}

QStringList enabledControls(const TMainFm &fm)
{
    const testsupport::WindowParts ui(fm);
    QStringList names;
    // The order written here is the order of the result. Disconnected and Connected are compared
    // as whole lists, so a control added or moved here has to be added or moved there too.
    for (const QWidget *w : std::initializer_list<const QWidget *>{
             ui.connectButton, ui.disconnectButton, ui.clearAbnormalButton, ui.clearAllButton,
             ui.selectAccountSetButton, ui.clearLocksButton, ui.clearTaskButton, ui.refreshLocksButton,
             ui.refreshTasksButton, ui.autoClearBox, ui.intervalEdit})
        if (w->isEnabled())
            names << w->objectName();
    return names;
}

// A const at namespace scope is normally private to its file; the extern declarations in
// scenario.h are what let the tests link to these two.
const QStringList Disconnected{QStringLiteral("BitBtn1")};
const QStringList Connected{QStringLiteral("BitBtn2"),   QStringLiteral("BitBtn3"),
                            QStringLiteral("BitBtn4"),   QStringLiteral("BitBtn5"),
                            QStringLiteral("BitBtn7"),   QStringLiteral("BitBtn99"),
                            QStringLiteral("CheckBox1"), QStringLiteral("Edit3")};

void click(QWidget *widget)
{
    QTest::mouseClick(widget, Qt::LeftButton);
}

void connectTo(TMainFm &fm, const QString &server, const QString &password)
{
    const testsupport::WindowParts ui(fm);
    ui.serverEdit->setText(server);
    ui.passwordEdit->setText(password);
    click(ui.connectButton);
}

// The widget has to be a LookupBox, as the cast result is used straight away. Only the first
// SearchMaxLength characters are typed, so entries that differ later than that cannot be told
// apart this way; chooseRow can reach them.
void choose(QWidget *lookupBox, const QString &text)
{
    auto *box = qobject_cast<LookupBox *>(lookupBox);
    // One instant for every key, so that the search text never restarts halfway.
    box->setClock([] { return qint64(0); });
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, text.left(LookupBox::SearchMaxLength));
}

void chooseRow(QWidget *lookupBox, int row)
{
    // Counts from a box with nothing chosen yet: row 0 takes one Down, row 2 takes three.
    lookupBox->setFocus();
    // The first Down chooses the first row, each further one the next.
    for (int i = 0; i <= row; ++i)
        QTest::keyClick(lookupBox, Qt::Key_Down);
}

// Each call empties the record, so a caller that needs the boxes twice has to keep the list.
QList<MessageBox::Shown> shown()
{
    return MessageBox::takeShown();
}

} // namespace faults
