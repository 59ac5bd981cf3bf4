#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Media/MediaTime.hpp"

namespace platform {

// Where an export job stands; the numbers are part of the interface (callers
// report them).
enum class AudioExportStatus {
    unknown = 0,
    waiting = 1,
    exporting = 2,
    completed = 3,
    failed = 4,
    cancelled = 5,
};

// Writes a time range of a media file's audio to an M4A file: every audio
// track and channel mixed into one AAC-LC track, stereo when any source track
// has two or more channels and mono otherwise, at the source's sample rate
// (the nearest rate AAC allows when it has none). The range is cut to the
// sample: decoding starts before it and the samples outside it are dropped.
//
// The file is written under a temporary name in the output folder and renamed
// to the output path once complete, so the output path only ever holds a
// whole file; a failed run removes what it wrote.
class AudioExportJob {
public:
    // The M4A job for a source file (not opened until run). Null when the
    // libraries lack the AAC encoder or the M4A muxer.
    static std::unique_ptr<AudioExportJob> makeM4A(std::filesystem::path sourceURL);

    ~AudioExportJob();
    AudioExportJob(const AudioExportJob&) = delete;
    AudioExportJob& operator=(const AudioExportJob&) = delete;

    void setOutputURL(std::filesystem::path outputURL) { outputURL_ = std::move(outputURL); }
    // Unset, the whole file is written.
    void setTimeRange(MediaTimeRange timeRange) { timeRange_ = timeRange; }

    // Blocking: runs the export to its end and returns completed or failed.
    AudioExportStatus run();

    [[nodiscard]] AudioExportStatus status() const noexcept { return status_; }
    // What went wrong, after a failed run.
    [[nodiscard]] const std::optional<std::string>& error() const noexcept { return error_; }

private:
    explicit AudioExportJob(std::filesystem::path sourceURL);

    std::filesystem::path sourceURL_;
    std::filesystem::path outputURL_;
    std::optional<MediaTimeRange> timeRange_;
    AudioExportStatus status_ = AudioExportStatus::unknown;
    std::optional<std::string> error_;
};

} // namespace platform
