// A module that is not the sound module: it has none of its entries, and says it was loaded by
// writing the file $VIGLA_PLANTED_MARKER from its constructor, as planted code would run.
#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void loaded()
{
    if (const char* marker = std::getenv("VIGLA_PLANTED_MARKER"))
        if (std::FILE* f = std::fopen(marker, "w"))
            std::fclose(f);
}

} // namespace
