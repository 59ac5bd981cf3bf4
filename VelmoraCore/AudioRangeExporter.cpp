#include "VelmoraCore/AudioRangeExporter.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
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

// Refuses an output path that would replace a folder or the source itself.
void checkOutput(const fs::path& source, const fs::path& output)
{
    std::error_code ignored;
    if (output.filename().empty() || fs::is_directory(output, ignored)) {
        throw AudioExportError::exportFailed("The output path is a folder: " + output.string());
    }
    if (fs::equivalent(source, output, ignored)) {
        throw AudioExportError::exportFailed("The output path is the source media file: " + output.string());
    }
}

// A hidden file beside the output that the export is written to, checked and
// only then renamed to the output path; removed unless committed. Its name is
// reserved by creating it, so two exports to one folder never share it.
class PendingOutput {
public:
    explicit PendingOutput(const fs::path& output) : output_(output)
    {
        const fs::path folder = output.parent_path();
        std::string name = ".";
        name.append(output.filename().string());
        name.append(".export-XXXXXX");
        std::string pattern = (folder.empty() ? fs::path(name) : folder / name).string();
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            throw AudioExportError::exportFailed("Cannot write in " + (folder.empty() ? fs::path(".") : folder).string() + ": " +
                                                 std::strerror(error));
        }
        ::close(fd);
        path_ = pattern;
    }
    ~PendingOutput()
    {
        if (!committed_) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    [[nodiscard]] const fs::path& path() const noexcept { return path_; }

    // Replaces whatever file is at the output path in one step.
    void commit()
    {
        fs::rename(path_, output_);
        committed_ = true;
    }

private:
    fs::path output_;
    fs::path path_;
    bool committed_ = false;
};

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
                              const std::optional<AudioRangePlan>& plan)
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
    PendingOutput pending(outputURL);

    job->setOutputURL(pending.path());
    job->setTimeRange(platform::MediaTimeRange{
        .start = platform::MediaTime::fromSeconds(range.offset, kRangeTimescale),
        .duration = platform::MediaTime::fromSeconds(range.duration, kRangeTimescale),
    });
    const auto status = job->run();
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
