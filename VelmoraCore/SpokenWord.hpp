#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// One recognised word, in seconds.
struct SpokenWord {
    // Without Unicode whitespace and line breaks at either end.
    std::string text;
    double start = 0;
    // No check against start: a recogniser may give end < start.
    double end = 0;
    // The recogniser's confidence, when it gave one.
    std::optional<float> probability;

    SpokenWord() = default;
    // Trims the text; stores the times and probability unchanged.
    SpokenWord(std::string_view text, double start, double end, std::optional<float> probability = std::nullopt);

    // The same word moved by `seconds`, its text trimmed again.
    [[nodiscard]] SpokenWord shifted(double seconds) const;

    friend bool operator==(const SpokenWord&, const SpokenWord&) = default;
};

} // namespace velmora
