// The settings file against what a real disk holds and does: damaged or huge contents, odd line
// ends, file systems that refuse the write, and two programs writing it at once. Whatever happens,
// the old file stays whole, no temporary is left behind, and a refusal names the file and why.
// Read-only and full file systems are made with mounts, which stop root too: they need a mount
// namespace of this process's own (root with CAP_SYS_ADMIN), and are skipped where there is none.
#include "Files.h"
#include "reminder/Profile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vigla;
namespace fs = std::filesystem;

namespace {

using fake::asUser;
using fake::slurp;
using fake::spill;

// Bytes as C would write them, so that a failure shows what the file held.
std::string shown(std::string_view s, std::size_t limit = 200)
{
    std::string out;
    for (const char c : s.substr(0, limit)) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (u < 0x20 || u >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", u);
            out += buf;
        } else
            out += c;
    }
    if (s.size() > limit)
        out += "... (" + std::to_string(s.size()) + " bytes)";
    return out;
}

std::string difference(std::string_view got, std::string_view expected)
{
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
        ++at;
    const std::size_t from = at < 40 ? 0 : at - 40;
    return "they differ at byte " + std::to_string(at) + " of " + std::to_string(got.size()) + " (expected "
        + std::to_string(expected.size()) + ")\ngot      ..." + shown(got.substr(from), 120) + "\nexpected ..."
        + shown(expected.substr(from), 120);
}

const StoredTexts kNew { "05/12/95", "09.30", "Nuovo" };

std::string newSection(std::string_view eol)
{
    const std::string e(eol);
    return "[VIGLA]" + e + "Data=05/12/95" + e + "Ora=09.30" + e + "Messaggio=Nuovo" + e;
}

// Empty when this process has a mount namespace of its own, where its mounts stay private; else why not.
const std::string& mountProblem()
{
    static const std::string problem = [] {
        if (::unshare(CLONE_NEWNS) != 0)
            return std::string("no mount namespace of our own (unshare: ") + std::strerror(errno)
                + "; it needs root with CAP_SYS_ADMIN)";
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("the mounts cannot be made private (mount: ") + std::strerror(errno) + ")";
        return std::string();
    }();
    return problem;
}

#define REQUIRE_MOUNTS()                                                                                               \
    do {                                                                                                               \
        if (!mountProblem().empty())                                                                                   \
            GTEST_SKIP() << mountProblem();                                                                            \
    } while (false)

class ProfileFaults : public fake::SettingsFolder
{
protected:
    void TearDown() override
    {
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it)
            ::umount2(it->c_str(), MNT_DETACH);
        SettingsFolder::TearDown();
    }

    // The directory on a file system of its own, of the given size in KiB.
    void mountSmallDisk(int kib)
    {
        const std::string options = "size=" + std::to_string(kib) + "k,mode=0755";
        ASSERT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()), 0) << std::strerror(errno);
        mounts.push_back(dir);
    }
    // The directory, as it is now, seen through a read-only mount.
    void makeDirectoryReadOnly()
    {
        ASSERT_EQ(::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
        mounts.push_back(dir);
        ASSERT_EQ(::mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
            << std::strerror(errno);
    }

    // The write is refused with errno's text and the file's name; the file and the directory are
    // left as they were.
    void expectRefused(int err, const std::string& before, const std::set<std::string>& namesBefore)
    {
        try {
            fake::save(ini, kNew);
            ADD_FAILURE() << "the write went through";
        } catch (const ProfileError& e) {
            const std::string msg = e.what();
            EXPECT_NE(msg.find("'" + ini.string() + "'"), std::string::npos) << msg;
            EXPECT_NE(msg.find(std::strerror(err)), std::string::npos) << msg;
        }
        EXPECT_EQ(slurp(ini), before) << "the old file was damaged";
        EXPECT_EQ(names(), namesBefore) << "a temporary was left behind";
    }

    std::vector<fs::path> mounts;
};

// What a file holds, what is read from it, and what it holds after kNew is written into it.
struct ContentCase
{
    std::string name;
    std::string contents;
    StoredTexts read;
    std::string written;
};

std::vector<ContentCase> contentCases()
{
    std::vector<ContentCase> cases;

    // Random bytes without a line end or a '[', so they are one line that is no section.
    std::mt19937 random(20261222);
    std::string garbage;
    while (garbage.size() < 4096) {
        const char c = static_cast<char>(random() & 0xff);
        if (c != '\r' && c != '\n' && c != '[')
            garbage += c;
    }
    cases.push_back({ "garbage", garbage, {}, garbage + "\r\n" + newSection("\r\n") });
    cases.push_back({ "garbage before the section", garbage + "\n[VIGLA]\nData=01/02/03\nOra=04.05\nMessaggio=dopo\n",
        { "01/02/03", "04.05", "dopo" }, garbage + "\n" + newSection("\n") });

    // A value is a C string: it ends at its first NUL. A NUL elsewhere hides a name.
    using namespace std::string_literals;
    cases.push_back({ "NUL bytes",
        "[VIGLA]\r\nData=05/12\0/95\r\nOra=\0\r\nMess\0aggio=nascosto\r\nMessaggio=Chia\0mare\r\n[Al\0tro]\r\nk=v\0w\r\n"s,
        { "05/12", "", "Chia" },
        "[VIGLA]\r\nData=05/12/95\r\nOra=09.30\r\nMess\0aggio=nascosto\r\nMessaggio=Nuovo\r\n[Al\0tro]\r\nk=v\0w\r\n"s });
    cases.push_back(
        { "only NUL bytes", std::string(1000, '\0'), {}, std::string(1000, '\0') + "\r\n" + newSection("\r\n") });

    // Mac line ends, with and without one at the end.
    cases.push_back({ "CR line ends", "[VIGLA]\rData=01/01/99\rOra=08.00\rMessaggio=ciao\r[Altro]\rk=v\r",
        { "01/01/99", "08.00", "ciao" }, newSection("\r") + "[Altro]\rk=v\r" });
    cases.push_back({ "CR line ends, no final one", "[Altro]\rk=v\r[VIGLA]\rOra=07.00", { "", "07.00", "" },
        "[Altro]\rk=v\r[VIGLA]\rOra=09.30\rData=05/12/95\rMessaggio=Nuovo\r" });
    cases.push_back({ "no final line end after a value", "[VIGLA]\r\nData=01/01/99\r\nMessaggio=ciao",
        { "01/01/99", "", "ciao" }, "[VIGLA]\r\nData=05/12/95\r\nMessaggio=Nuovo\r\nOra=09.30\r\n" });
    cases.push_back({ "no final line end after the header", "[VIGLA]", {}, newSection("\r\n") });

    // A 100 KB line: as the value read, as the line replaced, as a line of another section kept.
    const std::string wide(100 * 1024, 'x');
    cases.push_back({ "100 KB value", "[VIGLA]\nMessaggio=" + wide + "\nOra=06.00\n",
        { "", "06.00", std::string(MaxProfileValue, 'x') }, "[VIGLA]\nMessaggio=Nuovo\nOra=09.30\nData=05/12/95\n" });
    cases.push_back({ "100 KB line elsewhere", "[Altro]\nk=" + wide + "\n[VIGLA]\nData=01/01/99\n",
        { "01/01/99", "", "" }, "[Altro]\nk=" + wide + "\n[VIGLA]\nData=05/12/95\nOra=09.30\nMessaggio=Nuovo\n" });
    cases.push_back({ "100 KB key name", "[VIGLA]\n" + wide + "=1\nOra=06.00\n", { "", "06.00", "" },
        "[VIGLA]\n" + wide + "=1\nOra=09.30\nData=05/12/95\nMessaggio=Nuovo\n" });

    // Most of the largest file kept: another section before ours, and the same after it.
    std::string big;
    for (int i = 0; big.size() < MaxSettingsFile - 4096; ++i)
        big += "chiave" + std::to_string(i) + "=un valore qualunque, ripetuto per riempire la riga\r\n";
    cases.push_back({ "1 MiB before the section",
        "[Altro]\r\n" + big + "[VIGLA]\r\nData=01/01/99\r\nOra=06.00\r\nMessaggio=in fondo\r\n",
        { "01/01/99", "06.00", "in fondo" }, "[Altro]\r\n" + big + newSection("\r\n") });
    cases.push_back(
        { "1 MiB after the section", "[VIGLA]\r\nData=01/01/99\r\nOra=06.00\r\nMessaggio=in cima\r\n[Altro]\r\n" + big,
            { "01/01/99", "06.00", "in cima" }, newSection("\r\n") + "[Altro]\r\n" + big });
    return cases;
}

TEST_F(ProfileFaults, ContentsAreReadAsWrittenAndKeptByteForByte)
{
    for (const ContentCase& c : contentCases()) {
        SCOPED_TRACE(c.name);
        spill(ini, c.contents);
        ASSERT_EQ(slurp(ini), c.contents);
        const StoredTexts t = fake::readBack(ini);
        EXPECT_EQ(t.date, c.read.date);
        EXPECT_EQ(t.time, c.read.time);
        EXPECT_EQ(t.message, c.read.message);
        ASSERT_NO_THROW(fake::save(ini, kNew));
        const std::string after = slurp(ini);
        EXPECT_TRUE(after == c.written) << difference(after, c.written);
        const StoredTexts back = fake::readBack(ini);
        EXPECT_EQ(back.date, kNew.date);
        EXPECT_EQ(back.time, kNew.time);
        EXPECT_EQ(back.message, kNew.message);
        EXPECT_EQ(names(), std::set<std::string> { "VIGLA.INI" });
    }
}

TEST_F(ProfileFaults, WhatCannotBeReadAsAFileReadsAsEmpty)
{
    fs::create_directory(ini);
    std::optional<ProfileError> unread;
    const StoredTexts fromDirectory = fake::readBack(ini, unread);
    EXPECT_EQ(fromDirectory.date, "");
    EXPECT_EQ(fromDirectory.time, "");
    EXPECT_EQ(fromDirectory.message, "");
    ASSERT_TRUE(unread);
    EXPECT_EQ(unread->systemError(), EISDIR);
}

TEST_F(ProfileFaults, AReadOnlyDirectoryRefusesEvenRoot)
{
    REQUIRE_MOUNTS();
    const std::string before = "[VIGLA]\r\nData=01/01/99\r\nOra=06.00\r\nMessaggio=vecchio\r\n";
    spill(ini, before);
    makeDirectoryReadOnly();
    expectRefused(EROFS, before, { "VIGLA.INI" });
    EXPECT_EQ(fake::readBack(ini).message, "vecchio");

    // With no file yet, none is made.
    ::umount2(dir.c_str(), MNT_DETACH);
    mounts.pop_back();
    fs::remove(ini);
    makeDirectoryReadOnly();
    expectRefused(EROFS, "", {});
    EXPECT_FALSE(fs::exists(ini));
}

TEST_F(ProfileFaults, AFullDiskLeavesTheOldFileWhole)
{
    REQUIRE_MOUNTS();
    mountSmallDisk(64);
    // 40 KiB of it already there: the new version does not fit beside the old one.
    std::string before = "[VIGLA]\r\nData=01/01/99\r\nOra=06.00\r\nMessaggio=vecchio\r\n[Altro]\r\n";
    while (before.size() < 40 * 1024)
        before += "riga=" + std::string(60, 'r') + "\r\n";
    spill(ini, before);
    ASSERT_EQ(slurp(ini), before) << "the fixture does not fit the small disk";
    expectRefused(ENOSPC, before, { "VIGLA.INI" });

    // Room again: the next write goes through.
    spill(ini, "[VIGLA]\r\nMessaggio=piccolo\r\n");
    ASSERT_NO_THROW(fake::save(ini, kNew));
    EXPECT_EQ(slurp(ini), "[VIGLA]\r\nMessaggio=Nuovo\r\nData=05/12/95\r\nOra=09.30\r\n");

    // A disk with no room at all: no file, not even an empty one.
    fs::remove(ini);
    {
        std::ofstream filler(dir / "riempitivo", std::ios::binary);
        const std::string block(4096, 'f');
        for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) { }
    }
    ASSERT_LT(fs::file_size(dir / "riempitivo"), 64u * 1024u + 1u);
    expectRefused(ENOSPC, "", { "riempitivo" });
    EXPECT_FALSE(fs::exists(ini));
}

// A file with a second link is written over in place: on a full disk the write is refused and says
// so, and the old bytes are put back where the new ones ran out.
TEST_F(ProfileFaults, AFullDiskLeavesAFileWrittenInPlaceAsItWas)
{
    REQUIRE_MOUNTS();
    mountSmallDisk(64);
    // Exactly seven pages: any growth needs a page the disk no longer has.
    std::string before = "[VIGLA]\r\nMessaggio=a\r\n[Altro]\r\n";
    while (before.size() < 7 * 4096 - 200)
        before += "riga=" + std::string(60, 'r') + "\r\n";
    before += "fine=" + std::string(7 * 4096 - before.size() - 7, 'f') + "\r\n";
    ASSERT_EQ(before.size(), 7u * 4096u);
    spill(ini, before);
    fs::create_hard_link(ini, dir / "copia.ini");
    {
        std::ofstream filler(dir / "riempitivo", std::ios::binary);
        const std::string block(4096, 'f');
        for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) { }
    }
    ASSERT_EQ(slurp(ini), before) << "the fixture does not fit the small disk";
    try {
        fake::save(ini, kNew);
        ADD_FAILURE() << "the write went through";
    } catch (const ProfileError& e) {
        EXPECT_EQ(e.systemError(), ENOSPC) << e.what();
    }
    EXPECT_EQ(slurp(ini), before) << "the file was left as the disk cut it";
    EXPECT_EQ(slurp(dir / "copia.ini"), before);
    EXPECT_EQ(names(), (std::set<std::string> { "VIGLA.INI", "copia.ini", "riempitivo" }));
}

std::string tryWrite(const fs::path& ini)
{
    try {
        fake::save(ini, kNew);
        return "written";
    } catch (const ProfileError& e) {
        return e.what();
    }
}

// A user who made the file read-only does not want it changed: as with a file opened for writing,
// the write is refused, even though the directory would let a new file take its place.
TEST_F(ProfileFaults, AReadOnlyFileOfAUserIsNotReplaced)
{
    const std::string before = "[VIGLA]\r\nMessaggio=vecchio\r\n";
    spill(ini, before);
    ASSERT_EQ(::chmod(ini.c_str(), 0444), 0);
    // The same user writes a new file beside it: it is the file's bits that stop the write.
    fs::create_directory(dir / "controllo");
    const std::string result
        = asUser(dir, [&] { return tryWrite(dir / "controllo" / "VIGLA.INI") + "|" + tryWrite(ini); });
    EXPECT_EQ(result.substr(0, 8), "written|") << result;
    EXPECT_NE(result.find("'" + ini.string() + "'"), std::string::npos) << result;
    EXPECT_NE(result.find(std::strerror(EACCES)), std::string::npos) << result;
    EXPECT_EQ(slurp(ini), before);
    EXPECT_EQ(names(), (std::set<std::string> { "VIGLA.INI", "controllo" }));
}

// A settings file kept elsewhere and linked into the directory stays linked: the file it points to
// takes the new version.
TEST_F(ProfileFaults, ALinkedFileIsWrittenThroughTheLink)
{
    const fs::path target = top / "altrove.ini";
    spill(target, "[VIGLA]\r\nMessaggio=vecchio\r\n");
    fs::create_symlink(target, ini);
    ASSERT_NO_THROW(fake::save(ini, kNew));
    EXPECT_TRUE(fs::is_symlink(ini)) << "the link was replaced by a file";
    EXPECT_EQ(slurp(target), "[VIGLA]\r\nMessaggio=Nuovo\r\nData=05/12/95\r\nOra=09.30\r\n");
    EXPECT_EQ(fake::readBack(ini).message, "Nuovo");
}

// Two copies of the program confirming at the same moment, again and again, in each way the file is
// written: the saves come one after the other, so every read (the program's own, at a start) finds
// one whole version, and so does the last; a copy that waited too long says so and writes nothing.
TEST_F(ProfileFaults, TwoCopiesSavingAtOnceNeverInterleave)
{
    constexpr int Rounds = 60;
    const std::string others = "[Altro]\r\nk=v\r\n";
    const auto version = [](int writer, int round) {
        const std::string tag = std::to_string(writer) + "-" + std::to_string(round);
        return StoredTexts { "D" + tag, "T" + tag,
            "scrittore " + tag + std::string(static_cast<std::size_t>(round % 7), '!') };
    };
    const auto bytesOf = [&](const StoredTexts& t) {
        return "[VIGLA]\r\nData=" + t.date + "\r\nOra=" + t.time + "\r\nMessaggio=" + t.message + "\r\n" + others;
    };
    const StoredTexts first { "Dinizio", "Tinizio", "inizio" };
    for (const std::string path : { "a plain file", "a symbolic link into another folder", "a second hard link" }) {
        SCOPED_TRACE(path);
        const fs::path dotfiles = top / "dotfiles";
        fs::create_directory(dotfiles);
        const fs::path file = path == "a plain file" ? ini : dotfiles / "vigla.ini";
        spill(file, bytesOf(first));
        if (path == "a symbolic link into another folder")
            fs::create_symlink(file, ini);
        if (path == "a second hard link")
            fs::create_hard_link(file, ini);

        fake::Pipe go = fake::makePipe();
        ASSERT_TRUE(go);
        pid_t writers[2];
        for (int w = 0; w < 2; ++w) {
            writers[w] = ::fork();
            ASSERT_GE(writers[w], 0);
            if (writers[w] == 0) {
                ::alarm(120);
                go.write.reset();
                char c;
                if (::read(go.read.get(), &c, 1) != 0) // both start when the pipe closes
                    ::_exit(3);
                int busy = 0;
                for (int r = 0; r < Rounds; ++r) {
                    try {
                        fake::save(ini, version(w, r));
                    } catch (const ProfileError& e) {
                        if (e.failure() != Failure::SettingsWriteBusy) {
                            std::fprintf(stderr, "writer %d, round %d: %s\n", w, r, e.what());
                            ::_exit(Rounds + 1);
                        }
                        ++busy;
                    }
                }
                ::_exit(busy); // how many saves said the other kept the file too long
            }
        }
        go = {};

        int reads = 0, bad = 0;
        std::string firstBad;
        int running = 2;
        int status[2] = { -1, -1 };
        while (running > 0) {
            std::optional<ProfileError> unread;
            const StoredTexts t = fake::readBack(ini, unread);
            ++reads;
            const bool whole = !unread && t.date.size() > 1 && t.time == "T" + t.date.substr(1)
                && t.message.starts_with((t.date == first.date ? "inizio" : "scrittore " + t.date.substr(1)));
            if (!whole && unread && unread->failure() == Failure::SettingsReadBusy)
                --reads; // a start that waited too long said so: no version read
            else if (!whole && bad++ == 0)
                firstBad = t.date + "|" + t.time + "|" + t.message + (unread ? unread->what() : "");
            for (int w = 0; w < 2; ++w)
                if (status[w] == -1 && ::waitpid(writers[w], &status[w], WNOHANG) == writers[w])
                    --running;
        }
        int busy = 0;
        for (int w = 0; w < 2; ++w) {
            EXPECT_TRUE(WIFEXITED(status[w]) && WEXITSTATUS(status[w]) < Rounds) << "writer " << w << " failed";
            busy += WIFEXITED(status[w]) ? WEXITSTATUS(status[w]) : 0;
        }
        EXPECT_EQ(bad, 0) << bad << " of " << reads << " reads found no whole version, the first: " << firstBad;
        const std::string last = slurp(file);
        bool isWhole = false;
        for (int w = 0; w < 2; ++w)
            for (int r = 0; r < Rounds; ++r)
                isWhole = isWhole || last == bytesOf(version(w, r));
        EXPECT_TRUE(isWhole) << shown(last);
        EXPECT_EQ(names(), std::set<std::string> { "VIGLA.INI" });
        EXPECT_EQ(
            std::distance(fs::directory_iterator(dotfiles), fs::directory_iterator()), path == "a plain file" ? 0 : 1);
        std::printf("%s: %d reads while two copies saved %d times each; %d saves waited too long\n", path.c_str(),
            reads, Rounds, busy);
        fs::remove(ini);
        fs::remove_all(dotfiles);
    }
}

// A copy that keeps the file locked past the wait: the start says so and reads nothing, the save
// says so and writes nothing.
TEST_F(ProfileFaults, AFileLockedTooLongIsReportedAndLeftAlone)
{
    const std::string before = "[VIGLA]\r\nMessaggio=vecchio\r\n";
    spill(ini, before);
    UniqueFd fd(::open(ini.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(fd);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd.get(), F_OFD_SETLK, &fl), 0);
    std::optional<ProfileError> unread;
    EXPECT_EQ(fake::readBack(ini, unread).message, "");
    ASSERT_TRUE(unread);
    EXPECT_EQ(unread->failure(), Failure::SettingsReadBusy);
    try {
        fake::save(ini, kNew);
        ADD_FAILURE() << "written while locked";
    } catch (const ProfileError& e) {
        EXPECT_EQ(e.failure(), Failure::SettingsWriteBusy) << e.what();
    }
    EXPECT_EQ(slurp(ini), before);
    EXPECT_EQ(names(), std::set<std::string> { "VIGLA.INI" });
    fd.reset();
    EXPECT_NO_THROW(fake::save(ini, kNew));
    EXPECT_EQ(fake::readBack(ini).message, "Nuovo");
}

} // namespace
