/*
 * Reads the whole file into memory, splits it at its GO lines and executes the batches in order in
 * a single session. ScriptSink gathers the outcome: its failed flag, set from the callbacks while
 * a batch executes, ends the loop, and its batch counter places each message in the script.
 */
#include "initscript.h"

#include "log.h"

#include "sql/batches.h"
#include "sql/engine.h"

#include <fstream>
#include <sstream>

namespace devserver::tds {

namespace {

// Prints what the SQL side reports while the script runs.
class ScriptSink final : public NullSink
{
public:
    ScriptSink(const Log &log, const std::string &path) : m_log(log), m_path(path) {}

    // Once set, failed stays set, so an early error still counts when later statements of the
    // batch succeed.
    void statementDone(const StatementEnd &end) override { failed = failed || end.error; }
    void message(const ServerMessage &message) override
    {
        const std::string line =
            "zd-devserver: " + m_path + ", batch " + std::to_string(batch) + ": Msg " +
            std::to_string(message.number) + ", Level " + std::to_string(message.severity) + ", State " +
            std::to_string(message.state) + ", Line " + std::to_string(message.line) + ": " + message.text;
        // Severity 10 is still information; 11 fails the script even if no statement reports an
        // error.
        if (message.severity > 10) {
            failed = true;
            m_log.error(line);
        } else {
            m_log.info(line);
        }
    }

    bool failed = false;
    int batch = 1;

private:
    const Log &m_log;
    const std::string &m_path;
};

} // namespace

bool runInitScript(const std::string &path, const std::shared_ptr<Catalog> &catalog, const Log &log)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        log.error("zd-devserver: cannot read the init script " + path);
        return false;
    }
    std::ostringstream content;
    content << file.rdbuf();
    const std::string script = content.str();

    Session session(catalog, 1);
    ScriptSink sink(log, path);
    if (!session.useDatabase("master", sink, true))
        return false;
    for (const std::string &batch : splitGoBatches(script)) {
        log.info("init: " + Log::oneLine(batch, 300));
        session.executeBatch(batch, {}, sink);
        if (sink.failed)
            return false;
        ++sink.batch;
    }
    // With no batches at all, the result rests on what useDatabase reported to the sink.
    return !sink.failed;
}

} // namespace devserver::tds
