#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A hidden file beside a target, named ".<target name>.<tag>-XXXXXX", for a
// writer that cannot write atomically itself (a muxer writing by path): it is
// filled, then replaces the target in one rename. Its name is reserved by
// creating it, so two writers never share it; it is removed unless committed.
class PendingFile {
public:
    // Throws std::system_error ("Cannot write in <folder>") when the folder
    // takes no new file.
    PendingFile(const std::filesystem::path& target, std::string_view tag);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

    // Replaces whatever is at the target path in one step.
    void commit();

    // ".<target name>.<tag>-": a pending file's name without mkostemp's six
    // random characters.
    [[nodiscard]] static std::string namePrefix(const std::filesystem::path& target, std::string_view tag);

    // Removes the files of target and tag that writers killed before they
    // could clean up left in its folder: regular files named exactly as above
    // (symbolic links are left alone). With a minimum age, a file written to
    // more recently stays, as it may belong to a writer still running in
    // another process; without one, the folder must be the caller's alone.
    // Failures are ignored.
    static void removeLeftovers(const std::filesystem::path& target, std::string_view tag,
                                std::optional<std::chrono::milliseconds> minimumAge = std::nullopt);

private:
    std::filesystem::path target_;
    std::filesystem::path path_;
    bool committed_ = false;
};

} // namespace platform
