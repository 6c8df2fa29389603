#pragma once

#include <QList>
#include <QObject>

class QPushButton;
class QWidget;

// Offers Enter and Esc, pressed in a text box, a lookup box or the check box, to the window's
// buttons first: Enter clicks the first enabled default button (in the window's control order,
// its parents enabled too), Esc clicks the cancel button when enabled. Only a key no button takes
// reaches the focused control. A focused button takes Enter itself; a grid keeps Enter for
// editing while Esc still goes to the cancel button. Keys with Shift, Ctrl or Alt are left alone.
class KeyDispatch : public QObject
{
    Q_OBJECT
public:
    // defaults: the default buttons in window order; cancel: the cancel button.
    KeyDispatch(QWidget *window, QList<QPushButton *> defaults, QPushButton *cancel);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_window;
    QList<QPushButton *> m_defaults;
    QPushButton *m_cancel;
};
