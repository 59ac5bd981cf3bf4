#pragma once

#include "Platform/Media/PreviewComposition.hpp"
#include "Platform/Media/VideoFrame.hpp"

#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace platform {

// What a media file offers the preview.
struct PreviewMediaInfo {
    bool hasAudio = false;
    bool hasVideo = false;
    // Clockwise degrees (0, 90, 180, 270) its picture is turned for display.
    int rotation = 0;
    // Seconds from the container's start; NaN when the container gives none.
    double duration = std::numeric_limits<double>::quiet_NaN();
};

// Reads a composition's pictures in timeline order from a position. One
// thread at a time.
class PreviewVideoReader {
public:
    virtual ~PreviewVideoReader() = default;
    // The next next() gives the frame shown at `seconds` (clamped to the
    // composition): decoded from the key frame before it, exactly.
    virtual void seek(double seconds) = 0;
    // The next picture, a black one in a gap; none past the end. Throws MediaError.
    virtual std::optional<VideoFrame> next() = 0;
};

// Reads a composition's sound as interleaved float frames at a fixed rate
// and channel count, silence in gaps. One thread at a time.
class PreviewAudioReader {
public:
    virtual ~PreviewAudioReader() = default;
    virtual void seek(double seconds) = 0;
    // Fills `interleaved` from the position on; the frames written, 0 at the end.
    // Throws MediaError.
    virtual std::size_t read(std::span<float> interleaved) = 0;
};

// The media side of the preview: probing clips, reading compositions, the
// waveform. Every operation blocks and is meant for a worker thread; any
// number may run at once.
class PreviewMediaBackend {
public:
    virtual ~PreviewMediaBackend() = default;

    // Throws MediaError when the file cannot be read as media.
    virtual PreviewMediaInfo probe(const std::filesystem::path& url) = 0;
    // Pictures no larger than maxWidth x maxHeight (aspect kept).
    virtual std::unique_ptr<PreviewVideoReader> openVideo(const PreviewComposition& composition, int maxWidth, int maxHeight) = 0;
    virtual std::unique_ptr<PreviewAudioReader> openAudio(const PreviewComposition& composition, int sampleRate, int channels) = 0;
    // The composed sound's waveform in `points` values, the timeline cut into
    // as many equal shares: each the largest absolute sample of the decoded
    // buffers sounding in it, 0 in gaps and silent clips; empty without audio.
    // Holds those points, however many clips and buffers the timeline has.
    // Throws MediaError; an empty result when stopped.
    virtual std::vector<float> waveform(const PreviewComposition& composition, std::size_t points, std::stop_token stop) = 0;
};

} // namespace platform
