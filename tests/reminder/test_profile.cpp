/*
 * Exercises the reading and writing of the settings file on a real file, comparing results byte
 * for byte where the layout matters. A test puts a file at `ini`, from a stored fixture or a
 * literal string, or leaves it absent; it then calls the profile functions and checks either the
 * values read back or the raw bytes. Raw bytes are needed because reading back alone would not
 * show a changed line end, a moved key or a damaged neighbouring section. The last tests cover
 * permissions, failed writes and the path chosen from the current directory.
 */
#include "Files.h"
#include "reminder/Profile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace vigla;
namespace fs = std::filesystem;

namespace {

using fake::slurp;
using fake::spill;

class ProfileFile : public fake::SettingsFolder
{
protected:
    // copy_file without options throws when the destination exists, so `ini` must be absent when
    // this is called.
    void useFixture(const char* name) { fs::copy_file(fs::path(VIGLA_TEST_DATA) / "ini" / name, ini); }
    std::vector<std::string> entries() const
    {
        // The set is already sorted, so the vector has a fixed order whatever order the directory
        // lists its names in.
        const std::set<std::string> n = names();
        return { n.begin(), n.end() };
    }
};

TEST_F(ProfileFile, MissingFileSectionOrKeyReadsEmpty)
{
    // Runs before any fixture is copied, so this is the case of no file at all.
    const StoredTexts none = readStoredTexts(ini);
    EXPECT_EQ(none.date, "");
    EXPECT_EQ(none.time, "");
    EXPECT_EQ(none.message, "");
    useFixture("missing-keys.ini");
    EXPECT_EQ(readProfileString(ini, "VIGLA", "Data", "dflt"), "dflt");
    EXPECT_EQ(readProfileString(ini, "Nessuna", "k"), "");
    EXPECT_EQ(readProfileString(ini, "Altro", "k"), "v");
}

TEST_F(ProfileFile, ReadsNamesWithoutCaseAndValuesVerbatim)
{
    useFixture("mixed-crlf.ini");
    const StoredTexts t = readStoredTexts(ini);
    EXPECT_EQ(t.date, "01/01/96"); // [vigla] and data= match; [Altro]'s Data is another section's
    EXPECT_EQ(t.time, " 10.00"); // blanks around the key name go, the value is kept as written
    EXPECT_EQ(t.message, "Caff\xE9 alle 10  ");
}

TEST_F(ProfileFile, ReadsLfFilesWithoutAFinalLineEnd)
{
    useFixture("lf-no-final-end.ini");
    const StoredTexts t = readStoredTexts(ini);
    EXPECT_EQ(t.date, "05/12/95");
    EXPECT_EQ(t.time, "  .  ");
    EXPECT_EQ(t.message, "Chiamare");
}

TEST_F(ProfileFile, TheFirstOfARepeatedSectionOrKeyIsReadAndReplaced)
{
    useFixture("repeated.ini");
    EXPECT_EQ(readProfileString(ini, "VIGLA", "Data"), "prima");
    EXPECT_EQ(readProfileString(ini, "VIGLA", "Ora"), "");
    writeStoredTexts(ini, { "05/12/95", "09.30", "m" });
    // Ora is missing from the first [VIGLA], so it is added there, even though the second one has
    // Ora=altra. Data=seconda stays because only the first Data line is replaced.
    EXPECT_EQ(slurp(ini), "[VIGLA]\nData=05/12/95\nData=seconda\nOra=09.30\nMessaggio=m\n\n[VIGLA]\nOra=altra\n");
}

TEST_F(ProfileFile, NewFileIsWrittenWithCrLfInKeyOrder)
{
    writeStoredTexts(ini, { "05/12/95", "09.30", "Chiamare" });
    // With no existing lines to take a line end from, CR LF is used.
    EXPECT_EQ(slurp(ini), "[VIGLA]\r\nData=05/12/95\r\nOra=09.30\r\nMessaggio=Chiamare\r\n");
    const StoredTexts back = readStoredTexts(ini);
    EXPECT_EQ(back.date, "05/12/95");
    EXPECT_EQ(back.time, "09.30");
    EXPECT_EQ(back.message, "Chiamare");
}

TEST_F(ProfileFile, ReplacingKeepsEveryOtherLineByteForByte)
{
    useFixture("mixed-crlf.ini");
    writeStoredTexts(ini, { "  /  /  ", "  .  ", "Caff\xE9" });
    // The header keeps its own spelling, [vigla], while the replaced lines take the key names as
    // the program writes them.
    EXPECT_EQ(slurp(ini),
        "[Altro]\r\nData=non questa\r\n\r\n[vigla]\r\nData=  /  /  \r\nOra=  .  \r\n"
        "Messaggio=Caff\xE9\r\nExtra=1\r\n\r\n[Fine]\r\nk=v\r\n");
    EXPECT_EQ(readStoredTexts(ini).time, "  .  ");
}

TEST_F(ProfileFile, MissingKeysGoAfterTheSectionsLastLine)
{
    useFixture("missing-keys.ini");
    writeStoredTexts(ini, { "05/12/95", "09.30", "" });
    // The new keys follow Extra=1, ahead of the blank lines that separate the section from [Fine].
    // An empty message still gets its line.
    EXPECT_EQ(slurp(ini),
        "[Altro]\r\nk=v\r\n[VIGLA]\r\nExtra=1\r\nData=05/12/95\r\nOra=09.30\r\nMessaggio=\r\n"
        "\r\n\r\n[Fine]\r\n");
}

TEST_F(ProfileFile, SectionIsAddedToAFileWithoutIt)
{
    spill(ini, "[Altro]\nk=v");
    writeStoredTexts(ini, { "a", "b", "c" });
    // The unfinished k=v line is ended first, otherwise the header would be glued to it; the added
    // lines use LF like the rest of the file.
    EXPECT_EQ(slurp(ini), "[Altro]\nk=v\n[VIGLA]\nData=a\nOra=b\nMessaggio=c\n");
}

TEST_F(ProfileFile, ValuesAreAtMost79Characters)
{
    const std::string longText(100, 'x');
    spill(ini, "[VIGLA]\nMessaggio=" + longText + "\n");
    EXPECT_EQ(readStoredTexts(ini).message, std::string(79, 'x'));
    writeStoredTexts(ini, { "", "", longText });
    // The limit holds on writing too: 100 characters become 79. Messaggio keeps its place, and the
    // two missing keys follow it.
    EXPECT_EQ(slurp(ini), "[VIGLA]\nMessaggio=" + std::string(79, 'x') + "\nData=\nOra=\n");
}

// One value the file cannot hold costs the others nothing: they are written, it keeps its old line.
TEST_F(ProfileFile, ALineBreakInAValueIsRefusedAndTheOthersAreWritten)
{
    for (const char* bad : { "c\nData=x", "c\r\nd", "\r" }) {
        // Each round starts from the fixture again, and the copy needs the name free.
        fs::remove(ini);
        useFixture("mixed-crlf.ini");
        const StoredTexts before = readStoredTexts(ini);
        try {
            // The bad value is the middle one, so the checks below show that the value after it is
            // written as well as the one before.
            writeStoredTexts(ini, { "a", bad, "c" });
            // Records the failure without leaving the test, so the file is still checked and the
            // remaining values are tried.
            ADD_FAILURE() << "no error for " << bad;
        } catch (const ProfileError& e) {
            EXPECT_EQ(e.failure(), Failure::SettingsValue);
            EXPECT_EQ(e.subject(), "Ora");
        }
        const StoredTexts after = readStoredTexts(ini);
        EXPECT_EQ(after.date, "a");
        EXPECT_EQ(after.time, before.time);
        EXPECT_EQ(after.message, "c");
        // A break let through would have turned the rest of the first bad value into a Data line
        // of its own.
        EXPECT_EQ(slurp(ini).find("Data=x"), std::string::npos);
    }
}

TEST_F(ProfileFile, KeepsTheFilesPermissions)
{
    useFixture("mixed-crlf.ini");
    // A mode unlike the 0644 that a new file commonly gets under umask 022, so a replacement made
    // with default permissions would show.
    ASSERT_EQ(::chmod(ini.c_str(), 0640), 0);
    writeStoredTexts(ini, { "a", "b", "c" });
    struct stat st
    {
    };
    ASSERT_EQ(::stat(ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(ProfileFile, AFailedWriteSaysWhyAndLeavesNoTrace)
{
    // What stops root as well: a directory where the file must go, a directory that is not there.
    fs::create_directory(ini);
    // Gives the directory contents, so the test can tell that the failed write left them alone.
    spill(ini / "inside", "keep");
    try {
        writeStoredTexts(ini, { "a", "b", "c" });
        FAIL() << "written";
    } catch (const ProfileError& e) {
        const std::string msg = e.what();
        EXPECT_NE(msg.find(ini.string()), std::string::npos) << msg;
        EXPECT_NE(msg.find("Is a directory"), std::string::npos) << msg;
    }
    EXPECT_EQ(slurp(ini / "inside"), "keep");
    // A temporary left beside the target would appear here as a second name.
    EXPECT_EQ(entries(), std::vector<std::string> { "VIGLA.INI" });

    const fs::path gone = dir / "gone" / "VIGLA.INI";
    try {
        writeStoredTexts(gone, { "a", "b", "c" });
        FAIL() << "written";
    } catch (const ProfileError& e) {
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
    }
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
