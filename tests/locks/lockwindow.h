#pragma once
// What the lock tests share: a stand-in with three account sets, the real window connected to
// it, and plain views of the lock tables and the lock grid.

#include "startup.h"
#include "windowtest.h"

#include <QApplication>
#include <QDateTime>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <memory>

namespace locktest {

// zddata_001: no primary key, two identical rows, columns the grid does not list (one with "]" in
// its name).
// zddata_002: ID is the primary key. zddata_003: no cAuth column, no rows.
inline const QString Seed = QStringLiteral(R"(
CREATE DATABASE zdsystem
GO
USE zdsystem
CREATE TABLE UA_TaskLog (cTaskId varchar(20) NOT NULL, cSub_Name nvarchar(30) NULL,
                         cStation nvarchar(30) NULL, TaskState int NOT NULL)
CREATE TABLE UA_Task (cTaskId varchar(20) NOT NULL)
GO
CREATE DATABASE zddata_001
GO
USE zddata_001
CREATE TABLE lockvouch (cVouchType varchar(10) NULL, ID varchar(20) NULL, cAuth nvarchar(30) NULL,
                        cUser nvarchar(20) NULL, cWorkStation nvarchar(30) NULL, dLockTime datetime NULL,
                        [note]]1] nvarchar(10) NULL)
GO
INSERT INTO lockvouch VALUES ('01', '1001', N'填制凭证', N'demo', N'PC01', '2024-05-06 07:08:09.123', N'n')
INSERT INTO lockvouch VALUES ('01', '1001', N'填制凭证', N'demo', N'PC01', '2024-05-06 07:08:09.123', N'n')
INSERT INTO lockvouch VALUES ('26', NULL, N'审核', N'张三', NULL, NULL, NULL)
GO
CREATE DATABASE zddata_002
GO
USE zddata_002
CREATE TABLE lockvouch (ID int NOT NULL PRIMARY KEY, cVouchType varchar(10) NULL, cAuth nvarchar(30) NULL,
                        cUser nvarchar(20) NULL, cWorkStation nvarchar(30) NULL)
GO
INSERT INTO lockvouch VALUES (7, '01', N'记账', N'李四', N'PC07')
INSERT INTO lockvouch VALUES (8, '02', N'结账', N'王五', N'PC08')
GO
CREATE DATABASE zddata_003
GO
USE zddata_003
CREATE TABLE lockvouch (cVouchType varchar(10) NULL, ID varchar(20) NULL, cUser nvarchar(20) NULL,
                        cWorkStation nvarchar(30) NULL)
GO
)");

// A value as the tests compare it: "NULL" for SQL NULL, date-times to the millisecond.
inline QString shown(const QVariant &value)
{
    if (value.isNull())
        return QStringLiteral("NULL");
    if (value.userType() == QMetaType::QDateTime)
        return value.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    return value.toString();
}

// The rows of a query on the stand-in's own connection, sorted unless asked otherwise.
inline QList<QStringList> tableRows(const testsupport::DevServer &server, const QString &database,
                                    const QString &sql, bool sorted = true)
{
    QList<QStringList> rows;
    for (const QVariantList &values : server.select(database, sql)) {
        QStringList row;
        for (const QVariant &value : values)
            row << shown(value);
        rows << row;
    }
    if (sorted)
        std::sort(rows.begin(), rows.end());
    return rows;
}

// Every row of a lock table, sorted.
inline QList<QStringList> lockRows(const testsupport::DevServer &server, const QString &database)
{
    return tableRows(server, database, QStringLiteral("select * from lockvouch"));
}

using testsupport::gridRows;

inline QList<QStringList> sortedGridRows(const DBGrid *grid)
{
    QList<QStringList> rows = gridRows(grid);
    std::sort(rows.begin(), rows.end());
    return rows;
}

inline const QList<QStringList> EmptyGrid{qtcompat::filledList(5, QString())};

using testsupport::errorShown;
using testsupport::messageShown;
using testsupport::whenBoxOpens;

// A freshly seeded stand-in and a window connected to it, per test function.
class Fixture : public testsupport::ConnectedWindow
{
public:
    bool start(const QString &seed = Seed) { return ConnectedWindow::start(seed); }

    // Chooses an account set in DBBox1 by typing its name.
    void choose(const QString &name)
    {
        ui.accountSetBox->setFocus();
        QTest::keyClicks(ui.accountSetBox, name);
    }

    // Chooses and selects an account set; true when its locks are listed without a box.
    bool select(const QString &name)
    {
        choose(name);
        QTest::mouseClick(ui.selectAccountSetButton, Qt::LeftButton);
        return ui.lockList->isOpen() && MessageBox::takeShown().isEmpty();
    }

    DBGrid *grid() const { return ui.lockGrid; }

    // Makes a cell of the lock grid current with a click (the first click also focuses the grid).
    void clickCell(int row, int column)
    {
        const QRect rect = grid()->visualRect(grid()->model()->index(row, column));
        QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, rect.center());
    }

    // Whether a cell editor of the lock grid has the focus.
    bool editorOpen() const
    {
        const QWidget *focus = QApplication::focusWidget();
        return focus && grid()->viewport()->isAncestorOf(focus);
    }

    // Edits a cell with F2: its text replaced by the given one; the editor stays open.
    void editCell(int row, int column, const QString &text)
    {
        clickCell(row, column);
        QTest::keyClick(grid(), Qt::Key_F2);
        auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        QVERIFY(editor && grid()->isAncestorOf(editor));
        editor->selectAll();
        QTest::keyClick(editor, Qt::Key_Backspace);
        type(text);
    }

    // Text typed where the keyboard focus is, one key at a time (the first may open a cell editor).
    void type(const QString &text)
    {
        for (const QChar ch : text) {
            if (ch.unicode() < 0x80)
                QTest::keyClicks(QApplication::focusWidget(), QString(ch));
            else
                QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), Qt::Key_unknown, QString(ch),
                                    Qt::NoModifier);
        }
    }

    // A key where the keyboard focus is, as the user presses it.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    }
};

} // namespace locktest
