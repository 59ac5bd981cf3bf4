/*
 * Looks up folders in the environment, treating unset, empty and relative values alike as absent,
 * so that the base folder lookup moves on to HOME under the same rule.
 */
#include "Platform/Foundation/EnvironmentFolders.hpp"

#include <cstdlib>

namespace platform::EnvironmentFolders {

std::optional<std::filesystem::path> absoluteVariable(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    std::filesystem::path path(value);
    if (!path.is_absolute()) {
        return std::nullopt;
    }
    return path;
}

std::optional<std::filesystem::path> baseFolder(const char* variable, const char* defaultBelowHome)
{
    if (auto path = absoluteVariable(variable)) {
        return path;
    }
    if (auto home = absoluteVariable("HOME")) {
        // The default must be relative: joining an absolute path would discard the home folder.
        return *home / defaultBelowHome;
    }
    return std::nullopt;
}

} // namespace platform::EnvironmentFolders
