#pragma once
// What the task tests share: a stand-in seeded with a system database, the real window connected
// to it, and plain views of the tables and the task grid.

#include "startup.h"
#include "windowtest.h"

namespace tasktest {

// Tasks in every state 0 to 9: 0007 has two abnormal log rows, 0010 two normal ones; 0099 and
// 0100 have UA_Task rows but no log row; 0011 has no station.
inline const QString Seed = QStringLiteral(R"(
CREATE DATABASE zdsystem
GO
USE zdsystem
CREATE TABLE UA_TaskLog (cTaskId varchar(20) NOT NULL, cSub_Name nvarchar(30) NULL,
                         cStation nvarchar(30) NULL, TaskState int NOT NULL)
CREATE TABLE UA_Task (cTaskId varchar(20) NOT NULL, cUser_Id nvarchar(20) NULL)
GO
INSERT INTO UA_TaskLog (cTaskId, cSub_Name, cStation, TaskState) VALUES
    ('0001', N'总账', N'PC01', 0), ('0002', N'应收款管理', N'PC02', 1), ('0003', N'应付款管理', N'PC03', 2),
    ('0004', N'固定资产', N'PC04', 3), ('0005', N'销售管理', N'PC05', 4), ('0006', N'采购管理', N'PC06', 5),
    ('0007', N'库存管理', N'PC07', 6), ('0007', N'库存管理', N'PC07', 7), ('0008', N'存货核算', N'PC08', 8),
    ('0009', N'薪资管理', N'PC09', 9), ('0010', N'总账', N'PC10', 4), ('0010', N'总账', N'PC10', 2),
    ('0011', N'成本管理', NULL, 3)
INSERT INTO UA_Task (cTaskId, cUser_Id) VALUES
    ('0001', N'甲'), ('0005', N'乙'), ('0006', N'丙'), ('0007', N'丁'), ('0007', N'丁'), ('0009', N'戊'),
    ('0010', N'己'), ('0011', N'庚'), ('0099', N'辛'), ('0100', N'壬')
GO
)");

// Sorted single-column values, for order-free comparisons.
inline QStringList column(const testsupport::DevServer &server, const QString &sql)
{
    QStringList values;
    for (const QVariantList &row : server.select(QStringLiteral("zdsystem"), sql))
        values << row.value(0).toString();
    values.sort();
    return values;
}

inline QStringList taskIds(const testsupport::DevServer &server)
{
    return column(server, QStringLiteral("select cTaskId from UA_Task"));
}

inline QStringList logIds(const testsupport::DevServer &server)
{
    return column(server, QStringLiteral("select cTaskId from UA_TaskLog"));
}

// The task IDs the grid shows, in its order; one empty row while the list is closed.
inline QStringList gridIds(const DBGrid *grid)
{
    QStringList ids;
    for (const QStringList &row : testsupport::gridRows(grid))
        ids << row.value(0);
    return ids;
}

using testsupport::errorShown;
using testsupport::messageShown;
using testsupport::messagesShown;
using testsupport::questionShown;

// A freshly seeded stand-in and a window connected to it, per test function.
class Fixture : public testsupport::ConnectedWindow
{
public:
    bool start(const QString &seed = Seed) { return ConnectedWindow::start(seed); }
};

} // namespace tasktest
