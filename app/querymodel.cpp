#include "querymodel.h"

#include "compat/qtcompat.h"
#include "db/query.h"
#include "db/rowwriter.h"
#include "db/serversessions.h"

#include <algorithm>

QueryModel::QueryModel(db::Query *query, QList<GridColumn> columns, Qt::Alignment titleAlignment,
                       QObject *parent)
    : QAbstractTableModel(parent), m_query(query), m_columns(std::move(columns)),
      m_titleAlignment(titleAlignment), m_snapshotColumn(qtcompat::filledList(m_columns.size(), -1))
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
    const bool wasEditing = m_editState != EditState::Browse;
    beginResetModel();
    m_editState = EditState::Browse;
    m_editRow = -1;
    m_typed.clear();
    const bool open = m_query->isOpen();
    for (qsizetype c = 0; c < m_columns.size(); ++c)
        m_snapshotColumn[c] = open ? m_query->snapshot().columnIndex(m_columns[c].field) : -1;
    m_workstationColumn =
        open && !m_workstationField.isEmpty() ? m_query->snapshot().columnIndex(m_workstationField) : -1;
    m_rows = m_query->rowCount();
    endResetModel();
    if (wasEditing)
        emit editStateChanged();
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
    if (role == PresenceRole || role == Qt::ToolTipRole)
        return workstationData(row, role);
    const int column = m_snapshotColumn[index.column()];
    if (row < 0 || column < 0)
        return {};
    const db::Snapshot &snapshot = m_query->snapshot();
    if (row == m_editRow && (role == Qt::DisplayRole || role == Qt::EditRole)) {
        const auto typed = m_typed.constFind(column);
        if (typed != m_typed.cend())
            return *typed;
    }
    switch (role) {
    case Qt::DisplayRole:
        return snapshot.text(row, column);
    case Qt::EditRole:
        // An editable grid edits every value as text, in its display form.
        return m_writer ? QVariant(snapshot.text(row, column)) : snapshot.value(row, column);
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

void QueryModel::setWorkstations(const QString &field, const db::ServerSessions *sessions)
{
    if (m_sessions)
        disconnect(m_sessions, nullptr, this, nullptr);
    m_workstationField = field;
    m_sessions = sessions;
    if (sessions)
        connect(sessions, &db::ServerSessions::changed, this, &QueryModel::presenceChanged);
    reload();
}

QString QueryModel::presenceText(const QString &station, db::Presence presence)
{
    switch (presence) {
    case db::Presence::Connected:
        return QStringLiteral("工作站 %1 当前连接在服务器上").arg(station);
    case db::Presence::NotConnected:
        return QStringLiteral("工作站 %1 当前没有连接到服务器").arg(station);
    case db::Presence::Unknown:
        break;
    }
    return {};
}

QVariant QueryModel::workstationData(int row, int role) const
{
    if (row < 0 || m_workstationColumn < 0 || !m_sessions || !m_sessions->isKnown())
        return {};
    // The row as shown: a text typed into the field counts.
    const auto typed = row == m_editRow ? m_typed.constFind(m_workstationColumn) : m_typed.cend();
    const QString station =
        db::hostName(typed != m_typed.cend() ? *typed : m_query->snapshot().text(row, m_workstationColumn));
    const db::Presence presence = m_sessions->presence(station);
    if (presence == db::Presence::Unknown)
        return {};
    if (role == PresenceRole)
        return int(presence);
    return presenceText(station, presence);
}

void QueryModel::presenceChanged()
{
    if (m_workstationColumn >= 0 && hasRows() && m_query->isOpen())
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1),
                         {PresenceRole, Qt::ToolTipRole});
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

Qt::ItemFlags QueryModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (!m_writer || !index.isValid() || !m_query->isOpen())
        return flags;
    const int column = m_snapshotColumn[index.column()];
    if (column >= 0 && m_writer->isEditable(column))
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool QueryModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!(flags(index) & Qt::ItemIsEditable) || role != Qt::EditRole)
        return false;
    const int column = m_snapshotColumn[index.column()];
    int row = index.row();
    if (m_editRow >= 0 && m_editRow != row)
        return false;
    if (!hasRows()) {
        // Typing into the empty row of an empty list starts a new row there.
        m_query->insertRow(0);
        row = 0;
        beginEdit(row, EditState::Insert);
    } else if (m_editRow < 0) {
        beginEdit(row, EditState::Edit);
    }
    // Even the text as read counts: the row is written as typed.
    m_typed.insert(column, value.toString());
    emit dataChanged(this->index(row, 0), this->index(row, columnCount() - 1));
    emit editStateChanged();
    return true;
}

void QueryModel::setWriter(db::RowWriter *writer)
{
    Q_ASSERT(!writer || writer->query() == m_query);
    beginResetModel();
    m_writer = writer;
    endResetModel();
}

bool QueryModel::canInsert() const
{
    return m_writer && m_query->isOpen();
}

void QueryModel::beginEdit(int row, EditState state)
{
    m_editRow = row;
    m_editState = state;
    m_typed.clear();
    emit editStateChanged();
}

void QueryModel::endEdit()
{
    if (m_editState == EditState::Browse)
        return;
    const int row = m_editRow;
    m_editRow = -1;
    m_editState = EditState::Browse;
    m_typed.clear();
    if (row >= 0 && row < rowCount())
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    emit editStateChanged();
}

void QueryModel::post()
{
    if (m_editState == EditState::Browse)
        return;
    if (m_editState == EditState::Insert && m_typed.isEmpty()) {
        cancel();
        return;
    }
    // In the table's column order, so that the statement reads like the table.
    QList<int> columns = m_typed.keys();
    std::sort(columns.begin(), columns.end());
    db::RowWriter::Values values;
    for (int column : columns)
        values.append({column, m_writer->valueFromText(column, m_typed.value(column))});
    if (m_editState == EditState::Insert)
        m_writer->insert(m_editRow, values);
    else
        m_writer->update(m_editRow, values);
    endEdit();
}

void QueryModel::cancel()
{
    if (m_editState == EditState::Insert) {
        const int row = m_editRow;
        m_editState = EditState::Browse;
        m_editRow = -1;
        m_typed.clear();
        m_query->removeRow(row);
        emit editStateChanged();
        return;
    }
    endEdit();
}

void QueryModel::insertRow(int row)
{
    if (!canInsert())
        return;
    post();
    row = qBound(0, row, m_query->rowCount());
    m_query->insertRow(row);
    beginEdit(row, EditState::Insert);
}

void QueryModel::deleteRow(int row)
{
    if (!m_writer || !hasRows() || row < 0 || row >= m_rows)
        return;
    if (row == m_editRow && m_editState == EditState::Insert) {
        cancel();
        return;
    }
    if (m_editRow >= 0 && m_editRow != row)
        post();
    // The typed texts of the row go with it, once it is gone from the table.
    m_writer->remove(row);
}

void QueryModel::rowChanged(int row)
{
    if (row >= 0 && row < m_rows)
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void QueryModel::rowInserted(int row)
{
    if (m_editRow >= row)
        ++m_editRow;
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
    if (m_editRow == row) {
        m_editRow = -1;
        m_editState = EditState::Browse;
        m_typed.clear();
        emit editStateChanged();
    } else if (m_editRow > row) {
        --m_editRow;
    }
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
