#pragma once

#include <filesystem>
#include <vector>

namespace platform {

// One audio track (stream) of a media file.
struct MediaAudioTrack {
    // Index of the stream in the container.
    int streamIndex = 0;
    int channelCount = 0;
    int sampleRate = 0;

    friend bool operator==(const MediaAudioTrack&, const MediaAudioTrack&) = default;
};

// What a media file holds, read once when it is opened: its audio tracks and
// its duration. Opening probes the file and closes it again.
class MediaFile {
public:
    // Blocking. Throws MediaError when the file cannot be opened or is not
    // a media file the libraries understand. Only a regular file (or a link
    // to one) is opened: a named pipe, a device or a folder is refused before
    // anything reads from it.
    static MediaFile open(const std::filesystem::path& url);

    [[nodiscard]] const std::filesystem::path& url() const noexcept { return url_; }
    [[nodiscard]] const std::vector<MediaAudioTrack>& audioTracks() const noexcept { return audioTracks_; }
    // Seconds from the container's start; NaN when the container gives none.
    [[nodiscard]] double duration() const noexcept { return duration_; }

private:
    MediaFile() = default;

    std::filesystem::path url_;
    std::vector<MediaAudioTrack> audioTracks_;
    double duration_ = 0;
};

} // namespace platform
