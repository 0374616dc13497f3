// A main window with a few line edits and a label showing the time, updated by a one-second timer:
// what any Qt Widgets program of this kind costs. The BASELINE_* definitions each add one part of
// Vigla's window (bench/baseline/CMakeLists.txt builds a copy for each), so that what each part
// costs is measured on its own.
#include <QApplication>
#include <QDateTime>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTimer>
#include <QWidget>

#ifdef BASELINE_AUDIO
#include <pulse/context.h>
#include <sndfile.h>
#endif
#ifdef BASELINE_MENU
#include <QMenuBar>
#endif
#ifdef BASELINE_ICON
#include <QIcon>
#endif
#ifdef BASELINE_TRANSLATIONS
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#endif
#ifdef BASELINE_FONT
#include <QFont>
#endif
#ifdef BASELINE_FORM
#include "ui_Form.h"
#endif
#ifdef BASELINE_DBUS
#include <QDBusConnection>

// What the notifier does at start-up: two signal subscriptions on the session bus.
class Listener : public QObject
{
    Q_OBJECT
public slots:
    void invoked(uint, const QString&) { }
    void closed(uint, uint) { }
};
#endif

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
#ifdef BASELINE_AUDIO
    // Referenced, never called: the libraries are loaded and relocated at start-up, nothing more.
    volatile auto keepPulse = &pa_context_new;
    volatile auto keepSndfile = &sf_version_string;
    (void)keepPulse;
    (void)keepSndfile;
#endif
#ifdef BASELINE_TRANSLATIONS
    QTranslator toolkit;
    if (toolkit.load(QLocale(QLocale::Italian), QStringLiteral("qtbase"), QStringLiteral("_"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&toolkit);
#endif
#ifdef BASELINE_DBUS
    Listener listener;
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString path = QStringLiteral("/org/freedesktop/Notifications");
    const QString interface = QStringLiteral("org.freedesktop.Notifications");
    bus.connect(QString(), path, interface, QStringLiteral("ActionInvoked"), &listener, SLOT(invoked(uint, QString)));
    bus.connect(QString(), path, interface, QStringLiteral("NotificationClosed"), &listener, SLOT(closed(uint, uint)));
#endif

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Baseline"));
#ifdef BASELINE_FORM
    // Vigla's own form, its widgets as the base classes of Vigla's own.
    Ui::TForm1 ui;
    ui.setupUi(&window);
    QLabel* clock = ui.Panel3;
#else
    auto* central = new QWidget(&window);
    auto* form = new QFormLayout(central);
    for (const char* name : { "Ora", "Messaggio", "Data", "Suono", "Programma" })
        form->addRow(QString::fromLatin1(name), new QLineEdit(central));
    auto* clock = new QLabel(central);
    form->addRow(QStringLiteral("Orologio"), clock);
    window.setCentralWidget(central);
#endif
#ifdef BASELINE_MENU
    QMenu* file = window.menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("&About"));
    file->addSeparator();
    file->addAction(QStringLiteral("&Esci"));
#endif
#ifdef BASELINE_ICON
    window.setWindowIcon(QIcon(QStringLiteral(":/icons/vigla.png")));
#endif
#ifdef BASELINE_FONT
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(13);
    window.setFont(font);
#endif
    window.resize(485, 220);

    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, clock,
        [clock] { clock->setText(QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yy H.mm.ss"))); });
    timer.start(1000);

    window.show();
    return QApplication::exec();
}

#ifdef BASELINE_DBUS
#include "baseline.moc"
#endif
