#pragma once

#include <QString>
#include <QStringList>

namespace bench {

// The databases the measurements run on: zdsystem with UA_TaskLog and UA_Task as the accounting
// system creates them, and a few account sets so that the connect action has a list to read.
// Each text is one batch for the master catalog.
QStringList schemaBatches();

// Rows up to this many are what the grow batch can make (a thousand times a thousand).
inline constexpr qint64 MaxRows = 1000000;

// One batch on zdsystem that adds task log rows numbered from `have` up to `want` (exclusive):
// ten-digit IDs, eight subsystems with Chinese names, two hundred workstations, states 0 to 9
// (half of them abnormal), start times a second apart.
QString growBatch(qint64 have, qint64 want);

// The task log's size as the server counts data: the sum of DATALENGTH over every value (text in
// its declared width: one byte a character for varchar, two for nvarchar).
QString rawBytesSql();

} // namespace bench
