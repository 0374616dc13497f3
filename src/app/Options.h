#pragma once
// The two options every packaged program answers, --help and --version, looked at before the toolkit
// starts: they need no display and open no window. Everything else on the command line is ignored.
#include <optional>
#include <string>

namespace vigla {

// The text to print before exiting with status 0, or nothing when the program is to start.
std::optional<std::string> answerOptions(int argc, const char* const argv[]);

// The line to print on stderr before exiting with status 1 when there is no screen to open the
// window on, or nothing when there is one or the toolkit was told where to show it. `display` and
// `waylandDisplay` are DISPLAY's and WAYLAND_DISPLAY's values, `platform` QT_QPA_PLATFORM's (null
// when unset).
std::optional<std::string> refuseWithoutDisplay(
    int argc, const char* const argv[], const char* display, const char* waylandDisplay, const char* platform);

} // namespace vigla
