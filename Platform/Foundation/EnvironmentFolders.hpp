#pragma once

#include <filesystem>
#include <optional>

// Folders named by environment variables, the XDG way: only absolute values
// count, so an empty or relative variable falls back like an unset one.
namespace platform::EnvironmentFolders {

// The variable's value as a path when it is set, non-empty and absolute.
[[nodiscard]] std::optional<std::filesystem::path> absoluteVariable(const char* name);

// An XDG base folder: the variable's folder, else `defaultBelowHome` below
// $HOME; absent when neither is usable.
[[nodiscard]] std::optional<std::filesystem::path> baseFolder(const char* variable, const char* defaultBelowHome);

} // namespace platform::EnvironmentFolders
