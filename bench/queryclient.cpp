// zd-bench-query: opens the task list once, the way the window's ADOQ1 does, and reports what it
// cost. Usage: zd-bench-query SERVER PASSWORD-FILE
// The harness accounts for the whole process; this adds the figures only the process knows.

#include "report.h"

#include "db/connection.h"
#include "db/error.h"
#include "db/query.h"
#include "db/reconnect.h"
#include "tasks/tasklist.h"

#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

// Connects first and measures only the opening of the query. Exit code 2 means bad arguments or an
// unreadable password file, 1 a database error with its text on stderr, 0 success. Figures are
// printed after the query has opened, so a failed connection leaves standard output empty.
int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fputs("usage: zd-bench-query SERVER PASSWORD-FILE\n", stderr);
        return 2;
    }
    const QString server = QString::fromLocal8Bit(argv[1]);
    QFile passwordFile(QString::fromLocal8Bit(argv[2]));
    if (!passwordFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "zd-bench-query: %s\n", qPrintable(passwordFile.errorString()));
        return 2;
    }
    // Trimming drops the line break that usually ends a text file.
    const QString password = QString::fromUtf8(passwordFile.readAll().trimmed());

    try {
        // The query is given the connection's address, so it is declared second and destroyed
        // first.
        db::Connection ADOC3(QStringLiteral("ADOC3"));
        db::Query ADOQ1(QStringLiteral("ADOQ1"), &ADOC3, tasks::taskListSql());
        db::reconnect(ADOC3, tasks::systemCatalog(), {server, password});
        // Taken after connecting, so that the peak's rise above it belongs to opening the query.
        const double baseline = bench::peakResidentMiB();

        const double cpu = bench::ownCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        ADOQ1.open();
        const double openWall = double(wall.nsecsElapsed()) / 1e9;
        const double openCpu = bench::ownCpuSeconds() - cpu;

        // Both times are already fixed here, so printing does not count towards them.
        bench::report("rows", ADOQ1.rowCount());
        bench::report("columns", ADOQ1.snapshot().columnCount());
        bench::report("snapshot_bytes", double(ADOQ1.snapshot().memoryBytes()));
        bench::report("open_cpu", openCpu);
        bench::report("open_wall", openWall);
        bench::report("baseline_mib", baseline);
        bench::report("peak_mib", bench::peakResidentMiB());
    } catch (const db::Error &e) {
        std::fprintf(stderr, "zd-bench-query: %s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
