#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

// Where a file name from a repository listing lands inside the repository
// folder; absent for a name that must never be written: empty, absolute,
// containing "..", a backslash or NUL, naming a folder (trailing "/"), or
// leading outside the folder after normalisation.
[[nodiscard]] std::optional<std::filesystem::path> repositoryFilePath(const std::filesystem::path& repoFolder, std::string_view name);

} // namespace platform
