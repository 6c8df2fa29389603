#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <cstdio>

namespace bench {

// What a measuring child tells the harness: one "key value" line per figure on standard output.
inline void report(const char *key, double value)
{
    std::printf("%s %.17g\n", key, value);
}

inline QMap<QString, double> parseReport(const QByteArray &output)
{
    QMap<QString, double> figures;
    for (const QByteArray &line : output.split('\n')) {
        const qsizetype blank = line.indexOf(' ');
        if (blank <= 0)
            continue;
        bool ok = false;
        const double value = line.mid(blank + 1).trimmed().toDouble(&ok);
        if (ok)
            figures.insert(QString::fromLatin1(line.left(blank)), value);
    }
    return figures;
}

// The process's own CPU time (user + system, every thread) and its peak resident set so far.
double ownCpuSeconds();
double threadCpuSeconds();
double peakResidentMiB();
// Its resident set now; and the peak brought down to it, so that a later peak is one of what
// follows (false when the kernel does not allow it).
double residentMiB();
bool resetPeakResident();

} // namespace bench
