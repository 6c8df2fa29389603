#include "windowfont.h"

#include <QFontMetrics>
#include <QStringList>

#include <cmath>

namespace windowfont {

namespace {
QString family()
{
    return QStringLiteral("宋体");
}
} // namespace

void registerSubstitutes()
{
    const QStringList substitutes{QStringLiteral("AR PL UMing CN"), QStringLiteral("AR PL SungtiL GB"),
                                  QStringLiteral("SimSun")};
    if (QFont::substitutes(family()) != substitutes)
        QFont::insertSubstitutions(family(), substitutes);
}

QFont font(qreal logicalDpi)
{
    registerSubstitutes();
    QFont f(family());
    f.setStyleHint(QFont::Serif);
    f.setWeight(QFont::Normal);
    f.setItalic(false);
    f.setPixelSize(qMax(1, int(std::lround(DesignedHeight * logicalDpi / DesignedDpi))));
    return f;
}

qreal layoutScale(const QFont &font)
{
    const int height = QFontMetrics(font).height();
    return height == DesignedHeight ? 1.0 : qreal(height) / DesignedHeight;
}

} // namespace windowfont
