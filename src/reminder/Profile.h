#pragma once
// The settings file: a Windows-style profile (INI) file of sections and key=value lines.
#include "reminder/Error.h"
#include "reminder/Text.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vigla {

inline constexpr std::string_view SettingsFileName = "VIGLA.INI";
inline constexpr std::string_view SettingsSection = "VIGLA";
inline constexpr std::string_view KeyData = "Data";
inline constexpr std::string_view KeyOra = "Ora";
inline constexpr std::string_view KeyMessaggio = "Messaggio";

// Values travel through 80-character buffers: at most 79 characters are kept.
inline constexpr std::size_t MaxProfileValue = 79;

// The largest settings file read or written. Sixteen times the 64 KiB a profile file of the
// original platform could hold, so no file a person or another program keeps is refused; read
// whole and written whole, it costs the window's thread a millisecond or two.
inline constexpr std::size_t MaxSettingsFile = 1024 * 1024;

using ProfileEntries = std::vector<std::pair<std::string_view, Text>>;

// On the file's contents, so they can be tried without a file system.
Text lookupProfileString(
    std::string_view contents, std::string_view section, std::string_view key, std::string_view fallback = {});
std::string withProfileStrings(std::string_view contents, std::string_view section, const ProfileEntries& entries);

struct StoredTexts
{
    Text date, time, message;
};

// A settings file: a name in a folder that is held open from the start, so that every later open
// and rename is made in that folder, whatever its path comes to name. Only a regular file of at
// most MaxSettingsFile bytes and without holes is read or written; /dev/null (or a link to it) is
// a file that keeps nothing. A link is followed only where the kernel's rule for shared folders
// allows it (in a sticky folder anyone may write, only a link of the user or of the folder's
// owner), and by the kernel itself.
class SettingsFile
{
public:
    // VIGLA.INI in the current directory. Throws ProfileError CurrentDirectory.
    SettingsFile();
    // The file at path; its folder is opened now.
    explicit SettingsFile(const std::string& path);
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;
    ~SettingsFile();

    // The path it is reported by.
    const std::string& path() const { return path_; }

    // What cannot be read reads as no file; `unread` then says why, unless there simply is no file
    // or it keeps nothing.
    StoredTexts read(std::optional<ProfileError>& unread) const;
    Text readString(std::string_view section, std::string_view key, std::string_view fallback = {}) const;
    // All entries go in as one replacement of the file: either the old file or the new one, never a
    // mixture. Where replacing would lose the file's owner or split its links, where the folder
    // takes no new file, or where the name is a link, the file is rewritten in place instead.
    // A value holding a line break is not written (its key keeps its old line) while the others
    // are; then ProfileError SettingsValue names the first such key.
    void write(const StoredTexts& texts) const;
    void writeStrings(std::string_view section, const ProfileEntries& entries) const;

private:
    int folder_ = -1;
    int folderError_ = 0; // why the folder could not be opened
    std::string name_;
    std::string path_;
};

// The path of the settings file in the current directory.
std::string settingsFilePath();

// Each call opens the folder of path anew.
Text readProfileString(
    const std::string& path, std::string_view section, std::string_view key, std::string_view fallback = {});
void writeProfileStrings(const std::string& path, std::string_view section, const ProfileEntries& entries);
StoredTexts readStoredTexts(const std::string& path, std::optional<ProfileError>& unread);
StoredTexts readStoredTexts(const std::string& path);
void writeStoredTexts(const std::string& path, const StoredTexts& texts);

} // namespace vigla
