#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>

namespace db {
class Query;
}

// A drop-down box over one column of one query (its key column, also the one shown). It holds a
// chosen value and its text, lists the column in the query's row order (at most 7 rows, as wide
// as the box, above it when there is no room below), takes choices by mouse, keys and type-ahead,
// never free text, and steers the query's current row.
class LookupBox : public QWidget
{
    Q_OBJECT
public:
    using Clock = std::function<qint64()>; // milliseconds, monotonic

    explicit LookupBox(QWidget *parent = nullptr);
    ~LookupBox() override;

    void bind(db::Query *query, const QString &column);

    QString text() const;        // the shown form of the chosen value, or empty
    QVariant value() const;      // the chosen value; null when nothing was chosen
    bool isDroppedDown() const;

    // Type-ahead timing; tests hand in a controllable clock.
    void setClock(Clock clock);

signals:
    // After every choice, also when the value did not change; never on a cancel.
    void choice();

protected:
    // Implemented in lookupbox.cpp.
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    QSize sizeHint() const override;

private:
    struct Private;
    Private *d;
};
