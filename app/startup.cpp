#include "startup.h"

#include "programtitle.h"
#include "qttranslations.h"
#include "windowfont.h"

#include <QApplication>
#include <QScreen>

void prepareApplication()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
#endif
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

void initialiseApplication()
{
    QApplication::setApplicationName(programTitle(QApplication::applicationFilePath()));
    qttranslations::install();
    const QScreen *screen = QGuiApplication::primaryScreen();
    QApplication::setFont(windowfont::font(screen ? screen->logicalDotsPerInchY() : windowfont::DesignedDpi));
}
