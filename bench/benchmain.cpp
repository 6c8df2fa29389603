// zd-bench: measures the tool's data path against FreeTDS's own command-line client, both talking
// to one SQL Server stand-in, and prints a table of the figures.
//
// Every measurement runs in a process of its own, so that the kernel's accounting (CPU, peak
// resident set) belongs to that measurement alone; the tool's and bsqldb's runs alternate, and
// each figure is the median of the repetitions.

#include "childprocess.h"
#include "population.h"
#include "report.h"
#include "table.h"

#include "db/connection.h"
#include "db/connectionstring.h"
#include "db/error.h"
#include "db/query.h"
#include "db/statement.h"
#include "tasks/tasklist.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <stdexcept>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

using bench::count;
using bench::fixed;
using bench::median;
using bench::ratio;

struct Options
{
    QList<qint64> rows{1000, 10000, 100000, 1000000};
    int repeat = 5;
    QString devserver = QStringLiteral(ZD_BENCH_DEVSERVER);
    QString queryClient = QStringLiteral(ZD_BENCH_QUERY_CLIENT);
    QString windowClient = QStringLiteral(ZD_BENCH_WINDOW_CLIENT);
    QString launcher = QStringLiteral(ZD_BENCH_LAUNCHER);
    QString bsqldb = QStringLiteral("bsqldb");
};

QString usage()
{
    return QStringLiteral(
        "usage: zd-bench [--rows N[,N...]] [--repeat R] [--bsqldb PATH] [--devserver PATH]\n"
        "Opens the task list of N rows (default 1000,10000,100000,1000000; at most 1000000) with the\n"
        "tool's code, in the tool's window and with bsqldb against one zd-devserver, R times each\n"
        "(default 5), and prints the medians, with start-up, the connect action, painting of the task\n"
        "grid, and a table of the goals.\n");
}

// Ends the run with a message; main prints it.
[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

Options parseOptions(const QStringList &arguments)
{
    Options options;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        const auto value = [&]() -> QString {
            if (i + 1 >= arguments.size())
                fail(a + QStringLiteral(" needs a value\n") + usage());
            return arguments[++i];
        };
        if (a == u"--rows") {
            options.rows.clear();
            for (const QString &part : value().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                bool ok = false;
                const qint64 n = part.toLongLong(&ok);
                if (!ok || n < 1 || n > bench::MaxRows)
                    fail(QStringLiteral("--rows wants row counts from 1 to %1, not '%2'")
                             .arg(bench::MaxRows)
                             .arg(part));
                options.rows << n;
            }
            std::sort(options.rows.begin(), options.rows.end());
            options.rows.erase(std::unique(options.rows.begin(), options.rows.end()), options.rows.end());
            if (options.rows.isEmpty())
                fail(QStringLiteral("--rows wants at least one row count"));
        } else if (a == u"--repeat") {
            bool ok = false;
            options.repeat = value().toInt(&ok);
            if (!ok || options.repeat < 1)
                fail(QStringLiteral("--repeat wants a positive number"));
        } else if (a == u"--bsqldb") {
            options.bsqldb = value();
        } else if (a == u"--devserver") {
            options.devserver = value();
        } else if (a == u"--help" || a == u"-h") {
            std::fputs(qPrintable(usage()), stdout);
            std::exit(0);
        } else {
            fail(QStringLiteral("unknown option '%1'\n").arg(a) + usage());
        }
    }
    for (QString *program : {&options.devserver, &options.queryClient, &options.windowClient,
                             &options.launcher, &options.bsqldb}) {
        const QString found = bench::findProgram(*program);
        if (found.isEmpty())
            fail(QStringLiteral("cannot find %1").arg(*program));
        *program = found;
    }
    return options;
}

// The stand-in on a free loopback port, with its databases in memory.
class StandIn
{
public:
    void start(const QString &program, const QDir &dir)
    {
        m_password = QString::number(QRandomGenerator::global()->generate64(), 36) + QStringLiteral("-Zd1");
        m_passwordFile = dir.filePath(QStringLiteral("password"));
        QFile file(m_passwordFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(m_password.toUtf8()) < 0)
            fail(QStringLiteral("cannot write %1").arg(m_passwordFile));
        file.close();

        const QString portFile = dir.filePath(QStringLiteral("port"));
        m_log = dir.filePath(QStringLiteral("zd-devserver.log"));
        const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (watch < 0 || inotify_add_watch(watch, QFile::encodeName(dir.path()).constData(),
                                           IN_MOVED_TO | IN_CLOSE_WRITE) < 0)
            fail(QStringLiteral("cannot watch %1").arg(dir.path()));
        QString error;
        const bool started = m_process.start(
            {program,
             {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--port-file"),
              portFile, QStringLiteral("--memory"), QStringLiteral("--password-file"), m_passwordFile},
             {},
             false,
             {}},
            m_log, error);
        if (!started) {
            ::close(watch);
            fail(error);
        }
        // The port file appears (by rename) once the server accepts connections.
        QElapsedTimer clock;
        clock.start();
        while (m_port == 0) {
            QFile port(portFile);
            if (port.open(QIODevice::ReadOnly)) {
                const QByteArray text = port.readAll();
                if (text.endsWith('\n'))
                    m_port = text.trimmed().toInt();
            }
            if (m_port > 0)
                break;
            if (!m_process.running() || clock.elapsed() > 60000) {
                ::close(watch);
                fail(QStringLiteral("zd-devserver did not start: %1").arg(log()));
            }
            pollfd fd{watch, POLLIN, 0};
            if (::poll(&fd, 1, 250) > 0) {
                char events[4096];
                while (::read(watch, events, sizeof events) > 0) {
                }
            }
        }
        ::close(watch);
    }

    void stop() { m_process.stop(); }

    int port() const { return m_port; }
    QString password() const { return m_password; }
    QString passwordFile() const { return m_passwordFile; }
    QString serverText() const { return QStringLiteral("127.0.0.1,%1").arg(m_port); }
    double cpuSeconds() const { return bench::processCpuSeconds(m_process.pid()); }
    QString log() const
    {
        QFile file(m_log);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    bench::Background m_process;
    QString m_password;
    QString m_passwordFile;
    QString m_log;
    int m_port = 0;
};

// One run of a measuring process, with what the stand-in spent meanwhile.
struct Sample
{
    bench::Run run;
    QMap<QString, double> figures;
    double serverCpu = 0;
};

Sample measure(const bench::Command &command, const StandIn *server)
{
    Sample s;
    const double before = server ? server->cpuSeconds() : 0;
    s.run = bench::runCommand(command);
    if (server)
        s.serverCpu = server->cpuSeconds() - before;
    if (!s.run.ok()) {
        fail(QStringLiteral("%1 %2 failed (%3): %4%5")
                 .arg(QFileInfo(command.program).fileName(), command.arguments.value(0),
                      QString::number(s.run.exitCode), s.run.error, QString::fromLocal8Bit(s.run.errors)));
    }
    s.figures = bench::parseReport(s.run.output);
    return s;
}

double figure(const Sample &s, const QString &key)
{
    if (!s.figures.contains(key))
        fail(QStringLiteral("a measurement did not report %1: %2")
                 .arg(key, QString::fromLocal8Bit(s.run.errors)));
    return s.figures.value(key);
}

template <typename F> double medianOf(const QList<Sample> &samples, F f)
{
    std::vector<double> values;
    for (const Sample &s : samples)
        values.push_back(f(s));
    return median(values);
}

double mib(double kib)
{
    return kib / 1024.0;
}

class Bench
{
public:
    explicit Bench(Options options) : m_options(std::move(options)) {}

    int run();

private:
    bench::Command queryClient() const
    {
        return {m_options.queryClient,
                {m_server.serverText(), m_server.passwordFile()},
                {},
                true,
                m_options.launcher};
    }
    bench::Command windowClient(const QStringList &arguments) const
    {
        return {m_options.windowClient,
                arguments,
                {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")}},
                true,
                m_options.launcher};
    }
    bench::Command bsqldb() const
    {
        return {m_options.bsqldb,
                {QStringLiteral("-S"), QStringLiteral("127.0.0.1:%1").arg(m_server.port()),
                 QStringLiteral("-U"), QStringLiteral("sa"), QStringLiteral("-P"), m_server.password(),
                 QStringLiteral("-D"), tasks::systemCatalog(), QStringLiteral("-i"), m_queryFile},
                {{QStringLiteral("TDSVER"), QStringLiteral("7.4")}},
                false,
                m_options.launcher};
    }

    void prepareDatabases();
    void grow(qint64 rows);
    qint64 scalar(const QString &sql);
    void checkBsqldbRows(const Sample &s, qint64 rows);

    // Runs the two commands `repeat` times, alternating which goes first, after one unmeasured
    // run of each (files cached, code paged in).
    void interleaved(const bench::Command &a, const bench::Command &b, const StandIn *server,
                     QList<Sample> &as, QList<Sample> &bs, int times = 0); // times: the repeat

    void measureTaskList(qint64 rows);
    void measureWindowList(qint64 rows);
    void measureStartup();
    void connectTable(qint64 rows, const QList<Sample> &tool, const QList<Sample> &client);
    void measurePainting(qint64 rows);
    void addGoals();
    bool print(); // false when a table lacks a figure

    Options m_options;
    QTemporaryDir m_dir;
    QString m_queryFile;
    StandIn m_server;
    std::unique_ptr<db::Connection> m_system;
    qint64 m_rows = 0;
    QMap<qint64, double> m_rawBytes; // per row count

    // The figures the goals are judged by.
    struct Goals
    {
        qint64 rows = 0; // the largest row count, for the task list
        double listCpuRatio = -1;
        double growthRatio = -1;
        double peakOverFinal = -1;
        double connectCpuRatio = -1;
        double startupCpuRatio = -1;
        double startupWallRatio = -1;
    } m_goals;

    bench::Table m_population{
        QStringLiteral("Populating UA_TaskLog through the stand-in (not counted in any figure)"),
        {QStringLiteral("rows"), QStringLiteral("added"), QStringLiteral("wall s")}};
    bench::Table m_taskList{QString(),
                            {QStringLiteral("rows"), QStringLiteral("tool CPU s"),
                             QStringLiteral("bsqldb CPU s"), QStringLiteral("CPU ratio"),
                             QStringLiteral("tool wall s"), QStringLiteral("bsqldb wall s"),
                             QStringLiteral("wall ratio"), QStringLiteral("tool peak MiB"),
                             QStringLiteral("bsqldb peak MiB"), QStringLiteral("open() CPU s")}};
    bench::Table m_memory{
        QStringLiteral(
            "P1 memory: the snapshot against the rows' raw size (sum of DATALENGTH of every value)"),
        {QStringLiteral("rows"), QStringLiteral("raw MiB"), QStringLiteral("snapshot MiB"),
         QStringLiteral("snapshot / raw"), QStringLiteral("process growth MiB"),
         QStringLiteral("growth / raw")}};
    bench::Table m_window{
        QStringLiteral(
            "P1 in the window: the connect action listing the task list (the tool's whole window), "
            "against bsqldb, interleaved"),
        {QStringLiteral("rows"), QStringLiteral("window CPU s"), QStringLiteral("bsqldb CPU s"),
         QStringLiteral("CPU ratio"), QStringLiteral("growth MiB"), QStringLiteral("growth / raw"),
         QStringLiteral("growth B/row"), QStringLiteral("peak over final")}};
    bench::Table m_goalTable{QStringLiteral("Goals"),
                             {QStringLiteral("figure"), QStringLiteral("measured"), QStringLiteral("at most"),
                              QStringLiteral("met")}};
    bench::Table m_standIn{QStringLiteral("The stand-in's CPU while serving P1 (login included), per row"),
                           {QStringLiteral("rows"), QStringLiteral("stand-in us/row, tool"),
                            QStringLiteral("stand-in us/row, bsqldb"), QStringLiteral("tool client us/row"),
                            QStringLiteral("stand-in / tool")}};
    bench::Table m_startup{QString(),
                           {QStringLiteral("window"), QStringLiteral("CPU s"), QStringLiteral("wall s"),
                            QStringLiteral("peak MiB")}};
    bench::Table m_connect{QString(),
                           {QStringLiteral("client"), QStringLiteral("CPU s"), QStringLiteral("wall s")}};
    bench::Table m_painting{
        QStringLiteral(
            "Task grid painting in the shown window (median of 60 steps each; one screen = the whole grid)"),
        {QStringLiteral("rows"), QStringLiteral("visible rows"), QStringLiteral("scroll ms/screen"),
         QStringLiteral("scroll max ms"), QStringLiteral("scroll CPU ms"), QStringLiteral("resize ms/screen"),
         QStringLiteral("resize max ms"), QStringLiteral("resize CPU ms")}};
};

void Bench::prepareDatabases()
{
    db::Connection master(QStringLiteral("bench"));
    master.setConnectionString(
        db::connectionString(m_server.password(), QStringLiteral("master"), m_server.serverText()));
    for (const QString &batch : bench::schemaBatches())
        db::Statement(&master, batch).execute();
    m_system = std::make_unique<db::Connection>(QStringLiteral("bench"));
    m_system->setConnectionString(
        db::connectionString(m_server.password(), tasks::systemCatalog(), m_server.serverText()));
}

qint64 Bench::scalar(const QString &sql)
{
    db::Query query(QStringLiteral("bench"), m_system.get(), sql);
    query.open();
    return query.rowCount() > 0 ? query.snapshot().value(0, 0).toLongLong() : -1;
}

void Bench::grow(qint64 rows)
{
    QElapsedTimer clock;
    clock.start();
    db::Statement statement(m_system.get(), bench::growBatch(m_rows, rows));
    statement.setTimeout(0);
    statement.execute();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const qint64 have = scalar(QStringLiteral("SELECT COUNT(*) FROM UA_TaskLog"));
    if (have != rows)
        fail(QStringLiteral("UA_TaskLog holds %1 rows, not %2").arg(have).arg(rows));
    m_population.addRow({count(rows), count(rows - m_rows), fixed(seconds, 2)});
    m_rows = rows;
}

void Bench::checkBsqldbRows(const Sample &s, qint64 rows)
{
    static const QRegularExpression affected(QStringLiteral("(\\d+) rows? affected"));
    const QRegularExpressionMatch m = affected.match(QString::fromLocal8Bit(s.run.errors));
    if (!m.hasMatch() || m.captured(1).toLongLong() != rows)
        fail(QStringLiteral("bsqldb did not read %1 rows: %2")
                 .arg(rows)
                 .arg(QString::fromLocal8Bit(s.run.errors)));
}

void Bench::interleaved(const bench::Command &a, const bench::Command &b, const StandIn *server,
                        QList<Sample> &as, QList<Sample> &bs, int times)
{
    const int repeat = times > 0 ? times : m_options.repeat;
    measure(a, server);
    measure(b, server);
    for (int i = 0; i < repeat; ++i) {
        if (i % 2 == 0) {
            as << measure(a, server);
            bs << measure(b, server);
        } else {
            bs << measure(b, server);
            as << measure(a, server);
        }
    }
}

void Bench::measureTaskList(qint64 rows)
{
    QList<Sample> tool, client;
    interleaved(queryClient(), bsqldb(), &m_server, tool, client);
    for (const Sample &s : std::as_const(tool)) {
        if (qint64(figure(s, QStringLiteral("rows"))) != rows)
            fail(QStringLiteral("the tool read %1 rows, not %2")
                     .arg(figure(s, QStringLiteral("rows")))
                     .arg(rows));
    }
    for (const Sample &s : std::as_const(client))
        checkBsqldbRows(s, rows);

    const auto cpu = [](const Sample &s) { return s.run.cpuSeconds(); };
    const auto wall = [](const Sample &s) { return s.run.wallSeconds; };
    const auto peak = [](const Sample &s) { return mib(double(s.run.peakKiB)); };
    const double toolCpu = medianOf(tool, cpu);
    const double clientCpu = medianOf(client, cpu);
    const double toolWall = medianOf(tool, wall);
    const double clientWall = medianOf(client, wall);
    m_taskList.addRow(
        {count(rows), fixed(toolCpu, 3), fixed(clientCpu, 3), ratio(toolCpu, clientCpu), fixed(toolWall, 3),
         fixed(clientWall, 3), ratio(toolWall, clientWall), fixed(medianOf(tool, peak), 1),
         fixed(medianOf(client, peak), 1),
         fixed(medianOf(tool, [](const Sample &s) { return figure(s, QStringLiteral("open_cpu")); }), 3)});

    const double raw = double(scalar(bench::rawBytesSql()));
    m_rawBytes.insert(rows, raw);
    const double snapshot =
        medianOf(tool, [](const Sample &s) { return figure(s, QStringLiteral("snapshot_bytes")); });
    const double growth = medianOf(tool, [](const Sample &s) {
        return (figure(s, QStringLiteral("peak_mib")) - figure(s, QStringLiteral("baseline_mib"))) * 1024 *
               1024;
    });
    const double m = 1024.0 * 1024.0;
    m_memory.addRow({count(rows), fixed(raw / m, 2), fixed(snapshot / m, 2), ratio(snapshot, raw),
                     fixed(growth / m, 2), ratio(growth, raw)});

    const auto serverCpu = [](const Sample &s) { return s.serverCpu; };
    const double perRow = 1e6 / double(rows);
    m_standIn.addRow({count(rows), fixed(medianOf(tool, serverCpu) * perRow, 3),
                      fixed(medianOf(client, serverCpu) * perRow, 3), fixed(toolCpu * perRow, 3),
                      ratio(medianOf(tool, serverCpu), toolCpu)});
}

void Bench::measureStartup()
{
    // The bare windows take the size the tool's window has on this screen.
    const Sample probe = measure(windowClient({QStringLiteral("startup")}), nullptr);
    const QString width = QString::number(qint64(figure(probe, QStringLiteral("width"))));
    const QString height = QString::number(qint64(figure(probe, QStringLiteral("height"))));
    const bench::Command bare = windowClient({QStringLiteral("bare"), width, height});
    QList<Sample> tool, empty;
    interleaved(windowClient({QStringLiteral("startup")}), bare, nullptr, tool, empty);
    // References that show what text in the window's font costs Qt by itself.
    QList<Sample> label, group;
    interleaved(windowClient({QStringLiteral("bare"), width, height, QStringLiteral("label")}),
                windowClient({QStringLiteral("bare"), width, height, QStringLiteral("group")}), nullptr,
                label, group);

    const auto cpu = [](const Sample &s) { return figure(s, QStringLiteral("cpu_shown")); };
    const auto wall = [](const Sample &s) {
        return (figure(s, QStringLiteral("shown_ns")) - double(s.run.startNs)) / 1e9;
    };
    const auto peak = [](const Sample &s) { return figure(s, QStringLiteral("peak_mib")); };
    m_startup = bench::Table(
        QStringLiteral(
            "P2 start-up until the window is painted, offscreen, %1x%2, median of %3 runs, interleaved")
            .arg(width, height)
            .arg(m_options.repeat),
        {QStringLiteral("window"), QStringLiteral("CPU s"), QStringLiteral("wall s"),
         QStringLiteral("peak MiB"), QStringLiteral("CPU / bare"), QStringLiteral("wall / bare")});
    const double bareCpu = medianOf(empty, cpu);
    const double bareWall = medianOf(empty, wall);
    const auto row = [&](const QString &name, const QList<Sample> &samples) {
        m_startup.addRow({name, fixed(medianOf(samples, cpu), 3), fixed(medianOf(samples, wall), 3),
                          fixed(medianOf(samples, peak), 1), ratio(medianOf(samples, cpu), bareCpu),
                          ratio(medianOf(samples, wall), bareWall)});
    };
    row(QStringLiteral("ZdClean main window"), tool);
    row(QStringLiteral("bare Qt window"), empty);
    m_goals.startupCpuRatio = medianOf(tool, cpu) / medianOf(label, cpu);
    m_goals.startupWallRatio = medianOf(tool, wall) / medianOf(label, wall);
    row(QStringLiteral("reference: bare window, one label in the window font"), label);
    row(QStringLiteral("reference: bare window, one group box in the window font"), group);
}

void Bench::measureWindowList(qint64 rows)
{
    QList<Sample> tool, client;
    // The connect table comes from the first row count: runs of some milliseconds, whose medians
    // want three times the runs to hold still on a busy machine.
    const bool connect = rows == m_options.rows.first();
    interleaved(windowClient({QStringLiteral("connect"), m_server.serverText(), m_server.passwordFile()}),
                bsqldb(), &m_server, tool, client, connect ? 3 * m_options.repeat : 0);
    for (const Sample &s : std::as_const(tool)) {
        if (qint64(figure(s, QStringLiteral("rows"))) != rows)
            fail(QStringLiteral("the window read %1 rows, not %2")
                     .arg(figure(s, QStringLiteral("rows")))
                     .arg(rows));
    }
    for (const Sample &s : std::as_const(client))
        checkBsqldbRows(s, rows);
    if (connect)
        connectTable(rows, tool, client);

    const double toolCpu =
        medianOf(tool, [](const Sample &s) { return figure(s, QStringLiteral("connect_cpu")); });
    const double clientCpu = medianOf(client, [](const Sample &s) { return s.run.cpuSeconds(); });
    const double m = 1024.0 * 1024.0;
    const double growth = medianOf(tool, [&](const Sample &s) {
        return (figure(s, QStringLiteral("connect_final_mib")) -
                figure(s, QStringLiteral("connect_baseline_mib"))) *
               m;
    });
    // The highest point reached during the connect against where it ended, both above the start.
    const double peakOver = medianOf(tool, [&](const Sample &s) {
        const double baseline = figure(s, QStringLiteral("connect_baseline_mib"));
        const double last = figure(s, QStringLiteral("connect_final_mib")) - baseline;
        const double peak = figure(s, QStringLiteral("connect_peak_mib")) - baseline;
        return last > 0 ? peak / last - 1 : 0;
    });
    const double raw = m_rawBytes.value(rows);
    m_window.addRow({count(rows), fixed(toolCpu, 3), fixed(clientCpu, 3), ratio(toolCpu, clientCpu),
                     fixed(growth / m, 2), ratio(growth, raw), fixed(growth / double(rows), 1),
                     fixed(peakOver * 100, 1) + u'%'});
    if (rows >= m_goals.rows) {
        m_goals.rows = rows;
        m_goals.listCpuRatio = toolCpu / clientCpu;
        m_goals.growthRatio = growth / raw;
        m_goals.peakOverFinal = peakOver;
    }
}

void Bench::connectTable(qint64 rows, const QList<Sample> &tool, const QList<Sample> &client)
{
    const double toolCpu =
        medianOf(tool, [](const Sample &s) { return figure(s, QStringLiteral("connect_cpu")); });
    const double toolWall =
        medianOf(tool, [](const Sample &s) { return figure(s, QStringLiteral("connect_wall")); });
    const double clientCpu = medianOf(client, [](const Sample &s) { return s.run.cpuSeconds(); });
    const double clientWall = medianOf(client, [](const Sample &s) { return s.run.wallSeconds; });
    m_connect =
        bench::Table(QStringLiteral("P3 the connect action (%1 task rows), median of %2 runs, interleaved")
                         .arg(count(rows))
                         .arg(tool.size()),
                     {QStringLiteral("client"), QStringLiteral("CPU s"), QStringLiteral("wall s")});
    m_connect.addRow(
        {QStringLiteral("tool: BitBtn1Click in the shown window"), fixed(toolCpu, 4), fixed(toolWall, 4)});
    m_connect.addRow({QStringLiteral("bsqldb: whole process, one login and query"), fixed(clientCpu, 4),
                      fixed(clientWall, 4)});
    m_connect.addRow({QStringLiteral("ratio"), ratio(toolCpu, clientCpu), ratio(toolWall, clientWall)});
    m_goals.connectCpuRatio = toolCpu / clientCpu;
}

void Bench::addGoals()
{
    const auto row = [this](const QString &name, double measured, double limit, bool percent) {
        const QString shown = measured < 0 ? QString()
                              : percent    ? fixed(measured * 100, 1) + u'%'
                                           : fixed(measured, 2) + u'x';
        const QString most = percent ? fixed(limit * 100, 0) + u'%' : fixed(limit, 2) + u'x';
        m_goalTable.addRow({name, shown, most,
                            measured < 0        ? QString()
                            : measured <= limit ? QStringLiteral("yes")
                                                : QStringLiteral("no")});
    };
    const QString rows = count(m_goals.rows);
    row(QStringLiteral("task list in the window, CPU / bsqldb (%1 rows)").arg(rows), m_goals.listCpuRatio,
        0.25, false);
    row(QStringLiteral("task list in the window, memory growth / raw bytes (%1 rows)").arg(rows),
        m_goals.growthRatio, 1.3, false);
    row(QStringLiteral("task list in the window, peak over final growth (%1 rows)").arg(rows),
        m_goals.peakOverFinal, 0.05, true);
    row(QStringLiteral("connect action, CPU / bsqldb (%1 rows)").arg(count(m_options.rows.first())),
        m_goals.connectCpuRatio, 0.7, false);
    row(QStringLiteral("start-up to painted, CPU / bare window with one label"), m_goals.startupCpuRatio,
        1.25, false);
    row(QStringLiteral("start-up to painted, wall / bare window with one label"), m_goals.startupWallRatio,
        1.25, false);
}

void Bench::measurePainting(qint64 rows)
{
    const Sample s = measure(
        windowClient({QStringLiteral("paint"), m_server.serverText(), m_server.passwordFile()}), &m_server);
    if (qint64(figure(s, QStringLiteral("rows"))) != rows)
        fail(QStringLiteral("the window read %1 rows, not %2")
                 .arg(figure(s, QStringLiteral("rows")))
                 .arg(rows));
    const auto f = [&](const char *key, int decimals) {
        return fixed(figure(s, QString::fromLatin1(key)), decimals);
    };
    m_painting.addRow({count(rows), f("visible_rows", 0), f("scroll_ms", 3), f("scroll_max_ms", 3),
                       f("scroll_cpu_ms", 3), f("resize_ms", 3), f("resize_max_ms", 3),
                       f("resize_cpu_ms", 3)});
}

bool Bench::print()
{
    m_taskList.setTitle(
        QStringLiteral("P1 opening the task list (\"%1\"), median of %2 runs, the tool and bsqldb "
                       "interleaved; CPU, wall and peak of whole processes")
            .arg(tasks::taskListSql())
            .arg(m_options.repeat));
    m_taskList.addNote(
        QStringLiteral("tool: zd-bench-query, the window's ADOC3 and ADOQ1 code (login, query, "
                       "snapshot); bsqldb: FreeTDS's DB-Library client, rows to /dev/null; "
                       "open() CPU: the tool's query alone, inside its process"));
    m_memory.addNote(
        QStringLiteral("process growth: peak resident set after the query less the one after login"));
    m_startup.addNote(
        QStringLiteral("wall: from creating the process to the end of the window's first paint"));
    m_connect.addNote(QStringLiteral("tool: two logins (ADOC1 on master, ADOC3 on zdsystem) and two queries "
                                     "(account sets, task list), measured inside the process once the window "
                                     "has loaded the driver after its first paint"));
    m_window.addNote(QStringLiteral(
        "window CPU: BitBtn1Click once the window has loaded the driver (two logins, two queries); "
        "growth: resident set after the rows are shown less the one before the click; peak over final: "
        "the highest resident set during the click above that start, against the growth"));
    addGoals();
    bool complete = true;
    for (const bench::Table *table : {&m_population, &m_taskList, &m_memory, &m_window, &m_standIn,
                                      &m_startup, &m_connect, &m_painting, &m_goalTable}) {
        std::fputs(qPrintable(table->text()), stdout);
        std::fputs("\n", stdout);
        complete = complete && table->complete();
    }
    std::fflush(stdout);
    return complete;
}

int Bench::run()
{
    if (!m_dir.isValid())
        fail(QStringLiteral("no temporary directory"));
    const QDir dir(m_dir.path());
    m_queryFile = dir.filePath(QStringLiteral("tasklist.sql"));
    {
        QFile file(m_queryFile);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write((tasks::taskListSql() + QStringLiteral("\ngo\n")).toUtf8()) < 0)
            fail(QStringLiteral("cannot write %1").arg(m_queryFile));
    }

    measureStartup();
    m_server.start(m_options.devserver, dir);
    prepareDatabases();
    for (const qint64 rows : std::as_const(m_options.rows)) {
        grow(rows);
        measureTaskList(rows);
        measureWindowList(rows);
        measurePainting(rows);
        std::fprintf(stderr, "zd-bench: %s rows measured\n", qPrintable(count(rows)));
    }
    m_server.stop();
    if (!print()) {
        std::fputs("zd-bench: the table is incomplete\n", stderr);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    try {
        Bench bench(parseOptions(QCoreApplication::arguments()));
        return bench.run();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "zd-bench: %s\n", e.what());
        return 1;
    }
}
