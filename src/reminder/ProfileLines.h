#pragma once
// The settings file's format, on its contents in memory: the part of the settings file that knows
// lines, sections and keys, not the file system.
#include "reminder/Profile.h"
#include "reminder/Text.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vigla::profile {

// A value as the program keeps it: up to a NUL, at most MaxProfileValue bytes.
Text bufferValue(std::string_view v);

// The values of the keys in the first section of that name.
std::vector<std::optional<Text>> lookUp(
    std::string_view contents, std::string_view section, const std::vector<std::string_view>& keys);

// Refuses a value that holds a line break: it would make lines of its own.
void checkEntries(const ProfileEntries& entries);

struct Rewritten
{
    std::string text;
    // Where the blanks after the section header's ']' begin, and how many there are: the room a
    // rewrite in place takes from or gives to, so that what follows the section need not move.
    std::size_t roomAt = 0;
    std::size_t room = 0;
    // How many bytes of the contents follow the section: what a longer section moves.
    std::size_t after = 0;
};

// The contents again with the entries set: each replaces the first line of its key in the first
// section of that name, or goes after the section's last non-blank line; the section goes at the
// end if there is none. Every other byte is copied as it is.
Rewritten rewrite(std::string_view contents, std::string_view section, const ProfileEntries& entries);

} // namespace vigla::profile
