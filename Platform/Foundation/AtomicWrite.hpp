#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// Writes bytes to a temporary file in the target's folder, flushes it to
// disk and renames it over the target, so a reader sees either the old file
// or the whole new one. On failure the temporary file is removed, the target
// is left as it was, and std::filesystem::filesystem_error is thrown. A
// replaced file keeps its permission bits (0777; never setuid, setgid or
// sticky); a new one gets 0666 minus umask.
void writeAtomically(const std::filesystem::path& target, std::string_view bytes);

// Removes the temporary files that writes of target killed before they could
// clean up left in its folder (regular files named exactly as writeAtomically
// names them). Only for a folder the caller owns: in a shared one they may
// belong to a write still in progress. Failures are ignored.
void removeLeftoverTemporaries(const std::filesystem::path& target);

} // namespace platform
