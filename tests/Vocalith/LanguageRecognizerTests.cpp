/*
 * Checks which language the recognizer names for short texts, and that it gives no answer for
 * Latin and Cyrillic text, digits or an empty string.
 */
#include "Vocalith/LanguageRecognizer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vocalith {
namespace {

TEST(LanguageRecognizerTest, AnswersForScriptsWrittenWithoutSpaces)
{
    // Han characters alone give zh, but kana among them give ja. The share of the script matters
    // too: six Han characters beside "hi" are enough for zh, two within an English sentence are
    // not.
    const struct {
        std::string text;
        std::optional<std::string> language;
    } cases[] = {
        {"你好，世界！今天天气很好。", "zh"},
        {"东京是日本的首都", "zh"},
        {"こんにちは、世界", "ja"},
        {"東京都に住んでいます", "ja"},
        {"我哋喺度食緊飯", "yue"},
        {"สวัสดีครับ", "th"},
        {"ສະບາຍດີ", "lo"},
        {"မင်္ဂလာပါ", "my"},
        {"សួស្តី", "km"},
        {"안녕하세요", "ko"},
        {"Hello, world", std::nullopt},
        {"Привет, мир", std::nullopt},
        {"12345 !?", std::nullopt},
        {"", std::nullopt},
        // Mostly Latin with a few Han characters is not Chinese.
        {"the word 你好 means hello in Chinese", std::nullopt},
        {"你好世界很大 hi", "zh"},
    };
    for (const auto& testCase : cases) EXPECT_EQ(LanguageRecognizer::dominantLanguage(testCase.text), testCase.language) << testCase.text;
}

} // namespace
} // namespace vocalith
