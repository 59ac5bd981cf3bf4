#pragma once

#include "Platform/Media/PreviewMediaBackend.hpp"

namespace platform {

// The preview's media over FFmpeg. The waveform decodes long clips in pieces
// on a few threads of its own, each opening a file once however many clips
// cut it; nothing else starts a thread.
class FFmpegPreviewBackend final : public PreviewMediaBackend {
public:
    // decoderThreads: the video decoder's own threads (1 decodes on the caller's).
    explicit FFmpegPreviewBackend(int decoderThreads = 2, unsigned waveformThreads = 0);

    PreviewMediaInfo probe(const std::filesystem::path& url) override;
    std::unique_ptr<PreviewVideoReader> openVideo(const PreviewComposition& composition, int maxWidth, int maxHeight) override;
    std::unique_ptr<PreviewAudioReader> openAudio(const PreviewComposition& composition, int sampleRate, int channels) override;
    std::vector<float> waveform(const PreviewComposition& composition, std::size_t points, std::stop_token stop) override;

private:
    int decoderThreads_;
    unsigned waveformThreads_;
};

} // namespace platform
