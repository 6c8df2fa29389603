/*
 * Collects a session's callbacks into lists and renders them as short strings that tests can
 * compare with expected text. A call to columns() opens a result set and the following row() calls
 * fill it. Messages, statement ends and returned parameters go into separate lists, so their order
 * relative to one another is not kept; database and transaction events share one list and keep
 * theirs. run() hands the filled recorder to the test, while seed() uses a new one per batch and
 * looks at its errors.
 */
#pragma once
// A ResultSink that keeps everything a session reports, and shorthand to run batches.

#include "engine.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <string>
#include <vector>

namespace sqltest {

using namespace devserver;

// A NULL and the string 'NULL' give the same text, so a test that must tell them apart has to look
// at the Value itself.
inline QString valueText(const Value &v)
{
    if (std::holds_alternative<std::monostate>(v))
        return QStringLiteral("NULL");
    if (const auto *i = std::get_if<int64_t>(&v))
        return QString::number(*i);
    // Fifteen significant digits hide binary rounding noise: 1e308 becomes "1e+308" and
    // 4294967294.0 becomes "4294967294".
    if (const auto *d = std::get_if<double>(&v))
        return QString::number(*d, 'g', 15);
    if (const auto *s = std::get_if<std::string>(&v))
        return QString::fromStdString(*s);
    QString hex = QStringLiteral("0x");
    // Upper case is applied to the two digits of a byte, not to the prefix: bytes 10 and 255 give
    // "0x0AFF".
    for (unsigned char c : std::get<Blob>(v).bytes)
        hex += QStringLiteral("%1").arg(c, 2, 16, QLatin1Char('0')).toUpper();
    return hex;
}

class Recorder : public ResultSink
{
public:
    struct ResultSet
    {
        std::vector<ColumnInfo> columns;
        std::vector<std::vector<Value>> rows;
    };

    void columns(const std::vector<ColumnInfo> &c) override { results.push_back({c, {}}); }
    // Needs an earlier columns() call, because back() on an empty vector is undefined.
    void row(const std::vector<Value> &v) override { results.back().rows.push_back(v); }
    void statementDone(const StatementEnd &e) override { dones.push_back(e); }
    void message(const ServerMessage &m) override { messages.push_back(m); }
    void databaseChanged(const std::string &n, const std::string &o) override
    {
        // The arguments are swapped for reading: a call with ("b", "a") is recorded as "database a
        // -> b".
        events
            << QStringLiteral("database %1 -> %2").arg(QString::fromStdString(o), QString::fromStdString(n));
    }
    void transactionBegan(uint64_t) override { events << QStringLiteral("begin"); }
    void transactionEnded(bool committed) override
    {
        events << (committed ? QStringLiteral("commit") : QStringLiteral("rollback"));
    }
    void returnValue(const Parameter &p) override { returned.push_back(p); }

    // The rows of one result set (the last by default), each as "value|value".
    QStringList rows(int set = -1) const
    {
        QStringList out;
        if (results.empty())
            return out;
        // A negative index picks the last set. Other values are not range-checked, so the caller
        // must know that the set exists.
        const ResultSet &r = results[set < 0 ? results.size() - 1 : static_cast<size_t>(set)];
        for (const auto &row : r.rows) {
            QStringList cells;
            for (const Value &v : row)
                cells << valueText(v);
            out << cells.join(QLatin1Char('|'));
        }
        return out;
    }

    // The errors (class above 10), each as "number: text".
    QStringList errors() const
    {
        QStringList out;
        for (const ServerMessage &m : messages) {
            if (m.severity > 10)
                out << QStringLiteral("%1: %2").arg(m.number).arg(QString::fromStdString(m.text));
        }
        return out;
    }

    // Each statement's end: "select 3", "insert 2", "delete -", "other -", with " error" added.
    QStringList statementEnds() const
    {
        QStringList out;
        for (const StatementEnd &e : dones) {
            const char *kind = e.command == 0xC1   ? "select"
                               : e.command == 0xC3 ? "insert"
                               : e.command == 0xC4 ? "delete"
                               : e.command == 0xC5 ? "update"
                                                   : "other";
            // "delete 0" and "delete -" differ: the first reported a count of zero, the second
            // reported no count.
            QString text = QLatin1String(kind) + QLatin1Char(' ') +
                           (e.hasCount ? QString::number(e.rowCount) : QStringLiteral("-"));
            if (e.error)
                text += QStringLiteral(" error");
            out << text;
        }
        return out;
    }

    std::vector<ResultSet> results;
    std::vector<StatementEnd> dones;
    std::vector<ServerMessage> messages;
    std::vector<Parameter> returned;
    QStringList events;
};

inline Recorder run(Session &session, const QString &sql, const std::vector<Parameter> &parameters = {})
{
    Recorder r;
    // toStdString() encodes as UTF-8, so characters outside ASCII reach the engine as several
    // bytes.
    session.executeBatch(sql.toStdString(), parameters, r);
    return r;
}

// Runs every batch of a script and fails loudly on an error, for fixtures.
inline bool seed(Session &session, const std::vector<std::string> &batches)
{
    for (const std::string &b : batches) {
        Recorder r;
        session.executeBatch(b, {}, r);
        // Messages of class 10 or below do not count as failures. On an error the remaining
        // batches are not run, but the earlier ones have already taken effect.
        if (!r.errors().isEmpty()) {
            std::fprintf(stderr, "seed failed: %s\n", qPrintable(r.errors().join(QLatin1Char('\n'))));
            return false;
        }
    }
    return true;
}

} // namespace sqltest
