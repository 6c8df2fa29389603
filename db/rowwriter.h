#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>
#include <utility>

namespace db {

class Query;

// Writes changes made to single rows of a query's snapshot back to the table the query reads,
// one statement per change, and then brings the snapshot in line with what was written.
//
// The table may lack a primary key and may hold identical rows, so every statement touches one
// row at most and finds it by the table's primary key when there
// is one, otherwise by every value the row had when it was read ("column = ?", or "column IS
// NULL" for a NULL). A change also requires the changed columns to still hold the values read, so
// that another user's change is never overwritten. When no row matches any more, nothing is
// changed, the query is read again and the write fails with rowGoneText().
//
// The one-row limit is "SET ROWCOUNT 1" before the statement and "SET ROWCOUNT 0" after it, in
// the same batch: SQL Server 2000 knows no UPDATE TOP (1) / DELETE TOP (1), and every version
// from 2000 to 2022 limits UPDATE and DELETE by ROWCOUNT. The count checked is the statement's
// own. Should the batch stop before its end, the limit is lifted by a statement of its own, so
// the connection never goes on reading one row only.
//
// Values always travel as bound parameters; names are bracket-quoted.
class RowWriter : public QObject
{
    Q_OBJECT
public:
    using Values = QList<std::pair<int, QVariant>>; // snapshot column, value

    RowWriter(db::Query *query, const QString &table, QObject *parent = nullptr);

    db::Query *query() const { return m_query; }

    // Whether a column of the snapshot can be edited as text (binary columns cannot).
    bool isEditable(int column) const;

    // The value a text typed into a column stands for: a number where the column is numeric and the
    // text reads as one (any other text goes as typed, for the server to convert or refuse); an
    // empty text is NULL, or an empty string for a text column that takes no NULL.
    QVariant valueFromText(int column, const QString &text) const;

    // Each throws db::Error when the server refuses or the row is gone; the snapshot then keeps
    // its values (after a gone row it holds the table as it now is).
    void update(int row, const Values &changes);
    void insert(int row, const Values &values); // row: the new row, already in the snapshot as NULLs
    void remove(int row);

    static QString rowGoneText();

    // A name as a bracket-quoted identifier: "]" doubled.
    static QString quotedName(const QString &name);

private:
    const QList<int> &keyColumns();
    QList<int> comparableColumns() const;
    QString whereClause(int row, const QList<int> &columns, QVariantList &parameters) const;
    [[noreturn]] void rowGone();
    qint64 changeOneRow(const QString &sql, const QVariantList &parameters);

    db::Query *m_query;
    QString m_table;
    std::optional<QList<int>> m_keys; // the primary key's snapshot columns, empty when none
};

} // namespace db
