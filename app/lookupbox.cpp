#include "lookupbox.h"

#include "compat/qtcompat.h"
#include "db/query.h"

#include <QAbstractListModel>
#include <QFrame>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include <algorithm>
#include <utility>

struct LookupBox::Private
{
    class Model;
    class List;
    class Popup;

    explicit Private(LookupBox *box) : q(box) {}

    bool active() const { return query && query->isOpen() && col >= 0; }
    int rows() const { return active() ? query->rowCount() : 0; }
    bool holdsValue(int row) const;
    int firstRowOfValue() const;
    int anchorRow() const;

    void choose(int row);
    void chooseNeighbour(int step);
    void typeAhead(const QString &chars);
    void open();
    void accept();
    void cancel();
    void popupHidden();
    void placePopup();
    void resetList();
    // The drop-down, its list and the list's model, made when the list first opens.
    void makeDropDown();

    void queryOpened();
    void queryRowMoved(int row);
    void queryClosed();

    LookupBox *q;
    QPointer<db::Query> query;
    QString column;
    int col = -1;

    bool hasValue = false;
    QVariant value;
    QString text;
    int chosenRow = -1; // the row the value was last taken from, to step on from duplicates

    QString search;
    qint64 lastKey = 0;
    QElapsedTimer elapsed;
    Clock clock;

    Popup *popup = nullptr;
    List *list = nullptr;
    Model *model = nullptr;
    bool dropped = false;
    int restoreAfterOpen = -1;
};

// The listed column of the bound query, read straight from its snapshot.
class LookupBox::Private::Model : public QAbstractListModel
{
public:
    Model(Private *d, QObject *parent) : QAbstractListModel(parent), m_d(d) {}

    void reset()
    {
        beginResetModel();
        endResetModel();
    }

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : m_d->rows(); }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_d->rows())
            return {};
        return m_d->query->snapshot().text(index.row(), m_d->col);
    }

private:
    Private *m_d;
};

// The list inside the drop-down: the highlighted row follows the mouse, a release on a row
// accepts it, and the keys of an open box are handled here.
class LookupBox::Private::List : public QListView
{
public:
    List(Private *d, QWidget *parent) : QListView(parent), m_d(d) {}

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        const auto mods = event->modifiers() & ~Qt::KeypadModifier;
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (mods == Qt::NoModifier)
                m_d->accept();
            break;
        case Qt::Key_Escape:
        case Qt::Key_F4:
            if (mods == Qt::NoModifier)
                m_d->cancel();
            break;
        case Qt::Key_Up:
        case Qt::Key_Down:
            if (mods == Qt::AltModifier)
                m_d->accept();
            else if (mods == Qt::NoModifier)
                QListView::keyPressEvent(event);
            break;
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
            if (mods == Qt::NoModifier)
                QListView::keyPressEvent(event);
            break;
        default:
            break;
        }
        event->accept(); // nothing typed in an open list goes anywhere else
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        highlight(qtcompat::position(event).toPoint());
        event->accept();
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        highlight(qtcompat::position(event).toPoint());
        event->accept();
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        event->accept();
        if (event->button() != Qt::LeftButton)
            return;
        const QModelIndex index = indexAt(qtcompat::position(event).toPoint());
        if (!index.isValid())
            return;
        setCurrentIndex(index);
        m_d->accept();
    }

    void mouseDoubleClickEvent(QMouseEvent *event) override { event->accept(); }

private:
    void highlight(const QPoint &pos)
    {
        const QModelIndex index = indexAt(pos);
        if (index.isValid() && index != currentIndex())
            setCurrentIndex(index);
    }

    Private *m_d;
};

// The drop-down window. A press outside it cancels; a press on the box itself only closes it, so
// the same press does not open it again.
class LookupBox::Private::Popup : public QFrame
{
public:
    Popup(Private *d, QWidget *box) : QFrame(box, Qt::Popup), m_d(d)
    {
        setFrameShape(QFrame::Box);
        setFrameShadow(QFrame::Plain);
        setLineWidth(1);
        setAttribute(Qt::WA_WindowPropagation); // the window's font and palette, as in the box
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        const QPoint global = qtcompat::globalPosition(event).toPoint();
        if (!rect().contains(mapFromGlobal(global))) {
            if (m_d->q->rect().contains(m_d->q->mapFromGlobal(global)))
                setAttribute(Qt::WA_NoMouseReplay);
            m_d->cancel();
        }
        event->accept();
    }

    void hideEvent(QHideEvent *event) override
    {
        QFrame::hideEvent(event);
        m_d->popupHidden();
    }

    // The list fills the frame exactly, however small; a layout would impose its minimum size.
    void resizeEvent(QResizeEvent *event) override
    {
        QFrame::resizeEvent(event);
        m_d->list->setGeometry(contentsRect());
    }

private:
    Private *m_d;
};

bool LookupBox::Private::holdsValue(int row) const
{
    if (!hasValue || row < 0 || row >= rows())
        return false;
    const db::Snapshot &snapshot = query->snapshot();
    if (value.isNull())
        return snapshot.isNull(row, col);
    return !snapshot.isNull(row, col) && snapshot.value(row, col) == value;
}

int LookupBox::Private::firstRowOfValue() const
{
    if (!hasValue)
        return -1;
    const int count = rows();
    for (int row = 0; row < count; ++row) {
        if (holdsValue(row))
            return row;
    }
    return -1;
}

int LookupBox::Private::anchorRow() const
{
    return holdsValue(chosenRow) ? chosenRow : firstRowOfValue();
}

void LookupBox::Private::choose(int row)
{
    if (row < 0 || row >= rows())
        return;
    const db::Snapshot &snapshot = query->snapshot();
    hasValue = true;
    value = snapshot.value(row, col);
    text = snapshot.text(row, col);
    chosenRow = row;
    query->setCurrentRow(firstRowOfValue());
    q->update();
    emit q->choice();
}

void LookupBox::Private::chooseNeighbour(int step)
{
    const int count = rows();
    if (count == 0)
        return;
    // With nothing chosen (or the value no longer listed) the neighbour is the first row.
    const int anchor = anchorRow();
    choose(anchor < 0 ? 0 : std::clamp(anchor + step, 0, count - 1));
}

void LookupBox::Private::typeAhead(const QString &chars)
{
    const qint64 now = clock ? clock() : elapsed.elapsed();
    if (now - lastKey > SearchPauseMs)
        search.clear();
    lastKey = now;

    const QString wanted = search + chars;
    if (wanted.size() > SearchMaxLength)
        return;
    const db::Snapshot &snapshot = query->snapshot();
    const int count = rows();
    for (int row = 0; row < count; ++row) {
        if (snapshot.text(row, col).startsWith(wanted, Qt::CaseInsensitive)) {
            search = wanted;
            choose(row);
            return;
        }
    }
}

void LookupBox::Private::resetList()
{
    if (!model)
        return;
    model->reset();
    if (dropped && query) {
        const int row = query->currentRow();
        if (row >= 0 && row < rows())
            list->setCurrentIndex(model->index(row));
    }
}

void LookupBox::Private::placePopup()
{
    const int count = model->rowCount();
    const int shown = std::clamp(count, 1, int(MaxVisibleRows));
    const int rowHeight = count > 0 ? std::max(list->sizeHintForRow(0), 1) : q->fontMetrics().height() + 2;
    const int frame = popup->frameWidth();
    const QSize size(q->width(), shown * rowHeight + 2 * frame);

    QPoint at = q->mapToGlobal(QPoint(0, q->height()));
    if (const QScreen *screen = q->screen()) {
        const QRect area = screen->availableGeometry();
        if (at.y() + size.height() > area.y() + area.height())
            at.setY(std::max(q->mapToGlobal(QPoint(0, 0)).y() - size.height(), area.y()));
    }
    popup->setGeometry(QRect(at, size));
}

void LookupBox::Private::makeDropDown()
{
    if (popup)
        return;
    popup = new Popup(this, q);
    popup->setObjectName(QStringLiteral("dropDown"));
    list = new List(this, popup);
    model = new Model(this, list);
    list->setModel(model);
    list->setFrameShape(QFrame::NoFrame);
    list->setUniformItemSizes(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list->setMouseTracking(true);
    list->viewport()->setMouseTracking(true);

    // Moving through the open list moves the query's current row along.
    QObject::connect(list->selectionModel(), &QItemSelectionModel::currentChanged, q,
                     [this](const QModelIndex &current) {
                         if (dropped && current.isValid() && active())
                             query->setCurrentRow(current.row());
                     });
}

void LookupBox::Private::open()
{
    if (dropped || !active() || !q->isEnabled())
        return;
    makeDropDown();
    model->reset();
    int row = anchorRow();
    if (row < 0 && rows() > 0)
        row = 0;
    if (row >= 0) {
        query->setCurrentRow(row);
        list->setCurrentIndex(model->index(row));
    }
    placePopup();
    dropped = true;
    popup->show();
    list->setFocus(Qt::PopupFocusReason);
    if (row >= 0)
        list->scrollTo(model->index(row));
    q->update();
}

void LookupBox::Private::accept()
{
    if (!dropped)
        return;
    const QModelIndex index = list->currentIndex();
    const int row = index.isValid() ? index.row() : -1;
    popup->hide();
    choose(row);
}

void LookupBox::Private::cancel()
{
    if (dropped)
        popup->hide();
}

void LookupBox::Private::popupHidden()
{
    if (!dropped)
        return;
    dropped = false;
    search.clear();
    q->update();
}

void LookupBox::Private::queryOpened()
{
    col = query->snapshot().columnIndex(column);
    resetList();
    const int row = firstRowOfValue();
    chosenRow = row;
    if (row >= 0) {
        text = query->snapshot().text(row, col);
        // A query that announces itself before placing its own first row would move it back to
        // the top right after this; the box then places its row once more.
        const bool unplaced = query->currentRow() < 0;
        query->setCurrentRow(row);
        if (unplaced && row > 0)
            restoreAfterOpen = row;
    } else {
        text.clear();
    }
    q->update();
}

void LookupBox::Private::queryRowMoved(int row)
{
    const int wanted = std::exchange(restoreAfterOpen, -1);
    if (wanted >= 0 && row == 0 && active())
        query->setCurrentRow(wanted);
}

void LookupBox::Private::queryClosed()
{
    cancel();
    restoreAfterOpen = -1;
    col = -1;
    chosenRow = -1;
    text.clear();
    resetList();
    q->update();
}

LookupBox::LookupBox(QWidget *parent) : QWidget(parent), d(new Private(this))
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    d->elapsed.start();
}

LookupBox::~LookupBox()
{
    if (d->query)
        disconnect(d->query, nullptr, this, nullptr);
    delete d->popup;
    delete d;
}

void LookupBox::bind(db::Query *query, const QString &column)
{
    d->cancel();
    if (d->query)
        disconnect(d->query, nullptr, this, nullptr);
    d->query = query;
    d->column = column;
    d->col = -1;
    d->hasValue = false;
    d->value = QVariant();
    d->text.clear();
    d->chosenRow = -1;
    d->search.clear();
    if (query) {
        connect(query, &db::Query::opened, this, [this] { d->queryOpened(); });
        connect(query, &db::Query::closed, this, [this] { d->queryClosed(); });
        connect(query, &db::Query::currentRowChanged, this, [this](int row) { d->queryRowMoved(row); });
        connect(query, &db::Query::rowInserted, this, [this] { d->resetList(); });
        connect(query, &db::Query::rowRemoved, this, [this] { d->resetList(); });
        connect(query, &db::Query::rowChanged, this, [this] { d->resetList(); });
        if (query->isOpen())
            d->col = query->snapshot().columnIndex(column);
    }
    d->resetList();
    update();
}

QString LookupBox::text() const
{
    return d->text;
}

QVariant LookupBox::value() const
{
    return d->hasValue ? d->value : QVariant();
}

bool LookupBox::isDroppedDown() const
{
    return d->dropped;
}

QString LookupBox::searchText() const
{
    return d->search;
}

void LookupBox::showDropDown()
{
    d->open();
}

void LookupBox::cancelDropDown()
{
    d->cancel();
}

void LookupBox::setClock(Clock clock)
{
    d->clock = std::move(clock);
}

void LookupBox::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    option.initFrom(this);
    option.editable = false;
    option.frame = true;
    option.currentText = d->text;
    option.subControls = QStyle::SC_All;
    if (d->dropped)
        option.state |= QStyle::State_On;
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void LookupBox::keyPressEvent(QKeyEvent *event)
{
    if (!d->active()) {
        QWidget::keyPressEvent(event);
        return;
    }
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (mods == Qt::AltModifier) {
            d->open();
            return;
        }
        if (mods == Qt::NoModifier) {
            d->chooseNeighbour(event->key() == Qt::Key_Up ? -1 : 1);
            return;
        }
        break;
    case Qt::Key_F4:
        if (mods == Qt::NoModifier) {
            d->open();
            return;
        }
        break;
    case Qt::Key_Backspace:
        if (mods == Qt::NoModifier) {
            d->search.clear();
            return;
        }
        break;
    default: {
        const QString chars = event->text();
        const bool printable =
            !chars.isEmpty() && std::all_of(chars.begin(), chars.end(), [](QChar c) { return c.isPrint(); });
        if (printable && !(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            d->typeAhead(chars);
            return;
        }
        break;
    }
    }
    QWidget::keyPressEvent(event);
}

void LookupBox::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    if (d->dropped)
        d->cancel();
    else
        d->open();
    event->accept();
}

void LookupBox::focusInEvent(QFocusEvent *event)
{
    d->search.clear();
    QWidget::focusInEvent(event);
}

void LookupBox::focusOutEvent(QFocusEvent *event)
{
    if (event->reason() != Qt::PopupFocusReason)
        d->cancel();
    QWidget::focusOutEvent(event);
}

void LookupBox::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        d->cancel();
    QWidget::changeEvent(event);
}

void LookupBox::hideEvent(QHideEvent *event)
{
    d->cancel();
    QWidget::hideEvent(event);
}

QSize LookupBox::sizeHint() const
{
    QStyleOptionComboBox option;
    option.initFrom(this);
    option.editable = false;
    option.frame = true;
    const QFontMetrics metrics = fontMetrics();
    const QSize content(metrics.horizontalAdvance(QLatin1Char('x')) * 12, std::max(metrics.height(), 14));
    return style()->sizeFromContents(QStyle::CT_ComboBox, &option, content, this);
}

QSize LookupBox::minimumSizeHint() const
{
    return sizeHint();
}
