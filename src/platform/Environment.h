#pragma once
// Variables the program sets for itself at start, for the libraries that read them only from the
// environment. The programs a reminder starts get the user's values back: they run in the user's
// session, not ours.
#include <string>
#include <vector>

namespace vigla {

// Sets (value) or removes (nullptr) a variable for this process. Only while the process has one
// thread: the environment is not safe to change while another may be reading it.
void setForThisProcess(const char* name, const char* value);

// The environment as the user gave it: ours, with the variables set by setForThisProcess as they were.
std::vector<std::string> userEnvironment();

} // namespace vigla
