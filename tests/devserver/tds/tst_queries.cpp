// Batches, parameters, result types and transactions through FreeTDS's ODBC driver and its
// command-line tools, checked against the data the server holds.

#include "devserver.h"
#include "odbcclient.h"

#include <QProcess>
#include <QTemporaryFile>
#include <QTest>

using namespace Qt::StringLiterals;
using testsupport::OdbcClient;

namespace {

// Fixture run when the server starts; go ends each batch. AllTypes holds one row whose literals
// are repeated as expected values in columnTypes_data, so a column or value changed here must
// change there too. UA_Task, UA_TaskLog and Notes start empty, and the tests that use them clear
// and fill them.
const QString InitScript = uR"(create database zdsystem
go
create database zddata_001
go
create database zddata_002
go
create database zddata
go
use zdsystem
create table UA_Task (cTaskId nvarchar(50) not null, cSub_Name nvarchar(50))
create table UA_TaskLog (cTaskId nvarchar(50) not null, cSub_Name nvarchar(50), cStation nvarchar(50), TaskState int)
create table Notes (id int not null, note nvarchar(50))
create table AllTypes (
    c_int int, c_bigint bigint, c_smallint smallint, c_tinyint tinyint, c_bit bit,
    c_float float, c_real real, c_decimal decimal(10, 2), c_numeric numeric(38, 4),
    c_datetime datetime, c_datetime2 datetime2,
    c_char char(6), c_varchar varchar(20), c_nchar nchar(4), c_nvarchar nvarchar(20),
    c_varcharmax varchar(max), c_nvarcharmax nvarchar(max), c_text text, c_ntext ntext,
    c_binary binary(4), c_varbinary varbinary(10), c_varbinarymax varbinary(max), c_null int)
insert into AllTypes values (
    -42, 1099511627776, -7, 200, 1,
    2.5, 1.25, 12345678.91, -1234567890.1234,
    '2024-05-01 13:45:30.997', '2024-05-01 13:45:30.1234567',
    'ab', '中文ab', N'汉字', N'中文nv',
    '长文本', N'长nv😀', 'text中', N'ntext中',
    0x0102, 0x0A0B0C, 0x78797A, null)
go
)"_s;

// The extra text is appended as it stands, so a caller passes complete settings with their closing
// semicolon, as boundText does with "ClientCharset=%1;".
QString odbcString(const testsupport::DevServer &server, const QString &database,
                   const QString &extra = QString())
{
    return OdbcClient::connectionString(server.port(), database, server.password()) + extra;
}

// Runs a FreeTDS command-line client with a script on stdin (tsql) or in a file (bsqldb).
QString runTool(const QString &tool, const testsupport::DevServer &server, const QString &database,
                const QString &script, int *exitCode = nullptr)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // TDSVER makes FreeTDS speak this protocol version whatever its configuration files say. The
    // rest of the environment is inherited.
    env.insert(u"TDSVER"_s, u"7.4"_s);
    process.setProcessEnvironment(env);
    QTemporaryFile input;
    if (tool == u"tsql"_s) {
        process.start(tool, {u"-H"_s, u"127.0.0.1"_s, u"-p"_s, QString::number(server.port()), u"-U"_s,
                             u"sa"_s, u"-P"_s, server.password(), u"-D"_s, database});
        process.waitForStarted();
        // The go line sends the script as a batch, and exit then ends the client.
        process.write((script + u"\ngo\nexit\n"_s).toUtf8());
        // Closing the channel gives the tool end of input, so it can't sit waiting for more until
        // the timeout.
        process.closeWriteChannel();
    } else {
        // The file gets its name only when opened, so this must come before fileName() is used
        // below.
        input.open();
        input.write((script + u"\ngo\n"_s).toUtf8());
        // The tool reads the file by name from another process, so the text must leave this
        // object's buffer before the start. The object lives until the function returns, which
        // keeps the file in place while the tool runs.
        input.flush();
        process.start(tool, {u"-S"_s, u"127.0.0.1:%1"_s.arg(server.port()), u"-U"_s, u"sa"_s, u"-P"_s,
                             server.password(), u"-D"_s, database, u"-i"_s, input.fileName()});
    }
    process.waitForFinished(30000);
    if (exitCode)
        *exitCode = process.exitCode();
    // Standard output comes first and standard error after it, not interleaved as they were
    // printed, so a caller should search the text by line and not rely on the order between the
    // two.
    return QString::fromUtf8(process.readAllStandardOutput()) +
           QString::fromUtf8(process.readAllStandardError());
}

} // namespace

// Qt Test runs initTestCase first, then the slots in the order declared, each once per row of its
// _data function. All share one server, so rows written by one test are still there for the next;
// a test that writes therefore clears its tables first. AllTypes is only read.
class TestQueries : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void accountSets_data();
    void accountSets();
    void batchWithoutSemicolons_data();
    void batchWithoutSemicolons();
    void boundText_data();
    void boundText();
    void preparedStatement();
    void columnTypes_data();
    void columnTypes();
    void transactions();
    void errorsKeepTheConnection();

private:
    // One server serves the whole run, while each ODBC test opens a connection of its own.
    testsupport::DevServer m_server;
};

// The init script is handed over before the start, as every later test relies on its databases and
// tables. If the check fails here, Qt Test skips the remaining tests.
void TestQueries::initTestCase()
{
    m_server.setInitScript(InitScript);
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
}

// "odbc" selects the driver path in accountSets; the other two values are passed to runTool as the
// program to start.
void TestQueries::accountSets_data()
{
    QTest::addColumn<QString>("client");
    QTest::newRow("odbc") << u"odbc"_s;
    QTest::newRow("tsql") << u"tsql"_s;
    QTest::newRow("bsqldb") << u"bsqldb"_s;
}

void TestQueries::accountSets()
{
    // The account-set list as the tool asks for it, with a line break inside the statement; a
    // database named exactly "zddata" is not an account set.
    QFETCH(QString, client);
    // In LIKE an underscore matches any one character, so the pattern needs at least seven:
    // zddata_001 matches, while zddata with its six does not.
    const QString sql = u"select name from sysdatabases where name like 'zddata_%'\r\norder by name"_s;
    if (client == u"odbc"_s) {
        OdbcClient odbc;
        QVERIFY2(odbc.connect(odbcString(m_server, u"master"_s)), qPrintable(odbc.errorText()));
        QVERIFY2(odbc.exec(sql), qPrintable(odbc.errorText()));
        QCOMPARE(odbc.rows(), (QList<QVariantList>{{u"zddata_001"_s}, {u"zddata_002"_s}}));
        return;
    }
    int exitCode = -1;
    const QString output = runTool(client, m_server, u"master"_s, sql, &exitCode);
    QCOMPARE(exitCode, 0);
    QStringList names;
    // The tools print other text around the rows, so only lines starting with zddata count. The
    // prefix leaves out the underscore on purpose of the comparison: a wrongly returned zddata
    // would be kept as a third name and fail the test.
    for (const QString &line : output.split(QLatin1Char('\n')))
        if (line.trimmed().startsWith(u"zddata"_s))
            names << line.trimmed();
    QCOMPARE(names, (QStringList{u"zddata_001"_s, u"zddata_002"_s}));
}

void TestQueries::batchWithoutSemicolons_data()
{
    QTest::addColumn<bool>("noCount");
    QTest::newRow("counts") << false;
    QTest::newRow("set nocount on") << true;
}

void TestQueries::batchWithoutSemicolons()
{
    // Clearing abnormal tasks: two DELETEs on four lines, one batch, each with its own count.
    QFETCH(bool, noCount);
    // Refilled for each data row, since the batch below deletes from both tables. States 1, 5 and
    // 9 belong to t1, t2 and t3, so TaskState>4 picks t2 and t3 and leaves t1.
    m_server.exec(u"zdsystem"_s, uR"(delete from UA_Task
delete from UA_TaskLog
insert into UA_Task (cTaskId) values ('t1')
insert into UA_Task (cTaskId) values ('t2')
insert into UA_Task (cTaskId) values ('t3')
insert into UA_TaskLog (cTaskId, TaskState) values ('t1', 1)
insert into UA_TaskLog (cTaskId, TaskState) values ('t2', 5)
insert into UA_TaskLog (cTaskId, TaskState) values ('t3', 9))"_s);

    OdbcClient client;
    QVERIFY2(client.connect(odbcString(m_server, u"zdsystem"_s)), qPrintable(client.errorText()));
    // SET NOCOUNT lasts for the session, so it has to go through the same connection as the
    // deletes.
    if (noCount)
        QVERIFY(client.exec(u"set nocount on"_s));
    // The first DELETE finds its tasks through UA_TaskLog, so it must run before the second
    // empties those log rows; reversed, the subquery would match nothing and t2 and t3 would stay
    // in UA_Task. With no semicolon, only the second delete keyword marks where the next statement
    // begins.
    QVERIFY2(client.exec(u"delete from UA_Task\r\nwhere cTaskId in\r\n(select cTaskId from UA_TaskLog where "
                         u"TaskState>4)\r\n"
                         "delete from UA_TaskLog where TaskState>4"_s),
             qPrintable(client.errorText()));
    // The first count belongs to the result that is current after exec, and each moreResults step
    // moves to the next. That gives 2 and 2 with counts on, or a single -1, ODBC's value for an
    // unknown count, with them off.
    QList<SQLLEN> counts{client.rowCount()};
    while (client.moreResults())
        counts << client.rowCount();
    // Without counts the driver has no second result to show.
    QCOMPARE(counts, noCount ? (QList<SQLLEN>{-1}) : (QList<SQLLEN>{2, 2}));

    // The counts alone don't prove the effect, so the tables are read back through the server
    // object, past the driver. Both must hold just t1, with nocount on or off.
    QCOMPARE(m_server.select(u"zdsystem"_s, u"select cTaskId from UA_Task order by cTaskId"_s),
             (QList<QVariantList>{{u"t1"_s}}));
    QCOMPARE(m_server.select(u"zdsystem"_s, u"select cTaskId from UA_TaskLog order by cTaskId"_s),
             (QList<QVariantList>{{u"t1"_s}}));
}

// Rows with unicode set leave bytes empty, because the test builds the buffer from text. In the
// other rows bytes is what gets sent and text is what the server must hold afterwards.
void TestQueries::boundText_data()
{
    QTest::addColumn<bool>("unicode");    // SQL_C_WCHAR + SQL_WVARCHAR, else SQL_C_CHAR + SQL_VARCHAR
    QTest::addColumn<QString>("charset"); // the client's code page for SQL_C_CHAR data
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes"); // SQL_C_CHAR data in that code page

    QTest::newRow("nvarchar, Chinese") << true << QString() << u"任务-中文-1"_s << QByteArray();
    // The emoji takes two UTF-16 units, so this text has a size of 4 and is bound as 8 bytes.
    QTest::newRow("nvarchar, beyond the BMP") << true << QString() << u"任务😀"_s << QByteArray();
    QTest::newRow("varchar, ASCII") << false << QString() << u"task-A7"_s << QByteArray("task-A7");
    QTest::newRow("varchar, GB18030 bytes")
        << false << u"GB18030"_s << u"中文任务"_s << QByteArray::fromHex("d6d0cec4c8cecef1");
}

void TestQueries::boundText()
{
    QFETCH(bool, unicode);
    QFETCH(QString, charset);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);

    m_server.exec(u"zdsystem"_s, u"delete from Notes"_s);
    OdbcClient client;
    QVERIFY2(client.connect(odbcString(m_server, u"zdsystem"_s,
                                       charset.isEmpty() ? QString() : u"ClientCharset=%1;"_s.arg(charset))),
             qPrintable(client.errorText()));
    // QString counts UTF-16 units, hence the doubling to get bytes.
    QByteArray value =
        unicode ? QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2) : bytes;
    // ODBC takes this length in bytes for both C types, not in characters.
    SQLLEN length = value.size();
    // SQLBindParameter stores the addresses of the value and its length, and the driver reads them
    // at execution. Both variables must therefore stay alive and unmoved until SQLExecDirectW has
    // returned. The column size 50 matches Notes.note.
    auto bind = [&] {
        return client.check(SQLBindParameter(
            client.statement(), 1, SQL_PARAM_INPUT, unicode ? SQL_C_WCHAR : SQL_C_CHAR,
            unicode ? SQL_WVARCHAR : SQL_VARCHAR, 50, 0, value.data(), value.size(), &length));
    };
    // The same value in both statements of one batch, as clearing one task binds it.
    client.reset();
    QVERIFY(bind());
    QVERIFY2(client.check(SQLExecDirectW(client.statement(),
                                         OdbcClient::wide(u"insert into Notes (id, note) values (1, ?)"_s),
                                         SQL_NTS)),
             qPrintable(client.errorText()));
    // Reading the row through the server shows what was stored, so an error that the driver makes
    // in both directions can't cancel itself out.
    QCOMPARE(m_server.select(u"zdsystem"_s, u"select note from Notes"_s), (QList<QVariantList>{{text}}));

    // The same binding now serves in a comparison. The table holds only the row just inserted, so
    // a count of 1 means the parameter arrived as the same text, and 0 would mean it was decoded
    // differently.
    client.reset();
    QVERIFY(bind());
    QVERIFY2(client.check(SQLExecDirectW(client.statement(),
                                         OdbcClient::wide(u"select count(*) from Notes where note = ?"_s),
                                         SQL_NTS)),
             qPrintable(client.errorText()));
    QCOMPARE(client.rows(), (QList<QVariantList>{{1LL}}));
}

void TestQueries::preparedStatement()
{
    // SQLPrepare then SQLExecute twice: sp_prepexec, then sp_execute with the handle it returned.
    m_server.exec(
        u"zdsystem"_s,
        u"delete from Notes insert into Notes values (1, N'一') insert into Notes values (2, N'二')"_s);
    OdbcClient client;
    QVERIFY2(client.connect(odbcString(m_server, u"zdsystem"_s)), qPrintable(client.errorText()));
    QVERIFY(client.check(SQLPrepareW(client.statement(),
                                     OdbcClient::wide(u"select note from Notes where id = ?"_s), SQL_NTS)));
    SQLINTEGER id = 1;
    SQLLEN length = 0;
    // The binding keeps the address of id, so the loop changes the parameter by assigning to id,
    // without binding again. For a fixed-size type such as SQL_C_SLONG the length 0 isn't used as
    // a size.
    QVERIFY(client.check(SQLBindParameter(client.statement(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0,
                                          0, &id, 0, &length)));
    // Key 3 has no row in Notes; its empty note stands for an empty result, which must not be
    // taken for an error.
    for (const auto &[key, note] : {std::pair{1, u"一"_s}, std::pair{2, u"二"_s}, std::pair{3, QString()}}) {
        id = key;
        QVERIFY2(client.check(SQLExecute(client.statement())), qPrintable(client.errorText()));
        QCOMPARE(client.rows(), note.isEmpty() ? QList<QVariantList>() : (QList<QVariantList>{{note}}));
        // SQL_CLOSE drops the open cursor but keeps the prepared statement and its binding.
        // Without it the next SQLExecute could fail with an invalid cursor state.
        SQLFreeStmt(client.statement(), SQL_CLOSE);
    }
}

void TestQueries::columnTypes_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QList<int>>("sqlTypes"); // what FreeTDS reports for the column's wire type
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("digits");
    QTest::addColumn<QVariant>("value");

    // The column name serves as both the row's label and the data, so a failure names the column
    // at once.
    auto row = [](const char *column, QList<int> types, int size, int digits, const QVariant &value) {
        QTest::newRow(column) << QString::fromLatin1(column) << types << size << digits << value;
    };
    // Integer columns of every width, and bit, are expected as 64-bit values.
    row("c_int", {SQL_INTEGER}, 10, 0, -42LL);
    row("c_bigint", {SQL_BIGINT}, 19, 0, 1099511627776LL);
    row("c_smallint", {SQL_SMALLINT}, 5, 0, -7LL);
    row("c_tinyint", {SQL_TINYINT}, 3, 0, 200LL);
    row("c_bit", {SQL_BIT}, 1, 0, 1LL);
    // For float and real the size counts binary digits of precision, 53 and 24, not decimal ones.
    row("c_float", {SQL_FLOAT, SQL_DOUBLE}, 53, 0, 2.5);
    row("c_real", {SQL_REAL}, 24, 0, 1.25);
    // Exact numerics are compared as text, since a double can't hold all the digits that
    // numeric(38, 4) allows.
    row("c_decimal", {SQL_DECIMAL, SQL_NUMERIC}, 10, 2, u"12345678.91"_s);
    row("c_numeric", {SQL_NUMERIC}, 38, 4, u"-1234567890.1234"_s);
    // For timestamps the size is the length of the text form and digits is the length of the
    // fraction: 10 for the date, a space, 8 for the time, a point and 3 make 23; datetime2 with 7
    // makes 27.
    row("c_datetime", {SQL_TYPE_TIMESTAMP}, 23, 3, u"2024-05-01 13:45:30.997"_s);
    row("c_datetime2", {SQL_TYPE_TIMESTAMP}, 27, 7, u"2024-05-01 13:45:30.1234567"_s);
    // Fixed-length types come back padded to the declared length: "ab" gains four spaces in
    // char(6), two characters gain two in nchar(4), and 0x0102 gains two zero bytes in binary(4).
    row("c_char", {SQL_CHAR}, 6, 0, u"ab    "_s);
    row("c_varchar", {SQL_VARCHAR}, 20, 0, u"中文ab"_s);
    row("c_nchar", {SQL_WCHAR}, 4, 0, u"汉字  "_s);
    row("c_nvarchar", {SQL_WVARCHAR}, 20, 0, u"中文nv"_s);
    // A size of -1 tells columnTypes to skip the size check.
    row("c_varcharmax", {SQL_VARCHAR, SQL_LONGVARCHAR}, -1, 0, u"长文本"_s);
    row("c_nvarcharmax", {SQL_WVARCHAR, SQL_WLONGVARCHAR}, -1, 0, u"长nv😀"_s);
    row("c_text", {SQL_VARCHAR, SQL_LONGVARCHAR}, -1, 0, u"text中"_s);
    row("c_ntext", {SQL_WVARCHAR, SQL_WLONGVARCHAR}, -1, 0, u"ntext中"_s);
    row("c_binary", {SQL_BINARY}, 4, 0, QByteArray::fromHex("01020000"));
    row("c_varbinary", {SQL_VARBINARY}, 10, 0, QByteArray::fromHex("0a0b0c"));
    row("c_varbinarymax", {SQL_VARBINARY, SQL_LONGVARBINARY}, -1, 0, QByteArray("xyz"));
    // The value is null but the column is still described as an int, so type and size are checked
    // as usual and only the value is an invalid QVariant.
    row("c_null", {SQL_INTEGER}, 10, 0, QVariant());
}

void TestQueries::columnTypes()
{
    QFETCH(QString, column);
    QFETCH(QList<int>, sqlTypes);
    QFETCH(int, size);
    QFETCH(int, digits);
    QFETCH(QVariant, value);

    OdbcClient client;
    QVERIFY2(client.connect(odbcString(m_server, u"zdsystem"_s)), qPrintable(client.errorText()));
    QVERIFY2(client.exec(u"select %1 from AllTypes"_s.arg(column)), qPrintable(client.errorText()));
    // The description is checked before any row is read. For c_decimal it must be decimal or
    // numeric with size 10 and digits 2, and the single row must then give "12345678.91".
    const QList<testsupport::ColumnDescription> described = client.columns();
    QCOMPARE(described.size(), 1);
    QCOMPARE(described[0].name, column);
    QVERIFY2(sqlTypes.contains(described[0].type), qPrintable(QString::number(described[0].type)));
    if (size >= 0) // the (max) types have no fixed size
        QCOMPARE(int(described[0].size), size);
    QCOMPARE(int(described[0].digits), digits);
    const QList<QVariantList> rows = client.rows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0][0], value);
}

void TestQueries::transactions()
{
    // Autocommit off and SQLEndTran travel as transaction manager requests.
    m_server.exec(u"zdsystem"_s, u"delete from Notes"_s);
    OdbcClient client;
    QVERIFY2(client.connect(odbcString(m_server, u"zdsystem"_s)), qPrintable(client.errorText()));
    // From here the inserts stay pending until SQLEndTran. The attribute is an integer passed in
    // the pointer argument, hence the cast.
    QVERIFY(SQL_SUCCEEDED(SQLSetConnectAttrW(client.connection(), SQL_ATTR_AUTOCOMMIT,
                                             reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)));
    QVERIFY(client.exec(u"insert into Notes values (1, N'rolled back')"_s));
    QVERIFY(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, client.connection(), SQL_ROLLBACK)));
    // This insert falls in a new transaction after the rollback, so the commit keeps row 2 without
    // bringing back row 1.
    QVERIFY(client.exec(u"insert into Notes values (2, N'kept')"_s));
    QVERIFY(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, client.connection(), SQL_COMMIT)));
    QVERIFY(client.exec(u"select @@trancount"_s));
    QCOMPARE(client.rows(), (QList<QVariantList>{{1LL}})); // the driver began the next one
    // Turning autocommit on again ends the transaction still open on this connection before Notes
    // is read through the server.
    QVERIFY(SQL_SUCCEEDED(SQLSetConnectAttrW(client.connection(), SQL_ATTR_AUTOCOMMIT,
                                             reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0)));
    QCOMPARE(m_server.select(u"zdsystem"_s, u"select id, note from Notes"_s),
             (QList<QVariantList>{{2LL, u"kept"_s}}));
}

void TestQueries::errorsKeepTheConnection()
{
    OdbcClient client;
    QVERIFY2(client.connect(odbcString(m_server, u"zdsystem"_s)), qPrintable(client.errorText()));
    QVERIFY(!client.exec(u"select * from NoSuchTable"_s));
    // 208 is SQL Server's error number for an invalid object name. Number and message are checked
    // separately, as a client may rely on either.
    QVERIFY2(client.hasNative(208), qPrintable(client.errorText()));
    QVERIFY2(client.errorText().contains(u"Invalid object name 'NoSuchTable'."_s),
             qPrintable(client.errorText()));
    // The same connection is used again without reconnecting, so this passes only if the failed
    // batch left the session usable and no part of its reply is still waiting to be read.
    QVERIFY(client.exec(u"select 1"_s));
    QCOMPARE(client.rows(), (QList<QVariantList>{{1LL}}));
}

// The guiless main creates a QCoreApplication, so the test runs without a display while QProcess
// still has its application object.
QTEST_GUILESS_MAIN(TestQueries)

#include "tst_queries.moc"
