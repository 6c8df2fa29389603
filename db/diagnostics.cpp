#include "db/diagnostics.h"

#include "db/error.h"

#include <algorithm>

namespace db {

namespace {

bool isInformational(const DiagnosticRecord &record)
{
    return record.state.startsWith(u"01");
}

bool isClientLibraryMessage(const DiagnosticRecord &record)
{
    return record.native >= 20000 && record.native <= 20999;
}

bool isConnectSummary(const DiagnosticRecord &record)
{
    return record.state == u"08001" && record.native == 0;
}

} // namespace

QString withoutSourcePrefixes(QStringView text)
{
    for (;;) {
        const QStringView rest = text.trimmed();
        if (!rest.startsWith(u'['))
            return rest.toString();
        const qsizetype close = rest.indexOf(u']');
        if (close < 0)
            return rest.toString();
        text = rest.mid(close + 1);
    }
}

QString diagnosticMessage(const QList<DiagnosticRecord> &records)
{
    const bool hasErrors = std::any_of(records.begin(), records.end(),
                                       [](const DiagnosticRecord &r) { return !isInformational(r); });
    QList<DiagnosticRecord> kept;
    for (const DiagnosticRecord &record : records) {
        if (hasErrors && isInformational(record) && !isClientLibraryMessage(record))
            continue;
        kept.append(record);
    }
    std::stable_partition(kept.begin(), kept.end(),
                          [](const DiagnosticRecord &r) { return !isConnectSummary(r); });

    QStringList lines;
    for (const DiagnosticRecord &record : std::as_const(kept)) {
        const QString line = Error::trimmed(withoutSourcePrefixes(record.text));
        if (!line.isEmpty() && !lines.contains(line))
            lines.append(line);
    }
    return lines.join(u'\n');
}

} // namespace db
