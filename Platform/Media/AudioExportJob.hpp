#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "Platform/Media/AudioRateLimits.hpp"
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

// Why an output path may not take an export: a folder, or the source file
// itself (under any spelling, through a link or a hard link). Asked before an
// export starts and again just before its file replaces the output path.
enum class ExportOutputConflict { none, folder, source };
[[nodiscard]] ExportOutputConflict exportOutputConflict(const std::filesystem::path& source, const std::filesystem::path& output);

// Writes a time range of a media file's audio to an M4A file: every audio
// track and channel mixed into one AAC-LC track, stereo when any source track
// has two or more channels and mono otherwise, at the source's sample rate
// (the nearest rate AAC allows when it has none). The range is cut to the
// sample: decoding starts before it and the samples outside it are dropped.
//
// The file is written under a temporary name in the output folder and renamed
// to the output path once complete, so the output path only ever holds a
// whole file; a failed run removes what it wrote and leaves the output path
// as it was. An output path that is a folder, or the source file itself
// (under any spelling, through a link or a hard link), is refused. The source
// must be a regular file: a named pipe, a device or a folder is refused
// before anything reads from it.
//
// Source sample rates from kMinimumSourceRate to kMaximumSourceRate are
// converted; a track at any other rate fails the run. Below 4 kHz, every
// source sample would become up to thousands of output samples (AAC's lowest
// rate is 7350 Hz), so a file of a few kilobytes at 1 Hz would expand into
// hours of audio and gigabytes of buffers; no recording format in use samples
// that slowly. Above 768 kHz, the highest rate of real PCM recorders and
// interfaces, the resampler's filter grows with the ratio of the rates (a
// 200 KB file at 100 MHz takes 170 MB, one near 2^31 Hz cannot be converted).
//
// A time range is refused unless its start and end lie within 9e12 s of the
// file's start (what FFmpeg's 64-bit microseconds hold, with a margin).
class AudioExportJob {
public:
    static constexpr int kMinimumSourceRate = kMinimumAudioRate;
    static constexpr int kMaximumSourceRate = kMaximumAudioRate;

    // The M4A job for a source file (not opened until run). Null when the
    // libraries lack the AAC encoder or the M4A muxer.
    static std::unique_ptr<AudioExportJob> makeM4A(std::filesystem::path sourceURL);

    ~AudioExportJob();
    AudioExportJob(const AudioExportJob&) = delete;
    AudioExportJob& operator=(const AudioExportJob&) = delete;

    void setOutputURL(std::filesystem::path outputURL) { outputURL_ = std::move(outputURL); }
    // Unset, the whole file is written.
    void setTimeRange(MediaTimeRange timeRange) { timeRange_ = timeRange; }

    // Blocking: runs the export to its end and returns completed or failed,
    // or cancelled once `stop` is requested (checked between source packets;
    // what was written is removed). Audio is converted and encoded in pieces,
    // so the buffers do not grow with the length of a source packet once
    // resampled.
    AudioExportStatus run(std::stop_token stop = {});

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
