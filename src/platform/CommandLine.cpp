/*
 * Splits a command line into words in one pass over its bytes, and quotes a single word so that
 * the splitter gives it back unchanged.
 */
#include "platform/CommandLine.h"

namespace vigla {

std::vector<std::string> splitCommandLine(std::string_view line)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Quotes may open in mid-word: a"b c"d is the one word ab cd, and "a""b" gives a"b. An
        // unclosed quote runs to the end of the line.
        if (quoted) {
            if (c != '"')
                word += c;
            else if (i + 1 < line.size() && line[i + 1] == '"')
                word += line[++i];
            else
                quoted = false;
        } else if (c == '"') {
            quoted = true;
            inWord = true; // "" is an empty argument
        } else if (c == ' ' || c == '\t') {
            if (inWord) {
                words.push_back(std::move(word));
                // A moved-from string has no specified content, so it is emptied before the next
                // word.
                word.clear();
                inWord = false;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

std::string quoteCommandWord(std::string_view word)
{
    if (!word.empty() && word.find_first_of(" \t\"'") == std::string_view::npos)
        return std::string(word);
    std::string out = "\"";
    for (const char c : word) {
        out += c;
        if (c == '"')
            out += '"';
    }
    out += '"';
    return out;
}

} // namespace vigla
