#include "reminder/Error.h"

#include <cstring>
#include <utility>

namespace vigla {

namespace {

std::string summarize(Failure failure, const Error::Details& d)
{
    const std::string why = d.systemError ? std::strerror(d.systemError) : d.reason;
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
    case Failure::SettingsValue:
        return "the value of '" + d.subject + "' holds a line break";
    case Failure::CurrentDirectory:
        return "the current directory is unknown: " + why;
    case Failure::SoundOpen:
        return "cannot open the sound '" + d.path + "': " + why;
    }
    return why;
}

} // namespace

Error::Error(Failure failure, Details details)
    : failure_(failure)
    , details_(std::move(details))
    , summary_(summarize(failure_, details_))
{
}

} // namespace vigla
