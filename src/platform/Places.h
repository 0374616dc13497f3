#pragma once
// Where the program's own files are: fixed when the program is linked (the install's folders for
// the installed program, the build tree for the one built there). A binary copied elsewhere still
// loads only its own module: what lies beside the copy is anyone's.
namespace vigla {

// The sound module, vigla-sound.so; as the file system names it.
const char* soundModuleFile();
// The ding the program brings, the sound field's first value.
const char* dingFile();

} // namespace vigla
