/*
 * Checks two answers drawn from the command line: the text that an option asks for, and the
 * refusal when there is no display. Both functions take a count and an array whose first word is
 * the program's name, so the tables hold just the words after it. In both an empty optional means
 * go on, and a string is what the user gets to read. Rows are plain data, with their arguments or
 * platform added to the failure message.
 */
#include "app/Options.h"

#include <gtest/gtest.h>

#include <vector>

using vigla::answerOptions;

namespace {

std::optional<std::string> answer(std::vector<const char*> args)
{
    // The copy taken by value is what grows, so the row stays as written. No null pointer follows
    // the last word, as it would in main: the count alone bounds the array.
    args.insert(args.begin(), "vigla");
    return answerOptions(static_cast<int>(args.size()), args.data());
}

} // namespace

TEST(Options, HelpAndVersionAnywhereAnythingElseStartsTheProgram)
{
    enum Answer { Start, Help, Version };
    struct Row
    {
        std::vector<const char*> args;
        Answer expected;
    } rows[] = {
        { {}, Start },
        { { "--version" }, Version },
        { { "--help" }, Help },
        { { "VIGLA.INI", "-platform", "xcb", "--version" }, Version },
        { { "--help", "--version" }, Help }, // the first one counts
        { { "--version", "--help" }, Version },
        { { "--vers" }, Start }, // no abbreviations, no look-alikes
        { { "--versione" }, Start },
        { { "-h" }, Start },
        { { "-version" }, Start },
        { { "--HELP" }, Start },
        { { "" }, Start },
    };
    for (const Row& row : rows) {
        std::string shown;
        for (const char* a : row.args)
            shown += std::string(" '") + a + "'";
        const auto got = answer(row.args);
        switch (row.expected) {
        case Start:
            EXPECT_FALSE(got.has_value()) << shown;
            break;
        case Help:
            // Asserted, not expected: the next check dereferences the optional, which must hold a
            // value.
            ASSERT_TRUE(got.has_value()) << shown;
            // Searching backwards from position 0 can match nowhere but at the start, so this is a
            // "begins with" test.
            EXPECT_EQ(got->rfind("Uso: vigla ", 0), 0u) << shown << ": " << *got;
            break;
        case Version:
            ASSERT_TRUE(got.has_value()) << shown;
            EXPECT_EQ(*got, "vigla " VIGLA_VERSION "\n") << shown;
            break;
        }
    }
}

TEST(Options, HelpNamesBothOptionsAndTheSettingsFile)
{
    const auto help = answer({ "--help" });
    ASSERT_TRUE(help.has_value());
    for (const char* word : { "--help", "--version", "VIGLA.INI" })
        EXPECT_NE(help->find(word), std::string::npos) << word;
    EXPECT_EQ(help->back(), '\n');
}

// No screen: one Italian line; a screen, or a platform that needs none, starts the program.
TEST(Options, NoDisplayIsRefusedUnlessThePlatformNeedsNone)
{
    // The three variables are handed in as arguments, null for an unset one. An empty value counts
    // as unset too, so the second row is refused like the first.
    struct Row
    {
        std::vector<const char*> args;
        const char* display;
        const char* wayland;
        const char* platform;
        bool refused;
    } rows[] = {
        { {}, nullptr, nullptr, nullptr, true },
        { {}, "", "", nullptr, true },
        { {}, ":0", nullptr, nullptr, false },
        { {}, nullptr, "wayland-0", nullptr, false },
        { {}, nullptr, nullptr, "xcb", true },
        { {}, nullptr, nullptr, "wayland;xcb", true },
        { {}, nullptr, nullptr, "offscreen", false },
        { { "-platform", "offscreen" }, nullptr, nullptr, nullptr, false },
        { { "VIGLA.INI" }, nullptr, nullptr, nullptr, true },
    };
    for (const Row& row : rows) {
        std::vector<const char*> args = row.args;
        args.insert(args.begin(), "vigla");
        const auto word = vigla::refuseWithoutDisplay(
            static_cast<int>(args.size()), args.data(), row.display, row.wayland, row.platform);
        EXPECT_EQ(word.has_value(), row.refused) << (row.platform ? row.platform : "(unset)");
        if (word) {
            // The first line break has to be the last character, which rules out a second line.
            EXPECT_EQ(word->find('\n'), word->size() - 1) << "one line";
            EXPECT_NE(word->find("schermo"), std::string::npos);
        }
    }
}
