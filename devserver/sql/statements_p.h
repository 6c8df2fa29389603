#pragma once
// Small pieces every kind of statement uses: how a statement ends, informational messages,
// values read back from SQLite, the statement's clock.

#include "ast.h"
#include "engine.h"
#include "sqltypes.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace devserver {
namespace sql {

inline uint16_t commandOf(StmtKind k)
{
    switch (k) {
    case StmtKind::Select:
        return 0xC1;
    case StmtKind::Insert:
        return 0xC3;
    case StmtKind::Delete:
        return 0xC4;
    case StmtKind::Update:
        return 0xC5;
    default:
        return 0;
    }
}

// What the session views call a statement while it runs (sysprocesses.cmd); null for the ones
// that show as the statement before them (control of flow, and those this server does not name).
inline const char *commandName(StmtKind k)
{
    switch (k) {
    case StmtKind::Select:
        return "SELECT";
    case StmtKind::Insert:
        return "INSERT";
    case StmtKind::Update:
        return "UPDATE";
    case StmtKind::Delete:
        return "DELETE";
    case StmtKind::Truncate:
        return "TRUNCATE TABLE";
    case StmtKind::Merge:
        return "MERGE";
    case StmtKind::CreateTable:
        return "CREATE TABLE";
    case StmtKind::AlterTable:
        return "ALTER TABLE";
    case StmtKind::DropTable:
        return "DROP TABLE";
    case StmtKind::CreateIndex:
        return "CREATE INDEX";
    case StmtKind::DropIndex:
        return "DROP INDEX";
    case StmtKind::CreateDatabase:
        return "CREATE DATABASE";
    case StmtKind::DropDatabase:
        return "DROP DATABASE";
    case StmtKind::WaitFor:
        return "WAITFOR";
    case StmtKind::Exec:
        return "EXECUTE";
    default:
        return nullptr;
    }
}

inline StatementEnd done(uint16_t command, bool hasCount, uint64_t rows, bool error = false)
{
    StatementEnd e;
    e.command = command;
    e.hasCount = hasCount;
    e.rowCount = rows;
    e.error = error;
    return e;
}

inline ServerMessage info(int number, const std::string &text)
{
    ServerMessage m;
    m.number = number;
    m.state = 1;
    m.severity = 0;
    m.text = text;
    return m;
}

inline void setText(Value &out, const char *p, size_t n)
{
    if (auto *s = std::get_if<std::string>(&out))
        s->assign(p, n);
    else
        out.emplace<std::string>(p, n);
}

inline void setBlob(Value &out, const char *p, size_t n)
{
    if (auto *b = std::get_if<Blob>(&out))
        b->bytes.assign(p, n);
    else
        out.emplace<Blob>(Blob{std::string(p, n)});
}

inline std::string nowText(const TypeInfo &type, bool utc)
{
    DateTimeValue v = nowLocal();
    if (utc) {
        const auto now = std::chrono::system_clock::now();
        const auto micros =
            std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
        const int64_t days = micros / 86400000000LL;
        v = fromDayNumber(days + daysFromCivil(1970, 1, 1) - daysFromCivil(1900, 1, 1),
                          (micros % 86400000000LL) * 1000);
    }
    normalizeDateTime(v, type);
    return formatDateTime(v, type);
}

} // namespace sql
} // namespace devserver
