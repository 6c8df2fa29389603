#include "groupboxstyle.h"

#include <QPainter>
#include <QStyleOptionGroupBox>

QRect GroupBoxStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option,
                                    SubControl subControl, const QWidget *widget) const
{
    const auto *box = qstyleoption_cast<const QStyleOptionGroupBox *>(option);
    if (control != CC_GroupBox || !box || box->text.isEmpty())
        return QProxyStyle::subControlRect(control, option, subControl, widget);

    const QFontMetrics &metrics = box->fontMetrics;
    const int textHeight = metrics.height();
    switch (subControl) {
    case SC_GroupBoxFrame:
        return box->rect.adjusted(0, textHeight / 2, 0, 0);
    case SC_GroupBoxLabel: {
        const int indent = textHeight / 2 + 2;
        const int width = metrics.horizontalAdvance(box->text) + 4;
        return QRect(box->rect.left() + indent, box->rect.top(), width, textHeight);
    }
    case SC_GroupBoxContents:
        return box->rect.adjusted(2, textHeight, -2, -2);
    default:
        return QProxyStyle::subControlRect(control, option, subControl, widget);
    }
}

namespace {

// The outline a one-pixel pen draws around rect (QPainter::drawRect: one pixel more than the
// rectangle each way), as a region.
QRegion outline(const QRect &rect)
{
    const QRect outer(rect.topLeft(), rect.size() + QSize(1, 1));
    return QRegion(outer).subtracted(QRegion(outer.adjusted(1, 1, -1, -1)));
}

} // namespace

void GroupBoxStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                       QPainter *painter, const QWidget *widget) const
{
    const auto *box = qstyleoption_cast<const QStyleOptionGroupBox *>(option);
    if (control != CC_GroupBox || !box || box->text.isEmpty()) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const QRect label = subControlRect(CC_GroupBox, option, SC_GroupBoxLabel, widget);

    // An etched frame: a dark line with a light one inside it, broken behind the title.
    const QRect frame = subControlRect(CC_GroupBox, option, SC_GroupBoxFrame, widget).adjusted(0, 0, -1, -1);
    const QRect dark = frame.adjusted(0, 0, -1, -1);
    const QRect light = frame.adjusted(1, 1, 0, 0);
    const QRegion visible = QRegion(box->rect).subtracted(QRegion(label));
    const QColor darkColor = box->palette.color(QPalette::Mid);
    const QColor lightColor = box->palette.color(QPalette::Light);
    // A box too low for its frame (lines of no length) is left to the strokes: Qt versions differ
    // in what they draw for such a rectangle.
    if (dark.isValid() && light.isValid() && painter->deviceTransform().type() <= QTransform::TxTranslate &&
        !painter->testRenderHint(QPainter::Antialiasing) && painter->opacity() == 1.0 &&
        darkColor.alpha() == 255 && lightColor.alpha() == 255) {
        // Where a layout pixel is a device pixel and the lines are opaque, they are runs of whole
        // pixels: filled as such, they cost a fraction of a clipped stroke (which the raster
        // engine draws pixel by pixel under a clip that is not a rectangle), pixel for pixel the
        // same.
        for (const QRect &run : outline(dark).intersected(visible))
            painter->fillRect(run, darkColor);
        for (const QRect &run : outline(light).intersected(visible))
            painter->fillRect(run, lightColor);
    } else {
        painter->save();
        painter->setClipRegion(visible, Qt::IntersectClip);
        painter->setPen(darkColor);
        painter->drawRect(dark);
        painter->setPen(lightColor);
        painter->drawRect(light);
        painter->restore();
    }

    drawItemText(painter, label, Qt::AlignCenter | Qt::TextShowMnemonic, box->palette,
                 box->state & State_Enabled, box->text, QPalette::WindowText);
}
