// A main window with a few line edits and a label showing the time, updated by a one-second timer:
// what any Qt Widgets program of this kind costs.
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

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Baseline"));
    auto* central = new QWidget(&window);
    auto* form = new QFormLayout(central);
    for (const char* name : { "Ora", "Messaggio", "Data", "Suono", "Programma" })
        form->addRow(QString::fromLatin1(name), new QLineEdit(central));
    auto* clock = new QLabel(central);
    form->addRow(QStringLiteral("Orologio"), clock);
    window.setCentralWidget(central);
    window.resize(485, 220);

    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, clock,
        [clock] { clock->setText(QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yy H.mm.ss"))); });
    timer.start(1000);

    window.show();
    return QApplication::exec();
}
