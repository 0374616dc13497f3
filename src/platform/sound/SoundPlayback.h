#pragma once
// The one interface of the sound module (vigla-sound.so, loaded at the first sound): the whole
// life of one sound on the thread that calls it, and the check of a sound before it is due. Its file is opened through
// one descriptor, its format checked and its start decoded (libsndfile); the sound server reached (libpulse's plain
// main loop, run by that thread) and the sound played to its end, until it has been heard, the server goes, the stream
// stops advancing or wakeFd turns readable (the player's stop).
#include "reminder/Error.h"

extern "C" {

struct ViglaSoundOutcome
{
    int failure; // 0 when played or stopped; otherwise 1 + the vigla::Failure
    int systemError; // errno, for Failure::SoundUnreadable
};

using ViglaSoundPlay = ViglaSoundOutcome (*)(const char* path, int wakeFd) noexcept;
// Opens the file, reads its format and decodes its start, as the play would, without the server.
using ViglaSoundCheck = ViglaSoundOutcome (*)(const char* path) noexcept;

__attribute__((visibility("default"))) ViglaSoundOutcome vigla_sound_play(const char* path, int wakeFd) noexcept;
__attribute__((visibility("default"))) ViglaSoundOutcome vigla_sound_check(const char* path) noexcept;
}
