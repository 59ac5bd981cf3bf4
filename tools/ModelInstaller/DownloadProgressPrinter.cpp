/*
 * Formats file transfer progress and prints it to a stream. show() is called repeatedly with the
 * current state and notices a new file by its changed name, which restarts the clock and the byte
 * count that the rate is based on. On a terminal it limits how often it redraws and gets its text
 * from barLine; otherwise it stays silent until a file is finished.
 */
#include "tools/ModelInstaller/DownloadProgressPrinter.hpp"

#include "Platform/Foundation/CFormat.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velmora::tools {

namespace {

constexpr int barWidth = 24;
constexpr auto redrawInterval = std::chrono::milliseconds(100);

// Rounds up, so a remaining fraction of a second does not show as 0:00: 0.2 gives "0:01", and 3725
// gives "1:02:05".
std::string durationText(double seconds)
{
    const auto whole = static_cast<long long>(std::ceil(seconds));
    if (whole >= 3600) return platform::formatC("%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    return platform::formatC("%lld:%02lld", whole / 60, whole % 60);
}

} // namespace

DownloadProgressPrinter::DownloadProgressPrinter(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}

std::string DownloadProgressPrinter::bytesText(std::uint64_t bytes)
{
    const auto value = static_cast<double>(bytes);
    if (bytes >= 1'000'000'000) return platform::formatC("%.2f GB", value / 1e9);
    if (bytes >= 1'000'000) return platform::formatC("%.1f MB", value / 1e6);
    if (bytes >= 1'000) return platform::formatC("%.1f kB", value / 1e3);
    return std::to_string(bytes) + " B";
}

std::string DownloadProgressPrinter::barLine(const FileTransferProgress& progress, double seconds, std::uint64_t startedAt)
{
    const double fraction =
        progress.total > 0 ? std::min(1.0, static_cast<double>(progress.completed) / static_cast<double>(progress.total)) : 0.0;
    // Truncated, so the bar is full only at a fraction of 1: 0.5 fills 12 of 24 places and 0.99
    // fills 23.
    const int filled = static_cast<int>(fraction * barWidth);
    std::string line = progress.name + " [" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(barWidth - filled), '-') + "] " + bytesText(progress.completed) + " / " +
                       bytesText(progress.total);
    // Bytes from before the transfer do not count towards the rate: going from 100 MB to 300 MB in
    // 20 seconds is 10 MB/s.
    const std::uint64_t moved = progress.completed > startedAt ? progress.completed - startedAt : 0;
    // Very early rates would jump about, and with nothing moved the time left would be a division
    // by zero.
    if (seconds > 0.5 && moved > 0) {
        const double rate = static_cast<double>(moved) / seconds;
        line += "  " + bytesText(static_cast<std::uint64_t>(rate)) + "/s";
        if (progress.total > progress.completed)
            line += "  " + durationText(static_cast<double>(progress.total - progress.completed) / rate) + " left";
    }
    return line;
}

void DownloadProgressPrinter::show(const FileTransferProgress& progress)
{
    const auto now = std::chrono::steady_clock::now();
    if (progress.name != file_) {
        file_ = progress.name;
        started_ = now;
        drawn_ = {};
        startedAt_ = progress.completed;
    }
    if (!terminal_) {
        if (progress.finished) std::fprintf(out_, "%s: %s\n", progress.name.c_str(), bytesText(progress.completed).c_str());
        std::fflush(out_);
        return;
    }
    // The finished state passes the limit, or the full bar and its closing newline could be lost.
    if (!progress.finished && now - drawn_ < redrawInterval) return;
    drawn_ = now;
    const double seconds = std::chrono::duration<double>(now - started_).count();
    // Cleared to the line's end: a shorter line must not keep the tail of a longer one.
    std::fprintf(out_, "\r%s\033[K%s", barLine(progress, seconds, startedAt_).c_str(), progress.finished ? "\n" : "");
    std::fflush(out_);
}

} // namespace velmora::tools
