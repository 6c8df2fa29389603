// The group box frame: where a layout pixel is a device pixel, the etched frame is filled as runs of
// pixels; it must come out pixel for pixel as the two one-pixel strokes clipped around the title.

#include "groupboxstyle.h"
#include "startup.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyleOptionGroupBox>
#include <QTest>

#include <functional>

namespace {

QStyleOptionGroupBox boxOption(const QSize &size, const QString &title, bool enabled)
{
    QStyleOptionGroupBox option;
    option.rect = QRect(QPoint(0, 0), size);
    option.text = title;
    option.fontMetrics = QFontMetrics(QApplication::font());
    option.palette = QApplication::palette();
    option.state = enabled ? QStyle::State_Enabled : QStyle::State_None;
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    option.textAlignment = Qt::AlignLeft;
    return option;
}

QImage canvas(const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

// The frame as two one-pixel strokes, clipped to the box less the title, and the title over it.
void drawStrokes(QPainter &painter, const QStyle &style, const QStyleOptionGroupBox &option)
{
    const QRect label = style.subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel);
    const QRect frame =
        style.subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxFrame).adjusted(0, 0, -1, -1);
    painter.save();
    painter.setClipRegion(QRegion(option.rect).subtracted(QRegion(label)), Qt::IntersectClip);
    painter.setPen(option.palette.color(QPalette::Mid));
    painter.drawRect(frame.adjusted(0, 0, -1, -1));
    painter.setPen(option.palette.color(QPalette::Light));
    painter.drawRect(frame.adjusted(1, 1, 0, 0));
    painter.restore();
    style.drawItemText(&painter, label, Qt::AlignCenter | Qt::TextShowMnemonic, option.palette,
                       option.state & QStyle::State_Enabled, option.text, QPalette::WindowText);
}

} // namespace

class TestGroupBoxStyle : public QObject
{
    Q_OBJECT

public:
    static void initMain() { prepareApplication(); }

private slots:
    void initTestCase();
    void frameAsStrokes_data();
    void frameAsStrokes();
};

void TestGroupBoxStyle::initTestCase()
{
    initialiseApplication();
}

void TestGroupBoxStyle::frameAsStrokes_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QPoint>("origin");  // where the box sits on the canvas, as a child widget would
    QTest::addColumn<bool>("holedClip"); // painted under a clip with a hole, as around an opaque child
    QTest::addColumn<bool>("enabled");
    QTest::newRow("outer box") << QSize(320, 350) << QStringLiteral("清除异常") << QPoint(0, 0) << false
                               << true;
    QTest::newRow("inner box, moved")
        << QSize(294, 104) << QStringLiteral("系统管理") << QPoint(15, 17) << false << true;
    QTest::newRow("around an opaque child")
        << QSize(293, 209) << QStringLiteral("运行情况") << QPoint(9, 36) << true << true;
    QTest::newRow("title wider than the box")
        << QSize(40, 60) << QStringLiteral("锁定情况锁定情况") << QPoint(3, 4) << false << true;
    QTest::newRow("box lower than its title")
        << QSize(120, 8) << QStringLiteral("锁定") << QPoint(0, 0) << false << true;
    QTest::newRow("disabled") << QSize(317, 56) << QStringLiteral("锁定") << QPoint(11, 18) << true << false;
}

void TestGroupBoxStyle::frameAsStrokes()
{
    QFETCH(QSize, size);
    QFETCH(QString, title);
    QFETCH(QPoint, origin);
    QFETCH(bool, holedClip);
    QFETCH(bool, enabled);

    GroupBoxStyle style;
    const QStyleOptionGroupBox option = boxOption(size, title, enabled);
    const QSize canvasSize = size + QSize(2 * origin.x() + 10, 2 * origin.y() + 10);
    const QRegion clip =
        QRegion(0, 0, canvasSize.width(), canvasSize.height())
            .subtracted(QRegion(origin.x() + 8, origin.y() + 16, size.width() / 2, size.height() / 2));
    const auto paint = [&](const std::function<void(QPainter &)> &draw) {
        QImage image = canvas(canvasSize);
        QPainter painter(&image);
        if (holedClip)
            painter.setClipRegion(clip);
        painter.translate(origin);
        draw(painter);
        painter.end();
        return image;
    };

    const QImage filled = paint([&](QPainter &painter) {
        style.drawComplexControl(QStyle::CC_GroupBox, &option, &painter, nullptr);
    });
    const QImage stroked = paint([&](QPainter &painter) { drawStrokes(painter, style, option); });
    QCOMPARE(filled, stroked);

    // Not two empty pictures: the dark line is there.
    const QRgb dark = option.palette.color(QPalette::Mid).rgba();
    int darkPixels = 0;
    for (int y = 0; y < filled.height(); ++y)
        for (int x = 0; x < filled.width(); ++x)
            darkPixels += filled.pixel(x, y) == dark;
    QVERIFY(darkPixels > 0);
}

QTEST_MAIN(TestGroupBoxStyle)
#include "tst_groupboxstyle.moc"
