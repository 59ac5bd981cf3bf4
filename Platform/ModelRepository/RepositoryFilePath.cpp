/*
 * Maps a listed name to a path inside the repository folder by text alone; the disk is not
 * consulted.
 */
#include "Platform/ModelRepository/RepositoryFilePath.hpp"

namespace platform {

namespace fs = std::filesystem;

std::optional<fs::path> repositoryFilePath(const fs::path& repoFolder, std::string_view name)
{
    if (name.empty() || name.front() == '/' || name.back() == '/') return std::nullopt;
    // The explicit length 2 keeps the NUL in the set; even "a..b" is refused.
    if (name.find("..") != std::string_view::npos || name.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
        return std::nullopt;
    }
    const fs::path base = repoFolder.lexically_normal();
    const fs::path candidate = (base / fs::path(name)).lexically_normal();
    const fs::path relative = candidate.lexically_relative(base);
    // The name "." normalises to the folder itself.
    if (relative.empty() || relative == "." || *relative.begin() == "..") return std::nullopt;
    return candidate;
}

} // namespace platform
