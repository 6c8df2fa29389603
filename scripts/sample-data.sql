-- Sample data for the demo: the system database with normal and abnormal tasks, three account
-- sets with document locks, and two databases the tool must not list as account sets.
CREATE DATABASE zdsystem
GO
USE zdsystem
CREATE TABLE UA_TaskLog (
    cTaskId    varchar(20)  NOT NULL,
    cSub_Id    char(2)      NULL,
    cSub_Name  nvarchar(30) NULL,
    cStation   nvarchar(30) NULL,
    TaskState  int          NOT NULL,
    dStartTime datetime     NULL
)
CREATE TABLE UA_Task (
    cTaskId  varchar(20)  NOT NULL,
    cAcc_Id  char(3)      NULL,
    cUser_Id nvarchar(20) NULL,
    cSub_Id  char(2)      NULL
)
GO
INSERT INTO UA_TaskLog (cTaskId, cSub_Id, cSub_Name, cStation, TaskState, dStartTime) VALUES
    ('0001', 'GL', N'总账',     N'CAIWU-01', 0, '2026-12-18 08:01:12'),
    ('0002', 'AR', N'应收款管理', N'CAIWU-02', 1, '2026-12-18 08:05:40'),
    ('0003', 'AP', N'应付款管理', N'CAIWU-03', 2, '2026-12-18 08:11:03'),
    ('0004', 'FA', N'固定资产',  N'ZICHAN-01', 3, '2026-12-18 08:20:55'),
    ('0005', 'SA', N'销售管理',  N'XIAOSHOU-01', 4, '2026-12-18 08:31:17'),
    ('0006', 'PU', N'采购管理',  N'CAIGOU-01', 5, '2026-12-18 08:42:09'),
    ('0007', 'ST', N'库存管理',  N'CANGKU-01', 6, '2026-12-18 09:02:44'),
    ('0007', 'ST', N'库存管理',  N'CANGKU-01', 7, '2026-12-18 09:03:01'),
    ('0008', 'IA', N'存货核算',  N'CAIWU-01', 8, '2026-12-18 09:15:30'),
    ('0009', 'WA', N'薪资管理',  N'RENSHI-01', 9, '2026-12-18 09:27:52'),
    ('0010', 'GL', N'总账',     N'CAIWU-04', 4, '2026-12-18 09:40:18'),
    ('0010', 'GL', N'总账',     N'CAIWU-04', 2, '2026-12-18 09:41:02'),
    ('0011', 'CA', N'成本管理',  NULL,        6, '2026-12-18 10:00:00')
INSERT INTO UA_Task (cTaskId, cAcc_Id, cUser_Id, cSub_Id) VALUES
    ('0001', '001', N'demo', 'GL'),
    ('0002', '001', N'张三', 'AR'),
    ('0004', '002', N'李四', 'FA'),
    ('0006', '002', N'王五', 'PU'),
    ('0007', '003', N'赵六', 'ST'),
    ('0007', '003', N'赵六', 'ST'),
    ('0008', '001', N'钱七', 'IA'),
    ('0009', '003', N'孙八', 'WA'),
    ('0010', '001', N'demo', 'GL'),
    ('0011', '002', N'周九', 'CA'),
    ('0099', '001', N'吴十', 'GL'),
    ('0100', '002', N'郑一', 'SA')
GO
CREATE DATABASE zddata_001
GO
USE zddata_001
CREATE TABLE lockvouch (
    cVouchType   nvarchar(20) NULL,
    ID           varchar(30)  NULL,
    cAuth        nvarchar(50) NULL,
    cUser        nvarchar(20) NULL,
    cWorkStation nvarchar(40) NULL
)
INSERT INTO lockvouch (cVouchType, ID, cAuth, cUser, cWorkStation) VALUES
    (N'01', '1001', N'销售订单', N'张三', N'XIAOSHOU-01'),
    (N'01', '1002', N'销售订单', N'张三', N'XIAOSHOU-01'),
    (N'26', '2201', N'采购入库单', N'李四', N'CAIGOU-01'),
    (N'32', '3105', N'材料出库单', N'王五', N'CANGKU-01')
GO
CREATE DATABASE zddata_002
GO
USE zddata_002
CREATE TABLE lockvouch (
    cVouchType   nvarchar(20) NULL,
    ID           varchar(30)  NULL,
    cAuth        nvarchar(50) NULL,
    cUser        nvarchar(20) NULL,
    cWorkStation nvarchar(40) NULL
)
INSERT INTO lockvouch (cVouchType, ID, cAuth, cUser, cWorkStation) VALUES
    (N'GL', '18', N'填制凭证', N'赵六', N'CAIWU-02'),
    (N'GL', '19', N'填制凭证', N'钱七', N'CAIWU-03')
GO
CREATE DATABASE zddata_003
GO
USE zddata_003
CREATE TABLE lockvouch (
    cVouchType   nvarchar(20) NULL,
    ID           varchar(30)  NULL,
    cAuth        nvarchar(50) NULL,
    cUser        nvarchar(20) NULL,
    cWorkStation nvarchar(40) NULL
)
GO
CREATE DATABASE zddata
GO
CREATE DATABASE other
GO
