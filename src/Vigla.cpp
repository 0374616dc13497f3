// The program entry: the application's title, its one window, the message loop.
#include "app/Options.h"
#include "platform/Application.h"
#include "platform/SessionBus.h"
#include "window/CursorBlink.h"
#include "window/Unit1.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdio>

int main(int argc, char* argv[])
{
    // Answered before QApplication exists, which would need a display.
    if (const auto answer = vigla::answerOptions(argc, argv)) {
        // A full disk or a closed pipe is not success.
        return std::fputs(answer->c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
    }
    // Asked while the application starts, before any widget is named (docs/RELIABILITY.md).
    vigla::SessionBusCheck bus;
    // The menu bar stays in the window: a global menu is a round trip to the session bus on the
    // window's thread, and a bus that accepts and never answers would keep the window from coming.
    QApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    // The window's repaints go to the X server over the socket, not through shared memory: for a
    // clock panel of 183x37 pixels a second that costs nothing, and it spares the wake-up that each
    // shared-memory repaint brings back (docs/PERFORMANCE.md). Read once, when the display opens;
    // not passed on to the programs a reminder starts.
    const bool ownShmChoice = !qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM");
    if (ownShmChoice)
        qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    if (ownShmChoice)
        qunsetenv("QT_XCB_NO_MITSHM");
    QApplication::setApplicationName(QStringLiteral("vigla"));
    QApplication::setDesktopFileName(QStringLiteral("vigla"));
    // The toolkit's own words (file dialog, standard buttons) in the program's language.
    QTranslator toolkit;
    if (toolkit.load(QLocale(QLocale::Italian), QStringLiteral("qtbase"), QStringLiteral("_"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&toolkit);

    bus.settle();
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
