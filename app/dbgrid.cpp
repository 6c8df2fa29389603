#include "dbgrid.h"
#include "gridtitlestyle.h"

#include "guard.h"
#include "messagebox.h"

#include "db/query.h"
#include "db/rowwriter.h"
#include "db/serversessions.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <cmath>

namespace {

constexpr int IndicatorWidth = 11;
// The margin around a column title's text.
constexpr int TitleMargin = 1;

// Runs an edit step under the window's guard: a failure shows in the error box. True when it went
// through.
template <typename Step> bool guarded(Step &&step)
{
    bool done = false;
    runGuarded([&] {
        step();
        done = true;
    });
    return done;
}

// The title row. Its size hint is the size the grid gives it (a fixed height, the columns' length):
// Qt's own hint measures every title in bold, a second font that the titles are never drawn in,
// and the grid would measure them when it is made and whenever its columns change.
class TitleRow : public QHeaderView
{
public:
    explicit TitleRow(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
    {
        // As the table view's own title row.
        setSectionsClickable(true);
        setHighlightSections(true);
    }

    QSize sizeHint() const override { return {length(), minimumHeight()}; }
};

// The vertical header as a row indicator: empty sections, a black triangle on the current row.
class RowIndicator : public QHeaderView
{
public:
    explicit RowIndicator(DBGrid *grid) : QHeaderView(Qt::Vertical, grid), m_grid(grid)
    {
        setSectionResizeMode(QHeaderView::Fixed);
        setSectionsClickable(false);
        setHighlightSections(false);
    }

    void setIndicatorWidth(int width)
    {
        m_width = width;
        updateGeometry();
    }

    QSize sizeHint() const override { return {m_width, defaultSectionSize()}; }

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override
    {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        if (logicalIndex != m_grid->indicatorRow())
            return;
        painter->save();
        // Over the whole section, whatever clip the base class left behind.
        painter->setClipRect(rect);
        const QueryModel *model = m_grid->queryModel();
        if (model && model->editRow() == logicalIndex &&
            (model->isModified() || model->editState() == QueryModel::EditState::Insert)) {
            // A row holding typed texts not yet written: "I", or "*" for a new row.
            painter->setPen(palette().color(QPalette::ButtonText));
            painter->drawText(rect, Qt::AlignCenter,
                              model->editState() == QueryModel::EditState::Insert ? QStringLiteral("*")
                                                                                  : QStringLiteral("I"));
            painter->restore();
            return;
        }
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(palette().color(QPalette::ButtonText));
        const QPointF c = QRectF(rect).center();
        const qreal h = qMin<qreal>(rect.height() - 6, 8) / 2;
        const qreal w = qMin<qreal>(rect.width() - 4, h * 1.2);
        painter->drawPolygon(
            QPolygonF(QVector<QPointF>{QPointF(c.x() - w / 2, c.y() - h), QPointF(c.x() + w / 2, c.y()),
                                       QPointF(c.x() - w / 2, c.y() + h)}));
        painter->restore();
    }

private:
    DBGrid *m_grid;
    int m_width = IndicatorWidth;
};

// The cells of every grid: the texts of a row whose machine has no session on the server in the
// muted colour, and a row's tooltip followed by the grid's own.
class GridDelegate : public QStyledItemDelegate
{
public:
    explicit GridDelegate(DBGrid *grid) : QStyledItemDelegate(grid) {}

    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override
    {
        if (event->type() != QEvent::ToolTip)
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        QString text = index.data(Qt::ToolTipRole).toString();
        if (text.isEmpty()) {
            // Unanswered, the event goes on to the grid, which shows its own, if it has one.
            QToolTip::showText(event->globalPos(), QString());
            return false;
        }
        if (!view->toolTip().isEmpty())
            text += u'\n' + view->toolTip();
        QToolTip::showText(event->globalPos(), text, view->viewport(), option.rect);
        return true;
    }

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.data(QueryModel::PresenceRole).toInt() == int(db::Presence::NotConnected))
            option->palette.setColor(QPalette::Text, mutedText(option->palette));
    }

    // Grey between the text and the ground, as dark as Windows' own grey text on white: clearly
    // apart from the other rows and still easy to read, on every style (the disabled text of some
    // is too faint for names one has to read).
    static QColor mutedText(const QPalette &palette)
    {
        constexpr qreal TextShare = 0.57;
        const QColor text = palette.color(QPalette::Text);
        const QColor ground = palette.color(QPalette::Base);
        const auto mix = [](int t, int g) { return int(std::lround(t * TextShare + g * (1 - TextShare))); };
        return QColor(mix(text.red(), ground.red()), mix(text.green(), ground.green()),
                      mix(text.blue(), ground.blue()));
    }
};

// The cell editor of an editable grid: the row keys (Insert, Ctrl+Delete, Down) go to the grid even
// while a cell is being edited.
class CellDelegate : public GridDelegate
{
public:
    explicit CellDelegate(DBGrid *grid) : GridDelegate(grid), m_grid(grid) {}

protected:
    bool eventFilter(QObject *editor, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
            if ((key->key() == Qt::Key_Insert && modifiers == Qt::NoModifier) ||
                (key->key() == Qt::Key_Delete && modifiers == Qt::ControlModifier)) {
                QCoreApplication::sendEvent(m_grid, event);
                return true;
            }
        }
        return GridDelegate::eventFilter(editor, event);
    }

private:
    DBGrid *m_grid;
};

} // namespace

DBGrid::DBGrid(QWidget *parent) : QTableView(parent), m_titleStyle(new GridTitleStyle)
{
    m_titleStyle->setParent(this);
    setHorizontalHeader(new TitleRow(this));
    horizontalHeader()->setStyle(m_titleStyle);
    setVerticalHeader(new RowIndicator(this));
    setItemDelegate(new GridDelegate(this));
    setShowGrid(true);
    setGridStyle(Qt::SolidLine);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
    setCornerButtonEnabled(false);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);
    applyMetrics();
}

DBGrid::~DBGrid()
{
    // The focus leaves the grid's editor while the widget parts go: not a move to watch any more.
    disconnect(m_focusWatch);
}

void DBGrid::bind(db::Query *query, QList<GridColumn> columns, Qt::Alignment titleAlignment, qreal scale)
{
    Q_ASSERT(!m_model);
    m_query = query;
    m_scale = scale;
    m_model = new QueryModel(query, std::move(columns), titleAlignment, this);
    setModel(m_model);
    for (int c = 0; c < m_model->columnCount(); ++c)
        setColumnWidth(c, int(std::lround(m_model->columns()[c].width * scale)));
    applyMetrics();

    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, &DBGrid::currentRowChanged);
    connect(query, &db::Query::currentRowChanged, this, &DBGrid::followQuery);
    connect(m_model, &QAbstractItemModel::modelReset, this, &DBGrid::followQuery);
    followQuery();
}

int DBGrid::indicatorRow() const
{
    return m_model && m_model->hasRows() ? m_query->currentRow() : -1;
}

void DBGrid::changeEvent(QEvent *event)
{
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        applyMetrics();
}

void DBGrid::applyMetrics()
{
    // Rows as tall as the text plus a small margin and the line; the title row the same.
    const int rowHeight = fontMetrics().height() + int(std::lround(4 * m_scale));
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(rowHeight);
    horizontalHeader()->setFixedHeight(rowHeight);
    m_titleStyle->setMargin(qMax(1, int(std::lround(TitleMargin * m_scale))));
    horizontalHeader()->update();
    static_cast<RowIndicator *>(verticalHeader())
        ->setIndicatorWidth(int(std::lround(IndicatorWidth * m_scale)));
}

void DBGrid::followQuery()
{
    if (!m_model)
        return;
    m_following = true;
    const int row = indicatorRow();
    if (row >= 0) {
        const int column = qMax(0, currentIndex().column());
        const QModelIndex index = m_model->index(row, column);
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        scrollTo(index);
    }
    m_following = false;
    verticalHeader()->viewport()->update();
}

void DBGrid::markWorkstations(const QString &field, const db::ServerSessions *sessions)
{
    Q_ASSERT(m_model);
    m_model->setWorkstations(field, sessions);
}

void DBGrid::setEditable(const QString &table)
{
    Q_ASSERT(m_model && !m_model->isEditable());
    m_model->setWriter(new db::RowWriter(m_query, table, this));
    setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::DoubleClicked);
    setItemDelegate(new CellDelegate(this));
    connect(m_model, &QueryModel::editStateChanged, verticalHeader()->viewport(),
            qOverload<>(&QWidget::update));
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, &DBGrid::focusMoved);
    followQuery();
}

QString DBGrid::deleteQuestion()
{
    return QStringLiteral("Delete record?");
}

void DBGrid::currentRowChanged(const QModelIndex &current)
{
    if (m_following || !current.isValid()) {
        verticalHeader()->viewport()->update();
        return;
    }
    if (!m_editing && m_model->editRow() >= 0 && current.row() != m_model->editRow()) {
        // Leaving the edit row writes it; a refused write keeps the grid on it. The row aimed at
        // is tracked across a new row being dropped on the way.
        const QPersistentModelIndex target(current);
        const bool posted = postEditRow();
        m_editing = true;
        if (!posted && m_model->editRow() >= 0) {
            selectionModel()->setCurrentIndex(m_model->index(m_model->editRow(), current.column()),
                                              QItemSelectionModel::ClearAndSelect);
        } else if (target.isValid()) {
            selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
        }
        m_editing = false;
    }
    if (m_model->hasRows() && currentIndex().isValid())
        m_query->setCurrentRow(currentIndex().row());
    verticalHeader()->viewport()->update();
}

bool DBGrid::postEditRow()
{
    m_editing = true;
    const bool posted = guarded([this] { m_model->post(); });
    m_editing = false;
    return posted;
}

bool DBGrid::isUntouchedNewRow(int row) const
{
    return m_model->editRow() == row && m_model->editState() == QueryModel::EditState::Insert &&
           !m_model->isModified();
}

void DBGrid::focusMoved(QWidget *old, QWidget *now)
{
    // Only a move to another control of this window leaves the grid: not a box opening, nor the
    // cell editor taking the focus, nor another window coming to the front.
    if (m_model->editState() == QueryModel::EditState::Browse || !old || !now)
        return;
    if (!(old == this || isAncestorOf(old)) || now == this || isAncestorOf(now) || now->window() != window())
        return;
    postEditRow();
}

void DBGrid::insertRowAt(int row)
{
    if (!m_model->canInsert() || isUntouchedNewRow(currentIndex().row()))
        return;
    const int column = qMax(0, currentIndex().column());
    m_editing = true;
    guarded([this, row] { m_model->insertRow(row); });
    m_editing = false;
    if (m_model->editState() == QueryModel::EditState::Insert) {
        const QModelIndex index = m_model->index(m_model->editRow(), column);
        m_editing = true;
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        m_editing = false;
        scrollTo(index);
    }
}

void DBGrid::deleteCurrentRow()
{
    const int row = currentIndex().row();
    if (!m_model->hasRows() || row < 0)
        return;
    if (!MessageBox::confirm(deleteQuestion()))
        return;
    // The box may have let a refresh through meanwhile: the row is then not the one asked about.
    if (!m_model->hasRows() || currentIndex().row() != row)
        return;
    m_editing = true;
    guarded([this, row] { m_model->deleteRow(row); });
    m_editing = false;
    if (m_model->hasRows() && currentIndex().isValid())
        m_query->setCurrentRow(currentIndex().row());
}

void DBGrid::closeOpenEditor(bool commit)
{
    if (state() != QAbstractItemView::EditingState)
        return;
    QWidget *editor = QApplication::focusWidget();
    if (!editor || !viewport()->isAncestorOf(editor))
        return;
    if (commit)
        commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void DBGrid::keyPressEvent(QKeyEvent *event)
{
    // Keys the cell editor leaves alone come here too.
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (m_model && m_model->isEditable()) {
        const int row = currentIndex().row();
        if (event->key() == Qt::Key_Insert && modifiers == Qt::NoModifier) {
            closeOpenEditor(true);
            insertRowAt(m_model->hasRows() ? row : 0);
            return event->accept();
        }
        if (event->key() == Qt::Key_Delete && modifiers == Qt::ControlModifier) {
            closeOpenEditor(false);
            deleteCurrentRow();
            return event->accept();
        }
        if (event->key() == Qt::Key_Down && modifiers == Qt::NoModifier && row == m_model->rowCount() - 1 &&
            m_model->canInsert()) {
            // Down on the last row appends a row; on a new row nothing was typed into, it stays.
            closeOpenEditor(true);
            insertRowAt(m_query->rowCount());
            return event->accept();
        }
        if (event->key() == Qt::Key_Escape && modifiers == Qt::NoModifier &&
            m_model->editState() != QueryModel::EditState::Browse) {
            m_editing = true;
            m_model->cancel();
            m_editing = false;
            if (m_model->hasRows() && currentIndex().isValid())
                m_query->setCurrentRow(currentIndex().row());
            return event->accept();
        }
    }
    QTableView::keyPressEvent(event);
}
