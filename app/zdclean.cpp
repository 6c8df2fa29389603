#include "main.h"
#include "startup.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    prepareApplication();
    QApplication app(argc, argv);
    initialiseApplication();

    TMainFm MainFm;
    MainFm.show();
    MainFm.activateWindow();
    MainFm.focusServerBox();
    return app.exec();
}
