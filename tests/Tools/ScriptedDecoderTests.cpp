/*
 * Checks the scripted decoder first as a plain list of tokens built from a config, then as a whole
 * generated model that the speech engine loads and runs. The token tests need no model folder:
 * they compare ids and times, or expect std::invalid_argument for a config that cannot be spoken.
 * The engine test takes its folder from the shared generatedModel cache, feeds three kinds of
 * audio through transcribe, and flattens the resulting segments with wordsOf so that texts and
 * times can be compared with the script.
 */
#include "tools/ScriptedDecoder.hpp"

#include "Platform/Text/UnicodeText.hpp"
#include "Vocalith/Vocalith.hpp"
#include "tests/Tools/ToolsTestSupport.hpp"
#include "tools/WhisperTokenizerFiles.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::tools::testing {
namespace {

struct SpokenWord {
    std::string text;
    float start;
    float end;
};

// The engine over the scripted model, as the application runs it: timestamps and word timing
// on, the quality checks at their defaults.
std::vector<vocalith::TranscriptionSegment> transcribe(const GeneratedModel& model, const std::vector<float>& audio,
                                                       std::optional<std::string> language)
{
    vocalith::VocalithConfig config;
    config.modelFolder = model.folder.path().string();
    vocalith::Vocalith engine(config);
    // Detection is on exactly when no language is given, so the two options cannot contradict each
    // other.
    const bool detect = !language.has_value();
    const auto results = engine.transcribe(
        audio, vocalith::DecodingOptions({.language = std::move(language), .detectLanguage = detect, .wordTimestamps = true}));
    // Fatal gtest assertions need a void function, so a missing result is thrown instead, which
    // fails the calling test.
    if (results.size() != 1 || !results[0]) throw std::runtime_error("no transcription");
    return results[0]->segments();
}

// Joins the words of all segments in order. A segment without word timings adds nothing, and
// trimming lets the expected words be written without the space that precedes spoken text.
std::vector<SpokenWord> wordsOf(const std::vector<vocalith::TranscriptionSegment>& segments)
{
    std::vector<SpokenWord> words;
    for (const auto& segment : segments)
        for (const auto& word : segment.words.value_or(std::vector<vocalith::WordTiming>{}))
            words.push_back({platform::trimmingWhitespaceAndNewlines(word.word), word.start, word.end});
    return words;
}

TEST(ScriptedDecoderTest, TokensFollowThePromptAndTheScriptsTimeTokens)
{
    const WhisperModelConfig config = WhisperModelConfig::scripted();
    const SpecialTokenIds ids = config.tokens();
    const auto tokens = ScriptedDecoder::tokens(config);
    // Times are steps of 0.02 s above firstTimestamp: +60 is 1.2 s and +130 is 2.6 s. The +60
    // token comes twice because it closes the first segment and opens the second.
    std::vector<int> expected = {ids.startOfTranscript, ids.firstLanguage, ids.transcribe, ids.firstTimestamp};
    auto say = [&](const std::string& text) {
        for (const int id : WhisperTokenizerFiles::encode(text)) expected.push_back(id);
    };
    say(" Hello world.");
    expected.push_back(ids.firstTimestamp + 60);
    expected.push_back(ids.firstTimestamp + 60);
    say(" This is a test.");
    expected.push_back(ids.firstTimestamp + 130);
    expected.push_back(ids.endOfText);
    std::vector<int> got;
    for (const auto& token : tokens) got.push_back(token.id);
    EXPECT_EQ(got, expected);
    // Neighbouring tokens may share a time, as the doubled time token does, so the times must only
    // never go back.
    for (std::size_t i = 1; i < tokens.size(); ++i) EXPECT_GE(tokens[i].seconds, tokens[i - 1].seconds) << i;
}

TEST(ScriptedDecoderTest, ScriptsTheEngineCouldNotSpeakAreRefused)
{
    // The times given to this text are valid, so its 250 words alone must cause the refusal.
    std::string manyWords;
    for (int i = 0; i < 250; ++i) manyWords += " b";
    // Each script breaks one rule. 1.01 s is 50.5 steps of 0.02 s, while 30.02 s is a whole 1501
    // steps but lies beyond the 30 s window; the second overlapping segment starts at 1.0 s,
    // before the first ends at 2.0 s.
    const std::vector<std::vector<ScriptedSegment>> scripts = {
        {{0.0, 1.01, "off the grid"}}, {{0.0, 30.02, "past the window"}},
        {{1.0, 1.0, "no length"}},     {{0.0, 2.0, "first"}, {1.0, 3.0, "overlapping"}},
        {{0.0, 1.0, "   "}},           {{0.0, 2.0, manyWords}},
    };
    for (const auto& script : scripts) {
        WhisperModelConfig config = WhisperModelConfig::scripted();
        config.script = script;
        EXPECT_THROW((void)ScriptedDecoder::tokens(config), std::invalid_argument) << script.front().text;
    }
    WhisperModelConfig unknownLanguage = WhisperModelConfig::scripted();
    unknownLanguage.scriptLanguage = "xx";
    EXPECT_THROW((void)ScriptedDecoder::tokens(unknownLanguage), std::invalid_argument);
    WhisperModelConfig englishOnly = WhisperModelConfig::scripted();
    englishOnly.vocabulary = VocabularyLayout::englishOnly;
    // The size fits the English-only layout, so that a size mismatch is not what gets refused.
    englishOnly.vocabularySize = 51864;
    EXPECT_THROW((void)ScriptedDecoder::tokens(englishOnly), std::invalid_argument);
}

// Silence, a tone and noise all give the script's segments and words, each word inside its
// segment's span and in order, detected language or not.
TEST(ScriptedDecoderTest, TheEngineSpeaksTheScriptWithWordTimesWhateverTheAudio)
{
    WhisperModelConfig config = WhisperModelConfig::scripted();
    config.script = {{0.4, 1.2, "Hello world."}, {1.2, 2.6, "This is a test."}};
    config.scriptLanguage = "de";
    // The reference stays valid for the whole test because the cache owns each model through a
    // unique_ptr.
    const GeneratedModel& model = generatedModel(config);

    // Three seconds at 16 kHz, so the audio lasts beyond the script's end at 2.6 s.
    std::vector<float> silence(16000 * 3, 0.0f);
    std::vector<float> tone(silence.size());
    std::vector<float> noise(silence.size());
    std::mt19937 random(3);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = 0.4f * static_cast<float>(std::sin(2 * std::numbers::pi * 300.0 * static_cast<double>(i) / 16000.0));
        noise[i] = uniform(random);
    }
    const std::vector<std::pair<std::string, std::vector<float>>> audios = {{"silence", silence}, {"tone", tone}, {"noise", noise}};
    const std::vector<std::string> expectedWords = {"Hello", "world.", "This", "is", "a", "test."};
    for (const auto& [name, audio] : audios) {
        for (const std::optional<std::string>& language : {std::optional<std::string>("de"), std::optional<std::string>()}) {
            SCOPED_TRACE(name + (language ? " in de" : " detected"));
            const auto segments = transcribe(model, audio, language);
            // Fatal, because both segments are indexed right after.
            ASSERT_EQ(segments.size(), 2u);
            EXPECT_THAT(segments[0].text, ::testing::HasSubstr(" Hello world."));
            EXPECT_THAT(segments[1].text, ::testing::HasSubstr(" This is a test."));
            const auto words = wordsOf(segments);
            std::vector<std::string> texts;
            for (const auto& word : words) texts.push_back(word.text);
            ASSERT_EQ(texts, expectedWords);
            // One row per expected word: two words in the first segment, four in the second. The
            // fatal comparison above keeps the index within these six rows.
            const float spans[][2] = {{0.4f, 1.2f}, {0.4f, 1.2f}, {1.2f, 2.6f}, {1.2f, 2.6f}, {1.2f, 2.6f}, {1.2f, 2.6f}};
            for (std::size_t i = 0; i < words.size(); ++i) {
                EXPECT_LT(words[i].start, words[i].end) << words[i].text;
                // The 1 ms allowance absorbs float rounding at the segment edges, and below it
                // lets one word start where the previous one ends.
                EXPECT_GE(words[i].start, spans[i][0] - 0.001f) << words[i].text;
                EXPECT_LE(words[i].end, spans[i][1] + 0.001f) << words[i].text;
                if (i > 0) {
                    EXPECT_GE(words[i].start, words[i - 1].end - 0.001f) << words[i].text;
                }
            }
        }
    }
}

} // namespace
} // namespace velmora::tools::testing
