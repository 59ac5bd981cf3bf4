#pragma once

namespace velmora {

// One keyframe of the karaoke highlight box.
struct KaraokeGradientAnimationState {
    // Seconds from the phrase start; a whole number of frames.
    double time = 0;
    // Position in the gradient clip's position units.
    double x = 0;
    double y = 0;
    double scaleX = 0;
    double scaleY = 0;

    friend bool operator==(const KaraokeGradientAnimationState&, const KaraokeGradientAnimationState&) = default;
};

} // namespace velmora
