// The settings file against what else a name in the folder can be: a FIFO, a device, a link to
// either or to nothing, a file of another user or with other links, a file in a folder that takes no
// new file, a file with a byte-order mark, a huge file. Each case runs in a child process with an
// alarm, so that a hang fails the test instead of stopping the suite, and its peak memory is
// measured. Device nodes are private copies made with mknod, which needs root.
#include "Files.h"
#include "reminder/Profile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vigla;
namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
#define VIGLA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VIGLA_ASAN 1
#endif
#endif
#ifndef VIGLA_ASAN
#define VIGLA_ASAN 0 // the sanitizer reserves far more address space than any cap
#endif

namespace {

using fake::asUser;
using fake::slurp;
using fake::spill;

const StoredTexts kNew { "05/12/95", "09.30", "Nuovo" };
const std::string kNewSection = "[VIGLA]\r\nData=05/12/95\r\nOra=09.30\r\nMessaggio=Nuovo\r\n";

// What a child process gave back, and what it cost.
struct Outcome
{
    std::string out;
    bool hung = false; // killed by its alarm
    long peakKib = 0; // its peak resident memory
    long baselineKib = 0; // the same, before the function ran
};

// Runs f in a child with an alarm; a hang or a crash shows in the outcome, never in this process.
Outcome inChild(const std::function<std::string()>& f)
{
    fake::Pipe pipe = fake::makePipe();
    if (!pipe)
        return { "pipe failed" };
    const pid_t child = ::fork();
    if (child == 0) {
        pipe.read.reset();
        ::alarm(30);
#if !VIGLA_ASAN
        // A read that never ends must fail here, not take the shared machine's memory with it.
        const rlimit cap { 4ull << 30, 4ull << 30 };
        ::setrlimit(RLIMIT_AS, &cap);
#endif
        rusage before {};
        ::getrusage(RUSAGE_SELF, &before);
        std::string out;
        try {
            out = f();
        } catch (const std::exception& e) {
            out = std::string("exception: ") + e.what();
        }
        std::fflush(stdout);
        out = std::to_string(before.ru_maxrss) + "\n" + out;
        const ssize_t n = ::write(pipe.write.get(), out.data(), out.size());
        ::_exit(n == static_cast<ssize_t>(out.size()) ? 0 : 1);
    }
    pipe.write.reset();
    std::string out = fake::drainPipe(pipe.read);
    int status = 0;
    rusage usage {};
    ::wait4(child, &status, 0, &usage);
    Outcome o;
    o.hung = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM;
    o.peakKib = usage.ru_maxrss;
    const std::size_t nl = out.find('\n');
    if (nl != std::string::npos) {
        o.baselineKib = std::stol(out.substr(0, nl));
        o.out = out.substr(nl + 1);
    } else if (WIFSIGNALED(status))
        o.out = std::string("killed by ") + strsignal(WTERMSIG(status));
    return o;
}

// The failure a call ended with: "ok", the failure's number and its summary, or another exception.
std::string failureOf(const std::function<void()>& f)
{
    try {
        f();
        return "ok";
    } catch (const Error& e) {
        return "failure " + std::to_string(static_cast<int>(e.failure())) + ": " + e.what();
    }
}

std::string failure(Failure f)
{
    return "failure " + std::to_string(static_cast<int>(f)) + ": ";
}

bool startsWith(const std::string& s, const std::string& head)
{
    return s.compare(0, head.size(), head) == 0;
}

// The start-up read, then an Ok, as the window does them.
std::string readThenWrite(const fs::path& ini)
{
    std::optional<ProfileError> unread;
    const StoredTexts t = fake::readBack(ini, unread);
    std::string out = "read " + t.date + "|" + t.time + "|" + t.message + " "
        + (unread ? failure(unread->failure()) + unread->what() : std::string("ok"));
    return out + "\nwrite " + failureOf([&] { fake::save(ini, kNew); });
}

struct stat statOf(const fs::path& p, bool follow = true)
{
    struct stat st
    {
    };
    if ((follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st)) != 0)
        st.st_mode = 0;
    return st;
}

using ProfileFiles = fake::SettingsFolder;

// What is not a regular file is never waited on, read or replaced: at start-up it reads as no file
// and says why; Ok refuses it and says why. /dev/null is the one exception: it keeps nothing, and
// nothing is said.
struct SpecialCase
{
    std::string name;
    std::function<void(const fs::path& top, const fs::path& ini)> make;
    fs::path node; // under top: the thing made, which must be the same kind of thing afterwards
    bool keepsNothing = false;
};

void makeNode(const fs::path& p, mode_t kind, dev_t dev)
{
    ASSERT_EQ(::mknod(p.c_str(), kind | 0666, dev), 0) << p << ": " << std::strerror(errno);
}

void checkSpecial(const SpecialCase& c, const fs::path& top, const fs::path& ini)
{
    SCOPED_TRACE(c.name);
    c.make(top, ini);
    const struct stat before = statOf(top / c.node, false);
    const bool linked = fs::is_symlink(ini);
    const Outcome o = inChild([&] { return readThenWrite(ini); });
    ASSERT_FALSE(o.hung) << "the program waited on it";
    const std::string read = o.out.substr(0, o.out.find('\n'));
    const std::string write = o.out.substr(o.out.find('\n') + 1);
    if (c.keepsNothing) {
        EXPECT_EQ(read, "read || ok");
        EXPECT_EQ(write, "write ok");
    } else {
        EXPECT_TRUE(startsWith(read, "read || " + failure(Failure::SettingsReadNotRegular))) << read;
        EXPECT_TRUE(startsWith(write, "write " + failure(Failure::SettingsWriteNotRegular))) << write;
        EXPECT_NE(write.find(ini.string()), std::string::npos) << write;
    }
    const struct stat after = statOf(top / c.node, false);
    EXPECT_EQ(after.st_mode, before.st_mode) << "it is no longer what it was";
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    EXPECT_EQ(after.st_ino, before.st_ino) << "it was replaced";
    EXPECT_EQ(fs::is_symlink(ini), linked) << "the link was replaced";
    EXPECT_LT(o.peakKib - o.baselineKib, 8 * 1024) << "peak " << o.peakKib << " KiB";
}

TEST_F(ProfileFiles, AFifoIsNeitherWaitedOnNorReplaced)
{
    const auto fifo = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0) << std::strerror(errno); };
    const std::vector<SpecialCase> cases {
        { "a FIFO", [&](const fs::path&, const fs::path& ini) { fifo(ini); }, "dir/VIGLA.INI" },
        { "a link to a FIFO",
            [&](const fs::path& top, const fs::path& ini) {
                fifo(top / "fifo");
                fs::create_symlink(top / "fifo", ini);
            },
            "fifo" },
    };
    for (const SpecialCase& c : cases) {
        checkSpecial(c, top, ini);
        fs::remove(ini);
    }
}

TEST_F(ProfileFiles, ADeviceIsNeverReplacedAndNullKeepsNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "private device nodes are made with mknod, which needs root";
    const auto linkTo = [](const char* name, dev_t dev) {
        return [=](const fs::path& top, const fs::path& ini) {
            makeNode(top / name, S_IFCHR, dev);
            fs::create_symlink(top / name, ini);
        };
    };
    const std::vector<SpecialCase> cases {
        // /dev/zero never ends: reading it whole took all the memory there was.
        { "a link to a copy of /dev/zero", linkTo("zero", ::makedev(1, 5)), "zero" },
        { "a link to a copy of /dev/null", linkTo("null", ::makedev(1, 3)), "null", true },
        { "a copy of /dev/null itself",
            [](const fs::path&, const fs::path& ini) { makeNode(ini, S_IFCHR, ::makedev(1, 3)); }, "dir/VIGLA.INI",
            true },
        { "a block device", [](const fs::path&, const fs::path& ini) { makeNode(ini, S_IFBLK, ::makedev(7, 200)); },
            "dir/VIGLA.INI" },
    };
    for (const SpecialCase& c : cases) {
        checkSpecial(c, top, ini);
        fs::remove(ini);
    }
}

// Each way the file is written, and what it must keep: a new version renamed over the old one
// wherever the folder takes a new file with the old one's owner and mode (a link's file in its own
// folder too); the old file written over only where a new one would not be the same file.
struct WritePath
{
    std::string name;
    bool asUser; // written by a user (nobody), not root
    bool inPlace; // the same inode afterwards
    uid_t owner; // the file's owner, kept
    mode_t mode; // kept
    nlink_t links; // kept
};

TEST_F(ProfileFiles, EachWritePathKeepsWhatItMust)
{
    const std::string others = "[Altro]\r\nchiave = \"valore\" \r\n\r\n; nota\r\n";
    const std::string before = "[VIGLA]\r\nMessaggio=vecchio\r\n" + others;
    const std::string written = "[VIGLA]\r\nMessaggio=Nuovo\r\nData=05/12/95\r\nOra=09.30\r\n" + others;
    const std::vector<WritePath> paths {
        { "a plain file", false, false, 0, 0640, 1 },
        { "a symbolic link into another folder", false, false, 0, 0600, 1 },
        { "a file with a second hard link", false, true, 0, 0644, 2 },
        { "a file of another user, written by root", false, false, 65534, 0640, 1 },
        { "root's file in a user's folder, written by the user", true, true, 0, 0666, 1 },
        { "a file in a folder that takes no new file", true, true, 65534, 0644, 1 },
    };
    if (::geteuid() != 0)
        GTEST_SKIP() << "files of other users need root to make";
    const fs::path dotfiles = top / "dotfiles";
    for (const WritePath& c : paths) {
        SCOPED_TRACE(c.name);
        fs::create_directory(dotfiles);
        const bool link = c.name.find("symbolic") != std::string::npos;
        const fs::path file = link ? dotfiles / "vigla.ini" : ini;
        spill(file, before);
        if (link)
            fs::create_symlink(file, ini);
        if (c.links == 2)
            fs::create_hard_link(file, top / "copia.ini");
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        if (!c.asUser) {
            ASSERT_EQ(::chown(file.c_str(), c.owner, c.owner), 0);
        }
        const ino_t inode = statOf(file).st_ino;
        const auto write = [&] { return failureOf([&] { fake::save(ini, kNew); }); };
        // The user's own folder: its files become theirs, then the file and folder are made as the row says.
        const auto giveBack = [&] {
            EXPECT_EQ(::chown(file.c_str(), c.owner, c.owner), 0);
            EXPECT_EQ(::chmod(file.c_str(), c.mode), 0);
            if (c.name.find("no new file") != std::string::npos) {
                EXPECT_EQ(::chmod(dir.c_str(), 0555), 0);
            }
        };
        const std::string out = c.asUser ? asUser(dir, write, giveBack) : inChild(write).out;
        EXPECT_EQ(out, "ok");
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
        const struct stat st = statOf(file);
        EXPECT_EQ(slurp(file), written);
        EXPECT_EQ(st.st_ino == inode, c.inPlace) << "the file was " << (c.inPlace ? "replaced" : "written in place");
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(st.st_gid, c.owner);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_nlink, c.links);
        if (c.links == 2) {
            EXPECT_EQ(slurp(top / "copia.ini"), written);
        }
        EXPECT_EQ(fs::is_symlink(ini), link);
        EXPECT_EQ(names(), std::set<std::string> { "VIGLA.INI" });
        if (link) {
            EXPECT_EQ(std::distance(fs::directory_iterator(dotfiles), fs::directory_iterator()), 1)
                << "litter beside the link's file";
        }
        fs::remove(ini);
        fs::remove(top / "copia.ini");
        fs::remove_all(dotfiles);
    }
}

// A link stays a link, also when nothing is at its end yet: what it points to is made.
TEST_F(ProfileFiles, ADanglingLinkGetsItsTarget)
{
    const fs::path target = top / "altrove.ini";
    fs::create_symlink(target, ini);
    const Outcome made = inChild([&] {
        ::umask(027);
        return readThenWrite(ini);
    });
    EXPECT_EQ(made.out, "read || ok\nwrite ok");
    EXPECT_TRUE(fs::is_symlink(ini)) << "the link was replaced by a file";
    EXPECT_EQ(slurp(target), kNewSection);
    EXPECT_EQ(statOf(target).st_mode & 0777, 0640u) << "the mode is open()'s, with the umask";
    fs::remove(ini);

    // Where its folder is missing, the report names the link: the program never reads where it points.
    const fs::path nowhere = top / "manca" / "altrove.ini";
    fs::create_symlink(nowhere, ini);
    const Outcome refused = inChild([&] { return failureOf([&] { fake::save(ini, kNew); }); });
    EXPECT_TRUE(startsWith(refused.out, failure(Failure::SettingsWrite))) << refused.out;
    EXPECT_NE(refused.out.find("'" + ini.string() + "'"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find(std::strerror(ENOENT)), std::string::npos) << refused.out;
    EXPECT_TRUE(fs::is_symlink(ini));
    EXPECT_EQ(names(), std::set<std::string> { "VIGLA.INI" });
}

TEST_F(ProfileFiles, AByteOrderMarkIsSkippedAndKept)
{
    const std::string bom = "\xEF\xBB\xBF";
    spill(ini, bom + "[VIGLA]\r\nData=01/01/99\r\nOra=06.00\r\nMessaggio=vecchio\r\n[Altro]\r\nk=v\r\n");
    const StoredTexts t = fake::readBack(ini);
    EXPECT_EQ(t.date, "01/01/99");
    EXPECT_EQ(t.time, "06.00");
    EXPECT_EQ(t.message, "vecchio");
    fake::save(ini, kNew);
    EXPECT_EQ(slurp(ini), bom + kNewSection + "[Altro]\r\nk=v\r\n");

    // A mark and nothing else: the section goes after it.
    spill(ini, bom);
    fake::save(ini, kNew);
    EXPECT_EQ(slurp(ini), bom + kNewSection);
}

// The largest file kept, another section of it and ours at the end: read and rewritten whole,
// with memory that is a small multiple of it.
TEST_F(ProfileFiles, AFileOfTheLargestSizeKeptIsReadAndRewritten)
{
    const std::string ours = "[VIGLA]\r\nData=01/01/99\r\nOra=06.00\r\nMessaggio=in fondo\r\n";
    std::string others = "[Altro]\r\n";
    for (int i = 0; others.size() < MaxSettingsFile - ours.size() - 200; ++i)
        others += "chiave" + std::to_string(i) + "=un valore qualunque, ripetuto per riempire la riga\r\n";
    others += "fine=" + std::string(MaxSettingsFile - ours.size() - others.size() - 7, 'f') + "\r\n";
    spill(ini, others + ours);
    ASSERT_EQ(fs::file_size(ini), MaxSettingsFile);

    const Outcome read = inChild([&] { return readThenWrite(ini); });
    EXPECT_FALSE(read.hung);
    EXPECT_EQ(read.out, "read 01/01/99|06.00|in fondo ok\nwrite ok");
    EXPECT_LT(read.peakKib - read.baselineKib, 8 * 1024) << "peak " << read.peakKib - read.baselineKib << " KiB";
    const std::string after = slurp(ini);
    EXPECT_TRUE(after == others + kNewSection) << after.size() << " bytes";
    EXPECT_EQ(names(), std::set<std::string> { "VIGLA.INI" });
    std::printf("a %zu-byte file read and rewritten with a peak of %ld KiB above the process's own\n", MaxSettingsFile,
        read.peakKib - read.baselineKib);
}

// A file larger than the program keeps, or with holes (which read as NUL bytes it does not hold), is
// said at start-up, never read (a 20 GiB one once held the window for minutes) and never written;
// so is one in UTF-16, which the format's bytes cannot be read in.
TEST_F(ProfileFiles, ALargeSparseOrUtf16FileIsReportedAndLeftAlone)
{
    const std::string ours = "[VIGLA]\r\nMessaggio=vecchio\r\n";
    struct Case
    {
        std::string name;
        std::function<void()> make;
        Failure read = Failure::SettingsReadTooLarge, write = Failure::SettingsWriteTooLarge;
    };
    const auto utf16 = [&](bool little) {
        std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
        for (const char ch : ours)
            bytes += little ? std::string { ch, '\0' } : std::string { '\0', ch };
        spill(ini, bytes);
    };
    const std::vector<Case> cases {
        { "UTF-16, little-endian", [&] { utf16(true); }, Failure::SettingsReadEncoding,
            Failure::SettingsWriteEncoding },
        { "UTF-16, big-endian", [&] { utf16(false); }, Failure::SettingsReadEncoding, Failure::SettingsWriteEncoding },
        { "20 GiB of nothing (truncate -s 20G)", [&] { fs::resize_file(ini, 20ull << 30); } },
        { "one byte over the largest size, every byte written",
            [&] { spill(ini, ours + std::string(MaxSettingsFile + 1 - ours.size(), 'x')); } },
        { "a small file that starts with a hole",
            [&] {
                const UniqueFd fd(::open(ini.c_str(), O_WRONLY | O_CLOEXEC));
                ASSERT_EQ(::pwrite(fd.get(), ours.data(), ours.size(), 256 * 1024), static_cast<ssize_t>(ours.size()));
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spill(ini, "");
        c.make();
        const struct stat before = statOf(ini);
        const Outcome o = inChild([&] { return readThenWrite(ini); });
        ASSERT_FALSE(o.hung) << "the file was read";
        EXPECT_TRUE(startsWith(o.out, "read || " + failure(c.read) + "cannot read '" + ini.string())) << o.out;
        EXPECT_NE(o.out.find("\nwrite " + failure(c.write) + "cannot write '" + ini.string()), std::string::npos)
            << o.out;
        // The sanitizer's shadow and quarantine add their own: the bound still tells a file read whole.
        EXPECT_LT(o.peakKib - o.baselineKib, (VIGLA_ASAN ? 16 : 4) * 1024)
            << "peak " << o.peakKib - o.baselineKib << " KiB";
        const struct stat after = statOf(ini);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_blocks, before.st_blocks) << "its holes were written out";
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(names(), std::set<std::string> { "VIGLA.INI" });
        fs::remove(ini);
    }
}

// A program killed while it writes a big file, again and again at random moments: the file is always
// one whole version, and after the next write nothing else is left in the folder.
TEST_F(ProfileFiles, AKillDuringTheWriteLeavesOneWholeVersionAndTheNextWriteNoTemporary)
{
    constexpr int kKills = 30;
    std::string rest = "[Altro]\r\n";
    while (rest.size() < MaxSettingsFile - 1024)
        rest += "riga=" + std::string(100, 'r') + "\r\n";
    const auto version = [&](const StoredTexts& t) {
        return "[VIGLA]\r\nData=" + t.date + "\r\nOra=" + t.time + "\r\nMessaggio=" + t.message + "\r\n" + rest;
    };
    const StoredTexts a { "01/01/99", "06.00", "primo" }, b { "02/02/99", "07.00", "secondo" };
    const std::string versionA = version(a), versionB = version(b);
    spill(ini, versionA);

    // How long one write takes here, so that the kills fall before, during and after writes.
    const auto start = std::chrono::steady_clock::now();
    fake::save(ini, b);
    const auto oneWrite
        = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    std::mt19937 random(20261224);
    int sawA = 0, sawB = 0, left = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::alarm(60);
            for (int i = 0;; ++i)
                fake::save(ini, i % 2 ? b : a);
        }
        ::usleep(static_cast<useconds_t>(random() % static_cast<unsigned>(3 * oneWrite + 1)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer ended on its own";
        const std::string got = slurp(ini);
        sawA += got == versionA;
        sawB += got == versionB;
        ASSERT_TRUE(got == versionA || got == versionB) << "kill " << kill << ": " << got.size() << " bytes";
        // A kill between the new version's link and its rename leaves it under its one hidden name.
        if (names() != std::set<std::string> { "VIGLA.INI" }) {
            ASSERT_EQ(names(), (std::set<std::string> { "VIGLA.INI", ".VIGLA.INI.nuovo" })) << "kill " << kill;
            const std::string staged = slurp(dir / ".VIGLA.INI.nuovo");
            ASSERT_TRUE(staged == versionA || staged == versionB) << "kill " << kill << " left a torn temporary";
            ++left;
        }
    }
    // The next write takes it away.
    fake::save(ini, a);
    EXPECT_EQ(names(), std::set<std::string> { "VIGLA.INI" });
    std::printf("%d kills of a writer of a %zu-byte file (one write: %lld us): each left one whole version (%d "
                "old, %d new); %d left the new version under its hidden name too\n",
        kKills, versionA.size(), static_cast<long long>(oneWrite), sawA, sawB, left);
}

// A folder removed while the program is in it: the file is named after the folder it was.
TEST_F(ProfileFiles, ARemovedCurrentFolderIsNamed)
{
    const fs::path gone = top / "rimossa";
    fs::create_directory(gone);
    const Outcome o = inChild([&] {
        if (::chdir(gone.c_str()) != 0 || ::rmdir(gone.c_str()) != 0)
            return std::string("setup failed: ") + std::strerror(errno);
        std::optional<SettingsFile> file;
        const std::string located = failureOf([&] { file.emplace(); });
        return located + "|" + (file ? file->path() : "") + "|" + failureOf([&] { file->write(kNew); });
    });
    const std::string expected = (gone / "VIGLA.INI").string();
    EXPECT_TRUE(startsWith(o.out, "ok|" + expected + "|" + failure(Failure::SettingsWrite))) << o.out;
    EXPECT_NE(o.out.find("'" + expected + "': " + std::strerror(ENOENT)), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find(".VIGLA.INI."), std::string::npos) << o.out;
}

// The new version's hidden name, held by another user in a shared folder: their file stays as it
// is, and the write takes a name of its own.
TEST_F(ProfileFiles, AHiddenNameOfAnotherUserIsLeftAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a file of another user needs root to make";
    ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
    spill(ini, "[VIGLA]\r\nMessaggio=vecchio\r\n");
    const fs::path held = dir / ".VIGLA.INI.nuovo";
    spill(held, "altrui");
    ASSERT_EQ(::chown(held.c_str(), 65534, 65534), 0);
    const Outcome o = inChild([&] { return failureOf([&] { fake::save(ini, kNew); }); });
    EXPECT_EQ(o.out, "ok");
    EXPECT_EQ(slurp(ini), "[VIGLA]\r\nMessaggio=Nuovo\r\nData=05/12/95\r\nOra=09.30\r\n");
    EXPECT_EQ(slurp(held), "altrui");
    EXPECT_EQ(statOf(held).st_uid, 65534u);
    EXPECT_EQ(names(), (std::set<std::string> { "VIGLA.INI", ".VIGLA.INI.nuovo" }));
}

// A link named VIGLA.INI is followed only where the kernel's rule for shared folders would follow
// it (in a sticky folder anyone may write, a link of the user or of the folder's owner), whether or
// not the system has that rule on. The links are made by their users; the program runs as root,
// which the rule binds as well.
struct LinkCase
{
    std::string name;
    mode_t folderMode;
    uid_t folderOwner;
    uid_t linkOwner;
    bool targetThere;
    bool followed;
};

class ProfileLinks : public ProfileFiles, public ::testing::WithParamInterface<LinkCase>
{
};

TEST_P(ProfileLinks, AreFollowedOnlyWhereTheKernelWould)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "links of another user, and a file only root may read, need root to make";
    const LinkCase& c = GetParam();
    const fs::path shared = top / "condivisa", closed = top / "riservata";
    fs::create_directory(shared);
    fs::create_directory(closed);
    ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, c.folderOwner), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
    ASSERT_EQ(::chmod(closed.c_str(), 0700), 0);
    const std::string secret = "[VIGLA]\r\nMessaggio=segreto\r\n[Chiavi]\r\nk=riservata\r\n";
    const fs::path target = closed / (c.targetThere ? "segreto.ini" : "nuovo.ini");
    if (c.targetThere) {
        spill(target, secret);
        ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    }
    const fs::path link = shared / "VIGLA.INI";
    ASSERT_EQ(fake::symlinkAs(c.linkOwner, target, link), "");
    const struct stat before = statOf(target);

    const Outcome o = inChild([&] { return readThenWrite(link); });
    const struct stat after = statOf(target);
    EXPECT_TRUE(fs::is_symlink(link)) << "the link was replaced";
    EXPECT_EQ(fs::directory_iterator(shared)->path(), link);
    if (!c.followed) {
        EXPECT_EQ(after.st_ino, before.st_ino) << "the file at the link's end was replaced";
        EXPECT_EQ(o.out,
            "read || " + failure(Failure::SettingsReadLink) + "cannot read '" + link.string()
                + "': a link of another user in a shared folder\nwrite " + failure(Failure::SettingsWriteLink)
                + "cannot write '" + link.string() + "': a link of another user in a shared folder");
        EXPECT_EQ(c.targetThere ? slurp(target) : std::string("missing"), c.targetThere ? secret : "missing");
        EXPECT_EQ(fs::exists(target), c.targetThere) << "a file was made at the link's end";
        return;
    }
    EXPECT_EQ(o.out, std::string("read ||") + (c.targetThere ? "segreto" : "") + " ok\nwrite ok");
    const std::string written = c.targetThere
        ? "[VIGLA]\r\nMessaggio=Nuovo\r\nData=05/12/95\r\nOra=09.30\r\n[Chiavi]\r\nk=riservata\r\n"
        : kNewSection;
    EXPECT_EQ(slurp(target), written);
    EXPECT_EQ(std::distance(fs::directory_iterator(closed), fs::directory_iterator()), 1) << "litter beside it";
}

INSTANTIATE_TEST_SUITE_P(Shared, ProfileLinks,
    ::testing::Values(LinkCase { "AnotherUsersLinkInAStickyFolderToARootOnlyFile", 01777, 0, 65534, true, false },
        LinkCase { "AnotherUsersLinkInAStickyFolderToAMissingName", 01777, 0, 65534, false, false },
        LinkCase { "OwnLinkInAStickyFolder", 01777, 0, 0, true, true },
        LinkCase { "OwnLinkInAStickyFolderToAMissingName", 01777, 0, 0, false, true },
        LinkCase { "TheFolderOwnersLinkInItsStickyFolder", 01777, 65534, 65534, true, true },
        LinkCase { "AnotherUsersLinkInAFolderThatIsNotSticky", 0777, 0, 65534, true, true }),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

// The folder is held from the start: swapped afterwards for a link to another folder, or for another
// folder, the write still goes to the file in the folder the program started in.
TEST_F(ProfileFiles, AFolderSwappedAfterTheStartDoesNotRedirectTheWrite)
{
    struct Case
    {
        std::string name;
        std::function<void(const fs::path& elsewhere)> swap;
    };
    const fs::path moved = top / "spostata", elsewhere = top / "altrove";
    const std::vector<Case> cases {
        { "a link to another folder", [&](const fs::path& e) { fs::create_directory_symlink(e, dir); } },
        { "another folder", [&](const fs::path&) { fs::create_directory(dir); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spill(ini, "[VIGLA]\r\nMessaggio=vecchio\r\n");
        fs::create_directory(elsewhere);
        const auto file = fake::settingsIn(dir);
        std::optional<ProfileError> unread;
        EXPECT_EQ(file->read(unread).message, "vecchio");
        fs::rename(dir, moved);
        c.swap(elsewhere);
        EXPECT_EQ(failureOf([&] { file->write(kNew); }), "ok");
        EXPECT_EQ(slurp(moved / "VIGLA.INI"), "[VIGLA]\r\nMessaggio=Nuovo\r\nData=05/12/95\r\nOra=09.30\r\n");
        EXPECT_TRUE(fs::is_empty(elsewhere)) << "the write went to the folder swapped in";
        EXPECT_FALSE(fs::exists(dir / "VIGLA.INI"));
        fs::remove(dir);
        fs::remove_all(elsewhere);
        fs::rename(moved, dir);
        fs::remove(ini);
    }
}

// Both ways of writing work from memory: what $TMPDIR is does not matter.
TEST_F(ProfileFiles, AnUnusableTmpdirDoesNotStopAWrite)
{
    const fs::path closed = top / "chiusa";
    fs::create_directory(closed);
    ASSERT_EQ(::chmod(closed.c_str(), 0555), 0);
    const std::vector<std::pair<std::string, fs::path>> cases {
        { "a folder that does not exist", top / "manca" },
        { "a folder the user cannot write", closed },
        { "a file", top / "copia.ini" },
    };
    const std::string written = "[VIGLA]\r\nMessaggio=Nuovo\r\nData=05/12/95\r\nOra=09.30\r\n";
    for (const auto& c : cases) {
        const fs::path& tmpdir = c.second;
        SCOPED_TRACE(c.first);
        spill(ini, "[VIGLA]\r\nMessaggio=vecchio\r\n");
        fs::create_hard_link(ini, top / "copia.ini");
        ASSERT_EQ(::chmod((top / "copia.ini").c_str(), 0666), 0);
        // As a user, who cannot write the closed folder as root could.
        const std::string out = asUser(dir, [&] {
            ::setenv("TMPDIR", tmpdir.c_str(), 1);
            return failureOf([&] { fake::save(ini, kNew); });
        });
        EXPECT_EQ(out, "ok");
        EXPECT_EQ(slurp(ini), written);
        EXPECT_EQ(slurp(top / "copia.ini"), slurp(ini));
        fs::remove(top / "copia.ini");
        fs::remove(ini);
    }
}

// A file with a second link is written over in place; its writer killed at random moments, each
// time from the same old file. What a kill leaves is the old file, the new one, or the new bytes
// over the start of the old ones: never a byte from anywhere else, never a NUL.
struct InPlaceKills
{
    std::string name;
    std::string before, after; // the file's two versions
    StoredTexts texts; // what turns the one into the other
};

TEST_F(ProfileFiles, AKillDuringAWriteInPlaceLeavesTheNewBytesOverTheOld)
{
    constexpr int Kills = 300;
    std::string others = "[Altro]\r\n";
    while (others.size() < 64 * 1024)
        others += "riga" + std::to_string(others.size()) + "=" + std::string(60, 'r') + "\r\n";
    const auto section = [](const StoredTexts& t) {
        return "[VIGLA]\r\nData=" + t.date + "\r\nOra=" + t.time + "\r\nMessaggio=" + t.message + "\r\n";
    };
    const StoredTexts a { "1/1/99", "6.00", "a" },
        b { "02/02/1999", "07.00.00", "un messaggio lungo, di tutti i settantanove caratteri che il campo tiene!!" };
    std::string lead = "[Prima]\r\n";
    while (lead.size() < 4096 - 20)
        lead += "x";
    lead += "\r\n";
    const std::vector<InPlaceKills> cases {
        { "the first growth, 64 KiB after the section", section(a) + others, section(b) + others, b },
        { "the section across a page boundary", lead + section(a) + "[Fine]\r\n", lead + section(b) + "[Fine]\r\n", b },
        { "a shrinking section across a page boundary", lead + section(b) + "[Fine]\r\n",
            lead + section(a) + "[Fine]\r\n", a },
    };
    for (const InPlaceKills& c : cases) {
        SCOPED_TRACE(c.name);
        spill(ini, c.before);
        fs::create_hard_link(ini, top / "copia.ini");
        const auto start = std::chrono::steady_clock::now();
        fake::save(ini, c.texts);
        const auto oneWrite
            = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
        ASSERT_EQ(slurp(ini), c.after);
        std::mt19937 random(20270102);
        int sawOld = 0, sawNew = 0, torn = 0;
        for (int kill = 0; kill < Kills; ++kill) {
            spill(ini, c.before); // through the same inode: the links stay
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::alarm(60);
                fake::save(ini, c.texts);
                ::pause();
            }
            ::usleep(static_cast<useconds_t>(random() % static_cast<unsigned>(2 * oneWrite + 1)));
            ::kill(child, SIGKILL);
            int status = 0;
            ::waitpid(child, &status, 0);
            const std::string got = slurp(ini);
            sawOld += got == c.before;
            sawNew += got == c.after;
            if (got == c.before || got == c.after)
                continue;
            ++torn;
            // The new bytes up to some point, the old ones after it.
            std::size_t k = 0;
            while (k < got.size() && k < c.after.size() && got[k] == c.after[k])
                ++k;
            const bool overOld = k <= c.before.size() && got.size() == std::max(k, c.before.size())
                && got.compare(k, std::string::npos, c.before, k) == 0;
            const bool longer = got.size() > c.before.size() && c.after.starts_with(got);
            EXPECT_TRUE(overOld || longer) << "kill " << kill << ": " << got.size() << " bytes";
            EXPECT_EQ(got.find('\0'), std::string::npos) << "kill " << kill;
        }
        EXPECT_EQ(slurp(top / "copia.ini"), slurp(ini));
        EXPECT_EQ(statOf(ini).st_nlink, 2u);
        std::printf("%s: %d kills of a writer in place of a %zu-byte file (one write: %lld us): %d old, %d new, "
                    "%d torn\n",
            c.name.c_str(), Kills, c.after.size(), static_cast<long long>(oneWrite), sawOld, sawNew, torn);
        fs::remove(top / "copia.ini");
    }
}

// The cap is judged on what would be written: a file just under it that a longer message would take
// past it is refused before a byte is written, and stays as it was.
TEST_F(ProfileFiles, AWritePastTheCapIsRefusedAndTheFileKept)
{
    std::string before = "[Altro]\r\n";
    const std::string ours = "[VIGLA]\r\nData=01/01/99\r\nOra=06.00\r\nMessaggio=corto\r\n";
    while (before.size() < MaxSettingsFile - ours.size() - 200)
        before += "riga=" + std::string(60, 'r') + "\r\n";
    before += "fine=" + std::string(MaxSettingsFile - 40 - before.size() - ours.size() - 7, 'f') + "\r\n";
    before += ours;
    ASSERT_EQ(before.size(), MaxSettingsFile - 40);
    spill(ini, before);
    const ino_t inode = statOf(ini).st_ino;
    EXPECT_EQ(fake::readBack(ini).message, "corto");
    const std::string out = failureOf([&] { fake::save(ini, { "01/01/99", "06.00", std::string(79, 'm') }); });
    EXPECT_TRUE(startsWith(out, failure(Failure::SettingsWriteTooLarge))) << out;
    EXPECT_EQ(slurp(ini), before);
    EXPECT_EQ(statOf(ini).st_ino, inode);
    EXPECT_EQ(names(), std::set<std::string> { "VIGLA.INI" });
    // What fits is written.
    EXPECT_EQ(failureOf([&] { fake::save(ini, { "01/01/99", "06.00", std::string(40, 'm') }); }), "ok");
    EXPECT_EQ(fs::file_size(ini), MaxSettingsFile - 5);
}

} // namespace
