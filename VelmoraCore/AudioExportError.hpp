#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace velmora {

// Failure of planning or exporting a clip's audio range.
class AudioExportError : public std::runtime_error {
public:
    enum class Case { mediaUnavailable, noAudioTrack, invalidRange, exportFailed, emptyOutput, cannotCreateExporter };

    static AudioExportError mediaUnavailable(const std::filesystem::path& url);
    static AudioExportError noAudioTrack(const std::filesystem::path& url);
    // The requested duration, not one cut at the file's end.
    static AudioExportError invalidRange(double offset, double duration, double mediaDuration);
    static AudioExportError exportFailed(std::string message);
    // The written file.
    static AudioExportError emptyOutput(const std::filesystem::path& url);
    static AudioExportError cannotCreateExporter();

    [[nodiscard]] Case kind() const noexcept { return kind_; }
    // mediaUnavailable, noAudioTrack (the media file); emptyOutput (the written file).
    [[nodiscard]] const std::filesystem::path& url() const noexcept { return url_; }
    // invalidRange.
    [[nodiscard]] double offset() const noexcept { return offset_; }
    [[nodiscard]] double duration() const noexcept { return duration_; }
    [[nodiscard]] double mediaDuration() const noexcept { return mediaDuration_; }
    // exportFailed.
    [[nodiscard]] const std::string& message() const noexcept { return message_; }
    [[nodiscard]] std::string description() const { return what(); }

private:
    AudioExportError(Case kind, const std::string& description);

    Case kind_;
    std::filesystem::path url_;
    double offset_ = 0;
    double duration_ = 0;
    double mediaDuration_ = 0;
    std::string message_;
};

} // namespace velmora
