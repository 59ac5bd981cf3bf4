#include "VelmoraCore/PhraseSplitter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string_view>
#include <utility>

#include "Platform/Text/UnicodeText.hpp"

namespace velmora::PhraseSplitter {
namespace {

constexpr std::int64_t kUnlimitedLines = std::numeric_limits<std::int64_t>::max();

bool withinLineLimit(std::size_t lineCount, std::int64_t maxLines)
{
    return maxLines >= 0 && lineCount <= static_cast<std::uint64_t>(maxLines);
}

// Greedy filling of lines, one text at a time. wrap, flush and split's
// per-word fit test all run on it, so the test asks exactly what wrap of the
// longer list would answer without refilling the phrase for every word.
class LineFiller {
public:
    explicit LineFiller(std::int64_t maxCharsPerLine) : maxChars_(maxCharsPerLine) {}

    // Lines the texts so far give, the open line included when not empty.
    [[nodiscard]] std::size_t lineCount() const { return lines_.size() + (line_.empty() ? 0 : 1); }

    // lineCount() after add(text, characters), without adding.
    [[nodiscard]] std::size_t lineCountAdding(std::string_view text, std::size_t characters) const
    {
        if (line_.empty()) {
            return lines_.size() + (text.empty() ? 0 : 1);
        }
        return lines_.size() + (fits(characters) ? 1 : 2);
    }

    // `characters` is graphemeCount(text).
    void add(std::string_view text, std::size_t characters)
    {
        if (line_.empty()) {
            line_ = text;
            lineCharacters_ = characters;
            return;
        }
        if (fits(characters)) {
            lineCharacters_ = joinedCharacters(text, characters);
            line_ += ' ';
            line_ += text;
            return;
        }
        closeLine();
        line_ = text;
        lineCharacters_ = characters;
    }

    // The lines, the open one closed; the filler starts over empty.
    [[nodiscard]] std::vector<std::string> takeLines()
    {
        if (!line_.empty()) {
            closeLine();
        }
        std::vector<std::string> lines = std::move(lines_);
        lines_.clear();
        return lines;
    }

private:
    [[nodiscard]] bool fits(std::size_t characters) const
    {
        return maxChars_ >= 0 && lineCharacters_ + 1 + characters <= static_cast<std::uint64_t>(maxChars_);
    }

    // The length of line_ + " " + text as a reader sees it. A text opening
    // with a combining mark merges with the blank; once the line certainly
    // breaks before the blank, no rule reaches across it, so only the blank
    // and the text need counting again, not the whole line.
    [[nodiscard]] std::size_t joinedCharacters(std::string_view text, std::size_t characters) const
    {
        if (!platform::breaksGraphemesBetween(line_, " ")) {
            std::string joined = line_;
            joined += ' ';
            joined += text;
            return platform::graphemeCount(joined);
        }
        if (platform::breaksGraphemesBetween(" ", text)) {
            return lineCharacters_ + 1 + characters;
        }
        std::string blankAndText = " ";
        blankAndText += text;
        return lineCharacters_ + platform::graphemeCount(blankAndText);
    }

    void closeLine()
    {
        lines_.push_back(std::move(line_));
        line_.clear();
        lineCharacters_ = 0;
    }

    std::int64_t maxChars_;
    std::vector<std::string> lines_;
    std::string line_;
    std::size_t lineCharacters_ = 0;
};

// flush, given a filler holding the greedy lines of the current words. The
// lines are wrap's when there are few enough, else forceWrap's cut;
// forceWrap is absent only for no texts, and then there is no phrase.
void closePhrase(std::vector<SpokenWord>& current, LineFiller& filler, std::vector<SubtitlePhrase>& phrases,
                 const PhraseSplitOptions& options)
{
    std::vector<std::string> lines = filler.takeLines();
    if (current.empty()) {
        return;
    }
    const auto kept = static_cast<std::size_t>(std::clamp<std::int64_t>(options.maxLines, 0, static_cast<std::int64_t>(lines.size())));
    lines.resize(kept);
    const double start = current.front().start;
    const double end = std::max(current.back().end, start + options.minDuration);
    phrases.push_back(SubtitlePhrase{
        .lines = std::move(lines),
        .start = start,
        .end = end,
        .words = std::move(current),
    });
    current.clear();
}

std::optional<std::vector<std::string>> wrapLines(const std::vector<std::string>& texts, std::int64_t maxCharsPerLine,
                                                  std::int64_t maxLines)
{
    LineFiller filler(maxCharsPerLine);
    for (const auto& text : texts) {
        filler.add(text, platform::graphemeCount(text));
        // The count of lines never falls as texts are added, so an
        // overflow is final.
        if (!withinLineLimit(filler.lineCount(), maxLines)) {
            return std::nullopt;
        }
    }
    if (!withinLineLimit(filler.lineCount(), maxLines)) {
        return std::nullopt;
    }
    return filler.takeLines();
}

// Words whose text is empty take no part in phrases.
bool isSpoken(const SpokenWord& word) { return !word.text.empty(); }

bool endsSentence(std::string_view text)
{
    static constexpr std::array<std::string_view, 4> marks = {".", "!", "?", "\u2026"};
    if (text.empty()) {
        return false;
    }
    // Each mark's last byte tells it apart, so one mark at most can match.
    const char lastByte = text.back();
    for (const std::string_view mark : marks) {
        if (mark.back() == lastByte) {
            return platform::hasGraphemeSuffix(text, mark);
        }
    }
    return false;
}

std::vector<SubtitlePhrase> splitIntoPhrases(const std::vector<SpokenWord>& words, const PhraseSplitOptions& options)
{
    std::vector<SubtitlePhrase> phrases;
    std::vector<SpokenWord> current;
    // Holds the lines of `current`; a word joins only when they stay within
    // the limit, so at a close they are wrap's lines (or, with no room for
    // even one line, the lines forceWrap cuts).
    LineFiller filler(options.maxCharsPerLine);
    for (const auto& word : words) {
        if (!isSpoken(word)) {
            continue;
        }
        const std::size_t characters = platform::graphemeCount(word.text);
        if (!current.empty()) {
            const SpokenWord& first = current.front();
            const SpokenWord& last = current.back();
            const bool fits = withinLineLimit(filler.lineCountAdding(word.text, characters), options.maxLines);
            if (!fits || endsSentence(last.text) || word.start - last.end > options.pauseThreshold ||
                word.end - first.start > options.maxDuration) {
                closePhrase(current, filler, phrases, options);
            }
        }
        current.push_back(word);
        filler.add(word.text, characters);
    }
    closePhrase(current, filler, phrases, options);
    return phrases;
}

std::vector<SubtitlePhrase> splitIntoSingleWords(const std::vector<SpokenWord>& words, const PhraseSplitOptions& options)
{
    std::vector<SubtitlePhrase> phrases;
    phrases.reserve(words.size());
    for (const auto& word : words) {
        if (!isSpoken(word)) {
            continue;
        }
        phrases.push_back(SubtitlePhrase{
            .lines = {word.text},
            .start = word.start,
            .end = std::max(word.end, word.start + options.minDuration),
            .words = {word},
        });
    }
    return phrases;
}

bool hasFiniteSpan(const SubtitlePhrase& phrase) { return std::isfinite(phrase.start) && std::isfinite(phrase.end); }

bool fitsInt64(double value)
{
    // 2^63 is exact as a double; NaN fails both tests.
    return value >= -0x1p63 && value < 0x1p63;
}

struct SnappedSpan {
    double start;
    double end;
};

// Absent when the phrase has no place on the grid: a time that is not
// finite, or a frame index beyond 64 bits.
std::optional<SnappedSpan> snapToFrames(const SubtitlePhrase& phrase, double frameDuration)
{
    if (!hasFiniteSpan(phrase)) {
        return std::nullopt;
    }
    const double startIndex = std::round(phrase.start / frameDuration);
    const double endIndex = std::ceil(phrase.end / frameDuration);
    if (!fitsInt64(startIndex) || !fitsInt64(endIndex)) {
        return std::nullopt;
    }
    const auto startFrame = static_cast<std::int64_t>(startIndex);
    // startIndex < 2^63 as a double is at most 2^63 - 1024, so +1 cannot overflow.
    const std::int64_t endFrame = std::max(static_cast<std::int64_t>(endIndex), startFrame + 1);
    const SnappedSpan span{static_cast<double>(startFrame) * frameDuration, static_cast<double>(endFrame) * frameDuration};
    if (!std::isfinite(span.start) || !std::isfinite(span.end)) {
        return std::nullopt;
    }
    return span;
}

void sortByStart(std::vector<SubtitlePhrase>& phrases)
{
    const auto earlier = [](const SubtitlePhrase& a, const SubtitlePhrase& b) { return a.start < b.start; };
    // Phrases of sorted words arrive sorted; skip the stable sort's buffer.
    if (!std::is_sorted(phrases.begin(), phrases.end(), earlier)) {
        std::stable_sort(phrases.begin(), phrases.end(), earlier);
    }
}

} // namespace

std::vector<SubtitlePhrase> split(const std::vector<SpokenWord>& words, const PhraseSplitOptions& options)
{
    if (std::none_of(words.begin(), words.end(), isSpoken)) {
        return {};
    }
    std::vector<SubtitlePhrase> phrases =
        options.mode == PhraseSplitOptions::Mode::oneWord ? splitIntoSingleWords(words, options) : splitIntoPhrases(words, options);
    return normalizeTimings(std::move(phrases), options.frameDuration);
}

std::vector<SubtitlePhrase> normalizeTimings(std::vector<SubtitlePhrase> phrases, std::optional<double> frameDuration)
{
    // `!(x > 0)` also sends NaN here.
    if (!frameDuration || !(*frameDuration > 0)) {
        return enforceSpacing(std::move(phrases), 0);
    }
    const double frame = *frameDuration;
    // Unplaceable phrases go first, so that the sort sees only finite starts.
    std::erase_if(phrases, [](const SubtitlePhrase& phrase) { return !hasFiniteSpan(phrase); });
    sortByStart(phrases);

    // The result is compacted into the front of `phrases`: it never has
    // more phrases than have been read.
    std::size_t kept = 0;
    for (std::size_t index = 0; index < phrases.size(); ++index) {
        SubtitlePhrase& phrase = phrases[index];
        const std::optional<SnappedSpan> span = snapToFrames(phrase, frame);
        if (!span) {
            continue;
        }
        if (kept > 0 && std::abs(phrases[kept - 1].start - span->start) < 0.25 * frame) {
            // Both land on one start frame: one subtitle, one line. The line grows in
            // place, so that many phrases on one frame cost their length, not its square.
            SubtitlePhrase& last = phrases[kept - 1];
            if (last.lines.size() != 1) {
                last.lines = {last.text()};
            }
            last.lines.front() += ' ';
            last.lines.front() += phrase.text();
            last.end = std::max(last.end, span->end);
            last.words.insert(last.words.end(), std::make_move_iterator(phrase.words.begin()), std::make_move_iterator(phrase.words.end()));
            continue;
        }
        phrase.start = span->start;
        phrase.end = span->end;
        if (index != kept) {
            phrases[kept] = std::move(phrase);
        }
        ++kept;
    }
    phrases.erase(phrases.begin() + static_cast<std::ptrdiff_t>(kept), phrases.end());

    for (std::size_t index = 0; index + 1 < phrases.size(); ++index) {
        if (phrases[index].end > phrases[index + 1].start) {
            phrases[index].end = phrases[index + 1].start;
        }
    }
    // 0.99 rather than 1 so that a phrase cut to exactly one frame survives
    // the rounding of the products above.
    std::erase_if(phrases, [frame](const SubtitlePhrase& phrase) { return !(phrase.end - phrase.start >= 0.99 * frame); });
    return phrases;
}

std::vector<SubtitlePhrase> enforceSpacing(std::vector<SubtitlePhrase> phrases, double gap)
{
    const double effectiveGap = gap >= 0 ? gap : 0;
    std::erase_if(phrases, [](const SubtitlePhrase& phrase) { return !hasFiniteSpan(phrase); });
    if (phrases.size() >= 2) {
        sortByStart(phrases);
        for (std::size_t index = 0; index + 1 < phrases.size(); ++index) {
            const double latestEnd = phrases[index + 1].start - effectiveGap;
            if (latestEnd < phrases[index].end) {
                phrases[index].end = latestEnd;
            }
        }
    }
    std::erase_if(phrases, [](const SubtitlePhrase& phrase) { return !(phrase.end > phrase.start); });
    return phrases;
}

namespace detail {

std::optional<std::vector<std::string>> wrap(const std::vector<std::string>& texts, const PhraseSplitOptions& options)
{
    return wrapLines(texts, options.maxCharsPerLine, options.maxLines);
}

std::optional<std::vector<std::string>> forceWrap(const std::vector<std::string>& texts, const PhraseSplitOptions& options)
{
    if (texts.empty()) {
        return std::nullopt;
    }
    std::vector<std::string> lines = *wrapLines(texts, options.maxCharsPerLine, kUnlimitedLines);
    const auto kept = static_cast<std::size_t>(std::clamp<std::int64_t>(options.maxLines, 0, static_cast<std::int64_t>(lines.size())));
    lines.resize(kept);
    return lines;
}

void flush(std::vector<SpokenWord>& current, std::vector<SubtitlePhrase>& phrases, const PhraseSplitOptions& options)
{
    LineFiller filler(options.maxCharsPerLine);
    for (const auto& word : current) {
        filler.add(word.text, platform::graphemeCount(word.text));
    }
    closePhrase(current, filler, phrases, options);
}

} // namespace detail

} // namespace velmora::PhraseSplitter
