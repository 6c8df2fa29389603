#include "querymodel.h"

#include "db/query.h"

QueryModel::QueryModel(db::Query *query, QList<GridColumn> columns, Qt::Alignment titleAlignment,
                       QObject *parent)
    : QAbstractTableModel(parent), m_query(query), m_columns(std::move(columns)),
      m_titleAlignment(titleAlignment), m_snapshotColumn(m_columns.size(), -1)
{
    connect(query, &db::Query::opened, this, &QueryModel::reload);
    connect(query, &db::Query::closed, this, &QueryModel::reload);
    connect(query, &db::Query::rowChanged, this, &QueryModel::rowChanged);
    connect(query, &db::Query::rowInserted, this, &QueryModel::rowInserted);
    connect(query, &db::Query::rowRemoved, this, &QueryModel::rowRemoved);
    reload();
}

void QueryModel::reload()
{
    beginResetModel();
    const bool open = m_query->isOpen();
    for (qsizetype c = 0; c < m_columns.size(); ++c)
        m_snapshotColumn[c] = open ? m_query->snapshot().columnIndex(m_columns[c].field) : -1;
    m_rows = m_query->rowCount();
    endResetModel();
}

int QueryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : qMax(1, m_rows);
}

int QueryModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant QueryModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const int row = snapshotRow(index.row());
    const int column = m_snapshotColumn[index.column()];
    if (row < 0 || column < 0)
        return {};
    const db::Snapshot &snapshot = m_query->snapshot();
    switch (role) {
    case Qt::DisplayRole:
        return snapshot.text(row, column);
    case Qt::EditRole:
        return snapshot.value(row, column);
    case Qt::TextAlignmentRole:
        switch (snapshot.column(column).kind) {
        case db::ColumnKind::Integer:
        case db::ColumnKind::Real:
        case db::ColumnKind::Decimal:
            return int(Qt::AlignRight | Qt::AlignVCenter);
        default:
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        }
    default:
        return {};
    }
}

int QueryModel::snapshotRow(int row) const
{
    if (row >= m_rows)
        return -1;
    if (m_shiftFrom >= 0 && row >= m_shiftFrom) {
        if (m_shift < 0 && row == m_shiftFrom)
            return -1; // the row being removed is gone already
        row += m_shift;
    }
    return row < m_query->rowCount() ? row : -1;
}

QVariant QueryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical || section < 0 || section >= m_columns.size())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return m_columns[section].title;
    case Qt::TextAlignmentRole:
        return int(m_titleAlignment | Qt::AlignVCenter);
    default:
        return {};
    }
}

void QueryModel::rowChanged(int row)
{
    if (row >= 0 && row < m_rows)
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void QueryModel::rowInserted(int row)
{
    if (m_rows == 0) {
        // The empty stand-in row becomes the first real one.
        m_rows = 1;
        emit dataChanged(index(0, 0), index(0, columnCount() - 1));
        return;
    }
    m_shiftFrom = row;
    m_shift = 1;
    beginInsertRows({}, row, row);
    ++m_rows;
    m_shiftFrom = -1;
    endInsertRows();
}

void QueryModel::rowRemoved(int row)
{
    if (m_rows == 1) {
        m_rows = 0;
        emit dataChanged(index(0, 0), index(0, columnCount() - 1));
        return;
    }
    m_shiftFrom = row;
    m_shift = -1;
    beginRemoveRows({}, row, row);
    --m_rows;
    m_shiftFrom = -1;
    endRemoveRows();
}
