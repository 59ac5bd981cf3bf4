#pragma once

#include <string>
#include <vector>

#include "Platform/Foundation/UUID.hpp"
#include "VelmoraCore/SpokenWord.hpp"
#include "VelmoraCore/SubtitlePhrase.hpp"
#include "VelmoraSubtitlesApp/Drafts/WordReviewToken.hpp"

namespace velmora::app {

// One editable subtitle. reviewTokens and words correspond position by position.
struct SubtitleDraft {
    platform::UUID id;
    // Lines separated by "\n".
    std::string text;
    // Seconds on the project timeline.
    double start = 0;
    double end = 0;
    std::vector<WordReviewToken> reviewTokens;
    std::vector<SpokenWord> words;

    // The text split at every line feed (empty lines kept, nothing trimmed),
    // with the draft's times and words.
    [[nodiscard]] SubtitlePhrase phrase() const;
    // Nothing but White_Space (a no-break space, an ideographic space, ...):
    // such a draft makes no title.
    [[nodiscard]] bool isBlank() const;

    friend bool operator==(const SubtitleDraft&, const SubtitleDraft&) = default;
};

} // namespace velmora::app
