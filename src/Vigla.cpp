// The program entry: the application's title, its one window, the message loop.
#include "window/Application.h"
#include "window/Unit1.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vigla"));
    QApplication::setDesktopFileName(QStringLiteral("vigla"));

    vigla::TApplication Application;
    Application.setTitle(QStringLiteral("Vigla"));
    TForm1 form(Application);
    Form1 = &form;
    form.show();
    QApplication::exec();
    Form1 = nullptr;
    return 0;
}
