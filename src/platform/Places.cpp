/*
 * Gives out two file paths, each set by a macro at compile time.
 */
#include "platform/Places.h"

namespace vigla {

const char* soundModuleFile()
{
    return VIGLA_SOUND_MODULE_FILE;
}

const char* dingFile()
{
    return VIGLA_DING_FILE;
}

} // namespace vigla
