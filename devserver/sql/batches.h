#pragma once
// Splitting a T-SQL script into batches the way sqlcmd reads it.

#include <string>
#include <vector>

namespace devserver {

// A line that holds only GO (any case, blanks allowed around it) ends a batch; that line belongs
// to neither batch. Batches holding nothing but blanks are dropped. Line ends (LF or CR LF) inside
// a batch are kept as they were.
std::vector<std::string> splitGoBatches(const std::string &script);

} // namespace devserver
