#pragma once
// The settings file: a Windows-style profile (INI) file of sections and key=value lines.
#include "reminder/Error.h"
#include "reminder/Text.h"

#include <optional>
#include <stdexcept>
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

using ProfileEntries = std::vector<std::pair<std::string_view, Text>>;

// On the file's contents, so they can be tried without a file system.
Text lookupProfileString(
    std::string_view contents, std::string_view section, std::string_view key, std::string_view fallback = {});
std::string withProfileStrings(std::string_view contents, std::string_view section, const ProfileEntries& entries);

// A file that cannot be read reads as empty. Only a regular file is read; /dev/null (or a link to it)
// is an empty file that stays so.
Text readProfileString(
    const std::string& path, std::string_view section, std::string_view key, std::string_view fallback = {});
// All entries go in as one replacement of the file: either the old file or the new one, never a
// mixture. Where replacing would lose the file's owner or split its links, or the folder takes no new
// file, the file is rewritten in place instead. Anything but a regular file is refused, but /dev/null,
// which keeps nothing.
// A value holding a line break is not written (its key keeps its old line) while the others are;
// then ProfileError SettingsValue names the first such key.
void writeProfileStrings(const std::string& path, std::string_view section, const ProfileEntries& entries);

// The settings file in the current directory.
std::string settingsFilePath();

struct StoredTexts
{
    Text date, time, message;
};
// What cannot be read reads as no file; `unread` then says why, unless there simply is no file.
StoredTexts readStoredTexts(const std::string& path, std::optional<ProfileError>& unread);
StoredTexts readStoredTexts(const std::string& path);
void writeStoredTexts(const std::string& path, const StoredTexts& texts);

} // namespace vigla
