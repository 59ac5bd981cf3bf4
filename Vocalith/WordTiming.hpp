#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vocalith {

// One word of a segment. Times are seconds from the start of the audio.
// Equality compares the floats numerically (NaN equals nothing, -0 == +0).
struct WordTiming {
    std::string word{};
    std::vector<std::int64_t> tokens{};
    float start = 0;
    float end = 0;
    float probability = 0;

    [[nodiscard]] float duration() const noexcept { return end - start; }

    friend bool operator==(const WordTiming&, const WordTiming&) = default;
};

namespace detail {
// A float's hash that agrees with ==: -0 and +0 hash alike.
std::size_t hashFloat(float value) noexcept;
} // namespace detail

} // namespace vocalith

template <>
struct std::hash<vocalith::WordTiming> {
    std::size_t operator()(const vocalith::WordTiming& word) const noexcept;
};
