// The program entry: the application's title, its one window, the message loop.
#include "app/Options.h"
#include "platform/Application.h"
#include "platform/EndSignals.h"
#include "platform/Environment.h"
#include "platform/SessionBus.h"
#include "window/CursorBlink.h"
#include "window/PngIcon.h"
#include "window/Unit1.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>

namespace {

// The toolkit's own words (the boxes' standard buttons, the file chooser, a field's context menu)
// in the program's language. Only dialogs and context menus show them, so they are loaded before
// the first of those rather than at start-up, which they would slow for nothing.
class ToolkitTexts final : public QObject
{
public:
    ToolkitTexts() { QCoreApplication::instance()->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Show comes before the dialog is laid out, mapped and drawn; a context menu's words are
        // read when it is built, after the event.
        const bool dialog = event->type() == QEvent::Show && qobject_cast<QDialog*>(watched) != nullptr;
        if (!dialog && event->type() != QEvent::ContextMenu)
            return false;
        QCoreApplication::instance()->removeEventFilter(this);
        if (translator_.load(QLocale(QLocale::Italian), QStringLiteral("qtbase"), QStringLiteral("_"),
                QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QApplication::installTranslator(&translator_);
        if (dialog) {
            // Its words are already set: it takes the new ones now, not once it has been drawn.
            QEvent change(QEvent::LanguageChange);
            QCoreApplication::sendEvent(watched, &change);
        }
        return false;
    }

private:
    QTranslator translator_;
};

} // namespace

int main(int argc, char* argv[])
{
    // Answered before QApplication exists, which would need a display.
    if (const auto answer = vigla::answerOptions(argc, argv)) {
        // A full disk or a closed pipe is not success.
        return std::fputs(answer->c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (const auto refusal = vigla::refuseWithoutDisplay(
            argc, argv, std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"), std::getenv("QT_QPA_PLATFORM"))) {
        std::fputs(refusal->c_str(), stderr);
        return 1;
    }
    // Until QApplication the process has one thread, so the environment may still change. The bus
    // is judged first: the application's constructor already asks it (the GTK theme's GVfs).
    vigla::SessionBusCheck::settle();
    // Qt's GTK theme brings GTK's own accessibility bridge, which would put a second, empty
    // application of ours on the accessibility bus before Qt's.
    vigla::setForThisProcess("NO_AT_BRIDGE", "1");
    // The window's repaints go to the X server over the socket, not through shared memory: for a
    // clock panel of 183x37 pixels a second that costs nothing, and it spares the wake-up that each
    // shared-memory repaint brings back (docs/PERFORMANCE.md).
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        vigla::setForThisProcess("QT_XCB_NO_MITSHM", "1");
    // The menu bar stays in the window: a global menu is a round trip to the session bus on the
    // window's thread, and a bus that accepts and never answers would keep the window from coming.
    QApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vigla"));
    QApplication::setDesktopFileName(QStringLiteral("vigla"));
    ToolkitTexts toolkitTexts;
    QApplication::setStyle(new vigla::PngIconStyle);

    vigla::TApplication Application;
    Application.setTitle(QStringLiteral("Vigla"));
    TForm1 form(Application);
    const vigla::CursorBlink blink;
    Form1 = &form;
    form.show();
    // Ended from outside, the program ends as by its own Esci.
    const vigla::EndSignals endSignals;
    QObject::connect(&endSignals, &vigla::EndSignals::received, &app, &QCoreApplication::quit);
    QApplication::exec();
    form.hide();
    form.attention().end();
    Form1 = nullptr;
    return 0;
}
