#pragma once

#include <filesystem>
#include <string>

namespace velmora::tools::FileDigest {

// The SHA-256 of a file's bytes in lower-case hex. Throws
// std::system_error when the file cannot be read.
[[nodiscard]] std::string sha256(const std::filesystem::path& file);

} // namespace velmora::tools::FileDigest
