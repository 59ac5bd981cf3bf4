#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora {

// How recognised words are cut into subtitle phrases. Every field may be
// changed after construction; the defaults are the ones below.
struct PhraseSplitOptions {
    enum class Mode {
        // Multi-word phrases under the line, character, pause and duration limits.
        phrases,
        // Every word is a phrase of its own.
        oneWord,
    };

    Mode mode = Mode::phrases;
    std::int64_t maxLines = 2;
    // Counted in user-perceived characters, blanks between words included.
    std::int64_t maxCharsPerLine = 32;
    // A silence longer than this between two words ends a phrase.
    double pauseThreshold = 0.6;
    // A word is not added when the phrase would then span more than this.
    double maxDuration = 7.0;
    // Every phrase is stretched to last at least this long.
    double minDuration = 1.0;
    // Frame grid in seconds; absent or not positive means none.
    std::optional<double> frameDuration;

    // "phrases", "oneWord".
    [[nodiscard]] static constexpr std::string_view rawValue(Mode mode) noexcept
    {
        return mode == Mode::oneWord ? "oneWord" : "phrases";
    }

    // No mode for any other text.
    [[nodiscard]] static constexpr std::optional<Mode> modeFromRawValue(std::string_view text) noexcept
    {
        if (text == "phrases") {
            return Mode::phrases;
        }
        if (text == "oneWord") {
            return Mode::oneWord;
        }
        return std::nullopt;
    }
};

} // namespace velmora
