#include "Falterbox.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(Falterbox);
    int code = 0;
    {
        Falterbox dialog;
        dialog.show();
        code = app.exec();
    }
    Q_CLEANUP_RESOURCE(Falterbox);
    return code;
}
