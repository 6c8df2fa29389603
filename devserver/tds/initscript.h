#pragma once
// The --init script: T-SQL batches separated by lines holding only GO, as sqlcmd reads them, run
// in master before the server takes its first client.

#include <memory>
#include <string>

namespace devserver {
class Catalog;
}

namespace devserver::tds {

class Log;

// Runs the script file in master; prints every error and returns false at the first batch that
// fails.
bool runInitScript(const std::string &path, const std::shared_ptr<Catalog> &catalog, const Log &log);

} // namespace devserver::tds
