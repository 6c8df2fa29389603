#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QString>

namespace db {
class Query;
class RowWriter;
class ServerSessions;
enum class Presence;
} // namespace db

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
//
// Read-only unless given a writer. Then the cells of the listed fields the result has can be
// edited: the texts typed into one row (the edit row) are held here and shown in place of the
// row's values until post() writes them through the writer, which also updates the snapshot. A
// new row is a row of NULLs inserted into the snapshot as the edit row; posted untouched, it is
// dropped. When the query closes or opens, a row not yet posted is dropped with it.
class QueryModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum class EditState
    {
        Browse,
        Edit,
        Insert
    };

    enum Role
    {
        // Whether the machine the row names has a session on the server: a db::Presence, as int.
        PresenceRole = Qt::UserRole + 1
    };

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
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Holds the typed text for the edit row, which the index's row becomes (an edit of the empty
    // row of an open query without rows starts a new row). False for another row while one is held.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

    // Tells of every row whether the machine named in its field has a session on the server, as
    // sessions (which outlives the model) last read: PresenceRole, and a tooltip on each cell of the
    // row (presenceText()). Nothing for a row that names no machine, nor while sessions know
    // nothing. Computed when asked for: no memory per row.
    void setWorkstations(const QString &field, const db::ServerSessions *sessions);
    static QString presenceText(const QString &station, db::Presence presence);

    // Editing through a writer on the same query; the model does not own it.
    void setWriter(db::RowWriter *writer);
    bool isEditable() const { return m_writer != nullptr; }

    EditState editState() const { return m_editState; }
    int editRow() const { return m_editRow; } // -1 while browsing
    bool isModified() const { return !m_typed.isEmpty(); }
    bool canInsert() const; // editable and the query open

    // Writes the edit row and goes back to browsing; an untouched new row is dropped. Throws
    // db::Error when the write fails: the typed texts stay (unless the query was read again).
    void post();
    // Drops the typed texts; a new row goes.
    void cancel();
    // A new row at row (0..rowCount of the query), which becomes the edit row. Posts first; throws.
    void insertRow(int row);
    // Deletes the row from the table (a new row not yet posted is just dropped). Throws.
    void deleteRow(int row);

signals:
    void editStateChanged();

private:
    void reload();
    void rowChanged(int row);
    void rowInserted(int row);
    void rowRemoved(int row);
    int snapshotRow(int row) const;
    void beginEdit(int row, EditState state);
    void endEdit();
    QVariant workstationData(int row, int role) const;
    void presenceChanged();

    db::Query *m_query;
    QList<GridColumn> m_columns;
    Qt::Alignment m_titleAlignment;
    QList<int> m_snapshotColumn; // per listed column: its index in the snapshot, or -1
    int m_rows = 0;              // the query's rows as last seen
    // The query reports an inserted or removed row after its snapshot changed; while the views
    // hear about it, rows from m_shiftFrom on are read m_shift rows further along.
    int m_shiftFrom = -1;
    int m_shift = 0;

    QString m_workstationField;
    int m_workstationColumn = -1; // its index in the snapshot, or -1
    const db::ServerSessions *m_sessions = nullptr;

    db::RowWriter *m_writer = nullptr;
    EditState m_editState = EditState::Browse;
    int m_editRow = -1;
    QHash<int, QString> m_typed; // snapshot column -> text typed into the edit row
};
