#include "keydispatch.h"

#include "lookupbox.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

namespace {

enum class Kind
{
    Other,
    Text,
    Lookup,
    Check,
    Button,
    Grid
};

struct Target
{
    Kind kind = Kind::Other;
    LookupBox *lookup = nullptr; // for Kind::Lookup
    QWidget *owner = nullptr;    // the control of the window the key belongs to
};

// What kind of control a key aimed at `widget` belongs to. The list of an open lookup box belongs
// to its box; a cell editor belongs to its grid.
Target classify(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *box = qobject_cast<LookupBox *>(w))
            return {Kind::Lookup, box, box};
    }
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        if (qobject_cast<QAbstractItemView *>(w))
            return {Kind::Grid, nullptr, w};
        if (w->isWindow())
            break;
    }
    if (qobject_cast<QLineEdit *>(widget))
        return {Kind::Text, nullptr, widget};
    if (qobject_cast<QCheckBox *>(widget))
        return {Kind::Check, nullptr, widget};
    if (qobject_cast<QPushButton *>(widget))
        return {Kind::Button, nullptr, widget};
    return {};
}

bool takes(const QPushButton *button, const QWidget *window)
{
    return button && button->isEnabled() && button->isVisibleTo(window);
}

} // namespace

KeyDispatch::KeyDispatch(QWidget *window, QList<QPushButton *> defaults, QPushButton *cancel)
    : QObject(window), m_window(window), m_cancel(cancel)
{
    for (QPushButton *button : defaults)
        m_defaults.append(button);
    qApp->installEventFilter(this);
    markDefault();
}

bool KeyDispatch::concernsDefaults(const QObject *watched) const
{
    for (const QPointer<QPushButton> &button : m_defaults) {
        for (const QObject *o = button; o; o = o->parent()) {
            if (o == watched)
                return true;
            if (o == m_window)
                break;
        }
    }
    return false;
}

void KeyDispatch::markDefault()
{
    const QPushButton *taker = takerOf(Qt::Key_Return);
    for (const QPointer<QPushButton> &button : m_defaults) {
        if (button)
            button->setDefault(button == taker);
    }
}

QPushButton *KeyDispatch::takerOf(int key) const
{
    if (key == Qt::Key_Escape)
        return takes(m_cancel, m_window) ? m_cancel.data() : nullptr;
    for (const QPointer<QPushButton> &button : m_defaults) {
        if (takes(button, m_window))
            return button;
    }
    return nullptr;
}

bool KeyDispatch::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::EnabledChange:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
        // The button itself or one of its parents.
        if (m_window && concernsDefaults(watched))
            markDefault();
        return false;
    default:
        break;
    }
    if (event->type() != QEvent::KeyPress || !m_window || !watched->isWidgetType())
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    const int code = key->key();
    if (code != Qt::Key_Return && code != Qt::Key_Enter && code != Qt::Key_Escape)
        return false;
    if (key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))
        return false;

    // Only the control the key is aimed at; the same event passed on to its parents is not
    // offered a second time.
    auto *widget = static_cast<QWidget *>(watched);
    const QWidget *focus = QApplication::focusWidget();
    if (focus && widget != focus)
        return false;

    const Target target = classify(widget);
    if (target.kind == Kind::Other || target.owner->window() != m_window)
        return false;

    const bool enter = code != Qt::Key_Escape;
    if (enter && target.kind == Kind::Grid)
        return false;
    if (enter && target.kind == Kind::Button) {
        static_cast<QPushButton *>(target.owner)->click();
        return true;
    }

    QPushButton *button = takerOf(code);
    if (!button)
        return false;
    if (target.lookup)
        target.lookup->cancelDropDown();
    button->click();
    return true;
}
