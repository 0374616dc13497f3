#pragma once
// Whole files in and out, byte for byte, for the settings-file tests.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vigla::fake {

inline std::string slurp(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spill(const std::filesystem::path& p, const std::string& s)
{
    std::ofstream(p, std::ios::binary) << s;
}

} // namespace vigla::fake
