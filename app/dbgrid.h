#pragma once

#include "querymodel.h"

#include <QTableView>

class GridTitleStyle;

namespace db {
class Query;
class ServerSessions;
} // namespace db

// A grid over a query: titles, a narrow row indicator on the left marking the query's current
// row, lines between cells, columns resizable and movable by their titles. The grid's current
// row and the query's current row follow each other.
//
// Read-only unless setEditable() is called. An editable grid edits the rows of its query's table
// one at a time, like a form over a record:
// - typing or F2 (or a click on the current cell) edits a cell; the texts typed into a row are
//   written to the table when the row is left or the focus moves to another control of the
//   window; the indicator then marks the row with "I" (a new row with "*");
// - Insert adds a new row before the current one, Down on the last row appends one; a new row
//   nothing was typed into is dropped when it is left or the focus leaves the grid;
// - Ctrl+Delete deletes the current row from the table after a confirmation;
// - Esc, when it reaches the grid, drops what was typed into the row (a new row goes);
// - a refused write is shown in the error box and the row stays as typed, with the grid on it,
//   to be corrected, written by leaving it again, or dropped with Esc or by reading the list
//   again; when the query closes or is read again, a row not yet written is dropped.
class DBGrid : public QTableView
{
    Q_OBJECT
public:
    explicit DBGrid(QWidget *parent = nullptr);
    ~DBGrid() override;

    // Shows the query under the given columns; column widths are multiplied by scale. Call once.
    void bind(db::Query *query, QList<GridColumn> columns, Qt::Alignment titleAlignment, qreal scale = 1.0);

    QueryModel *queryModel() const { return m_model; }

    // Marks the rows whose machine, named in the field, has no session on the server, as sessions
    // (which outlives the grid) last read: their texts in a muted grey. The
    // tooltip of a row whose machine is known says whether it is connected, followed by the grid's
    // own tooltip; elsewhere, and while nothing is known, the grid's own tooltip shows alone. Call
    // after bind().
    void markWorkstations(const QString &field, const db::ServerSessions *sessions);

    // Makes the grid edit the rows of the given table (the one its query reads). Call after bind().
    void setEditable(const QString &table);

    // The confirmation asked before Ctrl+Delete deletes a row.
    static QString deleteQuestion();

    // The row the indicator marks: the query's current row, or -1 when the query has no rows.
    int indicatorRow() const;

protected:
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void applyMetrics();
    void followQuery();
    void currentRowChanged(const QModelIndex &current);
    void focusMoved(QWidget *old, QWidget *now);
    bool postEditRow();
    void insertRowAt(int row);
    void deleteCurrentRow();
    bool isUntouchedNewRow(int row) const;
    void closeOpenEditor(bool commit);

    db::Query *m_query = nullptr;
    QueryModel *m_model = nullptr;
    qreal m_scale = 1.0;
    GridTitleStyle *m_titleStyle;
    bool m_following = false;
    bool m_editing = false; // inside an edit operation: row changes are the operation's own
    QMetaObject::Connection m_focusWatch;
};
