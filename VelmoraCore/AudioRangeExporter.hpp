#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "Platform/Media/AudioExportJob.hpp"
#include "VelmoraCore/AudioExportError.hpp"
#include "VelmoraCore/AudioExportResult.hpp"
#include "VelmoraCore/AudioRangePlan.hpp"
#include "VelmoraCore/TimelineMediaSlice.hpp"

// Turns a clip's audio range into an M4A file of its own for the speech
// engine. Both operations block (they read and write media files) and are
// meant for a worker thread; they share no state, so any number may run at once.
namespace velmora::AudioRangeExporter {

// Checks the slice against its media file. Throws AudioExportError
// (mediaUnavailable, noAudioTrack, invalidRange) or platform::MediaError when
// the file cannot be read as media. A range running past the file's end is
// cut at the end rather than refused.
AudioRangePlan plan(const TimelineMediaSlice& slice);
// The same check against what is already known of the slice's media file:
// whether it has an audio track, and its duration (NaN when unknown). Reads
// nothing; throws AudioExportError (noAudioTrack, invalidRange).
AudioRangePlan plan(const TimelineMediaSlice& slice, bool hasAudioTrack, double mediaDuration);

// Writes the planned range of the slice's audio (all tracks and channels
// mixed, AAC in M4A) to outputURL, replacing the file there, and measures the
// written file. Plans first when no plan is given. The output folder must
// exist. The file is written and checked under a hidden name beside
// outputURL, which it replaces in one rename once it passed: nothing is
// removed before that, and a failed export leaves outputURL as it was (the
// earlier file included) and no other file behind. An outputURL that is a
// folder or the slice's media file itself (under any spelling, through a
// link or a hard link) is refused with exportFailed; so is media at a sample
// rate outside what platform::AudioExportJob converts, and a plan reaching
// further than it can count. Throws AudioExportError (besides plan's
// failures: cannotCreateExporter, exportFailed, emptyOutput),
// platform::MediaError or std::filesystem::filesystem_error when the written
// file cannot be inspected or moved into place. Once `stop` is requested the
// export ends with platform::CancellationError, leaving no file behind.
AudioExportResult exportRange(const TimelineMediaSlice& slice, const std::filesystem::path& outputURL,
                              const std::optional<AudioRangePlan>& plan = std::nullopt, std::stop_token stop = {});

namespace detail {
// exportFailed's message for a job that did not complete.
std::string failureMessage(platform::AudioExportStatus status, const std::optional<std::string>& error);
} // namespace detail

} // namespace velmora::AudioRangeExporter
