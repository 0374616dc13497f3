// The program entry: the application's title, its one window, the message loop.
#include "platform/Application.h"
#include "window/CursorBlink.h"
#include "window/Unit1.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vigla"));
    QApplication::setDesktopFileName(QStringLiteral("vigla"));
    // The toolkit's own words (file dialog, standard buttons) in the program's language.
    QTranslator toolkit;
    if (toolkit.load(QLocale(QLocale::Italian), QStringLiteral("qtbase"), QStringLiteral("_"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&toolkit);

    vigla::TApplication Application;
    Application.setTitle(QStringLiteral("Vigla"));
    TForm1 form(Application);
    const vigla::CursorBlink blink;
    Form1 = &form;
    form.show();
    QApplication::exec();
    Form1 = nullptr;
    return 0;
}
