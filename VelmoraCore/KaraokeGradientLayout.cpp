/*
 * Turns a phrase with timed words into keyframes for a box that moves from word to word.
 * normalizedWords gives each displayed token a time, wordBoxes measures the tokens line by line
 * and places a box around each, and animationStates turns boxes and start times into states on the
 * frame grid. Both the word list and the line counts come from the same whitespace splitter, which
 * keeps words and lines in step.
 */
#include "VelmoraCore/KaraokeGradientLayout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "Platform/Text/Font.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace velmora::KaraokeGradientLayout {

namespace {

// Pieces of the text between runs of whitespace, empty pieces left out.
std::vector<std::string> splitAtWhitespace(const std::string& text)
{
    std::vector<std::string> tokens;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t tokenStart = 0;
    int32_t i = 0;
    while (i < length) {
        int32_t codePointStart = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT yields a negative value for malformed bytes; they stay part of the token.
        if (c >= 0 && platform::isWhitespaceOrNewline(static_cast<char32_t>(c))) {
            if (codePointStart > tokenStart) {
                tokens.emplace_back(text.substr(static_cast<std::size_t>(tokenStart),
                                                static_cast<std::size_t>(codePointStart - tokenStart)));
            }
            tokenStart = i;
        }
    }
    if (length > tokenStart) {
        tokens.emplace_back(text.substr(static_cast<std::size_t>(tokenStart)));
    }
    return tokens;
}

std::string joined(const std::vector<std::string>& parts, const std::string& separator)
{
    std::string result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            result += separator;
        }
        result += parts[i];
    }
    return result;
}

// Line offsets are asked for in UTF-16 units, not in bytes of the string: "é" may take two bytes
// but is one unit.
long utf16Length(const std::string& text) { return icu::UnicodeString::fromUTF8(text).length(); }

// Nearest whole frame, halves away from zero; nothing for values that have no
// 64-bit frame index (only non-finite phrase times lead there).
std::optional<std::int64_t> frameIndex(double time, double frameDuration)
{
    double frames = std::round(time / frameDuration);
    if (!std::isfinite(frames) || std::fabs(frames) >= 9.2e18) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(frames);
}

} // namespace

// Pairs the displayed tokens with times. When the token count equals the recognised word count,
// they are matched by index, so a corrected spelling keeps the timing of its word. Otherwise the
// recognised times are dropped and estimated from token lengths.
std::vector<SpokenWord> normalizedWords(const SubtitlePhrase& phrase)
{
    // The newline keeps the last word of one line apart from the first word of the next, so the
    // total agrees with tokenCountsPerLine.
    std::vector<std::string> tokens = splitAtWhitespace(joined(phrase.lines, "\n"));
    std::vector<SpokenWord> words;
    if (tokens.empty()) {
        return words;
    }
    words.reserve(tokens.size());
    if (tokens.size() == phrase.words.size()) {
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            const SpokenWord& recognised = phrase.words[i];
            words.emplace_back(tokens[i], recognised.start, recognised.end, recognised.probability);
        }
        return words;
    }

    // The text was edited: share the span out by token length.
    double duration = std::max(phrase.end - phrase.start, 0.001);
    std::vector<double> weights;
    double total = 0;
    for (const auto& token : tokens) {
        // At least 1, so that total cannot be zero in the division below.
        double weight = std::max<double>(static_cast<double>(platform::graphemeCount(token)), 1.0);
        weights.push_back(weight);
        total += weight;
    }
    double cursor = phrase.start;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        // For a phrase from 10 to 13 s with the tokens "a" and "bb", the weights 1 and 2 give 10
        // to 11 and 11 to 13. The min stops rounding from carrying a word past the phrase end.
        double end = std::min(cursor + weights[i] * duration / total, phrase.end);
        words.emplace_back(tokens[i], cursor, end, std::nullopt);
        cursor = end;
    }
    return words;
}

// Lines without words are left out, so they take up no row in the layout. If no line has words,
// all totalWords go on a single line.
std::vector<std::int64_t> tokenCountsPerLine(const std::vector<std::string>& lines, std::int64_t totalWords)
{
    std::vector<std::int64_t> counts;
    for (const auto& line : lines) {
        auto count = static_cast<std::int64_t>(splitAtWhitespace(line).size());
        if (count > 0) {
            counts.push_back(count);
        }
    }
    if (counts.empty()) {
        counts.push_back(totalWords);
    }
    return counts;
}

// Measures the words inside one laid-out line rather than separately, so that their positions
// include the spaces between them.
LineMetrics lineMetrics(const std::vector<std::string>& words, const platform::text::Font& font)
{
    platform::text::TextLine line(joined(words, " "), font);
    LineMetrics metrics;
    metrics.width = line.typographicWidth();
    long position = 0;
    for (const auto& word : words) {
        long length = utf16Length(word);
        double x0 = line.offsetForStringIndex(position);
        double x1 = line.offsetForStringIndex(position + length);
        metrics.words.push_back({(x0 + x1) * 0.5, std::max(x1 - x0, 0.0)});
        // The extra 1 is the joining space: in "ab cd" the words start at 0 and 3.
        position += length + 1;
    }
    return metrics;
}

// Box centres are relative to the middle of the text block, with lines centred horizontally.
// Positions are scaled by motionPositionScale and sizes by motionTextScale, while padding is added
// unscaled on both sides.
std::vector<KaraokeWordBox> wordBoxes(const SubtitlePhrase& phrase, const KaraokeGradientSettings& settings)
{
    std::vector<SpokenWord> words = normalizedWords(phrase);
    std::vector<KaraokeWordBox> boxes;
    if (words.empty()) {
        return boxes;
    }
    platform::text::Font font(settings.fontName, std::max(settings.fontSize, 1.0));
    double lineHeight = font.ascent() + font.descent() + font.leading();
    std::vector<std::int64_t> counts = tokenCountsPerLine(phrase.lines, static_cast<std::int64_t>(words.size()));
    auto lineCount = static_cast<double>(counts.size());

    std::size_t next = 0;
    for (std::size_t lineIndex = 0; lineIndex < counts.size() && next < words.size(); ++lineIndex) {
        // Limits the line to the words that are left, so that the indexing below stays in range.
        std::size_t take = std::min(static_cast<std::size_t>(counts[lineIndex]), words.size() - next);
        std::vector<std::string> texts;
        for (std::size_t j = 0; j < take; ++j) {
            texts.push_back(words[next + j].text);
        }
        LineMetrics metrics = lineMetrics(texts, font);
        // Spreads the lines evenly around zero: two lines sit at -0.5 and 0.5 line heights, three
        // at -1, 0 and 1.
        double centerY = (static_cast<double>(lineIndex) - (lineCount - 1) * 0.5) * lineHeight *
                         settings.motionPositionScale;
        for (std::size_t j = 0; j < take; ++j) {
            const auto& measured = metrics.words[j];
            boxes.push_back(KaraokeWordBox{
                .word = words[next + j],
                .centerX = (measured.center - metrics.width * 0.5) * settings.motionPositionScale,
                .centerY = centerY,
                .width = measured.width * settings.motionTextScale + 2 * settings.horizontalPadding,
                .height = lineHeight * settings.motionTextScale + 2 * settings.verticalPadding,
            });
        }
        next += take;
    }
    return boxes;
}

// Builds the box's path: it enters at the first word, rests on each word until shortly before the
// next, and leaves from the last. Times are relative to the phrase start. The order of the emit
// calls matters, because the last one on a frame wins.
std::vector<KaraokeGradientAnimationState> animationStates(const SubtitlePhrase& phrase,
                                                           const KaraokeGradientSettings& settings,
                                                           double sequenceWidth, double sequenceHeight,
                                                           double frameDuration)
{
    std::vector<KaraokeWordBox> boxes = wordBoxes(phrase, settings);
    if (boxes.empty()) {
        return {};
    }
    const double phraseStart = phrase.start;
    // A phrase shorter than one frame is treated as one frame long.
    const double span = frameDuration <= phrase.end - phrase.start ? phrase.end - phrase.start : frameDuration;
    // Kept above zero because snap and frameIndex divide by it.
    const double fd = std::max(frameDuration, 0.001);
    auto snap = [&](double t) {
        double snapped = std::round(t / fd) * fd;
        if (snapped < 0) {
            snapped = 0;
        }
        if (snapped > span) {
            snapped = span;
        }
        return snapped;
    };
    // At 30 frames per second the entry takes 3 frames and the exit 2; a very short phrase limits
    // both to its span.
    const double lead = snap(std::min(span, 0.1));
    const double tail = snap(std::min(span, 1.0 / 15.0));
    const double transition = static_cast<double>(std::max<std::int64_t>(settings.transitionFrames, 1)) * fd;
    const double sx = sequenceWidth >= 1 ? sequenceWidth : 1;
    const double sy = sequenceHeight >= 1 ? sequenceHeight : 1;

    // A later state on the same frame replaces an earlier one.
    std::map<std::int64_t, KaraokeGradientAnimationState> byFrame;
    auto emit = [&](const KaraokeWordBox& box, double dx, double time) {
        auto index = frameIndex(time, fd);
        if (!index) {
            return;
        }
        // In a sequence 1920 wide, a centre at 96 gives x = 10 plus dx, and a box 192 wide gives
        // scaleX = 0.1.
        byFrame[*index] = KaraokeGradientAnimationState{
            .time = time,
            .x = (box.centerX / sx) * 200 + dx,
            .y = (box.centerY / sy) * 200 - 25.6481,
            .scaleX = box.width / sx,
            .scaleY = box.height / sy,
        };
    };

    const KaraokeWordBox& first = boxes.front();
    const KaraokeWordBox& last = boxes.back();
    // The box starts shifted by -18.4 and reaches the first word at lead.
    emit(first, -18.4, snap(0));
    emit(first, 0, lead);
    for (std::size_t k = 0; k < boxes.size(); ++k) {
        double relative = std::max(boxes[k].word.start - phraseStart, 0.0);
        double at = snap(relative);
        // Arrivals during the entry are skipped; a first word starting at 0 would otherwise
        // replace the shifted state on frame 0.
        if (at >= lead) {
            emit(boxes[k], 0, at);
        }
        // The inner max keeps the next time from falling before this word's start when word times
        // run backwards.
        double nextTime = k + 1 < boxes.size() ? snap(std::max(boxes[k + 1].word.start - phraseStart, relative))
                                               : snap(span);
        // The box rests on this word until the move to the next one begins.
        double hold = nextTime - std::min(nextTime - at, transition);
        if (hold > at) {
            emit(boxes[k], 0, snap(hold));
        }
    }
    // Emitted after the loop so that the exit replaces word states on the same frames: the box is
    // in place at span - tail and shifted by 13.8 at the end.
    emit(last, 0, snap(std::max(span - tail, 0.0)));
    emit(last, 13.8, snap(span));

    std::vector<KaraokeGradientAnimationState> states;
    states.reserve(byFrame.size());
    for (auto& [index, state] : byFrame) {
        states.push_back(state);
    }
    std::stable_sort(states.begin(), states.end(),
                     [](const auto& a, const auto& b) { return a.time < b.time; });
    return states;
}

} // namespace velmora::KaraokeGradientLayout
