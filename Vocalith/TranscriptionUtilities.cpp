/*
 * Shifts segments in time, prints them, compares word lists and merges several results into one.
 * The prefix and suffix functions share one count of agreeing words, and that count rests on a
 * normalised form of each word. Merging skips null results, copies the segments out under new ids
 * and combines the timings by a rule per field: earliest, largest, sum or zero. The inputs are
 * left unchanged throughout.
 */
#include "Vocalith/TranscriptionUtilities.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include "Platform/Foundation/CFormat.hpp"

namespace vocalith::TranscriptionUtilities {

TranscriptionSegment updateSegmentTimings(const TranscriptionSegment& segment, float seekTime)
{
    const float samples = seekTime * 16000.0f;
    constexpr float limit = 9223372036854775808.0f;  // 2^63
    // Checked before the cast, since converting a float outside the 64-bit range is undefined. The
    // upper bound is exclusive because the largest 64-bit integer is 2^63 - 1; the lower bound
    // itself fits. NaN and infinity are refused as well.
    if (!std::isfinite(samples) || !(samples < limit && samples >= -limit)) {
        throw std::out_of_range("seek time has no sample offset: " + std::to_string(seekTime));
    }
    // The cast drops any fraction of a sample: 1.5 seconds gives 24000.
    const auto offset = static_cast<std::int64_t>(samples);
    TranscriptionSegment moved = segment;
    // Stores the sum in the copy and reports overflow instead of wrapping: a seek of 16000 moved
    // by 2 seconds becomes 48000.
    if (__builtin_add_overflow(segment.seek, offset, &moved.seek)) {
        throw std::out_of_range("segment seek out of range after moving by " + std::to_string(seekTime));
    }
    moved.start += seekTime;
    moved.end += seekTime;
    if (moved.words) {
        for (auto& word : *moved.words) {
            word.start += seekTime;
            word.end += seekTime;
        }
    }
    return moved;
}

std::vector<std::string> formatSegments(const std::vector<TranscriptionSegment>& segments, bool withTimestamps)
{
    std::vector<std::string> lines;
    lines.reserve(segments.size());
    for (const auto& segment : segments) {
        if (!withTimestamps) {
            lines.push_back(segment.text);
            continue;
        }
        // The text is appended outside the format call, so a percent sign in it stays literal.
        lines.push_back(platform::formatC("[%.2f --> %.2f] ", static_cast<double>(segment.start),
                                          static_cast<double>(segment.end)) +
                        segment.text);
    }
    return lines;
}

namespace {

// Lower-cased, "-" as a blank, punctuation removed, runs of blanks as one,
// trimmed of whitespace.
std::string comparisonForm(const std::string& word)
{
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(word);
    // The root locale keeps the result independent of the machine's language settings, such as the
    // Turkish rules for the letter i.
    text.toLower(icu::Locale::getRoot());
    icu::UnicodeString kept;
    for (int32_t i = 0; i < text.length();) {
        UChar32 c = text.char32At(i);
        // Steps by whole code points, which take one or two UTF-16 units.
        i += U16_LENGTH(c);
        // Has to come before the punctuation test, because a hyphen is punctuation itself and
        // would vanish, joining the two halves. "Well-known," becomes "well known".
        if (c == '-') {
            c = ' ';
        } else if (u_ispunct(c)) {
            continue;
        }
        // Compares with the last character kept, not the last one read, so "a - b" shrinks to "a
        // b".
        if (c == ' ' && kept.length() > 0 && kept.charAt(kept.length() - 1) == ' ') {
            continue;
        }
        kept.append(c);
    }
    int32_t begin = 0;
    int32_t end = kept.length();
    while (begin < end && u_isUWhiteSpace(kept.char32At(begin))) {
        begin += U16_LENGTH(kept.char32At(begin));
    }
    while (end > begin) {
        // Moves back one whole code point, so a surrogate pair is not split.
        const int32_t last = kept.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(kept.char32At(last))) {
            break;
        }
        end = last;
    }
    std::string result;
    kept.tempSubStringBetween(begin, end).toUTF8String(result);
    return result;
}

// Compares position by position and stops at the first mismatch, with no attempt to realign:
// "Hello, world again" against "hello World today" gives 2. Words made only of punctuation all
// reduce to nothing and so agree with each other.
std::size_t commonPrefixLength(const std::vector<WordTiming>& words1, const std::vector<WordTiming>& words2)
{
    const std::size_t limit = std::min(words1.size(), words2.size());
    std::size_t count = 0;
    while (count < limit && comparisonForm(words1[count].word) == comparisonForm(words2[count].word)) {
        ++count;
    }
    return count;
}

} // namespace

std::vector<WordTiming> findLongestCommonPrefix(const std::vector<WordTiming>& words1,
                                                const std::vector<WordTiming>& words2)
{
    const auto count = static_cast<std::ptrdiff_t>(commonPrefixLength(words1, words2));
    // The words keep the spelling and times of words2. For the same arguments, this list followed
    // by findLongestDifferentSuffix's gives back words2.
    return std::vector<WordTiming>(words2.begin(), words2.begin() + count);
}

std::vector<WordTiming> findLongestDifferentSuffix(const std::vector<WordTiming>& words1,
                                                   const std::vector<WordTiming>& words2)
{
    const auto count = static_cast<std::ptrdiff_t>(commonPrefixLength(words1, words2));
    return std::vector<WordTiming>(words2.begin() + count, words2.end());
}

std::shared_ptr<TranscriptionResult> mergeTranscriptionResults(
    const std::vector<std::shared_ptr<TranscriptionResult>>& results,
    const std::optional<std::vector<WordTiming>>& confirmedWords)
{
    std::string text;
    // Words are joined without a separator, so any spacing has to be part of the words. A list
    // that is given but empty yields an empty text and does not fall back to the results' texts.
    if (confirmedWords) {
        for (const auto& word : *confirmedWords) {
            text += word.word;
        }
    } else {
        for (std::size_t i = 0; i < results.size(); ++i) {
            // The blank depends on position, not on content, so a null entry between "a" and "b"
            // leaves two blanks.
            if (i > 0) {
                text += ' ';
            }
            if (results[i]) {
                text += results[i]->text();
            }
        }
    }

    std::vector<std::shared_ptr<TranscriptionResult>> valid;
    // Everything below dereferences these pointers without a check.
    std::copy_if(results.begin(), results.end(), std::back_inserter(valid), [](const auto& r) { return r != nullptr; });

    // Ids run across all results so that no two merged segments share one.
    std::vector<TranscriptionSegment> segments;
    std::int64_t nextId = 0;
    for (const auto& result : valid) {
        // segments() returns a copy, so renumbering and moving from its elements does not touch
        // the source result.
        for (auto& segment : result->segments()) {
            segment.id = nextId++;
            segments.push_back(std::move(segment));
        }
    }

    const std::string language = valid.empty() ? std::string("en") : valid.front()->language();

    TranscriptionTimings merged;
    // With no results the default moments and input length are replaced by 0, and the three rates
    // then come out as NaN.
    if (valid.empty()) {
        merged = TranscriptionTimings{};
        merged.pipelineStart = 0;
        merged.firstTokenTime = 0;
        merged.inputAudioSeconds = 0;
    } else {
        std::vector<TranscriptionTimings> all;
        all.reserve(valid.size());
        for (const auto& result : valid) {
            // Each record is read once under its lock, so all the rules below work on the same
            // snapshot.
            all.push_back(result->timings());
        }
        const auto smallest = [&](double TranscriptionTimings::*field) {
            double value = all.front().*field;
            for (const auto& t : all) value = std::min(value, t.*field);
            return value;
        };
        const auto largest = [&](double TranscriptionTimings::*field) {
            double value = all.front().*field;
            for (const auto& t : all) value = std::max(value, t.*field);
            return value;
        };
        const auto sum = [&](double TranscriptionTimings::*field) {
            double value = 0;
            for (const auto& t : all) value += t.*field;
            return value;
        };
        using T = TranscriptionTimings;
        // An unset moment holds the largest double and loses to any real reading.
        merged.pipelineStart = smallest(&T::pipelineStart);
        merged.firstTokenTime = smallest(&T::firstTokenTime);
        merged.inputAudioSeconds = sum(&T::inputAudioSeconds);
        // Load times are not added up: three results that each report 2 seconds give 2, not 6.
        merged.modelLoading = largest(&T::modelLoading);
        merged.prewarmLoadTime = largest(&T::prewarmLoadTime);
        merged.encoderLoadTime = largest(&T::encoderLoadTime);
        merged.decoderLoadTime = largest(&T::decoderLoadTime);
        merged.encoderSpecializationTime = 0;
        merged.decoderSpecializationTime = 0;
        merged.tokenizerLoadTime = largest(&T::tokenizerLoadTime);
        // Stages that ran in parallel count in full, so these sums can exceed the merged
        // fullPipeline.
        for (auto field : {&T::audioLoading, &T::audioProcessing, &T::logmels, &T::encoding, &T::prefill,
                           &T::decodingInit, &T::decodingLoop, &T::decodingPredictions, &T::decodingFiltering,
                           &T::decodingSampling, &T::decodingFallback, &T::decodingWindowing,
                           &T::decodingKvCaching, &T::decodingWordTimestamps, &T::decodingNonPrediction,
                           &T::totalAudioProcessingRuns, &T::totalLogmelRuns, &T::totalEncodingRuns,
                           &T::totalDecodingLoops, &T::totalKVUpdateRuns, &T::totalTimestampAlignmentRuns,
                           &T::totalDecodingFallbacks, &T::totalDecodingWindows}) {
            merged.*field = sum(field);
        }
        double latestEnd = all.front().pipelineStart + all.front().fullPipeline;
        for (const auto& t : all) {
            latestEnd = std::max(latestEnd, t.pipelineStart + t.fullPipeline);
        }
        // The smaller of total work and elapsed span, using the pipelineStart merged above. Runs
        // starting at 10 and 12 and lasting 5 and 6 sum to 11 but span 8, so 8 is kept; with a
        // long pause between runs the sum is smaller and leaves the pause out.
        merged.fullPipeline = std::min(sum(&T::fullPipeline), latestEnd - merged.pipelineStart);
    }

    return std::make_shared<TranscriptionResult>(std::move(text), std::move(segments), language, merged,
                                                 std::nullopt);
}

} // namespace vocalith::TranscriptionUtilities
