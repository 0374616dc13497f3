#pragma once
// Splits the program field's command line into a program and its arguments, with no shell:
// blanks separate words, double or single quotes group them, nothing else is special.
#include <string>
#include <string_view>
#include <vector>

namespace vigla {

std::vector<std::string> splitCommandLine(std::string_view line);

} // namespace vigla
