/*
 * Scans the arguments from left to right for an exact match and returns the finished text for the
 * caller to print, writing nothing itself.
 */
#include "app/Options.h"

#include <string_view>

namespace vigla {

std::optional<std::string> answerOptions(int argc, const char* const argv[])
{
    // argv[0] is the program itself. The first match wins: "--help --version" gives the help.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // VIGLA_VERSION must be a string literal, since it is joined to its neighbours at compile
        // time.
        if (arg == "--version")
            return std::string("vigla " VIGLA_VERSION "\n");
        if (arg == "--help")
            return std::string("Uso: vigla [--help | --version]\n"
                               "Promemoria da scrivania: all'ora e alla data stabilite la finestra\n"
                               "ricompare con il messaggio e, se richiesto, suona e avvia un programma.\n"
                               "Le impostazioni sono nel file VIGLA.INI della cartella corrente.\n"
                               "\n"
                               "  --help     mostra questo aiuto ed esce\n"
                               "  --version  mostra la versione ed esce\n");
    }
    return std::nullopt;
}

} // namespace vigla
