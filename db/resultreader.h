#pragma once

namespace db {

class Batch;
class Snapshot;

// Reads the current result of a batch into a snapshot: the columns as described by the driver,
// then every row. Short columns are bound to buffers and fetched in blocks of rows; a long column
// (text over 4000 characters, binary over 8000 bytes, or of unknown size) and the columns after it
// are read cell by cell. False when fetching failed (the batch holds the error).
bool readResult(Batch &batch, Snapshot &snapshot);

} // namespace db
