/*
 * Turns recognised phrases into drafts and judges each word on confidence, speaking rate and
 * dictionary. makeDraft calls reviewToken for each word, which strips the word to its core,
 * measures it and asks the spell checker only about doubtful words. The result is a severity and a
 * readable reason; uncertainWordsIn later reads severity and confidence back to decide what counts
 * as flagged.
 */
#include "VelmoraSubtitlesApp/Project/DraftReview.hpp"

#include "Platform/Foundation/UUID.hpp"
#include "Platform/Text/UTF8CodePoints.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "VelmoraSpeech/WhisperLanguageCatalog.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace velmora::app {
namespace {

// Floor for a word's length in seconds, so that a zero or negative length still gives a finite
// rate: one character in no time counts as 1 / 0.01 = 100 per second, which is critical.
constexpr double shortestDuration = 0.01;

bool trimmedFromWord(std::int32_t codePoint)
{
    if (codePoint < 0) {
        return false;
    }
    // Line breaks are control characters to Unicode, outside the punctuation and separator
    // categories tested below, so they are named here.
    if ((codePoint >= 0x0A && codePoint <= 0x0D) || codePoint == 0x85) {
        return true;
    }
    const auto mask = U_GET_GC_MASK(codePoint);
    return (mask & (U_GC_P_MASK | U_GC_Z_MASK)) != 0;
}

// The cast matters: std::tolower is undefined for the negative values a plain char can hold in
// UTF-8 text.
char normalCharacter(char c) { return c == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string normalForm(std::string name)
{
    for (char& c : name) {
        c = normalCharacter(c);
    }
    return name;
}

// Whether `name` in normal form is `code` (in normal form) or one of its
// regions; compared in place, as the list is read for every doubtful word.
bool namesLanguage(std::string_view name, std::string_view code)
{
    if (name.size() < code.size()) {
        return false;
    }
    for (std::size_t index = 0; index < code.size(); ++index) {
        if (normalCharacter(name[index]) != code[index]) {
            return false;
        }
    }
    // The code must end at a region separator: "en" takes "en_GB" but not "eng".
    return name.size() == code.size() || normalCharacter(name[code.size()]) == '_';
}

} // namespace

std::string DraftReview::core(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t length = 0;
    while (begin < text.size() && trimmedFromWord(platform::UTF8CodePoints::at(text, begin, length))) {
        begin += length;
    }
    std::size_t end = text.size();
    // Stopping at `begin` keeps the two loops from crossing: a text of punctuation alone gives an
    // empty core. Marks inside the word stay, as in "don't".
    while (end > begin && trimmedFromWord(platform::UTF8CodePoints::before(text, end, length))) {
        end -= length;
    }
    return std::string(text.substr(begin, end - begin));
}

// Tokens and words are built in the same order, one token per word, so position i in both means
// the same word.
SubtitleDraft DraftReview::makeDraft(const SubtitlePhrase& phrase, const std::string& language) const
{
    SubtitleDraft draft;
    draft.id = platform::UUID::random();
    draft.text = phrase.text();
    draft.start = phrase.start;
    draft.end = phrase.end;
    draft.reviewTokens.reserve(phrase.words.size());
    for (const auto& word : phrase.words) {
        draft.reviewTokens.push_back(reviewToken(word, language));
    }
    draft.words = phrase.words;
    return draft;
}

// The first reason is set for every word, so even a normal one carries a text. Low confidence
// alone does not raise the severity; it only opens the dictionary test, and the token keeps the
// probability for uncertainWordsIn.
WordReviewToken DraftReview::reviewToken(const SpokenWord& word, const std::string& language) const
{
    const std::string wordCore = core(word.text);
    const std::size_t characters = platform::graphemeCount(wordCore);
    // At most one reason of each kind: the confidence, the rate, the dictionary.
    std::array<const char*, 3> reasons{word.probability ? "уверенность Whisper" : "нет пословной оценки"};
    std::size_t reasonCount = 1;

    WordReviewSeverity severity = WordReviewSeverity::normal;
    // Times that are not numbers give no rate: such a word is not judged by it.
    const double length = word.end - word.start;
    if (std::isfinite(length)) {
        // Five characters in 0.2 s make 25 per second, above 24 and so uncertain; in 0.1 s they
        // make 50, above 40 and so critical.
        const double rate = static_cast<double>(characters) / std::max(length, shortestDuration);
        if (rate > abnormalRate) {
            severity = WordReviewSeverity::critical;
            reasons[reasonCount++] = "аномально короткое произнесение";
        } else if (rate > fastRate) {
            severity = WordReviewSeverity::uncertain;
            reasons[reasonCount++] = "слово произнесено очень быстро";
        }
    }

    // The dictionary comes last, after the cheap tests. Words under three characters, without a
    // probability or with one of 0.75 or more are not looked up.
    if (characters >= 3 && word.probability && *word.probability < confidenceLimit && spellChecker_ != nullptr) {
        const auto checkerLanguage = spellCheckerLanguage(language, spellChecker_->availableLanguages());
        if (checkerLanguage && spellChecker_->isMisspelled(wordCore, *checkerLanguage)) {
            reasons[reasonCount++] = "нет в словаре";
            // A critical rate is not lowered to uncertain by the dictionary's finding.
            if (severity == WordReviewSeverity::normal) {
                severity = WordReviewSeverity::uncertain;
            }
        }
    }

    WordReviewToken token;
    token.id = platform::UUID::random();
    token.text = word.text;
    token.probability = word.probability;
    token.severity = severity;
    token.reason = text_.localized(reasons[0]);
    for (std::size_t index = 1; index < reasonCount; ++index) {
        token.reason += token.reason.empty() ? "" : ", ";
        token.reason += text_.localized(reasons[index]);
    }
    return token;
}

std::optional<std::string> DraftReview::spellCheckerLanguage(const std::string& language, const std::vector<std::string>& available)
{
    if (language == speech::WhisperLanguageCatalog::automaticCode) {
        return std::nullopt;
    }
    const std::string code = normalForm(language);
    if (code.empty()) {
        return std::nullopt;
    }
    // The order of `available` decides between regions. A language given with its region, such as
    // "en-GB", matches "en_GB" but not plain "en".
    for (const auto& candidate : available) {
        if (namesLanguage(candidate, code)) {
            return candidate;
        }
    }
    return std::nullopt;
}

int DraftReview::uncertainWordCount(const std::vector<SubtitleDraft>& drafts)
{
    int count = 0;
    for (const auto& draft : drafts) {
        count += uncertainWordsIn(draft);
    }
    return count;
}

// Depends on the draft's tokens alone. DraftList relies on that: it subtracts for a leaving draft
// what it added when the draft came in. A token counts once even if both its confidence and its
// severity flag it.
int DraftReview::uncertainWordsIn(const SubtitleDraft& draft)
{
    return static_cast<int>(std::count_if(draft.reviewTokens.begin(), draft.reviewTokens.end(), [](const WordReviewToken& token) {
        return !token.isUserEdited &&
               ((token.probability && *token.probability < confidenceLimit) || token.severity != WordReviewSeverity::normal);
    }));
}

} // namespace velmora::app
