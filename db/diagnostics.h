#pragma once

#include <QList>
#include <QString>

namespace db {

// One diagnostic record as the driver reports it.
struct DiagnosticRecord
{
    QString state;  // SQLSTATE, five characters
    int native = 0; // the server's error number, or the client library's own
    QString text;
};

// The text shown for a failed call, made from its diagnostic records:
// - the "[vendor][component]" prefixes are dropped and every text loses its trailing blanks and
//   full stops;
// - a text that occurs twice is kept once;
// - informational records (SQLSTATE class 01) are left out when real errors are present, except
//   the client library's own messages (numbers 20000-20999, e.g. "Unknown host machine name"),
//   so PRINT output and context changes do not bury the error;
// - the driver's generic connect summary (SQLSTATE 08001 without a number, "Unable to connect to
//   data source") comes after the records that say why;
// - the rest keep their order and are joined with line breaks.
QString diagnosticMessage(const QList<DiagnosticRecord> &records);

// The text with its leading "[...]" source prefixes removed.
QString withoutSourcePrefixes(QStringView text);

} // namespace db
