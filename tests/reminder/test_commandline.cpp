/*
 * Checks that splitCommandLine cuts a line into words at blanks and tabs, with either kind of
 * quote holding a stretch together and shell characters kept as plain text.
 */
#include "reminder/CommandLine.h"

#include <gtest/gtest.h>

using vigla::splitCommandLine;
using Words = std::vector<std::string>;

// Quotes join the text they touch, so a"b c"d is one word, ab cd; an empty pair still makes a
// word, and an unclosed quote runs to the line's end.
TEST(SplitCommandLine, QuotesGroupAndNothingElseIsSpecial)
{
    struct Row
    {
        const char* line;
        Words words;
    } rows[] = {
        { "", {} },
        { "   ", {} },
        { "/usr/bin/xmessage", { "/usr/bin/xmessage" } },
        { "  xmessage   -center  ciao ", { "xmessage", "-center", "ciao" } },
        { "\"/opt/my apps/run\" 'a b' c", { "/opt/my apps/run", "a b", "c" } },
        { "say \"it's\" 'the \"end\"'", { "say", "it's", "the \"end\"" } },
        { "a\"b c\"d", { "ab cd" } },
        { "x \"\" ''", { "x", "", "" } },
        { "x \"open quote", { "x", "open quote" } },
        { "echo a; rm -rf ~ && $(id) `id` *", { "echo", "a;", "rm", "-rf", "~", "&&", "$(id)", "`id`", "*" } },
        { "tab\tseparated", { "tab", "separated" } },
    };
    for (const Row& row : rows)
        EXPECT_EQ(splitCommandLine(row.line), row.words) << row.line;
}
