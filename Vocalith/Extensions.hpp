#pragma once

#include "Vocalith/TranscriptionSegment.hpp"

#include <string>
#include <string_view>
#include <vector>

// Public conveniences of the engine on texts and segment lists.
namespace vocalith {

// The text with the special-token characters "<", "|" and ">" trimmed at both ends.
[[nodiscard]] std::string trimmingSpecialTokenCharacters(std::string_view text);

// The text lower-cased, "-" turned into spaces, punctuation (general
// category P*) removed, runs of spaces made one, and white space trimmed at
// both ends: "Hello-World, again!" gives "hello world again".
[[nodiscard]] std::string normalized(std::string_view text);

// The texts as the engine's messages list them: ["a", "b"].
[[nodiscard]] std::string description(const std::vector<std::string>& texts);

// Whether some segment starts exactly when `segment` does (a NaN start never matches).
[[nodiscard]] bool contains(const std::vector<TranscriptionSegment>& segments, const TranscriptionSegment& segment);

} // namespace vocalith
