#pragma once
// Splits the program field's command line into a program and its arguments, with no shell:
// blanks separate words, double quotes group them, nothing else is special (an apostrophe is a
// letter). Within a quoted run two double quotes stand for one, so any word can be written. The
// line is the window's text in Windows-1252 bytes, one byte a character, as the logic's texts are.
#include <string>
#include <string_view>
#include <vector>

namespace vigla {

std::vector<std::string> splitCommandLine(std::string_view line);

// The word as the command line reads back as that one word: as it is when it holds no blank, tab
// or quote of either kind (and is not empty), else in double quotes, each double quote doubled.
std::string quoteCommandWord(std::string_view word);

} // namespace vigla
