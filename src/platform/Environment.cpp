/*
 * Records what a variable held before the process changed it, and builds the environment for child
 * programs from the live one with those recorded values put back.
 */
#include "platform/Environment.h"

#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

extern char** environ;

namespace vigla {

namespace {

// Each variable set for this process, with the user's value (none when it was unset).
std::vector<std::pair<std::string, std::optional<std::string>>>& changed()
{
    static std::vector<std::pair<std::string, std::optional<std::string>>> variables;
    return variables;
}

} // namespace

void setForThisProcess(const char* name, const char* value)
{
    bool known = false;
    for (const auto& variable : changed())
        known = known || variable.first == name;
    // Only the first change is recorded: a second one for the same name would save our own value
    // as the user's.
    if (!known) {
        const char* was = std::getenv(name);
        changed().emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
    }
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

std::vector<std::string> userEnvironment()
{
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view variable = *entry;
        const std::string_view name = variable.substr(0, variable.find('='));
        bool ours = false;
        for (const auto& [changedName, _] : changed())
            ours = ours || changedName == name;
        if (!ours)
            variables.emplace_back(variable);
    }
    // With A=1 changed to A=2, the loop above drops A=2 and this one adds A=1; a variable that was
    // unset before is left out altogether.
    for (const auto& [name, value] : changed()) {
        if (value)
            variables.push_back(name + '=' + *value);
    }
    return variables;
}

} // namespace vigla
