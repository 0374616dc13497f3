#pragma once
// The program's own failures. They say what failed, on what and why, and carry no wording: the
// window says them to the user in its language, so every layer below it stays free of it.
#include "reminder/Text.h"

#include <exception>
#include <string>

namespace vigla {

enum class Failure {
    InvalidDate, // subject: the text that is not a date
    InvalidTime, // subject: the text that is not a time
    SettingsWrite, // path: the settings file; systemError: why
    SettingsWriteNotRegular, // path: the settings file, which is not a regular file
    SettingsRead, // path: the settings file; systemError: why it was not read
    SettingsReadNotRegular, // path: the settings file, which is not a regular file
    SettingsWriteTooLarge, // path: the settings file, larger than MaxSettingsFile or with holes
    SettingsReadTooLarge, // path: the settings file, larger than MaxSettingsFile or with holes
    SettingsWriteLink, // path: the settings file, a link of another user in a shared folder
    SettingsReadLink, // path: the settings file, a link of another user in a shared folder
    SettingsValue, // subject: the key whose value cannot be stored
    CurrentDirectory, // systemError: why the current directory is not known
    // A sound that cannot be played; path: the sound file.
    SoundNotNamed, // no file named (path empty)
    SoundMissing,
    SoundNotAFile, // a folder, a device, a pipe
    SoundUnreadable, // systemError: why it cannot be opened
    SoundNotRecognised, // libsndfile knows no format in it
    SoundMalformed, // a format it knows, whose header does not hold together
    SoundEncoding, // a format it knows, in an encoding it does not decode
    SoundEmpty, // a header and no frames
    SoundDamaged, // its data cannot be decoded
    SoundFormatRefused, // a rate or channel count the sound server does not take
    SoundNoDevice, // no sound server answered, in time, with a device to play on
    SoundModuleMissing, // path: the sound module (vigla-sound.so), not there; systemError: why not opened
    // The sound module that is there but is not loaded; path: the module.
    SoundModuleUnsafe, // not a file owned by root or the user and writable by no one else
    SoundModuleIncomplete, // subject: the entry the module lacks
    SoundLibraryMissing, // subject: the library the module needs, which the loader did not find
    SoundModuleUnloadable, // subject: the library at fault (empty: the module); reason: the loader's
    SettingsWriteBusy, // path: the settings file, which another copy of the program kept locked
    SettingsReadBusy, // path: the settings file, which another copy of the program kept locked
    SettingsWriteEncoding, // path: the settings file, in UTF-16
    SettingsReadEncoding, // path: the settings file, in UTF-16
};

class Error : public std::exception
{
public:
    struct Details
    {
        Text subject {}; // Windows-1252, as the core's texts
        std::string path {}; // as the file system names it: a path is not a text
        int systemError = 0; // errno, or 0
        Text reason {}; // a service's own words, Windows-1252
    };

    Error(Failure failure, Details details);

    Failure failure() const noexcept { return failure_; }
    const Text& subject() const noexcept { return details_.subject; }
    const std::string& path() const noexcept { return details_.path; }
    int systemError() const noexcept { return details_.systemError; }
    const Text& reason() const noexcept { return details_.reason; }
    // A technical summary in English, for logs and tests; never shown as it is.
    const char* what() const noexcept override { return summary_.c_str(); }

private:
    Failure failure_;
    Details details_;
    std::string summary_;
};

// A text that is not a date or a time; what() is the date services' own message, the offending
// text quoted in Windows-1252.
class ConvertError : public Error
{
public:
    using Error::Error;
};

// The settings file could not be written or located.
class ProfileError : public Error
{
public:
    using Error::Error;
};

// A sound could not be opened.
class DeviceError : public Error
{
public:
    using Error::Error;
};

} // namespace vigla
