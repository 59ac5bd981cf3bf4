/*
 * Carries word timings across a text edit in three steps: the new text is cut into words, those
 * are paired with the old words through a table of match lengths, and the pairs fix the times of
 * kept words while the rest divide the gaps. The functions share no state. Index pairs link the
 * last two steps, so both need the same word lists in the same order.
 */
#include "VelmoraSubtitlesApp/Project/WordRealignment.hpp"

#include "Platform/Text/UTF8CodePoints.hpp"
#include "Platform/Text/UnicodeText.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace velmora::app::WordRealignment {
namespace {

// NFC turns "e" plus a combining acute into the single "é", so a plain == can compare words. When
// ICU fails, the word comes back unchanged.
std::string composed(const std::string& word)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || word.size() > static_cast<std::size_t>(INT32_MAX)) {
        return word;
    }
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<std::int32_t>(word.size())));
    if (nfc->isNormalized(unicode, status) && U_SUCCESS(status)) {
        return word;
    }
    // ICU calls return at once on a status that already holds a failure, so a failed check must
    // not block the normalisation.
    status = U_ZERO_ERROR;
    const icu::UnicodeString normal = nfc->normalize(unicode, status);
    if (U_FAILURE(status)) {
        return word;
    }
    std::string result;
    normal.toUTF8String(result);
    return result;
}

std::vector<std::string> composed(const std::vector<std::string>& words)
{
    std::vector<std::string> result;
    result.reserve(words.size());
    for (const auto& word : words) {
        result.push_back(composed(word));
    }
    return result;
}

// The span made finite and ordered.
std::pair<double, double> usableSpan(double start, double end)
{
    // The clamps in realignEditedWords need low <= high, which this ensures: (NaN, 5) becomes (5,
    // 5) and (3, 1) becomes (3, 3).
    if (!std::isfinite(start)) {
        start = std::isfinite(end) ? end : 0.0;
    }
    if (!std::isfinite(end) || end < start) {
        end = start;
    }
    return {start, end};
}

} // namespace

std::vector<std::string> splitWords(std::string_view text)
{
    std::vector<std::string> words;
    std::size_t begin = 0;
    std::size_t length = 0;
    for (std::size_t offset = 0; offset < text.size(); offset += length) {
        const std::int32_t codePoint = platform::UTF8CodePoints::at(text, offset, length);
        if (codePoint >= 0 && platform::isWhitespaceOrNewline(static_cast<char32_t>(codePoint))) {
            // After a separator begin equals the next offset, so a second space in a row adds no
            // empty word.
            if (offset > begin) {
                words.emplace_back(text.substr(begin, offset - begin));
            }
            begin = offset + length;
        }
    }
    if (text.size() > begin) {
        words.emplace_back(text.substr(begin));
    }
    return words;
}

std::vector<Match> longestCommonSubsequenceMatches(const std::vector<std::string>& oldWords, const std::vector<std::string>& newWords)
{
    const std::size_t n = oldWords.size();
    const std::size_t m = newWords.size();
    if (n == 0 || m == 0) {
        return {};
    }
    const auto o = composed(oldWords);
    const auto w = composed(newWords);
    // Row-major (n + 1) x (m + 1); lengths fit 32 bits for any text that fits memory.
    std::vector<std::uint32_t> table((n + 1) * (m + 1), 0);
    const auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return table[i * (m + 1) + j]; };
    // at(i, j) is the longest match length of the words from i and j onward. Each cell reads the
    // row below and the column to the right, hence the backward fill; the extra row and column
    // stay 0.
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            at(i, j) = o[i] == w[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
        }
    }
    std::vector<Match> matches;
    for (std::size_t i = 0, j = 0; i < n && j < m;) {
        if (o[i] == w[j]) {
            matches.emplace_back(i, j);
            ++i;
            ++j;
        } else if (at(i + 1, j) >= at(i, j + 1)) {
            // Old "a b" against new "b a" ties at 1, so "a" is skipped and the result is the pair
            // (1, 0).
            ++i;
        } else {
            ++j;
        }
    }
    return matches;
}

std::vector<SpokenWord> realignEditedWords(const std::vector<std::string>& newWords, const std::vector<SpokenWord>& oldWords,
                                           const std::vector<Match>& matches, double phraseStart, double phraseEnd)
{
    const auto [spanStart, spanEnd] = usableSpan(phraseStart, phraseEnd);
    std::vector<std::optional<SpokenWord>> slots(newWords.size());

    // Matched words, clamped into the span and after the previous one.
    double cursor = spanStart;
    std::size_t nextOld = 0;
    std::size_t nextNew = 0;
    for (const auto& [oldIndex, newIndex] : matches) {
        if (oldIndex >= oldWords.size() || newIndex >= newWords.size() || oldIndex < nextOld || newIndex < nextNew) {
            continue;
        }
        const SpokenWord& old = oldWords[oldIndex];
        // Advanced before the time check, so a pair without usable times still uses up its
        // indexes.
        nextOld = oldIndex + 1;
        nextNew = newIndex + 1;
        // A word with times that are not numbers is laid out like a new one.
        if (!std::isfinite(old.start) || !std::isfinite(old.end)) {
            continue;
        }
        // The cursor never passes spanEnd, so the bounds stay ordered. In a span of 10 to 12, an
        // old word at 9.5 to 10.4 becomes 10 to 10.4.
        const double start = std::clamp(old.start, cursor, spanEnd);
        const double end = std::clamp(old.end, start, spanEnd);
        cursor = end;
        slots[newIndex] = SpokenWord(newWords[newIndex], start, end, old.probability);
    }

    // Runs of other words share the gap they fill by length.
    for (std::size_t first = 0; first < slots.size();) {
        if (slots[first]) {
            ++first;
            continue;
        }
        std::size_t last = first;
        while (last < slots.size() && !slots[last]) {
            ++last;
        }
        // The slot before a run is already filled, by a match or an earlier run, and the one after
        // it is a match.
        const double gapStart = first == 0 ? spanStart : slots[first - 1]->end;
        const double gapEnd = last == slots.size() ? spanEnd : slots[last]->start;
        const double span = gapEnd - gapStart;
        double total = 0;
        std::vector<double> weights;
        for (std::size_t index = first; index < last; ++index) {
            // The minimum of 1 keeps total above zero for the division below.
            weights.push_back(static_cast<double>(std::max<std::size_t>(platform::graphemeCount(newWords[index]), 1)));
            total += weights.back();
        }
        double start = gapStart;
        for (std::size_t index = first; index < last; ++index) {
            // A gap from 1.0 to 2.0 shared by "a" and "the" splits at 1.25. The last word takes
            // gapEnd itself, so rounding leaves no hole before the next match.
            const double end = index + 1 == last ? gapEnd : std::min(start + weights[index - first] * span / total, gapEnd);
            slots[index] = SpokenWord(newWords[index], start, end);
            start = end;
        }
        first = last;
    }

    std::vector<SpokenWord> words;
    words.reserve(slots.size());
    for (auto& slot : slots) {
        // Each slot holds a word by now, from a match or a run, so the dereference is valid.
        words.push_back(std::move(*slot));
    }
    return words;
}

} // namespace velmora::app::WordRealignment
