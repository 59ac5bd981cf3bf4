#include "VelmoraCore/TitleTiming.hpp"

#include <algorithm>
#include <string>

#include "VelmoraCore/FrameGrid.hpp"
#include "VelmoraCore/RationalTimeError.hpp"

namespace velmora::TitleTiming {
namespace {

// "0s" or a negative frame makes no grid.
std::optional<RationalTime> gridOf(const std::optional<RationalTime>& frame)
{
    return frame && RationalTime::zero() < *frame ? frame : std::nullopt;
}

// The clip that holds `start`; failing that the nearest clip with a positive
// length (the first of equally near ones), so that a phrase before the first
// clip or after the last one stays on the timeline.
std::optional<std::size_t> clipFor(const std::vector<TimelineSpan>& clips, const RationalTime& start)
{
    for (std::size_t index = 0; index < clips.size(); ++index) {
        if (clips[index].start <= start && start < clips[index].end) {
            return index;
        }
    }
    std::optional<std::size_t> nearest;
    RationalTime nearestDistance;
    for (std::size_t index = 0; index < clips.size(); ++index) {
        const TimelineSpan& clip = clips[index];
        if (!(clip.start < clip.end)) {
            continue;
        }
        const RationalTime distance = start < clip.start ? clip.start - start : start - clip.end;
        if (!nearest || distance < nearestDistance) {
            nearest = index;
            nearestDistance = distance;
        }
    }
    return nearest;
}

std::optional<TitlePlacement> placeSnapped(const std::optional<RationalTime>& snappedStart, const std::optional<RationalTime>& snappedEnd,
                                           const std::vector<TimelineSpan>& clips, const std::optional<RationalTime>& frame)
{
    if (!snappedStart || !snappedEnd) {
        return std::nullopt;
    }
    const std::optional<std::size_t> index = clipFor(clips, *snappedStart);
    if (!index) {
        return std::nullopt;
    }
    const TimelineSpan& clip = clips[*index];
    RationalTime start = std::max(*snappedStart, clip.start);
    RationalTime end = std::min(*snappedEnd, clip.end);
    if (start >= clip.end) {
        // Past the end of the timeline's last clip: its last frame shows the
        // phrase. Without a frame grid there is no frame to give it.
        if (!frame) {
            return std::nullopt;
        }
        start = std::max(clip.end - *frame, clip.start);
        end = clip.end;
    }
    RationalTime duration = end - start;
    if (duration <= RationalTime::zero()) {
        if (!frame) {
            return std::nullopt;
        }
        // One frame, without running past the clip.
        duration = std::min(*frame, clip.end - start);
    }
    if (duration <= RationalTime::zero()) {
        return std::nullopt;
    }
    const bool atItsTime = clip.start <= *snappedStart && *snappedStart < clip.end;
    return TitlePlacement{*index, start, duration, atItsTime};
}

SpokenWord within(SpokenWord word, double start, double end)
{
    word.start = std::clamp(word.start, start, end);
    word.end = std::clamp(word.end, word.start, end);
    return word;
}

// The phrase's text goes on the last line of the one before, its words after
// that phrase's words.
void mergeInto(SubtitlePhrase& before, const SubtitlePhrase& phrase)
{
    std::string text;
    for (const std::string& line : phrase.lines) {
        if (!line.empty()) {
            text.append(text.empty() ? "" : " ").append(line);
        }
    }
    if (!text.empty()) {
        if (before.lines.empty() || before.lines.back().empty()) {
            if (before.lines.empty()) {
                before.lines.emplace_back();
            }
            before.lines.back() = std::move(text);
        } else {
            before.lines.back().append(" ").append(text);
        }
    }
    for (const SpokenWord& word : phrase.words) {
        before.words.push_back(within(word, before.start, before.end));
    }
}

} // namespace

std::optional<TitlePlacement> place(double start, double end, const std::vector<TimelineSpan>& clips,
                                    const std::optional<RationalTime>& frame)
{
    const std::optional<RationalTime> grid = gridOf(frame);
    try {
        return placeSnapped(FrameGrid::snap(start, grid), FrameGrid::snap(end, grid), clips, grid);
    } catch (const RationalTimeError&) {
        return std::nullopt;
    }
}

FittedPhrases fitted(const std::vector<SubtitlePhrase>& phrases, const std::vector<TimelineSpan>& clips,
                     const std::optional<RationalTime>& frame)
{
    const std::optional<RationalTime> grid = gridOf(frame);
    FittedPhrases result;
    result.phrases.reserve(phrases.size());
    // Where the title of the last phrase kept ends; empty when it has none.
    std::optional<RationalTime> shownUntil;
    for (const SubtitlePhrase& phrase : phrases) {
        const std::optional<TitlePlacement> placed = place(phrase.start, phrase.end, clips, grid);
        if (!placed) {
            result.phrases.push_back(phrase);
            shownUntil.reset();
            continue;
        }
        RationalTime end;
        bool moved = false;
        try {
            end = placed->start + placed->duration;
            moved = FrameGrid::snap(phrase.start, grid) != placed->start || FrameGrid::snap(phrase.end, grid) != end;
        } catch (const RationalTimeError&) {
            result.phrases.push_back(phrase);
            shownUntil.reset();
            continue;
        }
        // The title writer leaves a moved phrase out where another title
        // shows already; one shorter than a frame is not seen.
        const bool shorterThanFrame = grid && placed->duration < *grid;
        const bool onShownFrames = !placed->atItsTime && shownUntil && placed->start < *shownUntil;
        if ((shorterThanFrame || onShownFrames) && shownUntil) {
            mergeInto(result.phrases.back(), phrase);
            ++result.changedCount;
            ++result.mergedCount;
            continue;
        }
        shownUntil = end;
        // Exactly the title's times, changed or not, so that a time on the
        // grid reads as the title's own.
        SubtitlePhrase written = phrase;
        written.start = placed->start.seconds();
        written.end = end.seconds();
        // The words of a phrase the title changes go with it; those of one
        // it keeps keep their times (a word may begin a little before its
        // phrase's snapped start).
        if (moved) {
            for (SpokenWord& word : written.words) {
                word = within(word, written.start, written.end);
            }
            ++result.changedCount;
        }
        result.phrases.push_back(std::move(written));
    }
    return result;
}

} // namespace velmora::TitleTiming
