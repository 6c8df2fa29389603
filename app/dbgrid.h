#pragma once

#include "querymodel.h"

#include <QTableView>

namespace db {
class Query;
}

// A grid over a query: titles, a narrow row indicator on the left marking the query's current
// row, lines between cells, columns resizable and movable by their titles. The grid's current
// row and the query's current row follow each other.
class DBGrid : public QTableView
{
    Q_OBJECT
public:
    explicit DBGrid(QWidget *parent = nullptr);

    // Shows the query under the given columns; column widths are multiplied by scale. Call once.
    void bind(db::Query *query, QList<GridColumn> columns, Qt::Alignment titleAlignment, qreal scale = 1.0);

    QueryModel *queryModel() const { return m_model; }

    // The row the indicator marks: the query's current row, or -1 when the query has no rows.
    int indicatorRow() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyMetrics();
    void followQuery();
    void currentRowChanged(const QModelIndex &current);

    db::Query *m_query = nullptr;
    QueryModel *m_model = nullptr;
    qreal m_scale = 1.0;
    bool m_following = false;
};
