#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// One file of a repository listing, with what the service tells of its
// content: its size, and for a file kept in large-file storage the SHA-256
// of its bytes (lower-case hex). Either may be absent from a listing.
struct RepositoryFileInfo {
    std::string name;
    std::optional<std::uint64_t> size;
    std::optional<std::string> sha256;

    friend bool operator==(const RepositoryFileInfo&, const RepositoryFileInfo&) = default;
};

} // namespace platform
