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
//
// Keys with the list closed: Up/Down choose the neighbouring row of the chosen value's row (the
// same value again at either end; the first row when nothing is chosen or the value is not listed),
// Alt+Up, Alt+Down and F4 open the list, characters search, Backspace clears the search text.
// Keys with the list open: Up/Down/PageUp/PageDown/Home/End move through it, Enter, Alt+Up and
// Alt+Down accept the highlighted row, Esc and F4 cancel.
class LookupBox : public QWidget
{
    Q_OBJECT
public:
    using Clock = std::function<qint64()>; // milliseconds, monotonic

    // Type-ahead: the search text restarts after this pause and never grows beyond this length.
    static constexpr qint64 SearchPauseMs = 2000;
    static constexpr int SearchMaxLength = 32;
    static constexpr int MaxVisibleRows = 7;

    explicit LookupBox(QWidget *parent = nullptr);
    ~LookupBox() override;

    void bind(db::Query *query, const QString &column);

    QString text() const;   // the shown form of the chosen value, or empty
    QVariant value() const; // the chosen value; null when nothing was chosen
    bool isDroppedDown() const;

    // The type-ahead search text collected so far.
    QString searchText() const;

    // Opens the list as a click on the box does (nothing while the query is closed), and closes it
    // the way a cancel does (no choice).
    void showDropDown();
    void cancelDropDown();

    // Type-ahead timing; tests hand in a controllable clock.
    void setClock(Clock clock);

signals:
    // After every choice, also when the value did not change; never on a cancel.
    void choice();

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    struct Private;
    Private *d;
};
