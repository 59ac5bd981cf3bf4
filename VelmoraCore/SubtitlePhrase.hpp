#pragma once

#include <string>
#include <vector>

#include "VelmoraCore/SpokenWord.hpp"

namespace velmora {

// One subtitle: its display lines, its span in seconds and the words it was
// made from.
struct SubtitlePhrase {
    // Top to bottom.
    std::vector<std::string> lines;
    double start = 0;
    double end = 0;
    std::vector<SpokenWord> words;

    // The lines joined with "\n"; empty when there are no lines.
    [[nodiscard]] std::string text() const;

    friend bool operator==(const SubtitlePhrase&, const SubtitlePhrase&) = default;
};

} // namespace velmora
