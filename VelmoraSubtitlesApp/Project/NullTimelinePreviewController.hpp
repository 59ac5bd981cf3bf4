#pragma once

#include "VelmoraSubtitlesApp/Project/TimelinePreviewController.hpp"

namespace velmora::app {

// A preview that plays nothing: it keeps the composition's length and the
// playhead, and never ticks. For tests and headless use.
class NullTimelinePreviewController final : public TimelinePreviewController {
public:
    void prepare(std::vector<TimelineMediaSlice> slices) override;
    void play(double start, double end) override;
    void pause() override {}
    [[nodiscard]] double rate() const override { return 0; }
    void seek(double seconds) override;
    [[nodiscard]] double currentTime() const override { return position_; }
    [[nodiscard]] double duration() const override { return duration_; }

private:
    double duration_ = 0;
    double position_ = 0;
};

} // namespace velmora::app
