// zd-bench-window: the window-side measurements, one per process, run offscreen.
//   zd-bench-window startup                 the tool's start-up until its window is painted
//   zd-bench-window bare WIDTH HEIGHT [label|group]
//                                           the same for an empty Qt window of that size, or one
//                                           with a single label or group box in the window's font
//   zd-bench-window connect SERVER PWFILE   the connect action of the shown window, once it has
//                                           loaded the driver, and what it holds afterwards
//   zd-bench-window paint SERVER PWFILE     painting the task grid while scrolling and resizing it
// Figures go to standard output as "key value" lines (see report.h).

#include "childprocess.h"
#include "report.h"
#include "table.h"

#include "dbgrid.h"
#include "main.h"
#include "messagebox.h"
#include "startup.h"

#include "db/driver.h"
#include "db/query.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Calls back once the widget's first paint has finished.
class AfterFirstPaint : public QObject
{
public:
    AfterFirstPaint(QWidget *widget, std::function<void()> then) : QObject(widget), m_then(std::move(then))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && m_then) {
            watched->removeEventFilter(this);
            // Queued: runs once the whole paint of the window is done.
            QTimer::singleShot(0, std::exchange(m_then, nullptr));
        }
        return false;
    }

private:
    std::function<void()> m_then;
};

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget) : QObject(widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

void reportShown()
{
    bench::report("shown_ns", double(bench::monotonicNs()));
    bench::report("cpu_shown", bench::ownCpuSeconds());
    bench::report("peak_mib", bench::peakResidentMiB());
}

QString readPassword(const char *path)
{
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll().trimmed());
}

// Times one step: the change, then painting the grid with all it holds.
struct Timing
{
    std::vector<double> wallMs;
    std::vector<double> cpuMs;
};

void timeStep(DBGrid *grid, const std::function<void()> &change, Timing &timing)
{
    QElapsedTimer wall;
    const double cpu = bench::threadCpuSeconds();
    wall.start();
    change();
    grid->repaint();
    timing.wallMs.push_back(double(wall.nsecsElapsed()) / 1e6);
    timing.cpuMs.push_back((bench::threadCpuSeconds() - cpu) * 1e3);
}

constexpr int Steps = 60;
constexpr int WarmUpSteps = 4;

// Scrolls the task grid across its whole range and resizes it, painting after each step.
bool measurePainting(TMainFm &window)
{
    auto *grid = window.findChild<DBGrid *>(QStringLiteral("DBGrid1"));
    // Let the view lay out its rows after the query opened.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    PaintCounter painted(grid->viewport());

    QScrollBar *bar = grid->verticalScrollBar();
    const int last = bar->maximum();
    Timing scroll;
    for (int i = 0; i < Steps + WarmUpSteps; ++i) {
        // Jumps spread over the whole range, alternating between its two halves.
        const int k = i % Steps;
        const int position =
            k % 2 ? last - int(qint64(last) * k / (2 * Steps)) : int(qint64(last) * k / (2 * Steps));
        timeStep(
            grid, [&] { bar->setValue(position); }, scroll);
    }
    const QSize size = grid->size();
    Timing resize;
    for (int i = 0; i < Steps + WarmUpSteps; ++i) {
        const QSize next = size + QSize((i % 5) * 9, (i % 4) * 11);
        timeStep(
            grid, [&] { grid->resize(next); }, resize);
    }
    grid->resize(size);

    for (Timing *t : {&scroll, &resize}) {
        t->wallMs.erase(t->wallMs.begin(), t->wallMs.begin() + WarmUpSteps);
        t->cpuMs.erase(t->cpuMs.begin(), t->cpuMs.begin() + WarmUpSteps);
    }
    bench::report("rows", window.findChild<db::Query *>(QStringLiteral("ADOQ1"))->rowCount());
    bench::report("visible_rows", grid->rowAt(grid->viewport()->height() - 1) - grid->rowAt(0) + 1);
    bench::report("paints", painted.count);
    bench::report("steps", 2 * Steps);
    bench::report("scroll_ms", bench::median(scroll.wallMs));
    bench::report("scroll_max_ms", *std::max_element(scroll.wallMs.begin(), scroll.wallMs.end()));
    bench::report("scroll_cpu_ms", bench::median(scroll.cpuMs));
    bench::report("resize_ms", bench::median(resize.wallMs));
    bench::report("resize_max_ms", *std::max_element(resize.wallMs.begin(), resize.wallMs.end()));
    bench::report("resize_cpu_ms", bench::median(resize.cpuMs));
    return painted.count >= 2 * Steps;
}

int usage()
{
    std::fputs("usage: zd-bench-window startup | bare WIDTH HEIGHT [label|group] | connect SERVER PWFILE | "
               "paint SERVER PWFILE\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2)
        return usage();
    const QByteArray mode = argv[1];
    const bool withServer = mode == "connect" || mode == "paint";
    if ((mode == "bare" && argc != 4 && argc != 5) || (withServer && argc != 4) ||
        (mode == "startup" && argc != 2))
        return usage();
    if (mode != "bare" && mode != "startup" && !withServer)
        return usage();

    QApplication app(argc, argv);
    bench::report("application_ns", double(bench::monotonicNs()));
    int code = 0;

    if (mode == "bare") {
        const QByteArray content = argc == 5 ? argv[4] : "";
        if (!content.isEmpty() && content != "label" && content != "group")
            return usage();
        if (!content.isEmpty())
            initialiseApplication();
        QWidget window;
        window.setFixedSize(QString::fromLatin1(argv[2]).toInt(), QString::fromLatin1(argv[3]).toInt());
        if (content == "label")
            (new QLabel(QStringLiteral("服务器："), &window))->move(60, 13);
        else if (content == "group")
            (new QGroupBox(QStringLiteral("清除异常"), &window))->setGeometry(9, 36, 320, 350);
        new AfterFirstPaint(&window, [] {
            reportShown();
            QCoreApplication::quit();
        });
        window.show();
        return app.exec();
    }

    initialiseApplication();
    bench::report("initialised_ns", double(bench::monotonicNs()));
    TMainFm MainFm;
    bench::report("created_ns", double(bench::monotonicNs()));
    const QString server = withServer ? QString::fromLocal8Bit(argv[2]) : QString();
    const QString password = withServer ? readPassword(argv[3]) : QString();

    // The connect action as a user meets it: the window painted, the driver loaded meanwhile
    // (while the user types), then the click. A failure is recorded instead of shown.
    const auto connect = [&] {
        MainFm.findChild<QLineEdit *>(QStringLiteral("Edit1"))->setText(server);
        MainFm.findChild<QLineEdit *>(QStringLiteral("Psw"))->setText(password);
        MessageBox::setUnattended(true);
        QCoreApplication::sendPostedEvents();
        const double baseline = bench::residentMiB();
        const bool peakReset = bench::resetPeakResident();
        const double cpu = bench::ownCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        MainFm.findChild<QPushButton *>(QStringLiteral("BitBtn1"))->click();
        bench::report("connect_wall", double(wall.nsecsElapsed()) / 1e9);
        bench::report("connect_cpu", bench::ownCpuSeconds() - cpu);
        for (const MessageBox::Shown &box : MessageBox::takeShown()) {
            std::fprintf(stderr, "zd-bench-window: %s\n", qPrintable(box.text));
            code = 1;
        }
        if (code == 0) {
            bench::report("rows", MainFm.findChild<db::Query *>(QStringLiteral("ADOQ1"))->rowCount());
            // The window laid out and painted with the rows: what showing them holds.
            MainFm.repaint();
            QCoreApplication::sendPostedEvents();
            bench::report("connect_baseline_mib", baseline);
            bench::report("connect_final_mib", bench::residentMiB());
            if (peakReset)
                bench::report("connect_peak_mib", bench::peakResidentMiB());
            if (mode == "paint" && !measurePainting(MainFm)) {
                std::fputs("zd-bench-window: the grid was not painted at every step\n", stderr);
                code = 1;
            }
        }
        QCoreApplication::quit();
    };
    QTimer waitForDriver;
    QElapsedTimer waited;
    waitForDriver.setInterval(5);
    QObject::connect(&waitForDriver, &QTimer::timeout, [&] {
        if (!db::driverPreloaded() && waited.elapsed() < 10000)
            return;
        waitForDriver.stop();
        if (!db::driverPreloaded())
            std::fputs("zd-bench-window: the driver was not loaded within 10 s of the first paint\n", stderr);
        connect();
    });
    new AfterFirstPaint(&MainFm, [&] {
        if (mode == "startup") {
            reportShown();
            bench::report("width", MainFm.width());
            bench::report("height", MainFm.height());
            QCoreApplication::quit();
            return;
        }
        waited.start();
        waitForDriver.start();
    });
    MainFm.show();
    MainFm.activateWindow();
    MainFm.focusServerBox();
    app.exec();
    std::fflush(stdout);
    return code;
}
