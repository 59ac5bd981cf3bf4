#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace velmora {

// How karaoke titles are set and how their highlight box moves.
struct KaraokeGradientSettings {
    std::string fontName;
    // Points; sizes below 1 are measured as 1.
    double fontSize;
    // Added on each side of a word box.
    double horizontalPadding;
    double verticalPadding;
    // Frames the box takes to move to the next word; below 1 counts as 1.
    std::int64_t transitionFrames;
    // Measured text size to box size.
    double motionTextScale;
    // Measured text offsets to box positions.
    double motionPositionScale;

    KaraokeGradientSettings(std::string fontName, double fontSize, double horizontalPadding, double verticalPadding,
                            std::int64_t transitionFrames, double motionTextScale, double motionPositionScale)
        : fontName(std::move(fontName)),
          fontSize(fontSize),
          horizontalPadding(horizontalPadding),
          verticalPadding(verticalPadding),
          transitionFrames(transitionFrames),
          motionTextScale(motionTextScale),
          motionPositionScale(motionPositionScale)
    {
    }

    friend bool operator==(const KaraokeGradientSettings&, const KaraokeGradientSettings&) = default;
};

} // namespace velmora
