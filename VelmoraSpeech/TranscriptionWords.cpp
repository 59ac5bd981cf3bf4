/*
 * Flattens recognition results into one word list, in result and segment order. A segment with
 * word timings gives its timed words; one without gives its whole text, cleared of markers, as a
 * single word. Blank words are dropped in one pass at the end, so neither path has to check for
 * them.
 */
#include "VelmoraSpeech/TranscriptionWords.hpp"

#include <stdexcept>

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace velmora::speech::TranscriptionWords {

namespace {

void appendSegmentWords(const vocalith::TranscriptionSegment& segment, std::vector<SpokenWord>& words)
{
    // An empty timing list counts as no timings, so the segment's text is still used.
    if (segment.words && !segment.words->empty()) {
        for (const auto& timing : *segment.words) {
            words.emplace_back(timing.word, static_cast<double>(timing.start), static_cast<double>(timing.end), timing.probability);
        }
        return;
    }
    words.emplace_back(strippingSpecialTokens(segment.text), static_cast<double>(segment.start), static_cast<double>(segment.end));
}

} // namespace

std::string strippingSpecialTokens(const std::string& text)
{
    UErrorCode status = U_ZERO_ERROR;
    // The matcher reads the input in place, so it must outlive the matcher.
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
    // Matches "<|", a run without bars, then "|>": "<|ru|> Да" becomes " Да".
    icu::RegexMatcher matcher(icu::UnicodeString(u"<\\|[^|]*\\|>"), input, 0, status);
    const icu::UnicodeString stripped = matcher.replaceAll(icu::UnicodeString(), status);
    // ICU calls do nothing once status holds a failure, so this one check covers both compiling
    // the pattern and replacing.
    if (U_FAILURE(status)) throw std::runtime_error(std::string("special-token pattern failed: ") + u_errorName(status));
    std::string result;
    stripped.toUTF8String(result);
    return result;
}

std::vector<SpokenWord> spokenWords(const std::vector<std::shared_ptr<vocalith::TranscriptionResult>>& results)
{
    std::vector<SpokenWord> words;
    for (const auto& result : results) {
        if (!result) continue;
        for (const auto& segment : result->segments()) appendSegmentWords(segment, words);
    }
    // SpokenWord trims its text, so a blank timing or a markers-only segment is empty here.
    std::erase_if(words, [](const SpokenWord& word) { return word.text.empty(); });
    return words;
}

} // namespace velmora::speech::TranscriptionWords
