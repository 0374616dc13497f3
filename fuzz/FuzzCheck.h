#pragma once
// A broken property ends the run like a crash, so libFuzzer keeps the input that showed it.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace vigla::fuzz {

// The text with every byte outside printable ASCII as \xNN, for the report.
inline void printEscaped(std::string_view label, std::string_view text)
{
    std::fprintf(stderr, "  %.*s: \"", static_cast<int>(label.size()), label.data());
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
            std::fputc(c, stderr);
        else
            std::fprintf(stderr, "\\x%02x", c);
    }
    std::fputs("\"\n", stderr);
}

using Labelled = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// Called with the texts as arguments, so that temporaries among them live until they are printed.
[[noreturn]] inline void violated(const char* what, const char* condition, Labelled texts)
{
    std::fprintf(stderr, "PROPERTY VIOLATED: %s\n  (%s)\n", what, condition);
    for (const auto& [label, text] : texts)
        printEscaped(label, text);
    std::abort();
}

} // namespace vigla::fuzz

// VIGLA_REQUIRE(condition, what, {label, text}...): the labelled texts are printed when it fails.
#define VIGLA_REQUIRE(cond, what, ...)                                                                                 \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            ::vigla::fuzz::violated(what, #cond, { __VA_ARGS__ });                                                     \
    } while (0)
