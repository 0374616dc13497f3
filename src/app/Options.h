#pragma once
// The two options every packaged program answers, --help and --version, looked at before the toolkit
// starts: they need no display and open no window. Everything else on the command line is ignored.
#include <optional>
#include <string>

namespace vigla {

// The text to print before exiting with status 0, or nothing when the program is to start.
std::optional<std::string> answerOptions(int argc, const char* const argv[]);

} // namespace vigla
