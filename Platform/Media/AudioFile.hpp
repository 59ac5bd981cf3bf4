#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "Platform/Media/PCMBuffer.hpp"

namespace platform {

// The first audio track of a media file, read as non-interleaved float frames
// at the track's own rate and channel count, from any position. Frame 0 is
// the first sample the track presents: encoder priming that the container
// marks (AAC in MP4 with its edit list, MP3 with its encoder-delay tag) is
// not counted. Reading is sequential and cheap; moving the read position
// elsewhere seeks and decodes from shortly before the new position, so that
// the frames read there are those a read from the start would give.
class AudioFile {
public:
    // Opens and probes the file and decodes its first frames. Only a regular
    // file (or a link to one) is opened. Throws MediaError naming the file
    // when it cannot be opened, holds no audio track, its codec has no
    // decoder here, or its rate lies outside kMinimumAudioRate to
    // kMaximumAudioRate.
    static AudioFile open(const std::filesystem::path& url);

    ~AudioFile();
    AudioFile(AudioFile&&) noexcept;
    AudioFile& operator=(AudioFile&&) noexcept;

    [[nodiscard]] const std::filesystem::path& url() const noexcept;
    // The track's own rate and channel count.
    [[nodiscard]] double sampleRate() const noexcept;
    [[nodiscard]] int channelCount() const noexcept;
    // Frames of the track as the container states them.
    [[nodiscard]] std::int64_t length() const noexcept;

    // Where the next read starts; 0 after opening.
    [[nodiscard]] std::int64_t framePosition() const noexcept;
    // Throws std::out_of_range for a negative frame.
    void setFramePosition(std::int64_t frame);

    // Reads up to `frameCount` frames (at most the buffer's capacity) into the
    // start of `buffer`, whose rate and channel count must be the file's, sets
    // its frame length and advances the read position. Fewer frames arrive
    // only at the end of the track. Throws MediaError naming the file when a
    // packet cannot be read or decoded, or when the track ends well before its
    // stated length (a truncated file); std::invalid_argument for a buffer of
    // another format.
    std::size_t read(PCMBuffer& buffer, std::size_t frameCount);

private:
    struct Impl;
    explicit AudioFile(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
