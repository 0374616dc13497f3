/*
 * Words failures, and the lateness of a reminder, for the user. messageOf() picks a sentence by
 * the failure's code and fills in the path, subject and reason that the Error carries; for a sound
 * file the second half of the sentence comes from soundReason(). The Error carries bytes, so each
 * part is decoded on its way in: paths as file names, subjects and the Error's own reasons through
 * fromAnsi(). reminderNotice() stands apart from this and turns a delay in seconds into words.
 */
#include "window/Messages.h"

#include "platform/Ansi.h"
#include "reminder/Profile.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <string>

namespace vigla {

namespace {

// decodeName() undoes the encoding Qt uses for file names, which need not be the one fromAnsi()
// reads, so a path goes through here and not through fromAnsi().
QString pathOf(const Error& e)
{
    return QDir::toNativeSeparators(QFile::decodeName(QByteArray::fromStdString(e.path())));
}

// A non-zero errno wins over the Error's own reason text; zero stands for no system error, and
// then the text is used.
QString reasonOf(const Error& e)
{
    return e.systemError() ? systemErrorText(e.systemError()) : fromAnsi(e.reason());
}

// Why a sound cannot be played, as the report's second half says it.
QString soundReason(const Error& e)
{
    switch (e.failure()) {
    case Failure::SoundNotNamed:
        return QStringLiteral("nessun file indicato");
    case Failure::SoundMissing:
        return QStringLiteral("il file non esiste");
    case Failure::SoundNotAFile:
        return QStringLiteral("non \u00e8 un file");
    case Failure::SoundUnreadable:
        return QStringLiteral("il file non \u00e8 leggibile (%1)").arg(reasonOf(e));
    case Failure::SoundNotRecognised:
        return QStringLiteral("non \u00e8 un file wave valido (formato non riconosciuto)");
    case Failure::SoundMalformed:
        return QStringLiteral("non \u00e8 un file wave valido (intestazione non valida)");
    case Failure::SoundEncoding:
        return QStringLiteral("non \u00e8 un file wave valido (codifica non supportata)");
    case Failure::SoundEmpty:
        return QStringLiteral("il file non contiene alcun suono");
    case Failure::SoundDamaged:
        return QStringLiteral("il file \u00e8 danneggiato");
    case Failure::SoundFormatRefused:
        return QStringLiteral("il dispositivo audio non accetta il formato del suono");
    // Among the codes messageOf() sends here, SoundNoDevice is the one without a case of its own.
    // A sound failure added there but not here would be reported as a missing device too.
    default:
        return QStringLiteral("nessun dispositivo audio disponibile");
    }
}

} // namespace

QString systemErrorText(int err)
{
    switch (err) {
    case EACCES:
    case EPERM:
        return QStringLiteral("permesso negato");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("spazio esaurito sul disco");
    case EROFS:
        return QStringLiteral("file system di sola lettura");
    case ENOENT:
        return QStringLiteral("file o cartella inesistente");
    case EISDIR:
        return QStringLiteral("\u00e8 una cartella");
    case ENOTDIR:
        return QStringLiteral("una parte del percorso non \u00e8 una cartella");
    case EIO:
        return QStringLiteral("errore di lettura o scrittura sul dispositivo");
    // strerror() answers in the encoding of the process's locale, hence fromLocal8Bit() and not
    // fromAnsi(); the language is the locale's as well, so this part may not be Italian.
    default:
        return QString::fromLocal8Bit(std::strerror(err));
    }
}

// The switch has no default on purpose of its shape: a compiler that checks enum switches can then
// point out a Failure without a sentence. Each case returns, so only a code that matches none gets
// past the switch.
QString messageOf(const Error& e)
{
    switch (e.failure()) {
    case Failure::InvalidDate:
        // The date services' own words, as the form library reports a failed conversion.
        return QStringLiteral("'%1' is not a valid date").arg(fromAnsi(e.subject()));
    case Failure::InvalidTime:
        return QStringLiteral("'%1' is not a valid time").arg(fromAnsi(e.subject()));
    // Saving and reading have separate codes for the same cause, because the first half of the
    // sentence differs and sometimes the consequence does too. A new cause that can strike both
    // ways needs a sentence in each.
    case Failure::SettingsWrite:
        // Both values go into one arg() call, which fills the places in a single pass: a '%2'
        // inside the path is left as text and not taken for the place of the reason.
        return QStringLiteral("Impossibile salvare le impostazioni nel file '%1': %2").arg(pathOf(e), reasonOf(e));
    case Failure::SettingsWriteNotRegular:
        return QStringLiteral("Impossibile salvare le impostazioni nel file '%1': non \u00e8 un file regolare")
            .arg(pathOf(e));
    case Failure::SettingsRead:
        return QStringLiteral("Impossibile leggere le impostazioni dal file '%1': %2").arg(pathOf(e), reasonOf(e));
    case Failure::SettingsReadNotRegular:
        return QStringLiteral("Impossibile leggere le impostazioni dal file '%1': non \u00e8 un file regolare")
            .arg(pathOf(e));
    // The limit is counted in bytes and shown in KiB by whole division, so a limit of 65536 would
    // read as 64.
    case Failure::SettingsWriteTooLarge:
        return QStringLiteral("Impossibile salvare le impostazioni nel file '%1': supera %2 KiB o ha delle parti "
                              "vuote, e resta com'\u00e8")
            .arg(pathOf(e))
            .arg(MaxSettingsFile / 1024);
    case Failure::SettingsReadTooLarge:
        return QStringLiteral("Impossibile leggere le impostazioni dal file '%1': supera %2 KiB o ha delle parti "
                              "vuote; non sar\u00e0 letto n\u00e9 scritto")
            .arg(pathOf(e))
            .arg(MaxSettingsFile / 1024);
    case Failure::SettingsWriteLink:
        return QStringLiteral("Impossibile salvare le impostazioni nel file '%1': \u00e8 un collegamento di un altro "
                              "utente in una cartella condivisa, e non viene seguito")
            .arg(pathOf(e));
    case Failure::SettingsReadLink:
        return QStringLiteral("Impossibile leggere le impostazioni dal file '%1': \u00e8 un collegamento di un altro "
                              "utente in una cartella condivisa, e non viene seguito")
            .arg(pathOf(e));
    case Failure::SettingsWriteBusy:
        return QStringLiteral("Impossibile salvare le impostazioni nel file '%1': un'altra copia del programma lo "
                              "sta scrivendo; non \u00e8 stato cambiato")
            .arg(pathOf(e));
    case Failure::SettingsReadBusy:
        return QStringLiteral("Impossibile leggere le impostazioni dal file '%1': un'altra copia del programma lo "
                              "sta scrivendo")
            .arg(pathOf(e));
    case Failure::SettingsWriteEncoding:
        return QStringLiteral("Impossibile salvare le impostazioni nel file '%1': \u00e8 in UTF-16, e resta "
                              "com'\u00e8")
            .arg(pathOf(e));
    case Failure::SettingsReadEncoding:
        return QStringLiteral("Impossibile leggere le impostazioni dal file '%1': \u00e8 in UTF-16; non sar\u00e0 "
                              "letto n\u00e9 scritto")
            .arg(pathOf(e));
    case Failure::SettingsValue:
        return QStringLiteral("Il valore di '%1' contiene un a capo e non \u00e8 stato salvato")
            .arg(fromAnsi(e.subject()));
    case Failure::CurrentDirectory:
        return QStringLiteral("Impossibile determinare la cartella corrente: %1").arg(reasonOf(e));
    case Failure::SoundModuleMissing:
        // With ENOENT, or with no system error at all, the module is reported as not existing. Any
        // other errno means that something is there but could not be read, and its reason is
        // added.
        if (e.systemError() == ENOENT || e.systemError() == 0)
            return QStringLiteral("Impossibile riprodurre il suono: il modulo audio '%1' non esiste").arg(pathOf(e));
        return QStringLiteral("Impossibile riprodurre il suono: il modulo audio '%1' non \u00e8 leggibile (%2)")
            .arg(pathOf(e), reasonOf(e));
    case Failure::SoundModuleUnsafe:
        return QStringLiteral("Impossibile riprodurre il suono: il modulo audio '%1' non viene caricato, perch\u00e9 "
                              "non \u00e8 un file dell'utente o di root protetto dalla scrittura altrui")
            .arg(pathOf(e));
    case Failure::SoundModuleIncomplete:
        return QStringLiteral("Impossibile riprodurre il suono: il modulo audio '%1' non contiene '%2'")
            .arg(pathOf(e), fromAnsi(e.subject()));
    case Failure::SoundLibraryMissing:
        // The library comes first in this sentence and the module second, the reverse of the
        // sentence for an incomplete module, so the arguments are swapped as well.
        return QStringLiteral(
            "Impossibile riprodurre il suono: manca la libreria '%1', richiesta dal modulo audio '%2'")
            .arg(fromAnsi(e.subject()), pathOf(e));
    case Failure::SoundModuleUnloadable:
        // An empty subject means that the module itself failed to load; otherwise the subject
        // names the library it needs that did. The loader's text is taken straight from reason(),
        // so an errno in the Error plays no part here.
        if (e.subject().empty())
            return QStringLiteral("Impossibile riprodurre il suono: il modulo audio '%1' non si carica (%2)")
                .arg(pathOf(e), fromAnsi(e.reason()));
        return QStringLiteral("Impossibile riprodurre il suono: la libreria '%1', richiesta dal modulo audio '%2', "
                              "non si carica (%3)")
            .arg(fromAnsi(e.subject()), pathOf(e), fromAnsi(e.reason()));
    case Failure::SoundNotNamed:
    case Failure::SoundMissing:
    case Failure::SoundNotAFile:
    case Failure::SoundUnreadable:
    case Failure::SoundNotRecognised:
    case Failure::SoundMalformed:
    case Failure::SoundEncoding:
    case Failure::SoundEmpty:
    case Failure::SoundDamaged:
    case Failure::SoundFormatRefused:
    case Failure::SoundNoDevice:
        // Without a path there is nothing to quote, so the sentence leaves the name out and does
        // not show an empty pair of quotes.
        if (e.path().empty())
            return QStringLiteral("Impossibile aprire il suono: %1").arg(soundReason(e));
        return QStringLiteral("Impossibile aprire il suono '%1': %2").arg(pathOf(e), soundReason(e));
    }
    // Reached only by a code that matches no case: the Error's own words are better than an empty
    // report.
    return fromAnsi(e.what());
}

// Overloads are chosen by the static type, so guarded() catches Error first; an Error handed over
// as a std::exception would get its raw words and not its sentence.
QString messageOf(const std::exception& e)
{
    return QString::fromLocal8Bit(e.what());
}

namespace {

// Only exactly 1 takes the singular; 0 would take the plural. Both words are read as Latin-1.
QString counted(long long n, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

} // namespace

QString commandLineTooLong(qsizetype max)
{
    return QStringLiteral("Il programma non \u00e8 stato avviato: la riga di comando supera i %1 caratteri").arg(max);
}

QString openDialogTitle()
{
    return QStringLiteral("Apri");
}

QString noticeAction()
{
    return QStringLiteral("Mostra");
}

QString reminderNotice(const QString& message, double secondsLate)
{
    // Past this test there is at least one whole minute, so "0 minuti" cannot appear. A reminder
    // that is early or on time also leaves here, with its message unchanged.
    if (secondsLate <= 60)
        return message;
    // The two largest units, the smaller left out when it is nought.
    const auto minutes = static_cast<long long>(secondsLate / 60);
    // Whole divisions, so a started minute, hour or day is not counted: 7500 seconds give 125
    // minutes, 2 hours and 0 days, worded "2 ore e 5 minuti".
    const long long hours = minutes / 60, days = hours / 24;
    // Only the unit right below the largest is considered. 86700 seconds are 1 day, 0 hours and 5
    // minutes, and read "1 giorno": the 5 minutes are not shown in place of the hours.
    const auto pair = [](const QString& big, long long small, const char* one, const char* many) {
        return small ? big + QStringLiteral(" e ") + counted(small, one, many) : big;
    };
    QString late = days ? pair(counted(days, "giorno", "giorni"), hours % 24, "ora", "ore")
        : hours         ? pair(counted(hours, "ora", "ore"), minutes % 60, "minuto", "minuti")
                        : counted(minutes, "minuto", "minuti");
    late = QStringLiteral("in ritardo di ") + late;
    // A message of blanks alone gives way to the lateness; any other keeps its own blanks and gets
    // the lateness in brackets, as in "Riunione (in ritardo di 2 ore)".
    return message.trimmed().isEmpty() ? late : message + QStringLiteral(" (") + late + QLatin1Char(')');
}

} // namespace vigla
