/*
 * Scans the command line and the display settings to decide whether the program goes on to start.
 * Both functions hand back text for the caller to print, and an empty optional means carry on;
 * neither prints nor exits itself.
 */
#include "app/Options.h"

#include <string_view>

namespace vigla {

std::optional<std::string> answerOptions(int argc, const char* const argv[])
{
    // Index 0 is the program's own name. The first known option wins, so "--help --version" gives
    // the help alone.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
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

std::optional<std::string> refuseWithoutDisplay(
    int argc, const char* const argv[], const char* display, const char* waylandDisplay, const char* platform)
{
    // A variable set to an empty string counts as unset.
    const auto set = [](const char* value) { return value != nullptr && *value != '\0'; };
    if (set(display) || set(waylandDisplay))
        return std::nullopt;
    // A platform named on the command line or one that needs no screen (offscreen, vnc...) is the
    // toolkit's to judge.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-platform" || arg == "--platform" || arg.starts_with("-platform=")
            || arg.starts_with("--platform="))
            return std::nullopt;
    }
    if (set(platform)) {
        // The variable may list several platforms parted by ';', and only the first is judged:
        // "offscreen;xcb" lets the program start, "wayland;xcb" is refused. Without a ';' the
        // whole value is taken.
        const std::string_view first = std::string_view(platform).substr(0, std::string_view(platform).find(';'));
        if (first != "xcb" && !first.starts_with("wayland"))
            return std::nullopt;
    }
    return std::string(
        "vigla: nessuno schermo su cui aprire la finestra (DISPLAY e WAYLAND_DISPLAY non sono impostate).\n");
}

} // namespace vigla
