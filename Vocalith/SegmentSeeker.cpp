/*
 * Cuts one decoded window into timed segments and can then give those segments word times. The
 * seeking half splits the tokens at pairs of adjacent time tokens and works out where the next
 * window starts. The word half picks the weight rows that belong to the segments' tokens, runs
 * dynamic time warping over them to find the frames each token covers, groups tokens into words,
 * shortens overlong ones, joins punctuation on and deals the words back out to the segments.
 * Tokens, rows and log-probabilities are matched by position, so their order must be kept from
 * step to step.
 */
#include "Vocalith/SegmentSeeker.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <string>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "KestrowCore/FloatExtensions.hpp"
#include "KestrowCore/Logging.hpp"
#include "Platform/CoreML/Float16.hpp"
#include "Vocalith/Constants.hpp"
#include "Vocalith/WhisperError.hpp"

namespace vocalith {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

// One time token, and one encoder frame, in seconds.
constexpr float secondsPerTimeToken = 0.02f;
// Word times are turned from window samples into seconds at this rate.
constexpr float wordTimingSampleRate = 16000.0f;
// Frames assumed when a warping path is empty (a 30 s window).
constexpr std::int64_t fullWindowFrames = 1500;

// ---------------------------------------------------------------------------------------
// Segment seeking.

bool isSilentWindow(const DecodingResult& result, const DecodingOptions& options)
{
    // Without a no-speech threshold no window counts as silent, and a NaN probability fails the
    // comparison and does not either. A good average log-probability overrides the no-speech
    // value: with a log-probability threshold of -1.0, an average of -0.4 keeps the window.
    if (!options.noSpeechThreshold || !(result.noSpeechProb > *options.noSpeechThreshold)) return false;
    return !(options.logProbThreshold && result.avgLogProb > *options.logProbThreshold);
}

enum class WindowEnding { other, singleTimestamp, noTimestamp };

// Looks at the last three tokens alone. Text, stamp, closing token is singleTimestamp; three
// tokens without a stamp are noTimestamp; anything else, such as a final pair of stamps or a list
// of fewer than three tokens, is other. The result decides both the last slice and the next seek
// point.
WindowEnding windowEnding(const std::vector<bool>& isTimestamp)
{
    const std::size_t n = isTimestamp.size();
    if (n < 3) return WindowEnding::other;
    const bool a = isTimestamp[n - 3], b = isTimestamp[n - 2], c = isTimestamp[n - 1];
    if (!a && b && !c) return WindowEnding::singleTimestamp;
    if (!a && !b && !c) return WindowEnding::noTimestamp;
    return WindowEnding::other;
}

// Special tokens are told from text by id alone: those at or above specialTokenBegin are left out
// of the decoded text, while the segment's token list still keeps them.
std::string segmentText(const std::vector<std::int64_t>& tokens, bool skipSpecialTokens, const WhisperTokenizer& tokenizer)
{
    if (!skipSpecialTokens) return tokenizer.decode(tokens);
    const auto specialTokenBegin = tokenizer.specialTokens().specialTokenBegin;
    std::vector<std::int64_t> textTokens;
    std::copy_if(tokens.begin(), tokens.end(), std::back_inserter(textTokens), [&](auto id) { return id < specialTokenBegin; });
    return tokenizer.decode(textTokens);
}

// currentSeek plus the samples of `timestamp` steps of 0.02 s, in single
// precision and truncated, as the times users see are computed.
std::int64_t seekAfterTimestamp(std::int64_t currentSeek, std::int64_t timestamp, std::int64_t sampleRate)
{
    // A stamp 150 steps in, at 16000 samples per second, gives 150 * 0.02 * 16000 = 48000 samples.
    const float samples = static_cast<float>(timestamp) * secondsPerTimeToken * static_cast<float>(sampleRate);
    // 2^63 is the first float past the int64 range.
    constexpr float limit = 9.223372036854775808e18f;
    // This test must come before the cast, because converting an out-of-range float to an integer
    // is undefined. The addition below has its own overflow check, as a valid offset can still
    // overflow when added to a large currentSeek.
    if (!std::isfinite(samples) || samples >= limit || samples < -limit) throw WhisperError::segmentingFailed("Seek point out of range");
    std::int64_t next = 0;
    if (__builtin_add_overflow(currentSeek, static_cast<std::int64_t>(samples), &next))
        throw WhisperError::segmentingFailed("Seek point out of range");
    return next;
}

// ---------------------------------------------------------------------------------------
// Word timing: gathering the segments' rows.

struct AlignmentInputs {
    std::vector<std::int64_t> wordTokenIds;
    // Row numbers in the full weights, one for each entry of wordTokenIds; gatherRows uses them to
    // build a matrix whose row k belongs to token k.
    std::vector<std::int64_t> rows;
    std::vector<float> tokenLogProbs;
};

// Where the start-of-transcript token sits in the decoder's cache: after the
// start-of-previous token and the prompt tokens the decoder kept, else at 0.
std::int64_t startOfTranscriptPosition(const DecodingOptions& options, const SpecialTokens& specialTokens)
{
    // A prompt that is present but empty gives 1, for the start-of-previous token alone; an absent
    // prompt gives 0.
    if (!options.promptTokens) return 0;
    const auto& prompt = *options.promptTokens;
    // The cut to the last maxPromptTokens comes before special ids are left out. Filtering first
    // could count more tokens and shift all the rows that follow. A short prompt of five tokens,
    // one of them special, gives 1 + 4 = 5.
    const auto kept = prompt.end() - static_cast<std::ptrdiff_t>(std::min(prompt.size(), Constants::maxPromptTokens));
    return 1 + std::count_if(kept, prompt.end(), [&](auto id) { return id < specialTokens.specialTokenBegin; });
}

AlignmentInputs gatherAlignmentInputs(const std::vector<TranscriptionSegment>& segments, std::int64_t firstRow)
{
    AlignmentInputs inputs;
    std::int64_t row = firstRow;
    for (const auto& segment : segments) {
        if (segment.tokenLogProbs.size() < segment.tokens.size())
            throw WhisperError::segmentingFailed("Segment has fewer token log-probabilities than tokens");
        // The row counter runs on from segment to segment: with firstRow 5 and a first segment of
        // three tokens, its rows are 5, 6 and 7 and the next segment begins at 8.
        for (std::size_t i = 0; i < segment.tokens.size(); ++i, ++row) {
            const auto id = segment.tokens[i];
            inputs.wordTokenIds.push_back(id);
            inputs.rows.push_back(row);
            if (const auto found = segment.tokenLogProbs[i].find(id); found != segment.tokenLogProbs[i].end())
                inputs.tokenLogProbs.push_back(found->second);
        }
    }
    return inputs;
}

std::string shapeText(const std::vector<std::int64_t>& shape)
{
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i == 0 ? "" : ", ") + std::to_string(shape[i]);
    return text + "]";
}

// The listed rows of the weights, one block copy each, as a [rows, columns]
// matrix of the same element type.
MLMultiArray gatherRows(const MLMultiArray& weights, std::int64_t columns, const std::vector<std::int64_t>& rows)
{
    MLMultiArray matrix({static_cast<std::int64_t>(rows.size()), columns}, weights.dataType());
    // Returning here also keeps the division below from dividing by zero.
    if (columns == 0) return matrix;
    // The row count comes from the total element count, so leading dimensions of 1 don't matter: a
    // [1, 224, 1500] array with 1500 columns has 224 rows. The copies below take the rows to lie
    // one after another without padding.
    const auto available = static_cast<std::int64_t>(weights.count()) / columns;
    const std::size_t rowBytes = static_cast<std::size_t>(columns) * platform::coreml::byteSize(weights.dataType());
    const auto* source = static_cast<const std::byte*>(weights.dataPointer());
    auto* destination = static_cast<std::byte*>(matrix.dataPointer());
    for (std::size_t k = 0; k < rows.size(); ++k) {
        if (rows[k] >= available) throw WhisperError::segmentingFailed("Alignment weights have fewer rows than the segments' tokens");
        std::memcpy(destination + k * rowBytes, source + static_cast<std::size_t>(rows[k]) * rowBytes, rowBytes);
    }
    return matrix;
}

// ---------------------------------------------------------------------------------------
// Word timing: the warping's matrix reads.

// A weight as a double; non-finite values read as 0, and doubles are clamped to the float
// range, so that no sum along a path can overflow.
template <typename T>
double weightValue(T value) noexcept
{
    if constexpr (std::is_same_v<T, platform::coreml::Float16>) {
        return weightValue(value.toFloat());
    } else if constexpr (std::is_floating_point_v<T>) {
        constexpr double limit = std::numeric_limits<float>::max();
        // The largest float is about 3.4e38 and the largest double about 1.8e308, so a path would
        // need more than 1e269 such cells to overflow. The finite test comes first because clamp
        // would let NaN through.
        return std::isfinite(value) ? std::clamp(static_cast<double>(value), -limit, limit) : 0.0;
    } else {
        return static_cast<double>(value);
    }
}

// Row `row` of a [rows, columns] matrix, through weightValue.
void readWeightRow(const MLMultiArray& matrix, std::int64_t row, std::span<double> values)
{
    // The span's length is used as the matrix's column count and must equal it, or the offset
    // would land inside another row.
    const std::size_t columns = values.size();
    const std::size_t offset = static_cast<std::size_t>(row) * columns;
    // The switch settles the element type once per row, so the inner loop runs without a type test
    // for each value.
    auto read = [&](const auto* data) {
        for (std::size_t j = 0; j < columns; ++j) values[j] = weightValue(data[offset + j]);
    };
    switch (matrix.dataType()) {
    case MLMultiArrayDataType::float16: read(matrix.data<platform::coreml::Float16>()); break;
    case MLMultiArrayDataType::float32: read(matrix.data<float>()); break;
    case MLMultiArrayDataType::float64: read(matrix.data<double>()); break;
    case MLMultiArrayDataType::int32: read(matrix.data<std::int32_t>()); break;
    case MLMultiArrayDataType::int8: read(matrix.data<std::int8_t>()); break;
    }
}

// ---------------------------------------------------------------------------------------
// Word timing: texts.

bool isPunctuationWhitespace(char32_t c) { return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

// The first code point of a UTF-8 text; U+FFFD for an ill-formed start.
char32_t firstScalar(std::string_view text)
{
    std::int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(text.data(), i, static_cast<std::int32_t>(text.size()), c);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

// The text without spaces (general category Zs) and tabs at either end.
std::string_view trimmedWord(std::string_view text)
{
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    // next steps over one code point, but begin follows only when that was a space or tab, so
    // begin ends on the first character to keep. An ill-formed byte counts as text and stops the
    // trimming.
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT(text.data(), next, length, c);
        if (c < 0 || !isPunctuationWhitespace(static_cast<char32_t>(c))) break;
        begin = next;
    }
    std::int32_t end = length;
    // The backward walk stops at begin, so a text of nothing but spaces gives an empty view.
    // isInSet then answers false for it.
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(text.data(), begin, previous, c);
        if (c < 0 || !isPunctuationWhitespace(static_cast<char32_t>(c))) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// Whether the set's text holds the word as a run of characters; the empty
// word is in no set.
bool isInSet(std::string_view set, std::string_view word) { return !word.empty() && set.find(word) != std::string_view::npos; }

bool isSentenceEnd(const std::string& word)
{
    // The whole word must equal a mark: "." matches, but "end." and " ." do not. This works on the
    // alignment only while marks still stand as words of their own, before mergePunctuations.
    static constexpr std::string_view marks[] = {".", "\u3002", "!", "\uff01", "?", "\uff1f"};
    return std::find(std::begin(marks), std::end(marks), word) != std::end(marks);
}

// Text and tokens are joined in speaking order, while start, end and probability come whole from
// timesFrom. A leading mark thus takes the times of the word after it, and a trailing mark leaves
// the times of the word before it unchanged.
WordTiming joined(const WordTiming& first, const WordTiming& second, const WordTiming& timesFrom)
{
    WordTiming merged{first.word + second.word, first.tokens, timesFrom.start, timesFrom.end, timesFrom.probability};
    merged.tokens.insert(merged.tokens.end(), second.tokens.begin(), second.tokens.end());
    return merged;
}

std::vector<WordTiming> mergeLeadingPunctuation(const std::vector<WordTiming>& words, std::string_view prepended)
{
    std::vector<WordTiming> merged;
    // A first word that is a leading mark is held back here, to be joined to the second word in
    // the loop. The list must not be empty; mergePunctuations sees to that.
    if (!isInSet(prepended, trimmedWord(words[0].word))) merged.push_back(words[0]);
    for (std::size_t i = 1; i < words.size(); ++i) {
        const auto& previous = words[i - 1];
        // The emptiness test has to come first, since firstScalar reads a byte without checking
        // that there is one. The mark must begin with a space or tab, which shows that it opens a
        // new word: " a", " (", "b" becomes " a", " (b".
        const bool glue =
            !previous.word.empty() && isPunctuationWhitespace(firstScalar(previous.word)) && isInSet(prepended, trimmedWord(previous.word));
        if (!glue) {
            merged.push_back(words[i]);
        } else if (merged.empty()) {
            merged.push_back(joined(previous, words[i], words[i]));
        } else {
            merged.back() = joined(previous, words[i], words[i]);
        }
    }
    return merged;
}

std::vector<WordTiming> mergeTrailingPunctuation(const std::vector<WordTiming>& words, std::string_view appended)
{
    std::vector<WordTiming> merged{words[0]};
    for (std::size_t i = 1; i < words.size(); ++i) {
        const auto& previous = words[i - 1];
        // Tests the neighbour in the input list, where a trailing space means the mark is detached
        // from it. " yes" followed by "." becomes " yes." with the times and probability of "
        // yes".
        if (!previous.word.ends_with(' ') && isInSet(appended, trimmedWord(words[i].word))) {
            merged.back() = joined(previous, words[i], previous);
        } else {
            merged.push_back(words[i]);
        }
    }
    return merged;
}

// ---------------------------------------------------------------------------------------
// Word timing: words into segments.

struct SegmentWordLimits {
    float medianDuration;
    float maxDuration;
};

// First-word limits: a first word long after the last speech that lasts too
// long (alone or with the second word) is cut back.
void limitFirstWords(std::vector<WordTiming>& words, float lastSpeech, const SegmentWordLimits& limits)
{
    // Example with a median of 0.5, a maximum of 1.0 and last speech at 10.0: a lone word from
    // 11.0 to 14.0 ends 4.0 s after the speech, more than 2.0, and lasts 3.0 s, so it is cut to
    // 13.0 to 14.0.
    auto& first = words[0];
    const bool twoWords = words.size() >= 2;
    if (!(first.end - lastSpeech > 4 * limits.medianDuration)) return;
    if (!(first.end - first.start > limits.maxDuration || (twoWords && words[1].end - first.start > 2 * limits.maxDuration))) return;
    if (twoWords && words[1].end - words[1].start > limits.maxDuration) {
        // A second word that is also too long keeps only its tail, and the boundary moves for both
        // words so that they still touch. For a second word from 14.0 to 16.0 and a maximum of
        // 1.0, the boundary is max(8.0, 15.0) = 15.0. Half the end time wins only while the end
        // lies below twice the maximum.
        const float boundary = std::max(words[1].end * 0.5f, words[1].end - limits.maxDuration);
        first.end = boundary;
        words[1].start = boundary;
    }
    // Working from the word's end keeps the part nearest to the following words, and the lower
    // bound keeps it from reaching back over earlier speech.
    first.start = std::max(lastSpeech, first.end - limits.maxDuration);
}

// Moves the segment's boundaries to its words unless a word strays more than
// 0.5 s past them; returns the new last speech time.
float alignSegmentToWords(TranscriptionSegment& segment, std::vector<WordTiming>& words, float medianDuration)
{
    auto& first = words.front();
    // With a segment start of 5.0, a word from 4.2 to 5.3 and a median of 0.5, the word strays too
    // far and now starts at min(5.0, 4.8) = 4.8, while the segment keeps 5.0. In the other branch
    // the segment takes the word's start.
    if (first.end > segment.start && segment.start - 0.5f > first.start) {
        first.start = std::max(0.0f, std::min(segment.start, first.end - medianDuration));
    } else {
        segment.start = first.start;
    }
    auto& last = words.back();
    // The same idea at the end: with a segment end of 8.0, a last word from 7.5 to 9.0 and a
    // median of 0.4, the word is cut to max(7.9, 8.0) = 8.0 and the segment keeps its end.
    if (segment.end > last.start && last.end > segment.end + 0.5f) {
        last.end = std::max(last.start + medianDuration, segment.end);
        return segment.end;
    }
    segment.end = last.end;
    return last.end;
}

} // namespace

// =======================================================================================
// Segment seeking.

SeekPointAndSegments SegmentSeeker::findSeekPointAndSegments(const DecodingResult& decodingResult, const DecodingOptions& options,
                                                             std::int64_t allSegmentsCount, std::int64_t currentSeek,
                                                             std::int64_t segmentSize, std::int64_t sampleRate, std::int64_t timeToken,
                                                             std::int64_t /*specialToken*/, const WhisperTokenizer& tokenizer) const
{
    // A silent window gives no segment list at all, and the seek point moves on by a full window.
    if (isSilentWindow(decodingResult, options)) return {currentSeek + segmentSize, std::nullopt};
    const auto& tokens = decodingResult.tokens;
    if (decodingResult.tokenLogProbs.size() < tokens.size())
        throw WhisperError::segmentingFailed("Decoding result has fewer token log-probabilities than tokens");

    std::vector<bool> isTimestamp(tokens.size());
    // Ids from timeToken upwards are stamps, timeToken itself being 0.00 s.
    for (std::size_t i = 0; i < tokens.size(); ++i) isTimestamp[i] = tokens[i] >= timeToken;
    const WindowEnding ending = windowEnding(isTimestamp);
    std::vector<std::size_t> sliceEnds;
    for (std::size_t i = 1; i < tokens.size(); ++i)
        if (isTimestamp[i] && isTimestamp[i - 1]) sliceEnds.push_back(i);

    const float timeOffset = static_cast<float>(currentSeek) / static_cast<float>(sampleRate);
    // Covers tokens begin up to but not including end, with log-probabilities cut by the same
    // bounds so that they stay paired. The average log-probability, compression ratio, temperature
    // and no-speech value belong to the whole window and are the same in each of its segments.
    auto makeSegment = [&](std::size_t begin, std::size_t end, float start, float stop, std::int64_t id) {
        TranscriptionSegment segment;
        segment.id = id;
        segment.seek = currentSeek;
        segment.start = start;
        segment.end = stop;
        segment.tokens.assign(tokens.begin() + static_cast<std::ptrdiff_t>(begin), tokens.begin() + static_cast<std::ptrdiff_t>(end));
        segment.text = segmentText(segment.tokens, options.skipSpecialTokens, tokenizer);
        segment.tokenLogProbs.assign(decodingResult.tokenLogProbs.begin() + static_cast<std::ptrdiff_t>(begin),
                                     decodingResult.tokenLogProbs.begin() + static_cast<std::ptrdiff_t>(end));
        segment.temperature = decodingResult.temperature;
        segment.avgLogprob = decodingResult.avgLogProb;
        segment.compressionRatio = decodingResult.compressionRatio;
        segment.noSpeechProb = decodingResult.noSpeechProb;
        return segment;
    };
    // A window at seek 480000 with 16000 samples per second starts at 30 s, so the id timeToken +
    // 50 stands for 31 s.
    auto timeOf = [&](std::int64_t id) { return timeOffset + static_cast<float>(id - timeToken) * secondsPerTimeToken; };

    std::vector<TranscriptionSegment> segments;
    if (sliceEnds.empty()) {
        float duration = static_cast<float>(segmentSize) / static_cast<float>(sampleRate);
        // The strict comparison skips the 0.00 s stamp, which would give the segment no length.
        // The last later stamp sets the duration, timeToken + 100 giving 2 s; without one the
        // segment lasts the full window. The seek point moves by the full window either way.
        const auto lastStamp = std::find_if(tokens.rbegin(), tokens.rend(), [&](auto id) { return id > timeToken; });
        if (lastStamp != tokens.rend()) duration = static_cast<float>(*lastStamp - timeToken) * secondsPerTimeToken;
        segments.push_back(makeSegment(0, tokens.size(), timeOffset, timeOffset + duration, allSegmentsCount));
        return {currentSeek + segmentSize, std::move(segments)};
    }

    // The slice ends before the final token, so it takes in the lone stamp and leaves the closing
    // token out. With noTimestamp the last slice instead runs through the final token.
    if (ending == WindowEnding::singleTimestamp) sliceEnds.push_back(tokens.size() - 1);
    if (ending == WindowEnding::noTimestamp) sliceEnds.push_back(tokens.size());
    std::size_t sliceStart = 0;
    for (const std::size_t sliceEnd : sliceEnds) {
        // Every slice holds a time token: the one at its start, or for the
        // first slice the one just before its end.
        std::vector<std::int64_t> stamps;
        for (std::size_t i = sliceStart; i < sliceEnd; ++i)
            if (isTimestamp[i]) stamps.push_back(tokens[i]);
        const auto id = allSegmentsCount + static_cast<std::int64_t>(segments.size());
        // The first and last stamps of the slice bound the segment, so a slice holding a single
        // stamp gets equal start and end times.
        segments.push_back(makeSegment(sliceStart, sliceEnd, timeOf(stamps.front()), timeOf(stamps.back()), id));
        sliceStart = sliceEnd;
    }

    if (ending == WindowEnding::noTimestamp) return {currentSeek + segmentSize, std::move(segments)};
    // After the loop sliceStart is the end of the last slice. With a lone final stamp, that stamp
    // sits one position before it; otherwise sliceStart is the second stamp of the last pair.
    // Tokens after that pair belong to no segment here, and the next window starts at the pair's
    // time.
    const std::size_t closing = ending == WindowEnding::singleTimestamp ? sliceStart - 1 : sliceStart;
    std::int64_t nextSeek = seekAfterTimestamp(currentSeek, tokens[closing] - timeToken, sampleRate);
    // A closing stamp at or before the window start (0.00 s) would have the
    // caller decode this window again forever.
    if (nextSeek <= currentSeek) nextSeek = currentSeek + segmentSize;
    return {nextSeek, std::move(segments)};
}

// =======================================================================================
// Word timing.

std::pair<double, int> SegmentSeeker::minCostAndTrace(double costDiagonal, double costUp, double costLeft, double matrixValue) noexcept
{
    // Taking the weight off the cost makes strongly weighted cells cheap, so the cheapest path
    // runs through them. Costs of 3, 5 and 4 with a weight of 1 become 2, 4 and 3, and the
    // diagonal wins.
    const double c0 = costDiagonal - matrixValue;
    const double c1 = costUp - matrixValue;
    const double c2 = costLeft - matrixValue;
    // Non-short-circuit tests and arithmetic moves: which move wins depends on the data,
    // and branches on it mispredict.
    const bool diagonal = (c0 < c1) & (c0 < c2);
    const bool up = (c1 < c0) & (c1 < c2);
    // The strict tests make the two flags exclude each other, so the result is left, left - 1 for
    // up or left - 2 for diagonal. The TraceMatrix constants must keep this spacing. A tie for the
    // lowest cost falls to left.
    const int move = TraceMatrix::left - 2 * int{diagonal} - int{up};
    return {diagonal ? c0 : up ? c1 : c2, move};
}

AlignmentPath SegmentSeeker::dynamicTimeWarping(const MLMultiArray& matrix) const
{
    const auto& shape = matrix.shape();
    if (shape.size() != 2 || shape[0] < 1 || shape[1] < 1) throw WhisperError::segmentingFailed("Invalid alignment matrix shape");
    const std::int64_t rows = shape[0];
    const std::int64_t columns = shape[1];
    // The table has a border row and column in front, so its cell (i, j) belongs to weight (i - 1,
    // j - 1).
    const auto width = static_cast<std::size_t>(columns) + 1;

    TraceMatrix trace(rows + 1, columns + 1);
    std::fill_n(trace.row(0) + 1, columns, TraceMatrix::left);
    // Two rows of the cost table suffice: each cell reads only its own row and the one above.
    constexpr double infinity = std::numeric_limits<double>::infinity();
    std::vector<double> above(width, infinity), current(width, infinity), values(static_cast<std::size_t>(columns));
    // Only the origin is free and the rest of the border is infinite, so the path has to enter
    // through the first token and the first frame.
    above[0] = 0.0;
    for (std::int64_t i = 1; i <= rows; ++i) {
        readWeightRow(matrix, i - 1, values);
        std::int8_t* moves = trace.row(i);
        moves[0] = TraceMatrix::up;
        // Needed on each row because the buffers are swapped: in the second row, current is the
        // old border row, whose first cell is 0 and would offer a free start from the left.
        current[0] = infinity;
        // Columns must go from left to right, as each cell reads the cost just written at j - 1.
        for (std::size_t j = 1; j < width; ++j) {
            const auto [cost, move] = minCostAndTrace(above[j - 1], above[j], current[j - 1], values[j - 1]);
            current[j] = cost;
            moves[j] = static_cast<std::int8_t>(move);
        }
        std::swap(above, current);
    }
    return backtrace(trace);
}

AlignmentPath SegmentSeeker::backtrace(const TraceMatrix& traceMatrix) const
{
    AlignmentPath path;
    std::int64_t i = traceMatrix.rows() - 1;
    std::int64_t j = traceMatrix.columns() - 1;
    if (i < 0 || j < 0) return path;
    // Each step lowers i, j or both, so the path has at most i + j entries.
    path.textIndices.reserve(static_cast<std::size_t>(i + j));
    path.timeIndices.reserve(static_cast<std::size_t>(i + j));
    while (i > 0 || j > 0) {
        // Table indices count the border, so cell (2, 3) is recorded as token 1 and frame 2.
        path.textIndices.push_back(i - 1);
        path.timeIndices.push_back(j - 1);
        // On a border only one move stays inside the table, so it is forced there whatever the
        // trace holds. A diagonal move is neither left nor up and lowers both indices below.
        const int move = i == 0 ? int{TraceMatrix::left} : j == 0 ? int{TraceMatrix::up} : int{traceMatrix.at(i, j)};
        if (move != TraceMatrix::left) --i;
        if (move != TraceMatrix::up) --j;
    }
    // The walk went from the last cell to the first, while findAlignment needs tokens and frames
    // in rising order.
    std::reverse(path.textIndices.begin(), path.textIndices.end());
    std::reverse(path.timeIndices.begin(), path.timeIndices.end());
    return path;
}

std::vector<WordTiming> SegmentSeeker::mergePunctuations(const std::vector<WordTiming>& alignment, std::string_view prepended,
                                                         std::string_view appended) const
{
    // Both merging passes read words[0] unchecked, so an empty list has to stop here.
    if (alignment.empty()) return {};
    const auto leading = mergeLeadingPunctuation(alignment, prepended);
    // A lone leading mark leaves nothing for the second pass to start from.
    if (leading.empty()) return {};
    auto merged = mergeTrailingPunctuation(leading, appended);
    // Drops marks that found no word to join. The words are compared untrimmed here, so a leading
    // space counts as part of the run looked up in the set.
    std::erase_if(
        merged, [&](const WordTiming& word) { return word.word.empty() || isInSet(appended, word.word) || isInSet(prepended, word.word); });
    return merged;
}

std::vector<WordTiming> SegmentSeeker::findAlignment(const std::vector<std::int64_t>& wordTokenIds, const MLMultiArray& alignmentWeights,
                                                     const std::vector<float>& tokenLogProbs, const WhisperTokenizer& tokenizer,
                                                     const std::optional<TranscriptionTimings>& /*timings*/) const
{
    const AlignmentPath path = dynamicTimeWarping(alignmentWeights);
    const WordTokens split = tokenizer.splitToWordTokens(wordTokenIds);
    if (split.words.size() < 2) return {};

    // Token r starts where the path enters row r and ends where it enters row r + 1.
    std::vector<float> startTimes{0.0f};
    std::vector<float> endTimes;
    std::int64_t previous = path.textIndices.empty() ? 0 : path.textIndices.front();
    // Only the first frame of each new token matters. For tokens 0, 0, 1, 1 at frames 0, 1, 2, 3,
    // token 0 runs from 0 to 0.04 s and token 1 from 0.04 to 0.06 s, its end coming from the last
    // frame after the loop.
    for (std::size_t p = 0; p < path.textIndices.size(); ++p) {
        if (path.textIndices[p] == previous) continue;
        const float time = static_cast<float>(path.timeIndices[p]) * secondsPerTimeToken;
        startTimes.push_back(time);
        endTimes.push_back(time);
        previous = path.textIndices[p];
    }
    // The last token has no successor to end it, so it ends at the path's last frame; an empty
    // path gives 1500 * 0.02 = 30 s.
    endTimes.push_back(static_cast<float>(path.timeIndices.empty() ? fullWindowFrames : path.timeIndices.back()) * secondsPerTimeToken);

    std::vector<WordTiming> words;
    // q is the position of the word's first token in the aligned list. It moves on by the word's
    // token count, so the split must hold the tokens in the order of wordTokenIds.
    std::size_t q = 0;
    for (std::size_t w = 0; w < split.words.size(); ++w) {
        const auto& ids = split.wordTokens[w];
        if (ids.empty()) continue;
        const std::size_t m = ids.size();
        if (q + m > endTimes.size() || q + m > tokenLogProbs.size())
            throw WhisperError::segmentingFailed("Word tokens exceed the aligned tokens");
        float sum = 0.0f;
        for (std::size_t k = q; k < q + m; ++k) sum += tokenLogProbs[k];
        // The word starts with its first token and ends with its last. Its probability is the
        // exponential of the mean log-probability, which is the geometric mean: tokens at 0.9 and
        // 0.4 give 0.6.
        words.push_back({split.words[w], ids, startTimes[q], endTimes[q + m - 1], std::exp(sum / static_cast<float>(m))});
        q += m;
    }
    return words;
}

std::optional<std::vector<TranscriptionSegment>>
SegmentSeeker::addWordTimestamps(const std::vector<TranscriptionSegment>& segments, const MLMultiArray& alignmentWeights,
                                 const WhisperTokenizer& tokenizer, std::int64_t seek, std::int64_t /*segmentSize*/,
                                 std::string_view prependPunctuations, std::string_view appendPunctuations, float lastSpeechTimestamp,
                                 const DecodingOptions& options, const TranscriptionTimings& /*timings*/) const
{
    const auto inputs = gatherAlignmentInputs(segments, startOfTranscriptPosition(options, tokenizer.specialTokens()));
    if (alignmentWeights.shape().empty()) throw WhisperError::segmentingFailed("Invalid shape in alignmentWeights");
    const std::int64_t columns = alignmentWeights.shape().back();

    std::vector<WordTiming> alignment;
    // With no tokens the matrix would have no rows and the warping would throw. The empty
    // alignment instead goes through the steps below, and the segments come back with empty word
    // lists.
    if (!inputs.rows.empty()) {
        const MLMultiArray matrix = gatherRows(alignmentWeights, columns, inputs.rows);
        kestrow::Logging::debug("Alignment weights shape: " + shapeText(matrix.shape()));
        alignment = findAlignment(inputs.wordTokenIds, matrix, inputs.tokenLogProbs, tokenizer, std::nullopt);
    }
    // The limits are taken from the durations before any word is cut. Truncation then has to run
    // before the punctuation merge, because it recognises a sentence end only where the mark is a
    // word of its own.
    const auto constraints = calculateWordDurationConstraints(alignment);
    alignment = truncateLongWordsAtSentenceBoundaries(std::move(alignment), constraints.max);
    if (!alignment.empty()) alignment = mergePunctuations(alignment, prependPunctuations, appendPunctuations);
    return updateSegmentsWithWordTimings(segments, alignment, seek, lastSpeechTimestamp, constraints.median, constraints.max, tokenizer);
}

WordDurationConstraints SegmentSeeker::calculateWordDurationConstraints(const std::vector<WordTiming>& alignment) const
{
    std::vector<float> durations;
    for (const auto& word : alignment)
        if (const float duration = word.end - word.start; duration > 0) durations.push_back(duration);
    float median = 0.0f;
    if (!durations.empty()) {
        // For an even count this is the upper of the two middle values: 0.2, 0.3, 0.4 and 0.6 give
        // 0.4. nth_element puts the right value at this place without sorting the rest.
        const auto middle = durations.begin() + static_cast<std::ptrdiff_t>(durations.size() / 2);
        std::nth_element(durations.begin(), middle, durations.end());
        median = *middle;
    }
    // The cap keeps a window of slow or badly aligned words from loosening the limits: the maximum
    // duration is at most 1.4 s. Without any positive duration both limits are 0.
    median = std::min(median, 0.7f);
    return {median, 2 * median};
}

std::vector<WordTiming> SegmentSeeker::truncateLongWordsAtSentenceBoundaries(std::vector<WordTiming> alignment, float maxDuration) const
{
    // Starts at the second word because the test looks back at the one before.
    for (std::size_t i = 1; i < alignment.size(); ++i) {
        auto& word = alignment[i];
        if (!(word.end - word.start > maxDuration)) continue;
        // A mark keeps its start and loses its tail, while a word after a mark keeps its end and
        // loses its beginning. With a maximum of 0.8, a mark from 5.0 to 7.0 ends at 5.8, and a
        // following word from 7.0 to 9.0 starts at 8.2.
        if (isSentenceEnd(word.word)) {
            word.end = word.start + maxDuration;
        } else if (isSentenceEnd(alignment[i - 1].word)) {
            word.start = word.end - maxDuration;
        }
    }
    return alignment;
}

std::vector<TranscriptionSegment> SegmentSeeker::updateSegmentsWithWordTimings(const std::vector<TranscriptionSegment>& segments,
                                                                               const std::vector<WordTiming>& mergedAlignment,
                                                                               std::int64_t seek, float lastSpeechTimestamp,
                                                                               float constrainedMedianDuration, float maxDuration,
                                                                               const WhisperTokenizer& tokenizer) const
{
    // The alignment counts from the window's start, so this offset is added to each word: a seek
    // of 480000 samples gives 30 s.
    const float windowStart = static_cast<float>(seek) / wordTimingSampleRate;
    const auto specialTokenBegin = tokenizer.specialTokens().specialTokenBegin;
    const SegmentWordLimits limits{constrainedMedianDuration, maxDuration};
    auto isText = [&](std::int64_t id) { return id < specialTokenBegin; };

    std::vector<TranscriptionSegment> updated;
    updated.reserve(segments.size());
    // Shared by all segments: words are handed out once, in order, so segments and alignment must
    // both run in token order.
    std::size_t wordIndex = 0;
    float lastSpeech = lastSpeechTimestamp;
    for (const auto& original : segments) {
        TranscriptionSegment segment = original;
        const auto textCount = static_cast<std::size_t>(std::count_if(segment.tokens.begin(), segment.tokens.end(), isText));
        std::vector<WordTiming> words;
        std::size_t saved = 0;
        // Takes words until they cover the segment's count of text tokens. Words are taken whole,
        // so one that reaches over the boundary stays with the earlier segment.
        while (wordIndex < mergedAlignment.size() && saved < textCount) {
            const auto& entry = mergedAlignment[wordIndex++];
            std::vector<std::int64_t> kept;
            std::copy_if(entry.tokens.begin(), entry.tokens.end(), std::back_inserter(kept), isText);
            // An entry of special tokens alone is used up without counting towards the segment's
            // text.
            if (kept.empty()) continue;
            // Once special tokens are removed, the stored text may still contain them, so it is
            // decoded again from the tokens that remain.
            const std::string text = kept.size() == entry.tokens.size() ? entry.word : tokenizer.decode(kept);
            float start = kestrow::rounded(entry.start + windowStart, 2);
            const float end = kestrow::rounded(entry.end + windowStart, 2);
            // A word shorter than a quarter of the median is widened backwards into the gap before
            // it, by at most half the median. With a median of 0.4, a word from 3.00 to 3.05 and a
            // previous end of 2.90, the start moves by min(0.2, 0.1) to 2.90. With nothing before
            // it, the word stays as it is.
            if (end - start < 0.25f * constrainedMedianDuration) {
                std::optional<float> previousEnd;
                if (!words.empty()) previousEnd = words.back().end;
                else if (!updated.empty()) previousEnd = updated.back().end;
                if (previousEnd && start > *previousEnd)
                    start = kestrow::rounded(start - std::min(0.5f * constrainedMedianDuration, start - *previousEnd), 2);
            }
            saved += kept.size();
            words.push_back({text, std::move(kept), start, end, kestrow::rounded(entry.probability, 2)});
        }
        if (!words.empty()) {
            // Limiting needs the last speech time of the earlier segments, so it runs before the
            // alignment replaces that value. The alignment then sees the shortened first word when
            // it sets the segment's start.
            limitFirstWords(words, lastSpeech, limits);
            lastSpeech = alignSegmentToWords(segment, words, constrainedMedianDuration);
        }
        // A segment that got no words receives an empty list, not an absent one, and keeps its own
        // times; lastSpeech then carries over unchanged to the next segment.
        segment.words = std::move(words);
        updated.push_back(std::move(segment));
    }
    return updated;
}

} // namespace vocalith
