#include "startup.h"

#include "programtitle.h"
#include "qttranslations.h"
#include "windowfont.h"

#include "db/driver.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace {

// After the first paint: the window has settled, and no click comes this soon.
constexpr std::chrono::milliseconds PreloadDelay(100);

// Once a window has been painted, loads the database driver (see db::preloadDriver) a moment
// later, so that neither the first paint nor the first login waits for it.
class DriverPreloader : public QObject
{
public:
    explicit DriverPreloader(QObject *parent) : QObject(parent) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget *>(watched)->isWindow()) {
            qApp->removeEventFilter(this);
            QTimer::singleShot(PreloadDelay, this, [this] {
                db::preloadDriver();
                deleteLater();
            });
        }
        return false;
    }
};

} // namespace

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
    new DriverPreloader(qApp);
}
