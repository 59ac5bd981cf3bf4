#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VelmoraCore/KaraokeGradientAnimationState.hpp"
#include "VelmoraCore/KaraokeGradientSettings.hpp"
#include "VelmoraCore/KaraokeWordBox.hpp"
#include "VelmoraCore/SpokenWord.hpp"
#include "VelmoraCore/SubtitlePhrase.hpp"

namespace platform::text {
class Font;
}

// Where each word of a karaoke subtitle sits, and the keyframes that move the
// highlight box from word to word while it is spoken. Nothing is cached: every
// call looks the font up and lays the lines out again.
namespace velmora::KaraokeGradientLayout {

// One box per display word, in reading order.
std::vector<KaraokeWordBox> wordBoxes(const SubtitlePhrase& phrase, const KaraokeGradientSettings& settings);

// Keyframes sorted by time, at most one per frame; empty for a phrase whose
// text has no words.
std::vector<KaraokeGradientAnimationState> animationStates(const SubtitlePhrase& phrase,
                                                           const KaraokeGradientSettings& settings,
                                                           double sequenceWidth, double sequenceHeight,
                                                           double frameDuration);

// Steps of the layout, exposed for tests.

// The words shown: the tokens of the (possibly edited) text, timed by the
// recognised words when the counts agree, else by sharing the phrase's span
// out by token length.
std::vector<SpokenWord> normalizedWords(const SubtitlePhrase& phrase);

// Tokens per non-empty line; {totalWords} when no line has a token.
std::vector<std::int64_t> tokenCountsPerLine(const std::vector<std::string>& lines, std::int64_t totalWords);

struct LineMetrics {
    struct Word {
        // Horizontal centre measured from the line's start.
        double center = 0;
        double width = 0;
    };
    double width = 0;
    std::vector<Word> words;
};

LineMetrics lineMetrics(const std::vector<std::string>& words, const platform::text::Font& font);

} // namespace velmora::KaraokeGradientLayout
