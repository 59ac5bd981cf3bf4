/*
 * Lets GoogleTest show words and phrases as text when an assertion fails. It finds PrintTo through
 * the namespace of the argument's type, so both overloads must stay in velmora.
 */
#pragma once

// Readable GoogleTest output for words and phrases.

#include <ostream>

#include "VelmoraCore/SpokenWord.hpp"
#include "VelmoraCore/SubtitlePhrase.hpp"

namespace velmora {

inline void PrintTo(const SpokenWord& word, std::ostream* os)
{
    *os << "\"" << word.text << "\" " << word.start << "-" << word.end;
    if (word.probability) {
        *os << " p=" << *word.probability;
    }
}

// Lines are parted by bars: a two-line phrase prints as {0-1 [a | b] words: a b}.
inline void PrintTo(const SubtitlePhrase& phrase, std::ostream* os)
{
    *os << "{" << phrase.start << "-" << phrase.end << " [";
    for (std::size_t index = 0; index < phrase.lines.size(); ++index) {
        *os << (index > 0 ? " | " : "") << phrase.lines[index];
    }
    *os << "] words:";
    for (const auto& word : phrase.words) {
        *os << " " << word.text;
    }
    *os << "}";
}

} // namespace velmora
