#pragma once

#include "VelmoraCore/SpokenWord.hpp"
#include "VelmoraCore/SubtitlePhrase.hpp"
#include "VelmoraSubtitlesApp/Drafts/SubtitleDraft.hpp"
#include "VelmoraSubtitlesApp/Drafts/WordReviewToken.hpp"
#include "VelmoraSubtitlesApp/Localizer.hpp"
#include "VelmoraSubtitlesApp/Project/SpellChecker.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::app {

// The review of recognised words: drafts made from phrases, each word's
// token flagged for a low confidence, an implausible speaking rate or a word
// the dictionary of the recognition language does not know.
class DraftReview {
public:
    // A word below this confidence is doubtful.
    static constexpr float confidenceLimit = 0.75F;
    // Characters per second above which a word is spoken very fast, and above
    // which it is too short to be real.
    static constexpr double fastRate = 24;
    static constexpr double abnormalRate = 40;

    // `spellChecker` may be null: no dictionary test then.
    DraftReview(const Localizer& text, SpellChecker* spellChecker) : text_(text), spellChecker_(spellChecker) {}

    // A new draft with a new token per word; `language` is the recognition language.
    [[nodiscard]] SubtitleDraft makeDraft(const SubtitlePhrase& phrase, const std::string& language) const;
    [[nodiscard]] WordReviewToken reviewToken(const SpokenWord& word, const std::string& language) const;

    // The first of `available` that is `language` or one of its regions
    // ("en" takes "en_GB" or "en-US"), as spelled there; none for automatic
    // recognition or no match.
    [[nodiscard]] static std::optional<std::string> spellCheckerLanguage(const std::string& language,
                                                                         const std::vector<std::string>& available);
    // Flagged words over all drafts; words the user typed never count.
    [[nodiscard]] static int uncertainWordCount(const std::vector<SubtitleDraft>& drafts);
    [[nodiscard]] static int uncertainWordsIn(const SubtitleDraft& draft);
    // The word without punctuation, separators and line breaks at either end.
    [[nodiscard]] static std::string core(std::string_view text);

private:
    const Localizer& text_;
    SpellChecker* spellChecker_;
};

} // namespace velmora::app
