#pragma once

#include "Platform/Media/FFmpegHandles.hpp"
#include "Platform/Media/MediaStreamDecoder.hpp"
#include "Platform/Media/PreviewMediaBackend.hpp"

#include <cstdint>
#include <memory>

namespace platform {

// The sound of a composition over FFmpeg: each segment's audio decoded from
// its own file and converted to the output rate and channels
// (libswresample), exactly as many frames per segment as its length, silence
// in gaps and where a file ends early.
class FFmpegAudioReader final : public PreviewAudioReader {
public:
    FFmpegAudioReader(PreviewComposition composition, int sampleRate, int channels);
    ~FFmpegAudioReader() override;

    void seek(double seconds) override;
    std::size_t read(std::span<float> interleaved) override;

private:
    // Decodes the next buffer of the open segment into pending_; false at its end.
    bool decodeMore();
    [[nodiscard]] std::int64_t frameAt(double seconds) const;

    PreviewComposition composition_;
    int rate_;
    int channels_;
    std::int64_t cursor_ = 0;
    const PreviewSegment* open_ = nullptr;
    std::unique_ptr<ffmpeg::MediaStreamDecoder> decoder_;
    ffmpeg::Resampler resampler_;
    ffmpeg::Frame frame_;
    bool decoderEnded_ = false;
    // Media seconds before which decoded sound is dropped (after a seek).
    double skipBefore_ = 0;
    std::vector<float> pending_;
    std::size_t pendingOffset_ = 0;
};

} // namespace platform
