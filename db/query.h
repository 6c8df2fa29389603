#pragma once

#include "snapshot.h"

#include <QObject>
#include <QString>
#include <QVariant>

namespace db {

class Connection;

// A query whose result is kept as a client-side snapshot: open() runs the text, fetches every row
// and finishes the statement, so the connection is free for the next command. Opening an open
// query does nothing, so a refresh is close() then open(). Views (grids, lookup boxes) follow it
// through its signals.
class Query : public QObject
{
    Q_OBJECT
public:
    Query(const QString &name, Connection *connection, const QString &sql, QObject *parent = nullptr);
    ~Query() override;

    QString name() const { return objectName(); }
    Connection *connection() const { return m_connection; }
    void setSql(const QString &sql) { m_sql = sql; }
    QString sql() const { return m_sql; }

    void open();    // throws db::Error; opens the connection first when it is closed
    void close();   // does nothing when closed
    void refresh(); // reads the result again: close(), then open()
    bool isOpen() const { return m_open; }

    const Snapshot &snapshot() const { return m_snapshot; }
    int rowCount() const { return m_open ? m_snapshot.rowCount() : 0; }

    // The current row: the first after opening, -1 when closed or empty.
    int currentRow() const { return m_current; }
    void setCurrentRow(int row);

    // The named column of the current row: a null QVariant for SQL NULL or when there are no rows.
    // A missing column or a closed query throws "<name>: Field '<column>' not found".
    QVariant field(const QString &column) const;

    // Editing an updatable snapshot, after the change reached the server.
    void setValue(int row, int col, const QVariant &value);
    void insertRow(int row);
    void removeRow(int row);

signals:
    void opened();
    void closed();
    void currentRowChanged(int row);
    void rowChanged(int row);
    void rowInserted(int row);
    void rowRemoved(int row);

private:
    friend class Connection; // forgets itself here when it goes first

    Connection *m_connection;
    QString m_sql;
    Snapshot m_snapshot;
    bool m_open = false;
    int m_current = -1;
};

} // namespace db
