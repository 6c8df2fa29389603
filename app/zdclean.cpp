#include "main.h"
#include "startup.h"

#include <QApplication>
#include <QLineEdit>

int main(int argc, char *argv[])
{
    prepareApplication();
    QApplication app(argc, argv);
    initialiseApplication();

    TMainFm MainFm;
    MainFm.show();
    MainFm.activateWindow();
    MainFm.Edit1->setFocus();
    return app.exec();
}
