#include "lookupbox.h"

#include "db/query.h"

#include <QKeyEvent>
#include <QPainter>

struct LookupBox::Private
{
    db::Query *query = nullptr;
    QString column;
    QVariant value;
    QString text;
    Clock clock;
};

LookupBox::LookupBox(QWidget *parent)
    : QWidget(parent)
    , d(new Private)
{
    setFocusPolicy(Qt::StrongFocus);
}

LookupBox::~LookupBox()
{
    delete d;
}

void LookupBox::bind(db::Query *query, const QString &column)
{
    d->query = query;
    d->column = column;
}

QString LookupBox::text() const
{
    return d->text;
}

QVariant LookupBox::value() const
{
    return d->value;
}

bool LookupBox::isDroppedDown() const
{
    return false;
}

void LookupBox::setClock(Clock clock)
{
    d->clock = std::move(clock);
}

void LookupBox::paintEvent(QPaintEvent *)
{
}

void LookupBox::keyPressEvent(QKeyEvent *event)
{
    QWidget::keyPressEvent(event);
}

void LookupBox::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
}

void LookupBox::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
}

void LookupBox::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
}

QSize LookupBox::sizeHint() const
{
    return {120, 21};
}
