#include "VelmoraCore/AudioRangeExporter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <system_error>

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

} // namespace

AudioRangePlan plan(const TimelineMediaSlice& slice)
{
    const fs::path& url = slice.asset.url;
    std::error_code ignored;
    if (!fs::exists(url, ignored)) {
        throw AudioExportError::mediaUnavailable(url);
    }
    const auto media = platform::MediaFile::open(url);
    if (media.audioTracks().empty()) {
        throw AudioExportError::noAudioTrack(url);
    }
    const double mediaDuration = media.duration();
    const double offset = slice.mediaOffset.seconds();
    const double requested = slice.duration.seconds();

    const bool valid = std::isfinite(mediaDuration) && std::isfinite(offset) && std::isfinite(requested) &&
                       offset >= 0 && requested > 0 && mediaDuration - offset > 0;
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
                              const std::optional<AudioRangePlan>& plan)
{
    const AudioRangePlan range = plan ? *plan : AudioRangeExporter::plan(slice);

    auto job = platform::AudioExportJob::makeM4A(slice.asset.url);
    if (!job) {
        throw AudioExportError::cannotCreateExporter();
    }
    // An earlier result must not survive a failed export.
    std::error_code ignored;
    fs::remove(outputURL, ignored);

    job->setOutputURL(outputURL);
    job->setTimeRange(platform::MediaTimeRange{
        .start = platform::MediaTime::fromSeconds(range.offset, kRangeTimescale),
        .duration = platform::MediaTime::fromSeconds(range.duration, kRangeTimescale),
    });
    const auto status = job->run();
    if (status != platform::AudioExportStatus::completed) {
        throw AudioExportError::exportFailed(detail::failureMessage(status, job->error()));
    }

    // The job renames a whole file into place; a file that fails the check
    // below is removed so that nothing downstream reads it as a result.
    try {
        const auto fileSize = static_cast<std::int64_t>(fs::file_size(outputURL));
        const auto written = platform::MediaFile::open(outputURL);
        const double duration = written.duration();
        if (written.audioTracks().empty() || fileSize <= kMinimumFileSize || !(duration > kMinimumDuration)) {
            throw AudioExportError::emptyOutput(outputURL);
        }
        return AudioExportResult{.duration = duration, .fileSize = fileSize};
    } catch (...) {
        fs::remove(outputURL, ignored);
        throw;
    }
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
