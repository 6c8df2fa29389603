/*
 * Builds the T-SQL texts that create and fill the databases for the measurements; nothing here
 * runs them. The batches of schemaBatches() come first and in list order, then growBatch() fills
 * UA_TaskLog, and rawBytesSql() sums what the table holds. The last two name the table without a
 * database, so the connection has to be in zdsystem by then. Row content depends on the row number
 * alone, so equal ranges give equal rows.
 */
#include "population.h"

namespace bench {

QStringList schemaBatches()
{
    // CREATE DATABASE has a batch to itself because the database must exist before a later batch
    // can name it in USE.
    QStringList batches{QStringLiteral("CREATE DATABASE zdsystem"),
                        QStringLiteral("USE zdsystem\r\n"
                                       "CREATE TABLE UA_TaskLog (\r\n"
                                       "    cTaskId    varchar(20)  NOT NULL,\r\n"
                                       "    cSub_Id    char(2)      NULL,\r\n"
                                       "    cSub_Name  nvarchar(30) NULL,\r\n"
                                       "    cStation   nvarchar(30) NULL,\r\n"
                                       "    TaskState  int          NOT NULL,\r\n"
                                       "    dStartTime datetime     NULL)\r\n"
                                       "CREATE TABLE UA_Task (\r\n"
                                       "    cTaskId  varchar(20)  NOT NULL,\r\n"
                                       "    cAcc_Id  char(3)      NULL,\r\n"
                                       "    cUser_Id nvarchar(20) NULL,\r\n"
                                       "    cSub_Id  char(2)      NULL)")};
    for (int set = 1; set <= 3; ++set) {
        // Three digits padded with zeros: set 1 becomes zddata_001. Each set adds two batches, so
        // the list ends with eight.
        const QString name = QStringLiteral("zddata_%1").arg(set, 3, 10, QLatin1Char('0'));
        batches << QStringLiteral("CREATE DATABASE ") + name;
        batches << QStringLiteral("USE ") + name +
                       QStringLiteral(
                           "\r\nCREATE TABLE lockvouch (cVouchType nvarchar(20) NULL, ID varchar(30) "
                           "NULL, cAuth nvarchar(50) NULL, cUser nvarchar(20) NULL, cWorkStation "
                           "nvarchar(40) NULL)\r\n"
                           "INSERT INTO lockvouch VALUES (N'01', '1001', N'销售订单', N'张三', "
                           "N'XIAOSHOU-01')");
    }
    return batches;
}

// Numbers come from crossing #n with itself: a.i = 12 and b.i = 345 give n = 12345, hence ID
// 0000012345, subsystem AR (12345 % 8 = 1), station CAIWU-145, state 5 and start 11:25:45. When
// `have` is not below `want`, no row is added.
QString growBatch(qint64 have, qint64 want)
{
    // A thousand rows is the most SQL Server takes in one VALUES list.
    QStringList thousand;
    for (int i = 0; i < 1000; ++i)
        thousand << QStringLiteral("(%1)").arg(i);
    // Each arg() fills the lowest marker left. The joined list contains no percent sign, so the
    // two bounds still land in the WHERE clause.
    return QStringLiteral(
               "CREATE TABLE #n (i int NOT NULL)\r\n"
               "INSERT INTO #n (i) VALUES %1\r\n"
               "INSERT INTO UA_TaskLog (cTaskId, cSub_Id, cSub_Name, cStation, TaskState, dStartTime)\r\n"
               "SELECT RIGHT('0000000000' + CAST(n AS varchar(10)), 10),\r\n"
               "    CASE n % 8 WHEN 0 THEN 'GL' WHEN 1 THEN 'AR' WHEN 2 THEN 'AP' WHEN 3 THEN 'FA'\r\n"
               "        WHEN 4 THEN 'SA' WHEN 5 THEN 'PU' WHEN 6 THEN 'ST' ELSE 'WA' END,\r\n"
               "    CASE n % 8 WHEN 0 THEN N'总账' WHEN 1 THEN N'应收款管理' WHEN 2 THEN N'应付款管理'\r\n"
               "        WHEN 3 THEN N'固定资产' WHEN 4 THEN N'销售管理' WHEN 5 THEN N'采购管理'\r\n"
               "        WHEN 6 THEN N'库存管理' ELSE N'工资管理' END,\r\n"
               "    N'CAIWU-' + CAST(n % 200 AS nvarchar(10)),\r\n"
               "    n % 10,\r\n"
               "    DATEADD(second, n, '2026-01-05 08:00:00')\r\n"
               "FROM (SELECT a.i * 1000 + b.i AS n FROM #n a CROSS JOIN #n b) AS t\r\n"
               "WHERE n >= %2 AND n < %3\r\n"
               "DROP TABLE #n")
        .arg(thousand.join(QLatin1Char(',')))
        .arg(have)
        .arg(want);
}

// ISNULL keeps a NULL column from turning its whole row's sum into NULL, which SUM would skip. The
// bigint cast lets the total pass the int limit. Row 0 of growBatch() counts 10 + 2 + 4 + 14 + 4 +
// 8 = 42 bytes.
QString rawBytesSql()
{
    return QStringLiteral(
        "SELECT SUM(CAST(ISNULL(DATALENGTH(cTaskId), 0) + ISNULL(DATALENGTH(cSub_Id), 0)\r\n"
        "    + ISNULL(DATALENGTH(cSub_Name), 0) + ISNULL(DATALENGTH(cStation), 0)\r\n"
        "    + ISNULL(DATALENGTH(TaskState), 0) + ISNULL(DATALENGTH(dStartTime), 0) AS bigint))\r\n"
        "FROM UA_TaskLog");
}

} // namespace bench
