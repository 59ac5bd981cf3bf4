#include "VelmoraCore/AudioRangeExporter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>

#include "Platform/Foundation/CancellationError.hpp"
#include "Platform/Foundation/PendingFile.hpp"
#include "Platform/Media/MediaFile.hpp"
#include "Platform/Media/MediaTime.hpp"

namespace velmora::AudioRangeExporter {
namespace {

namespace fs = std::filesystem;

// Ranges are handed to the job in whole 1/48000 s.
constexpr std::int32_t kRangeTimescale = 48000;
// A written file at or under these holds no usable audio.
constexpr std::int64_t kMinimumFileSize = 1024;
constexpr double kMinimumDuration = 0.05;

// Refuses an output path that would replace a folder or the source itself.
void checkOutput(const fs::path& source, const fs::path& output)
{
    switch (platform::exportOutputConflict(source, output)) {
    case platform::ExportOutputConflict::none: return;
    case platform::ExportOutputConflict::folder: throw AudioExportError::exportFailed("The output path is a folder: " + output.string());
    case platform::ExportOutputConflict::source:
        throw AudioExportError::exportFailed("The output path is the source media file: " + output.string());
    }
}

// The file the job writes to, beside the output; it replaces the output only
// once checked.
platform::PendingFile pendingOutput(const fs::path& output)
{
    try {
        return platform::PendingFile(output, "export");
    } catch (const std::system_error& error) {
        throw AudioExportError::exportFailed(error.what());
    }
}

} // namespace

AudioRangePlan plan(const TimelineMediaSlice& slice)
{
    const fs::path& url = slice.asset.url;
    std::error_code ignored;
    if (!fs::exists(url, ignored)) {
        throw AudioExportError::mediaUnavailable(url);
    }
    const auto media = platform::MediaFile::open(url);
    return plan(slice, !media.audioTracks().empty(), media.duration());
}

AudioRangePlan plan(const TimelineMediaSlice& slice, bool hasAudioTrack, double mediaDuration)
{
    if (!hasAudioTrack) {
        throw AudioExportError::noAudioTrack(slice.asset.url);
    }
    const double offset = slice.mediaOffset.seconds();
    const double requested = slice.duration.seconds();

    const bool valid = std::isfinite(mediaDuration) && std::isfinite(offset) && std::isfinite(requested) && offset >= 0 && requested > 0 &&
                       mediaDuration - offset > 0;
    if (!valid) {
        throw AudioExportError::invalidRange(offset, requested, mediaDuration);
    }
    return AudioRangePlan{
        .offset = offset,
        .duration = std::min(requested, mediaDuration - offset),
        .mediaDuration = mediaDuration,
    };
}

AudioExportResult exportRange(const TimelineMediaSlice& slice, const std::filesystem::path& outputURL,
                              const std::optional<AudioRangePlan>& plan, std::stop_token stop)
{
    const AudioRangePlan range = plan ? *plan : AudioRangeExporter::plan(slice);

    const fs::path& source = slice.asset.url;
    auto job = platform::AudioExportJob::makeM4A(source);
    if (!job) {
        throw AudioExportError::cannotCreateExporter();
    }
    // Nothing at the output path is removed first: the output may be the
    // source itself under another name, and a failed export must leave the
    // path as it was. The export goes to a file beside it that replaces it
    // only once checked.
    checkOutput(source, outputURL);
    platform::PendingFile pending = pendingOutput(outputURL);

    job->setOutputURL(pending.path());
    job->setTimeRange(platform::MediaTimeRange{
        .start = platform::MediaTime::fromSeconds(range.offset, kRangeTimescale),
        .duration = platform::MediaTime::fromSeconds(range.duration, kRangeTimescale),
    });
    const auto status = job->run(stop);
    if (status == platform::AudioExportStatus::cancelled) {
        throw platform::CancellationError();
    }
    if (status != platform::AudioExportStatus::completed) {
        throw AudioExportError::exportFailed(detail::failureMessage(status, job->error()));
    }

    // A file that fails the check is removed with the pending file, so that
    // nothing downstream reads it as a result.
    const auto fileSize = static_cast<std::int64_t>(fs::file_size(pending.path()));
    const auto written = platform::MediaFile::open(pending.path());
    const double duration = written.duration();
    if (written.audioTracks().empty() || fileSize <= kMinimumFileSize || !(duration > kMinimumDuration)) {
        throw AudioExportError::emptyOutput(outputURL);
    }
    // Again just before the rename: the output path may have changed while
    // the file was written.
    checkOutput(source, outputURL);
    pending.commit();
    return AudioExportResult{.duration = duration, .fileSize = fileSize};
}

namespace detail {

std::string failureMessage(platform::AudioExportStatus status, const std::optional<std::string>& error)
{
    if (error) {
        return *error;
    }
    return "статус " + std::to_string(static_cast<int>(status));
}

} // namespace detail

} // namespace velmora::AudioRangeExporter
