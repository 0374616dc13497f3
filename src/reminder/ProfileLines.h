#pragma once
// The settings file's format, on its contents in memory: the part of the settings file that knows
// lines, sections and keys, not the file system.
#include "reminder/Profile.h"
#include "reminder/Text.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vigla::profile {

// A value as the program keeps it: up to a NUL, at most MaxProfileValue bytes.
Text bufferValue(std::string_view v);

// The values of the keys in the first section of that name, as the format's own functions return
// them: without the blanks and tabs around the value, and without one pair of matching quotes
// around the whole of it.
std::vector<std::optional<Text>> lookUp(
    std::string_view contents, std::string_view section, const std::vector<std::string_view>& keys);

// The contents again with the entries set: each replaces the first line of its key in the first
// section of that name, or goes after the section's last non-blank line; the section goes at the
// end if there is none. Every other byte is copied as it is. The values hold no line break.
std::string rewrite(std::string_view contents, std::string_view section, const ProfileEntries& entries);

} // namespace vigla::profile
