#pragma once

#include "Platform/Media/PreviewMediaBackend.hpp"
#include "VelmoraSubtitlesApp/Preview/PlaybackClock.hpp"

#include <memory>

namespace velmora::app {

// The composition's sound through the default audio output (QAudioSink,
// pulled from a small ring that a worker thread fills from the media), and
// the time that has been heard. Main thread only.
class AudioOutputClock final : public PlaybackClock {
public:
    // None when the machine has no audio output or it plays no float stereo.
    static std::unique_ptr<AudioOutputClock> create(platform::PreviewMediaBackend& backend);
    ~AudioOutputClock() override;
    AudioOutputClock(const AudioOutputClock&) = delete;
    AudioOutputClock& operator=(const AudioOutputClock&) = delete;

    void setComposition(const std::optional<platform::PreviewComposition>& composition) override;
    void start(double seconds) override;
    void stop() override;
    [[nodiscard]] double position() const override;

private:
    struct Impl;
    explicit AudioOutputClock(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace velmora::app
