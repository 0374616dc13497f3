// The settings file's format, through the program's own reading and writing: how values are read,
// which line each write replaces or adds, and what every other byte of the file keeps.
#include "Files.h"
#include "reminder/Profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace vigla;
namespace fs = std::filesystem;

namespace {

using fake::readBack;
using fake::save;
using fake::slurp;
using fake::spill;

class ProfileFile : public fake::SettingsFolder
{
protected:
    void useFixture(const char* name) { fs::copy_file(fs::path(VIGLA_TEST_DATA) / "ini" / name, ini); }
};

// A value as the format's functions read it: the blanks and tabs after '=' and at the end of the
// line are not part of it, nor is one pair of matching quotes around the whole of it.
struct ValueCase
{
    const char* name;
    std::string line; // of the section, after "[VIGLA]\r\n"
    std::string read; // the message read back
};

TEST_F(ProfileFile, ValuesAreReadWithoutTheirBlanksAndOnePairOfQuotes)
{
    const std::vector<ValueCase> cases {
        { "blanks around '='", "Messaggio = Chiamare Mario", "Chiamare Mario" },
        { "a blank before '='", "Messaggio =Chiamare", "Chiamare" },
        { "a blank after '='", "Messaggio= Chiamare", "Chiamare" },
        { "tabs around the value", "Messaggio=\tChiamare\t", "Chiamare" },
        { "blanks at the line's end", "Messaggio=Chiamare  ", "Chiamare" },
        { "blanks inside are kept", "Messaggio=Chiamare  Mario alle\t10", "Chiamare  Mario alle\t10" },
        { "double quotes", "Messaggio=\"Chiamare Mario\"", "Chiamare Mario" },
        { "single quotes", "Messaggio='Chiamare Mario'", "Chiamare Mario" },
        { "quotes inside blanks", "Messaggio = \"Chiamare\" ", "Chiamare" },
        { "blanks inside quotes are kept", "Messaggio=\" Chiamare \"", " Chiamare " },
        { "one pair only", "Messaggio=\"\"Chiamare\"\"", "\"Chiamare\"" },
        { "a quote on one side only", "Messaggio=\"Chiamare", "\"Chiamare" },
        { "a quote on the other side only", "Messaggio=Chiamare'", "Chiamare'" },
        { "quotes that do not match", "Messaggio=\"Chiamare'", "\"Chiamare'" },
        { "a lone quote", "Messaggio=\"", "\"" },
        { "an empty pair", "Messaggio=\"\"", "" },
        { "a quote at each end, whatever is between", "Messaggio=\"a\" e \"b\"", "a\" e \"b" },
        { "only blanks", "Messaggio=   ", "" },
        { "79 characters kept after the quotes go", "Messaggio=\"" + std::string(79, 'x') + "\"",
            std::string(79, 'x') },
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        spill(ini, "[VIGLA]\r\n" + c.line + "\r\n");
        EXPECT_EQ(readBack(ini).message, c.read);
    }
}

TEST_F(ProfileFile, MissingFileSectionOrKeyReadsEmpty)
{
    const StoredTexts none = readBack(ini);
    EXPECT_EQ(none.date, "");
    EXPECT_EQ(none.time, "");
    EXPECT_EQ(none.message, "");
    useFixture("missing-keys.ini");
    const StoredTexts keyless = readBack(ini);
    EXPECT_EQ(keyless.date, "");
    EXPECT_EQ(keyless.message, "");
    spill(ini, "[Altro]\r\nData=01/01/99\r\n");
    EXPECT_EQ(readBack(ini).date, "") << "another section's key";
}

TEST_F(ProfileFile, NamesMatchWithoutCase)
{
    useFixture("mixed-crlf.ini");
    const StoredTexts t = readBack(ini);
    EXPECT_EQ(t.date, "01/01/96"); // [vigla] and data= match; [Altro]'s Data is another section's
    EXPECT_EQ(t.time, "10.00");
    EXPECT_EQ(t.message, "Caff\xE9 alle 10");
}

TEST_F(ProfileFile, ReadsLfFilesWithoutAFinalLineEnd)
{
    useFixture("lf-no-final-end.ini");
    const StoredTexts t = readBack(ini);
    EXPECT_EQ(t.date, "05/12/95");
    EXPECT_EQ(t.time, ".");
    EXPECT_EQ(t.message, "Chiamare");
}

// What the program writes comes back as the format reads it: the fields' own blanks go (the window
// gives a masked field its blanks back), a message keeps what is inside it.
TEST_F(ProfileFile, TheProgramsOwnValuesComeBack)
{
    const std::vector<std::pair<StoredTexts, StoredTexts>> cases {
        { { "05/12/95", "09.30", "Chiamare" }, { "05/12/95", "09.30", "Chiamare" } },
        { { "  /  /  ", "  .  ", "" }, { "/  /", ".", "" } },
        { { " 5/12/95", " 9.30", "due  blanks" }, { "5/12/95", "9.30", "due  blanks" } },
        { { "05/12/95", "09.30", " con blanks " }, { "05/12/95", "09.30", "con blanks" } },
        { { "05/12/95", "09.30", "\"citato\"" }, { "05/12/95", "09.30", "citato" } },
    };
    for (const auto& [written, read] : cases) {
        SCOPED_TRACE(written.time + "|" + written.message);
        save(ini, written);
        EXPECT_EQ(slurp(ini),
            "[VIGLA]\r\nData=" + written.date + "\r\nOra=" + written.time + "\r\nMessaggio=" + written.message
                + "\r\n");
        const StoredTexts back = readBack(ini);
        EXPECT_EQ(back.date, read.date);
        EXPECT_EQ(back.time, read.time);
        EXPECT_EQ(back.message, read.message);
        fs::remove(ini);
    }
}

TEST_F(ProfileFile, TheFirstOfARepeatedSectionOrKeyIsReadAndReplaced)
{
    useFixture("repeated.ini");
    EXPECT_EQ(readBack(ini).date, "prima");
    EXPECT_EQ(readBack(ini).time, "");
    save(ini, { "05/12/95", "09.30", "m" });
    EXPECT_EQ(slurp(ini), "[VIGLA]\nData=05/12/95\nData=seconda\nOra=09.30\nMessaggio=m\n\n[VIGLA]\nOra=altra\n");
}

TEST_F(ProfileFile, ReplacingKeepsEveryOtherLineByteForByte)
{
    useFixture("mixed-crlf.ini");
    save(ini, { "  /  /  ", "  .  ", "Caff\xE9" });
    EXPECT_EQ(slurp(ini),
        "[Altro]\r\nData=non questa\r\n\r\n[vigla]\r\nData=  /  /  \r\nOra=  .  \r\n"
        "Messaggio=Caff\xE9\r\nExtra=1\r\n\r\n[Fine]\r\nk=v\r\n");
}

TEST_F(ProfileFile, MissingKeysGoAfterTheSectionsLastLine)
{
    useFixture("missing-keys.ini");
    save(ini, { "05/12/95", "09.30", "" });
    EXPECT_EQ(slurp(ini),
        "[Altro]\r\nk=v\r\n[VIGLA]\r\nExtra=1\r\nData=05/12/95\r\nOra=09.30\r\nMessaggio=\r\n"
        "\r\n\r\n[Fine]\r\n");
}

TEST_F(ProfileFile, SectionIsAddedToAFileWithoutIt)
{
    spill(ini, "[Altro]\nk=v");
    save(ini, { "a", "b", "c" });
    EXPECT_EQ(slurp(ini), "[Altro]\nk=v\n[VIGLA]\nData=a\nOra=b\nMessaggio=c\n");
}

TEST_F(ProfileFile, ValuesAreAtMost79Characters)
{
    const std::string longText(100, 'x');
    spill(ini, "[VIGLA]\nMessaggio=" + longText + "\n");
    EXPECT_EQ(readBack(ini).message, std::string(79, 'x'));
    save(ini, { "", "", longText });
    EXPECT_EQ(slurp(ini), "[VIGLA]\nMessaggio=" + std::string(79, 'x') + "\nData=\nOra=\n");
}

// One value the file cannot hold costs the others nothing: they are written, it keeps its old line.
TEST_F(ProfileFile, ALineBreakInAValueIsRefusedAndTheOthersAreWritten)
{
    for (const char* bad : { "c\nData=x", "c\r\nd", "\r" }) {
        fs::remove(ini);
        useFixture("mixed-crlf.ini");
        const StoredTexts before = readBack(ini);
        try {
            save(ini, { "a", bad, "c" });
            ADD_FAILURE() << "no error for " << bad;
        } catch (const ProfileError& e) {
            EXPECT_EQ(e.failure(), Failure::SettingsValue);
            EXPECT_EQ(e.subject(), "Ora");
        }
        const StoredTexts after = readBack(ini);
        EXPECT_EQ(after.date, "a");
        EXPECT_EQ(after.time, before.time);
        EXPECT_EQ(after.message, "c");
        EXPECT_EQ(slurp(ini).find("Data=x"), std::string::npos);
    }
}

TEST_F(ProfileFile, AFailedWriteSaysWhyAndLeavesNoTrace)
{
    // What stops root as well: a directory where the file must go.
    fs::create_directory(ini);
    spill(ini / "inside", "keep");
    try {
        save(ini, { "a", "b", "c" });
        FAIL() << "written";
    } catch (const ProfileError& e) {
        const std::string msg = e.what();
        EXPECT_NE(msg.find(fs::canonical(dir).string() + "/VIGLA.INI"), std::string::npos) << msg;
        EXPECT_NE(msg.find("Is a directory"), std::string::npos) << msg;
    }
    EXPECT_EQ(slurp(ini / "inside"), "keep");
    EXPECT_EQ(names(), std::set<std::string> { "VIGLA.INI" });
}

TEST_F(ProfileFile, TheSettingsFileIsInTheCurrentDirectory)
{
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    const std::string path = settingsFilePath();
    // The current directory belongs to the whole process, so it is put back before later tests
    // run.
    fs::current_path(before);
    // The current directory is reported with links resolved, hence canonical() on the expected
    // side.
    EXPECT_EQ(path, (fs::canonical(dir) / "VIGLA.INI").string());
}

} // namespace
