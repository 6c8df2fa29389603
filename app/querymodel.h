#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QString>

namespace db {
class Query;
}

// One column of a grid: the query field it shows, its title and its width in pixels.
struct GridColumn
{
    QString field;
    QString title;
    int width = 64;
};

// The rows of a query's snapshot under a fixed list of columns. Values are read from the snapshot
// when asked for, so a million rows cost nothing extra. A listed field the result lacks stays
// blank. With the query closed, or without rows, the model shows one empty row.
class QueryModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    QueryModel(db::Query *query, QList<GridColumn> columns, Qt::Alignment titleAlignment,
               QObject *parent = nullptr);

    db::Query *query() const { return m_query; }
    const QList<GridColumn> &columns() const { return m_columns; }

    // True when the rows shown are the query's (not the empty stand-in row).
    bool hasRows() const { return m_rows > 0; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void reload();
    void rowChanged(int row);
    void rowInserted(int row);
    void rowRemoved(int row);
    int snapshotRow(int row) const;

    db::Query *m_query;
    QList<GridColumn> m_columns;
    Qt::Alignment m_titleAlignment;
    QList<int> m_snapshotColumn; // per listed column: its index in the snapshot, or -1
    int m_rows = 0;              // the query's rows as last seen
    // The query reports an inserted or removed row after its snapshot changed; while the views
    // hear about it, rows from m_shiftFrom on are read m_shift rows further along.
    int m_shiftFrom = -1;
    int m_shift = 0;
};
