/*
 * Turns a failure code and its details into the one-line English summary that what() returns. The
 * constructor stores both and builds the summary once from the stored copies. Where a cause
 * belongs in the sentence, a system error number supplies it if there is one, otherwise the given
 * reason or a fixed phrase does. A detail that a failure's sentence does not use is left out of
 * the summary but stays readable through its accessor.
 */
#include "reminder/Error.h"

#include <cstring>
#include <utility>

namespace vigla {

namespace {

// Phrases for sound failures that come without an errno. The default serves SoundUnreadable, which
// has no phrase of its own.
const char* soundWhy(Failure failure)
{
    switch (failure) {
    case Failure::SoundNotNamed:
        return "no file named";
    case Failure::SoundMissing:
        return "no such file";
    case Failure::SoundNotAFile:
        return "not a file";
    case Failure::SoundNotRecognised:
        return "format not recognised";
    case Failure::SoundMalformed:
        return "malformed header";
    case Failure::SoundEncoding:
        return "encoding not supported";
    case Failure::SoundEmpty:
        return "no frames";
    case Failure::SoundDamaged:
        return "data cannot be decoded";
    case Failure::SoundFormatRefused:
        return "format refused by the sound server";
    case Failure::SoundNoDevice:
        return "no audio device";
    default:
        return "cannot be read";
    }
}

std::string summarize(Failure failure, const Error::Details& d)
{
    // A system error wins over the reason text. The string takes a copy at once, because a later
    // strerror call may overwrite its buffer.
    const std::string why = d.systemError ? std::strerror(d.systemError) : d.reason;
    // With no default, a compiler can warn about an enumerator that has no case; a value that
    // matches none leaves the switch and yields the bare reason.
    switch (failure) {
    case Failure::InvalidDate:
        return "'" + d.subject + "' is not a valid date";
    case Failure::InvalidTime:
        return "'" + d.subject + "' is not a valid time";
    case Failure::SettingsWrite:
        return "cannot write '" + d.path + "': " + why;
    case Failure::SettingsWriteNotRegular:
        return "cannot write '" + d.path + "': not a regular file";
    case Failure::SettingsRead:
        return "cannot read '" + d.path + "': " + why;
    case Failure::SettingsReadNotRegular:
        return "cannot read '" + d.path + "': not a regular file";
    case Failure::SettingsWriteTooLarge:
        return "cannot write '" + d.path + "': too large or with holes";
    case Failure::SettingsReadTooLarge:
        return "cannot read '" + d.path + "': too large or with holes";
    case Failure::SettingsWriteLink:
        return "cannot write '" + d.path + "': a link of another user in a shared folder";
    case Failure::SettingsReadLink:
        return "cannot read '" + d.path + "': a link of another user in a shared folder";
    case Failure::SettingsWriteBusy:
        return "cannot write '" + d.path + "': locked by another copy";
    case Failure::SettingsReadBusy:
        return "cannot read '" + d.path + "': locked by another copy";
    case Failure::SettingsWriteEncoding:
        return "cannot write '" + d.path + "': UTF-16";
    case Failure::SettingsReadEncoding:
        return "cannot read '" + d.path + "': UTF-16";
    case Failure::SettingsValue:
        return "the value of '" + d.subject + "' holds a line break";
    case Failure::CurrentDirectory:
        return "the current directory is unknown: " + why;
    case Failure::SoundModuleMissing:
        return "cannot load the sound module '" + d.path + "': " + (d.systemError ? why : "no such file");
    case Failure::SoundModuleUnsafe:
        return "cannot load the sound module '" + d.path + "': not owned by root or the user, or writable by others";
    case Failure::SoundModuleIncomplete:
        return "cannot load the sound module '" + d.path + "': no '" + d.subject + "' in it";
    case Failure::SoundLibraryMissing:
        return "cannot load the sound module '" + d.path + "': no library '" + d.subject + "'";
    case Failure::SoundModuleUnloadable:
        // The library at fault is put before the reason only when named: subject "a.so" and reason
        // "bad" end in "a.so: bad", an empty subject in "bad".
        return "cannot load the sound module '" + d.path + "': " + (d.subject.empty() ? "" : d.subject + ": ") + why;
    case Failure::SoundNotNamed:
    case Failure::SoundMissing:
    case Failure::SoundNotAFile:
    case Failure::SoundUnreadable:
    case Failure::SoundNotRecognised:
    case Failure::SoundMalformed:
    case Failure::SoundEncoding:
    case Failure::SoundEmpty:
    case Failure::SoundDamaged:
    case Failure::SoundFormatRefused:
    case Failure::SoundNoDevice:
        return "cannot open the sound '" + d.path + "': " + (d.systemError ? why : soundWhy(failure));
    }
    return why;
}

} // namespace

// Members are initialised in the order the class declares them, so summary_ has to stay declared
// after the two it reads. summarize gets details_, not the parameter, whose contents have been
// moved out by then. Keeping the summary as a member keeps the pointer from what() valid while the
// exception object lives.
Error::Error(Failure failure, Details details)
    : failure_(failure)
    , details_(std::move(details))
    , summary_(summarize(failure_, details_))
{
}

} // namespace vigla
