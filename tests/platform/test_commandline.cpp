/*
 * Checks the splitting of a command line into words, and the quoting of a single word, against
 * tables of literal inputs and results. The quoting rows are also fed back to the splitter, alone
 * and with a second word behind them, so both functions must agree on one quoting rule. A mismatch
 * does not stop the loop; it prints the input that caused it.
 */
#include "platform/CommandLine.h"

#include <gtest/gtest.h>

using vigla::quoteCommandWord;
using vigla::splitCommandLine;
using Words = std::vector<std::string>;

TEST(SplitCommandLine, DoubleQuotesGroupAndNothingElseIsSpecial)
{
    // Inside quotes a doubled quote stands for one: """" opens, yields one quote and closes, while
    // "" by itself is an empty word that is kept.
    struct Row
    {
        const char* line;
        Words words;
    } rows[] = {
        { "", {} },
        { "   ", {} },
        { "/usr/bin/xmessage", { "/usr/bin/xmessage" } },
        { "  xmessage   -center  ciao ", { "xmessage", "-center", "ciao" } },
        { "\"/opt/my apps/run\" \"a b\" c", { "/opt/my apps/run", "a b", "c" } },
        { "rec l'avvocato \"due parole\"", { "rec", "l'avvocato", "due parole" } },
        { "'a b' it's", { "'a", "b'", "it's" } },
        { "say \"it's\" \"the 'end'\"", { "say", "it's", "the 'end'" } },
        { "a\"b c\"d", { "ab cd" } },
        { "x \"\" \"\"\"\" ''", { "x", "", "\"", "''" } },
        { "\"il \"\"capo\"\"\" poi", { "il \"capo\"", "poi" } },
        { "x \"open quote", { "x", "open quote" } },
        { "echo a; rm -rf ~ && $(id) `id` *", { "echo", "a;", "rm", "-rf", "~", "&&", "$(id)", "`id`", "*" } },
        { "tab\tseparated", { "tab", "separated" } },
    };
    for (const Row& row : rows)
        EXPECT_EQ(splitCommandLine(row.line), row.words) << row.line;
}

// Whatever a chosen file is called, the line made of its quoted name reads back as that name.
TEST(QuoteCommandWord, ReadsBackAsTheOneWord)
{
    struct Row
    {
        const char* word;
        const char* quoted;
    } rows[] = {
        { "/usr/bin/xmessage", "/usr/bin/xmessage" },
        { "/home/u/my dir/prog", "\"/home/u/my dir/prog\"" },
        { "/home/u/l'avvocato", "\"/home/u/l'avvocato\"" },
        { "/home/u/il \"capo\"", "\"/home/u/il \"\"capo\"\"\"" },
        { "/tmp/\"", "\"/tmp/\"\"\"" },
        { "a\tb", "\"a\tb\"" },
        { "", "\"\"" },
    };
    for (const Row& row : rows) {
        EXPECT_EQ(quoteCommandWord(row.word), row.quoted) << row.word;
        EXPECT_EQ(splitCommandLine(quoteCommandWord(row.word)), Words { row.word }) << row.word;
        // The closing quote must still end the word when more follows. The extra parentheses keep
        // the comma inside the braces from splitting the macro's arguments.
        EXPECT_EQ(splitCommandLine(quoteCommandWord(row.word) + " --x"), (Words { row.word, "--x" })) << row.word;
    }
}
