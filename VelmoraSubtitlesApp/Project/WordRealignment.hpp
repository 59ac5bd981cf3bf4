#pragma once

#include "VelmoraCore/SpokenWord.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The timed words of a subtitle after its text was edited: the old and the
// new words are matched by a longest common subsequence, matched words keep
// their timing, the others share the gaps between them by length.
namespace velmora::app::WordRealignment {

using Match = std::pair<std::size_t, std::size_t>;

// The text cut at every Unicode White_Space character, empty pieces dropped.
[[nodiscard]] std::vector<std::string> splitWords(std::string_view text);

// Pairs (old index, new index) of one longest common subsequence, both
// increasing; equal means canonically equivalent. On a tie the old word is
// skipped first.
[[nodiscard]] std::vector<Match> longestCommonSubsequenceMatches(const std::vector<std::string>& oldWords,
                                                                 const std::vector<std::string>& newWords);

// One word per new word. Every time lies within the span (a span that ends
// before it starts, or is not finite, is narrowed to its finite start or
// end, or to 0) and the words follow one another: a matched word keeps its
// times as far as that allows, the runs of other words fill the gaps
// between matched words in proportion to their characters. Matches outside
// either list, repeated or out of order are ignored.
[[nodiscard]] std::vector<SpokenWord> realignEditedWords(const std::vector<std::string>& newWords, const std::vector<SpokenWord>& oldWords,
                                                         const std::vector<Match>& matches, double phraseStart, double phraseEnd);

} // namespace velmora::app::WordRealignment
