#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

namespace velmora::app {

// The file that tells a crashed session from a clean one: written when crash
// counting starts, removed at a clean end, so one left behind by a process
// that is gone marks one crash. The file stays locked while its process
// lives (the system drops the lock when the process dies, however it
// dies), so the marker of another running instance, such as the one still
// quitting after a relaunch, is never taken for a crash.
class CrashMarker {
public:
    // Writes this process's locked marker into the folder (made when
    // absent). Absent when the folder cannot take it: crash counting then
    // does nothing.
    [[nodiscard]] static std::optional<CrashMarker> create(const std::filesystem::path& folder);

    // Removes the markers in the folder that no living process holds and
    // returns how many there were.
    [[nodiscard]] static std::size_t collectAbandoned(const std::filesystem::path& folder);

    CrashMarker(CrashMarker&& other) noexcept;
    CrashMarker& operator=(CrashMarker&& other) noexcept;
    CrashMarker(const CrashMarker&) = delete;
    CrashMarker& operator=(const CrashMarker&) = delete;
    // Releases the lock and leaves the file: only remove() tells a clean end.
    ~CrashMarker();

    // The clean end: the file goes, then the lock.
    void remove();

    [[nodiscard]] const std::filesystem::path& file() const noexcept { return file_; }

private:
    CrashMarker(std::filesystem::path file, int descriptor) : file_(std::move(file)), descriptor_(descriptor) {}
    void close() noexcept;

    std::filesystem::path file_;
    int descriptor_ = -1;
};

} // namespace velmora::app
