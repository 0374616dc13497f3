#pragma once
// The settings file: a Windows-style profile (INI) file of sections and key=value lines.
#include "reminder/Error.h"
#include "reminder/Text.h"
#include "reminder/UniqueFd.h"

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

struct StoredTexts
{
    Text date, time, message;
};

// A settings file: VIGLA.INI in a folder that is held open from the start, so that every later open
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
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;
    ~SettingsFile() = default;

    // The path it is reported by.
    const std::string& path() const { return path_; }

    // What cannot be read reads as no file; `unread` then says why, unless there simply is no file
    // or it keeps nothing.
    StoredTexts read(std::optional<ProfileError>& unread) const;
    // The texts go in as one new version of the file, written while no other copy of the program
    // writes it; nothing is written where another copy keeps it too long, or where the new version
    // would pass MaxSettingsFile. A value holding a line break is not written (its key keeps its
    // old line) while the others are; then ProfileError SettingsValue names the first such key.
    void write(const StoredTexts& texts) const;

private:
    UniqueFd folder_;
    int folderError_ = 0; // why the folder could not be opened
    std::string path_;
};

// The path of the settings file in the current directory.
std::string settingsFilePath();

} // namespace vigla
