// A sound module whose library (Later.cpp) the loader finds only once a test puts it in its path.
// It plays nothing: that it answers at all shows it was loaded.
#include "platform/sound/SoundPlayback.h"

extern "C" int vigla_later();

extern "C" ViglaSoundOutcome vigla_sound_play(const char*, int) noexcept
{
    return { vigla_later(), 0 };
}

extern "C" ViglaSoundOutcome vigla_sound_check(const char*) noexcept
{
    return { vigla_later(), 0 };
}
