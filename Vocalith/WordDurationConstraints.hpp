#pragma once

namespace vocalith {

// Duration limits of one window's words, in seconds: the median word
// duration (capped) and the longest duration a word may keep.
struct WordDurationConstraints {
    float median = 0;
    float max = 0;

    friend bool operator==(const WordDurationConstraints&, const WordDurationConstraints&) = default;
};

} // namespace vocalith
