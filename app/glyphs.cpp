#include "glyphs.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace glyphs {

namespace {

const QColor Green(0, 150, 0);
const QColor Red(210, 0, 0);

QIcon drawn(const std::function<void(QPainter &)> &draw)
{
    QPixmap normal(Size, Size);
    normal.fill(Qt::transparent);
    {
        QPainter p(&normal);
        p.setRenderHint(QPainter::Antialiasing);
        draw(p);
    }
    QIcon icon;
    icon.addPixmap(normal, QIcon::Normal);
    icon.addPixmap(greyed(normal), QIcon::Disabled);
    return icon;
}

void checkMark(QPainter &p)
{
    p.setPen(QPen(Green, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF(QVector<QPointF>{QPointF(2.5, 8.5), QPointF(6.0, 12.5), QPointF(13.5, 3.5)}));
}

// A circular arc from startDegrees sweeping spanDegrees (counter-clockwise positive), with an
// arrowhead at its end.
void arrowArc(QPainter &p, qreal startDegrees, qreal spanDegrees)
{
    const QRectF circle(2.5, 2.5, 11, 11);
    p.setPen(QPen(Green, 2.0, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(circle, int(startDegrees * 16), int(spanDegrees * 16));

    const QPointF centre = circle.center();
    const qreal radius = circle.width() / 2;
    QPainterPath path;
    path.arcMoveTo(circle, startDegrees + spanDegrees);
    const QPointF tip = path.currentPosition();
    // Tangent along the direction of travel.
    const QPointF radial = (tip - centre) / radius;
    const QPointF tangent =
        spanDegrees > 0 ? QPointF(radial.y(), -radial.x()) : QPointF(-radial.y(), radial.x());
    const QPointF head = tip + tangent * 3.5;
    const QPolygonF arrow(QVector<QPointF>{head, tip + radial * 3.0, tip - radial * 3.0});
    p.setPen(Qt::NoPen);
    p.setBrush(Green);
    p.drawPolygon(arrow);
}

} // namespace

QPixmap greyed(const QPixmap &normal)
{
    QImage image = normal.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = line[x];
            const int grey = 150 + qGray(px) * 70 / 255;
            line[x] = qRgba(grey, grey, grey, qAlpha(px));
        }
    }
    return QPixmap::fromImage(image);
}

QIcon yes()
{
    return drawn(checkMark);
}

QIcon ok()
{
    return drawn(checkMark);
}

QIcon no()
{
    return drawn([](QPainter &p) {
        p.setPen(QPen(Red, 2.2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(2.0, 2.0, 12, 12));
        p.drawLine(QPointF(4.3, 4.3), QPointF(11.7, 11.7));
    });
}

QIcon retry()
{
    return drawn([](QPainter &p) {
        arrowArc(p, 100, 140);
        arrowArc(p, 280, 140);
    });
}

QIcon connect()
{
    return drawn([](QPainter &p) {
        // Server: a tower with two drive slots and a light.
        p.setPen(QPen(QColor(40, 40, 60), 1.0));
        p.setBrush(QColor(90, 110, 160));
        p.drawRect(QRectF(1.5, 1.5, 6, 13));
        p.setPen(QPen(QColor(220, 225, 240), 1.0));
        p.drawLine(QPointF(3, 4.5), QPointF(6, 4.5));
        p.drawLine(QPointF(3, 7.5), QPointF(6, 7.5));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 210, 0));
        p.drawEllipse(QRectF(3.5, 10.5, 2, 2));
        // Cable from the server to a plug.
        p.setPen(QPen(QColor(30, 30, 30), 1.4));
        p.setBrush(Qt::NoBrush);
        QPainterPath cable;
        cable.moveTo(7.5, 11);
        cable.cubicTo(10, 11, 9, 6, 11, 6);
        p.drawPath(cable);
        // Plug with two prongs.
        p.setPen(QPen(QColor(120, 80, 0), 1.0));
        p.setBrush(QColor(235, 180, 30));
        p.drawRect(QRectF(10.5, 3.5, 3, 5));
        p.setPen(QPen(QColor(60, 60, 60), 1.2));
        p.drawLine(QPointF(13.5, 4.5), QPointF(15.5, 4.5));
        p.drawLine(QPointF(13.5, 7.5), QPointF(15.5, 7.5));
    });
}

} // namespace glyphs
