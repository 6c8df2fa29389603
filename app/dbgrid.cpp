#include "dbgrid.h"

#include "db/query.h"

#include <QEvent>
#include <QHeaderView>
#include <QPainter>

#include <cmath>

namespace {

constexpr int IndicatorWidth = 11;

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
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(palette().color(QPalette::ButtonText));
        const QPointF c = QRectF(rect).center();
        const qreal h = qMin<qreal>(rect.height() - 6, 8) / 2;
        const qreal w = qMin<qreal>(rect.width() - 4, h * 1.2);
        painter->drawPolygon(QPolygonF{QPointF(c.x() - w / 2, c.y() - h), QPointF(c.x() + w / 2, c.y()),
                                       QPointF(c.x() - w / 2, c.y() + h)});
        painter->restore();
    }

private:
    DBGrid *m_grid;
    int m_width = IndicatorWidth;
};

} // namespace

DBGrid::DBGrid(QWidget *parent) : QTableView(parent)
{
    setVerticalHeader(new RowIndicator(this));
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

void DBGrid::currentRowChanged(const QModelIndex &current)
{
    if (!m_following && current.isValid() && m_model->hasRows())
        m_query->setCurrentRow(current.row());
    verticalHeader()->viewport()->update();
}
