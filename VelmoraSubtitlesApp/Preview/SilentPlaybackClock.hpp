#pragma once

#include "VelmoraSubtitlesApp/Preview/PlaybackClock.hpp"

#include <chrono>

namespace velmora::app {

// Time without sound, for machines with no audio device: the picture still plays.
class SilentPlaybackClock final : public PlaybackClock {
public:
    void setComposition(const std::optional<platform::PreviewComposition>& /*composition*/) override {}
    void start(double seconds) override;
    void stop() override {}
    [[nodiscard]] double position() const override;

private:
    double from_ = 0;
    std::chrono::steady_clock::time_point started_;
};

} // namespace velmora::app
