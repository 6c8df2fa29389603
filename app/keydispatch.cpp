#include "keydispatch.h"

#include <QPushButton>
#include <QWidget>

KeyDispatch::KeyDispatch(QWidget *window, QList<QPushButton *> defaults, QPushButton *cancel)
    : QObject(window)
    , m_window(window)
    , m_defaults(std::move(defaults))
    , m_cancel(cancel)
{
}

bool KeyDispatch::eventFilter(QObject *watched, QEvent *event)
{
    return QObject::eventFilter(watched, event);
}
