#pragma once

namespace velmora::app {

// A damped spring described the way the design gives it: the period of the
// undamped oscillation (`response`, seconds) and the damping fraction (1 is
// critically damped, below 1 overshoots). position() is the step response
// from 0 to 1 with no initial velocity.
struct Spring {
    double response = 0.5;
    double damping = 1.0;

    [[nodiscard]] double position(double seconds) const;
    // When the motion stays within 0.1% of its target for good.
    [[nodiscard]] double settlingTime() const;
};

// Standard easings of t in [0, 1].
[[nodiscard]] double easeOut(double t);
[[nodiscard]] double easeInOut(double t);

} // namespace velmora::app
