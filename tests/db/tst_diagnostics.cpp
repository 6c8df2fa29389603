#include "db/diagnostics.h"
#include "db/error.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

using Records = QList<db::DiagnosticRecord>;
Q_DECLARE_METATYPE(Records)

class TestDiagnostics : public QObject
{
    Q_OBJECT
private slots:
    void message_data();
    void message();
    void errorTrims_data();
    void errorTrims();
};

void TestDiagnostics::message_data()
{
    QTest::addColumn<Records>("records");
    QTest::addColumn<QString>("expected");
    const db::DiagnosticRecord summary{u"08001"_s, 0,
                                       u"[FreeTDS][SQL Server]Unable to connect to data source"_s};
    const db::DiagnosticRecord login{u"42000"_s, 18456,
                                     u"[FreeTDS][SQL Server]Login failed for user 'sa'."_s};
    QTest::newRow("login failed") << Records{login, summary}
                                  << u"Login failed for user 'sa'\nUnable to connect to data source"_s;
    QTest::newRow("summary reported first")
        << Records{summary, login} << u"Login failed for user 'sa'\nUnable to connect to data source"_s;
    QTest::newRow("unknown host") << Records{summary,
                                             {u"01000"_s, 20013,
                                              u"[FreeTDS][SQL Server]Unknown host machine name."_s}}
                                  << u"Unknown host machine name\nUnable to connect to data source"_s;
    QTest::newRow("login time-out") << Records{{u"HYT00"_s, 0, u"[FreeTDS][SQL Server]Timeout expired"_s},
                                               summary}
                                    << u"Timeout expired\nUnable to connect to data source"_s;
    QTest::newRow("repeated")
        << Records{{u"42S02"_s, 208, u"[FreeTDS][SQL Server]Invalid object name 'x'."_s},
                   {u"42S02"_s, 208, u"[FreeTDS][SQL Server]Invalid object name 'x'."_s}}
        << u"Invalid object name 'x'"_s;
    QTest::newRow("distinct errors in order")
        << Records{{u"23000"_s, 547, u"[FreeTDS][SQL Server]The DELETE statement conflicted."_s},
                   {u"01000"_s, 3621, u"[FreeTDS][SQL Server]The statement has been terminated."_s},
                   {u"42S02"_s, 208, u"[FreeTDS][SQL Server]Invalid object name 'y'."_s}}
        << u"The DELETE statement conflicted\nInvalid object name 'y'"_s;
    QTest::newRow("print output") << Records{{u"01000"_s, 0, u"[FreeTDS][SQL Server]step 1"_s},
                                             {u"42000"_s, 102,
                                              u"[FreeTDS][SQL Server]Incorrect syntax near 'x'."_s}}
                                  << u"Incorrect syntax near 'x'"_s;
    QTest::newRow("driver manager alone")
        << Records{{u"01000"_s, 0, u"[unixODBC][Driver Manager]Can't open lib 'x' : file not found"_s}}
        << u"Can't open lib 'x' : file not found"_s;
    QTest::newRow("trailing blanks and stops")
        << Records{{u"HY000"_s, 0, u"[A] [B]  Something failed. . \t"_s}} << u"Something failed"_s;
    QTest::newRow("bracket inside text")
        << Records{{u"42000"_s, 50000, u"[FreeTDS][SQL Server]Row [3] is locked."_s}}
        << u"Row [3] is locked"_s;
    QTest::newRow("none") << Records{} << QString();
}

void TestDiagnostics::message()
{
    QFETCH(Records, records);
    QFETCH(QString, expected);
    QCOMPARE(db::diagnosticMessage(records), expected);
}

void TestDiagnostics::errorTrims_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("full stop") << u"Timeout expired."_s << u"Timeout expired"_s;
    QTest::newRow("blanks and stops") << u"Done .. \n"_s << u"Done"_s;
    QTest::newRow("chinese full stop") << u"连接失败。"_s << u"连接失败"_s;
    QTest::newRow("inner stop kept") << u"a.b"_s << u"a.b"_s;
    QTest::newRow("only stops") << u". ."_s << QString();
}

void TestDiagnostics::errorTrims()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const db::Error error(text);
    QCOMPARE(error.message(), expected);
    QCOMPARE(QString::fromUtf8(error.what()), expected);
}

QTEST_GUILESS_MAIN(TestDiagnostics)
#include "tst_diagnostics.moc"
