#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/XML/XMLDocument.hpp"
#include "Platform/XML/XMLElement.hpp"
#include "VelmoraCore/KaraokeGradientSettings.hpp"
#include "VelmoraCore/RationalTime.hpp"
#include "VelmoraCore/SequenceSize.hpp"
#include "VelmoraCore/SubtitlePhrase.hpp"

// The animated parts of the focus-blur and karaoke-gradient title styles: the
// Focus filter of a title and the "Karaoke Gradient" clip under it. Every time
// here is in the item's own time, which starts at 3600 s. Keyframes that would
// not fall strictly after the one before are left out: equal or earlier times
// make an invalid animation.
namespace velmora::TitleAnimation {

// Appends to the title a Focus filter whose blur clears over 0.1 s on the
// frame grid (at least one frame, at most the title's duration).
void addFocusBlur(platform::XMLDocument& document, platform::XMLElement& title, std::string_view effectID,
                  const RationalTime& titleDuration, const std::optional<RationalTime>& frame);

// What the karaoke clip under one subtitle title is made of.
struct GradientClipInput {
    // Ids of the Gradient generator and of the Shape Mask, Focus and Color
    // Correction effect resources.
    std::string gradientID, shapeMaskID, focusID, colorCorrectionID;
    // As the title's: the anchor's own time and the snapped length.
    RationalTime offset;
    RationalTime duration;
    // The clip goes one lane above it.
    std::int64_t baseLane = 1;
    // The phrase as spoken (unsnapped times), so the box meets each word.
    const SubtitlePhrase* phrase = nullptr;
    const KaraokeGradientSettings* settings = nullptr;
    SequenceSize sequenceSize;
    std::optional<RationalTime> frame;
    // The frame duration the karaoke layout steps by.
    double frameSeconds = 1.0 / 30.0;
};

// A detached "Karaoke Gradient" video clip whose box follows the phrase's
// words, fades in and blurs in and out; only its corners when the phrase has
// no words. Throws RationalTimeError for times without a 64-bit form.
platform::XMLElement makeKaraokeGradientClip(platform::XMLDocument& document, const GradientClipInput& input);

} // namespace velmora::TitleAnimation
