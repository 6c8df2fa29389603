#pragma once

#include <QProxyStyle>

// Group boxes in the classic way: the title sits on the frame's top line, a little in from the
// left, and the line is broken behind it; the frame is etched, the classic 3-D look.
class GroupBoxStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl subControl,
                         const QWidget *widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override;
};
