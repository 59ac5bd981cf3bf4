/*
 * Trims a word's text on construction and moves words in time by building new ones.
 */
#include "VelmoraCore/SpokenWord.hpp"

#include "Platform/Text/UnicodeText.hpp"

namespace velmora {

SpokenWord::SpokenWord(std::string_view text, double start, double end, std::optional<float> probability)
    : text(platform::trimmingWhitespaceAndNewlines(text))
    , start(start)
    , end(end)
    , probability(probability)
{
}

SpokenWord SpokenWord::shifted(double seconds) const
{
    // Both ends move equally, so the length stays.
    return SpokenWord(text, start + seconds, end + seconds, probability);
}

} // namespace velmora
