#pragma once

#include <optional>
#include <string>
#include <vector>

#include "VelmoraCore/PhraseSplitOptions.hpp"
#include "VelmoraCore/SpokenWord.hpp"
#include "VelmoraCore/SubtitlePhrase.hpp"

// Turns recognised words into subtitle phrases. Pure functions of their
// arguments; safe on any thread.
namespace velmora::PhraseSplitter {

// Drops words with empty text, groups the rest in input order (never sorted)
// by `options.mode`, and returns normalizeTimings of the phrases with
// `options.frameDuration`. No words give no phrases.
[[nodiscard]] std::vector<SubtitlePhrase> split(const std::vector<SpokenWord>& words,
                                                const PhraseSplitOptions& options);

// Sorts by start (stable) and, on a positive frame grid, snaps starts to the
// nearest frame (halves away from zero) and ends up to a frame, at least one
// frame after the start; merges phrases that land on one start frame, cuts
// each phrase at the next one's start and drops those shorter than 0.99 of a
// frame. Without a positive grid this is enforceSpacing(phrases, 0).
// A phrase whose start or end is not finite, or whose frame index does not
// fit in 64 bits, is dropped.
[[nodiscard]] std::vector<SubtitlePhrase> normalizeTimings(std::vector<SubtitlePhrase> phrases,
                                                           std::optional<double> frameDuration);

// Sorts by start (stable), ends every phrase at least `gap` before the next
// one starts (a negative or NaN gap counts as 0) and drops phrases that are
// left with end <= start. Starts, lines and words never change. A phrase
// whose start or end is not finite is dropped.
[[nodiscard]] std::vector<SubtitlePhrase> enforceSpacing(std::vector<SubtitlePhrase> phrases, double gap);

// The steps of split, reachable for tests.
namespace detail {

// Greedy line filling: each line takes as many texts as fit in
// maxCharsPerLine (user-perceived characters, one blank between texts); a
// longer text takes a line of its own, unbroken. Absent when more than
// maxLines lines result.
[[nodiscard]] std::optional<std::vector<std::string>> wrap(const std::vector<std::string>& texts,
                                                           const PhraseSplitOptions& options);

// wrap without the line limit, then only the first maxLines lines (none when
// maxLines is negative). Absent for no texts.
[[nodiscard]] std::optional<std::vector<std::string>> forceWrap(const std::vector<std::string>& texts,
                                                                const PhraseSplitOptions& options);

// Closes the current word list into a phrase appended to `phrases` (lines
// from wrap, else forceWrap; end stretched to start + minDuration) and
// empties it. An empty list makes nothing.
void flush(std::vector<SpokenWord>& current, std::vector<SubtitlePhrase>& phrases,
           const PhraseSplitOptions& options);

} // namespace detail

} // namespace velmora::PhraseSplitter
