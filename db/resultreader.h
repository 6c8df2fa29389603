#pragma once

#include "db/driverprofile.h"

namespace db {

class Batch;
class Snapshot;

// Reads the current result of a batch into a snapshot: the columns as described by the driver,
// then every row. Short columns are bound to buffers and fetched in blocks of rows; a long column
// (text over 4000 characters, binary over 8000 bytes, or of unknown size) and the columns after it
// are read cell by cell. False when fetching failed (the batch holds the error).
//
// National text arrives as the UTF-16 the server sent. Through FreeTDS (family FreeTds, on a
// system with iconv), integers and datetime values also arrive as the server sent them, and
// char/varchar text in GB18030, the client character set the connection string names, which
// holds every character any code page has: the driver copies a column of that code page as it
// came and converts the others, and the text is made here (ASCII at once, the rest through iconv,
// the way the driver's own conversion to UTF-16 handles every byte). Other drivers convert every
// value themselves (Microsoft's follow the client's ANSI code page for char data, so their wide
// characters are the only exact form).
bool readResult(Batch &batch, Snapshot &snapshot, DriverFamily family);

} // namespace db
