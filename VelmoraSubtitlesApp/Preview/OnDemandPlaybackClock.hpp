#pragma once

#include "VelmoraSubtitlesApp/Preview/PlaybackClock.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace velmora::app {

// A clock made when the preview first plays: opening the sound output loads
// libraries and asks the sound server for its devices, which the start of
// the application should not wait for. Main thread only.
class OnDemandPlaybackClock final : public PlaybackClock {
public:
    // `make` never returns null.
    explicit OnDemandPlaybackClock(std::function<std::unique_ptr<PlaybackClock>()> make);

    void setComposition(const std::optional<platform::PreviewComposition>& composition) override;
    void start(double seconds) override;
    void stop() override;
    [[nodiscard]] double position() const override;

private:
    std::function<std::unique_ptr<PlaybackClock>()> make_;
    std::optional<platform::PreviewComposition> composition_;
    std::unique_ptr<PlaybackClock> made_;
};

} // namespace velmora::app
