#pragma once

#include "VelmoraSubtitlesApp/Windows/Controls/FrameAnimation.hpp"

namespace velmora::app {

// Seven bouncing bars, 34 x 30, shown while generation runs.
class ProcessingAnimation : public FrameAnimation {
    Q_OBJECT
public:
    explicit ProcessingAnimation(const Clock& clock, QWidget* parent = nullptr);

    // Bar i's height at t seconds: 7 + 18 |sin(0.8 i + 5 t)|, 7 to 25.
    [[nodiscard]] static double barHeight(int bar, double seconds);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace velmora::app
