#pragma once
// Texts of the reminder logic are byte strings in Windows-1252, exactly as the program stores them.
// std::string compares through char_traits<char>, which orders by unsigned byte value and puts a
// prefix before the longer text: the order the key and the due test rely on.
#include <cstddef>
#include <string>

namespace vigla {

using Text = std::string;

// The longest text the program keeps (keys, field texts).
inline constexpr std::size_t MaxTextLength = 255;

inline Text capped(Text t)
{
    if (t.size() > MaxTextLength)
        t.resize(MaxTextLength);
    return t;
}

} // namespace vigla
