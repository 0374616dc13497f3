// How the program's failures read to the user: in Italian, with the file and the reason, each text
// in its own encoding (Windows-1252 texts, file-system paths).
#include "reminder/Error.h"
#include "window/Messages.h"

#include <QTest>
#include <cerrno>
#include <new>

using namespace vigla;

// Checks the wording of the program's failure messages and reminder notices by calling the text
// functions directly, without a window. Each table slot ending in _data feeds the slot it is named
// after, which runs once per row: one builds an Error from the row and compares messageOf, the
// other compares the notice for a message and a delay in seconds. The last slot runs throwing
// callables through guarded and collects the reports. The tests share no state, so their order
// does not matter.
class TstMessages : public QObject
{
    Q_OBJECT

private slots:
    void worded_data()
    {
        // The enum travels through the table as an int and is cast back in worded(), so the table
        // needs no Failure column.
        QTest::addColumn<int>("failure");
        QTest::addColumn<QByteArray>("subject");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("err");
        QTest::addColumn<QByteArray>("reason");
        QTest::addColumn<QString>("expected");

        // Only the expected text is decoded from UTF-8 here. Subject, path and reason stay raw
        // bytes, because the decoding of each is part of what messageOf is tested for.
        const auto row = [](const char* name, Failure f, QByteArray subject, QByteArray path, int err,
                             QByteArray reason, const char* expected) {
            QTest::newRow(name) << int(f) << subject << path << err << reason << QString::fromUtf8(expected);
        };
        // \xe8 is è in Windows-1252; the path's bytes are UTF-8, as the file system has them.
        row("date", Failure::InvalidDate, "31/02/9\xe8", {}, 0, {}, "'31/02/9è' is not a valid date");
        row("time", Failure::InvalidTime, "25.00", {}, 0, {}, "'25.00' is not a valid time");
        // This row and the next three share one failure and differ in errno, which alone picks the
        // words after the colon.
        row("no permission", Failure::SettingsWrite, {}, "/home/zoë/VIGLA.INI", EACCES, {},
            "Impossibile salvare le impostazioni nel file '/home/zoë/VIGLA.INI': permesso negato");
        row("disk full", Failure::SettingsWrite, {}, "/x/VIGLA.INI", ENOSPC, {},
            "Impossibile salvare le impostazioni nel file '/x/VIGLA.INI': spazio esaurito sul disco");
        row("read-only", Failure::SettingsWrite, {}, "/x/VIGLA.INI", EROFS, {},
            "Impossibile salvare le impostazioni nel file '/x/VIGLA.INI': file system di sola lettura");
        row("missing folder", Failure::SettingsWrite, {}, "/x/VIGLA.INI", ENOENT, {},
            "Impossibile salvare le impostazioni nel file '/x/VIGLA.INI': file o cartella inesistente");
        // With err 0 there is no system reason to translate; the ending comes from the failure
        // kind itself.
        row("not a regular file", Failure::SettingsWriteNotRegular, {}, "/x/VIGLA.INI", 0, {},
            "Impossibile salvare le impostazioni nel file '/x/VIGLA.INI': non è un file regolare");
        row("unreadable", Failure::SettingsRead, {}, "/x/VIGLA.INI", EACCES, {},
            "Impossibile leggere le impostazioni dal file '/x/VIGLA.INI': permesso negato");
        row("not a regular file to read", Failure::SettingsReadNotRegular, {}, "/x/VIGLA.INI", 0, {},
            "Impossibile leggere le impostazioni dal file '/x/VIGLA.INI': non è un file regolare");
        row("locked by another copy", Failure::SettingsWriteBusy, {}, "/x/VIGLA.INI", 0, {},
            "Impossibile salvare le impostazioni nel file '/x/VIGLA.INI': un'altra copia del programma lo sta "
            "scrivendo; non è stato cambiato");
        row("line break", Failure::SettingsValue, "Messaggio", {}, 0, {},
            "Il valore di 'Messaggio' contiene un a capo e non è stato salvato");
        row("current folder", Failure::CurrentDirectory, {}, {}, ENOENT, {},
            "Impossibile determinare la cartella corrente: file o cartella inesistente");
        row("sound", Failure::SoundNotAFile, {}, "/tmp/suono.wav", 0, {},
            "Impossibile aprire il suono '/tmp/suono.wav': non è un file");
        row("no sound named", Failure::SoundNotNamed, {}, {}, 0, {},
            "Impossibile aprire il suono: nessun file indicato");
        row("sound unreadable", Failure::SoundUnreadable, {}, "/tmp/suono.wav", EACCES, {},
            "Impossibile aprire il suono '/tmp/suono.wav': il file non è leggibile (permesso negato)");
        row("no audio device", Failure::SoundNoDevice, {}, "/tmp/suono.wav", 0, {},
            "Impossibile aprire il suono '/tmp/suono.wav': nessun dispositivo audio disponibile");
        const char* module = "/usr/lib/vigla/vigla-sound.so";
        // The same failure gives two sentences: ENOENT says that the module does not exist, while
        // EACCES in the next row says that it cannot be read.
        row("no sound module", Failure::SoundModuleMissing, {}, module, ENOENT, {},
            "Impossibile riprodurre il suono: il modulo audio '/usr/lib/vigla/vigla-sound.so' non esiste");
        row("sound module unreadable", Failure::SoundModuleMissing, {}, module, EACCES, {},
            "Impossibile riprodurre il suono: il modulo audio '/usr/lib/vigla/vigla-sound.so' non è leggibile "
            "(permesso negato)");
        row("sound module unsafe", Failure::SoundModuleUnsafe, {}, module, 0, {},
            "Impossibile riprodurre il suono: il modulo audio '/usr/lib/vigla/vigla-sound.so' non viene caricato, "
            "perché non è un file dell'utente o di root protetto dalla scrittura altrui");
        row("sound module incomplete", Failure::SoundModuleIncomplete, "vigla_sound_play", module, 0, {},
            "Impossibile riprodurre il suono: il modulo audio '/usr/lib/vigla/vigla-sound.so' non contiene "
            "'vigla_sound_play'");
        row("library missing", Failure::SoundLibraryMissing, "libsndfile.so.1", module, 0, {},
            "Impossibile riprodurre il suono: manca la libreria 'libsndfile.so.1', richiesta dal modulo audio "
            "'/usr/lib/vigla/vigla-sound.so'");
        // A subject names the library that failed and the module becomes the one requiring it.
        // With the empty subject of the next row the module itself is blamed. The loader's reason
        // is quoted untranslated in both.
        row("library unloadable", Failure::SoundModuleUnloadable, "/x/libsndfile.so.1", module, 0, "file too short",
            "Impossibile riprodurre il suono: la libreria '/x/libsndfile.so.1', richiesta dal modulo audio "
            "'/usr/lib/vigla/vigla-sound.so', non si carica (file too short)");
        row("module unloadable", Failure::SoundModuleUnloadable, {}, module, 0, "invalid ELF header",
            "Impossibile riprodurre il suono: il modulo audio '/usr/lib/vigla/vigla-sound.so' non si carica "
            "(invalid ELF header)");
    }
    void worded()
    {
        QFETCH(int, failure);
        QFETCH(QByteArray, subject);
        QFETCH(QByteArray, path);
        QFETCH(int, err);
        QFETCH(QByteArray, reason);
        QFETCH(QString, expected);
        // The braces fill the error's details by position, so subject, path, err and reason must
        // keep this order.
        const Error e(Failure(failure), { subject.toStdString(), path.toStdString(), err, reason.toStdString() });
        QCOMPARE(messageOf(e), expected);
    }

    void reminderNotice_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<double>("late");
        QTest::addColumn<QString>("expected");
        QTest::newRow("on time") << "Pane" << 0.0 << "Pane";
        // The limit is exclusive: exactly 60 seconds adds nothing to the message, 61 seconds
        // already reads as 1 minute.
        QTest::newRow("a minute is not late") << "Pane" << 60.0 << "Pane";
        QTest::newRow("just past a minute") << "Pane" << 61.0 << "Pane (in ritardo di 1 minuto)";
        // 12 * 60 + 59 is 779 seconds; the 59 left over are dropped, not rounded up to 13 minutes.
        QTest::newRow("minutes") << "Pane" << 12 * 60.0 + 59 << "Pane (in ritardo di 12 minuti)";
        QTest::newRow("an hour") << "Pane" << 3600.0 << "Pane (in ritardo di 1 ora)";
        QTest::newRow("hours and a minute") << "Pane" << 2 * 3600.0 + 60 << "Pane (in ritardo di 2 ore e 1 minuto)";
        // 86400 + 18000 + 3540 is 107940 seconds, or 1 day, 5 hours and 59 minutes. Only the two
        // largest units are told, so the minutes vanish.
        QTest::newRow("a day and hours") << "Pane" << 86400.0 + 5 * 3600 + 59 * 60
                                         << "Pane (in ritardo di 1 giorno e 5 ore)";
        QTest::newRow("days") << "Pane" << 3 * 86400.0 << "Pane (in ritardo di 3 giorni)";
        // A blank message leaves nothing to put the delay after, so it stands alone and without
        // parentheses.
        QTest::newRow("no message") << " " << 600.0 << "in ritardo di 10 minuti";
    }
    void reminderNotice()
    {
        QFETCH(QString, message);
        QFETCH(double, late);
        QFETCH(QString, expected);
        // The namespace is needed: inside the class the plain name finds this slot, not the
        // function under test.
        QCOMPARE(vigla::reminderNotice(message, late), expected);
    }

    void guardedReportsEveryKindOfFailure()
    {
        QStringList reports;
        const auto report = [&](const QString& m) { reports << m; };
        guarded([] { throw ConvertError(Failure::InvalidTime, { "9" }); }, report);
        // A standard exception is reported by its what() text, and a thrown value of another type,
        // like the 42 below, by a fixed sentence.
        guarded([] { throw std::bad_alloc(); }, report);
        guarded([] { throw 42; }, report);
        // A callable that returns normally must add no report, so four calls leave three texts.
        guarded([] {}, report);
        QCOMPARE(reports, (QStringList { "'9' is not a valid time", "std::bad_alloc", "Errore imprevisto" }));
    }
};

// No application object is created, so the functions tested here have to work without one.
QTEST_APPLESS_MAIN(TstMessages)
#include "tst_messages.moc"
