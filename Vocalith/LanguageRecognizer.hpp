#pragma once

#include <optional>
#include <string>
#include <string_view>

// A small recogniser of the dominant language of a text, by writing system
// alone. It is meant for one decision: whether a text is written in a script
// that puts no spaces between words.
namespace vocalith::LanguageRecognizer {

// The rule: count the letters (general category L; digits, punctuation,
// spaces and combining marks do not count) by script. When more than half of them are Han, Hiragana or Katakana the
// answer is "ja" if any kana is among them, else "yue" if a character used
// only in written Cantonese appears (嘅 咗 喺 冇 嘢 佢 哋 啲 嗰 乜), else "zh".
// Otherwise, when more than half are Thai, Lao, Myanmar, Khmer or Hangul the
// answer is "th", "lo", "my", "km" or "ko". Any other text (Latin, Cyrillic,
// mixed, or nothing that counts) gets no answer.
[[nodiscard]] std::optional<std::string> dominantLanguage(std::string_view text);

} // namespace vocalith::LanguageRecognizer
