/*
 * Fixes the defaults, the argument rules and the JSON form of DecodingOptions and of the enums it
 * holds. Options are built in code or read from JSON, written back and compared as parsed values,
 * so member order and spacing do not matter. The options helper and the JSON text below describe
 * the same set and have to change together. Unset optional fields are left out of the coded
 * object, and the reading tests show which absences are accepted and which throw.
 */
#include "Vocalith/DecodingOptions.hpp"
#include "Vocalith/DecodingOptionsCoding.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vocalith {
namespace {

using nlohmann::json;

// What the speech recognition adaptor builds: the default set with a language
// and word timestamps.
DecodingOptions applicationOptions(const std::string& language)
{
    // Designated initialisers must follow the declaration order of the argument struct.
    // detectLanguage, supressTokens and concurrentWorkerCount are not given here, so the JSON
    // below shows what they resolve to: false, an empty list and 16.
    return DecodingOptions({
        .verbose = false,
        .task = DecodingTask::transcribe,
        .language = language,
        .temperature = 0.0f,
        .temperatureIncrementOnFallback = 0.2f,
        .temperatureFallbackCount = 5,
        .sampleLength = 224,
        .topK = 5,
        .usePrefillPrompt = true,
        .usePrefillCache = true,
        .skipSpecialTokens = false,
        .withoutTimestamps = false,
        .wordTimestamps = true,
        .clipTimestamps = {},
        .windowClipTime = 1.0f,
        .suppressBlank = false,
        .compressionRatioThreshold = 2.4f,
        .logProbThreshold = -1.0f,
        .firstTokenLogProbThreshold = -1.5f,
        .noSpeechThreshold = 0.6f,
    });
}

// The coded form of the application's options for "de".
const char* const applicationOptionsJSON = R"({
  "verbose": false, "task": {"transcribe": {}}, "language": "de",
  "temperature": 0.0, "temperatureIncrementOnFallback": 0.2, "temperatureFallbackCount": 5,
  "sampleLength": 224, "topK": 5, "usePrefillPrompt": true, "usePrefillCache": true,
  "detectLanguage": false, "skipSpecialTokens": false, "withoutTimestamps": false, "wordTimestamps": true,
  "clipTimestamps": [], "windowClipTime": 1.0, "suppressBlank": false, "supressTokens": [],
  "compressionRatioThreshold": 2.4, "logProbThreshold": -1.0, "firstTokenLogProbThreshold": -1.5,
  "noSpeechThreshold": 0.6, "concurrentWorkerCount": 16
})";

TEST(DecodingOptionsTest, DefaultSetMatchesTheEngineDefaults)
{
    // The float fields are compared exactly, which works because both sides are float values from
    // the same literals and no arithmetic lies between them.
    const DecodingOptions options;
    EXPECT_FALSE(options.verbose);
    EXPECT_EQ(options.task, DecodingTask::transcribe);
    EXPECT_FALSE(options.language);
    EXPECT_EQ(options.temperature, 0.0f);
    EXPECT_EQ(options.temperatureIncrementOnFallback, 0.2f);
    EXPECT_EQ(options.temperatureFallbackCount, 5);
    EXPECT_EQ(options.sampleLength, 224);
    EXPECT_EQ(options.topK, 5);
    EXPECT_TRUE(options.usePrefillPrompt);
    EXPECT_TRUE(options.usePrefillCache);
    EXPECT_FALSE(options.detectLanguage);
    EXPECT_FALSE(options.wordTimestamps);
    EXPECT_TRUE(options.clipTimestamps.empty());
    EXPECT_EQ(options.windowClipTime, 1.0f);
    EXPECT_TRUE(options.supressTokens.empty());
    EXPECT_EQ(options.compressionRatioThreshold, 2.4f);
    EXPECT_EQ(options.logProbThreshold, -1.0f);
    EXPECT_EQ(options.firstTokenLogProbThreshold, -1.5f);
    EXPECT_EQ(options.noSpeechThreshold, 0.6f);
    EXPECT_EQ(options.concurrentWorkerCount, 16);
    EXPECT_FALSE(options.chunkingStrategy);
}

TEST(DecodingOptionsTest, InitialiserResolvesItsThreeOptionalArguments)
{
    // Unless it is given, detectLanguage is the opposite of usePrefillPrompt: true yields false
    // and false yields true. The third line shows that an explicit false wins over the derived
    // true.
    EXPECT_FALSE(DecodingOptions({.usePrefillPrompt = true}).detectLanguage);
    EXPECT_TRUE(DecodingOptions({.usePrefillPrompt = false}).detectLanguage);
    EXPECT_FALSE(DecodingOptions({.usePrefillPrompt = false, .detectLanguage = false}).detectLanguage);
    // Only an absent count becomes 16. An explicit 0 has to survive, so zero cannot serve as the
    // mark for "not given".
    EXPECT_EQ(DecodingOptions({.concurrentWorkerCount = 0}).concurrentWorkerCount, 0);
    EXPECT_EQ(DecodingOptions({.supressTokens = std::vector<std::int64_t>{1, 2}}).supressTokens,
              (std::vector<std::int64_t>{1, 2}));
}

TEST(DecodingOptionsTest, ApplicationOptionsEncodeToTwentyThreeMembers)
{
    const json coded = applicationOptions("de");
    EXPECT_EQ(coded.size(), 23u);
    // This also depends on how floats are converted: 0.2f simply widened to double is about
    // 0.20000000298 and would not equal the parsed 0.2.
    EXPECT_EQ(coded, json::parse(applicationOptionsJSON));
    // These optional fields were left unset, so their names must be absent altogether, not present
    // with null.
    for (const char* missing : {"maxInitialTimestamp", "maxWindowSeek", "promptTokens", "prefixTokens", "chunkingStrategy"}) {
        SCOPED_TRACE(missing);
        EXPECT_FALSE(coded.contains(missing));
    }
    // Floats are written in their short decimal form.
    EXPECT_EQ(coded.at("temperatureIncrementOnFallback").dump(), "0.2");
}

TEST(DecodingOptionsTest, RoundTripsThroughItsCodedForm)
{
    // The second document sets the fields the first lacks and omits the language and all four
    // thresholds. Those must stay absent after the round trip; filling in a default such as 2.4
    // would make the result differ.
    const std::vector<json> documents = {
        json::parse(applicationOptionsJSON),
        json::parse(R"({
          "verbose": true, "task": {"translate": {}}, "temperature": 0.5, "temperatureIncrementOnFallback": 0.1,
          "temperatureFallbackCount": 2, "sampleLength": 100, "topK": 3, "usePrefillPrompt": false,
          "usePrefillCache": false, "detectLanguage": true, "skipSpecialTokens": true, "withoutTimestamps": true,
          "wordTimestamps": false, "maxInitialTimestamp": 1.5, "maxWindowSeek": 480000,
          "clipTimestamps": [0.0, 12.5, 30.25], "windowClipTime": 0.5, "promptTokens": [50361, 123],
          "prefixTokens": [7, 8], "suppressBlank": true, "supressTokens": [1, 2, 3],
          "concurrentWorkerCount": 4, "chunkingStrategy": "vad"
        })"),
    };
    for (const auto& document : documents) {
        SCOPED_TRACE(document.dump());
        const auto decoded = document.get<DecodingOptions>();
        // Parentheses matter here: with braces, nlohmann's json may take the value as a
        // one-element array.
        EXPECT_EQ(json(decoded), document);
    }
}

TEST(DecodingOptionsTest, ReadingNeedsEveryPlainFieldButNoThreshold)
{
    auto withoutSuppress = json::parse(applicationOptionsJSON);
    // The initialiser accepts a missing list, but the reader does not: a plain field that is
    // absent raises out_of_range.
    withoutSuppress.erase("supressTokens");
    EXPECT_THROW(withoutSuppress.get<DecodingOptions>(), json::out_of_range);

    auto withoutThreshold = json::parse(applicationOptionsJSON);
    withoutThreshold.erase("noSpeechThreshold");
    // Unknown members are ignored, so a document with additional names can still be read.
    withoutThreshold["somethingElse"] = 1;
    const auto decoded = withoutThreshold.get<DecodingOptions>();
    // A missing threshold is read as unset and does not fall back to the default of 0.6.
    EXPECT_FALSE(decoded.noSpeechThreshold);

    auto wrongType = json::parse(applicationOptionsJSON);
    wrongType["topK"] = "5";
    EXPECT_THROW(wrongType.get<DecodingOptions>(), json::type_error);
    // nlohmann's own conversion would cut 5.5 down to 5 without complaint, so the reader has to
    // refuse fractions itself.
    wrongType["topK"] = 5.5;
    EXPECT_THROW(wrongType.get<DecodingOptions>(), json::type_error);
}

TEST(DecodingTaskTest, ReadsExactlyOneKnownMember)
{
    struct Case {
        const char* text;
        std::optional<DecodingTask> expected;
    };
    // Only the known names are counted: an extra "other" is ignored, while none or both are
    // refused. The member's value must be an object, whose contents do not matter, so 1 is
    // rejected, and so is the bare string.
    const std::vector<Case> cases = {
        {R"({"translate":{}})", DecodingTask::translate},
        {R"({"translate":{"x":1}})", DecodingTask::translate},
        {R"({"transcribe":{},"other":1})", DecodingTask::transcribe},
        {R"({})", std::nullopt},
        {R"({"transcribe":{},"translate":{}})", std::nullopt},
        {R"({"transcribe":1})", std::nullopt},
        {R"("transcribe")", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto document = json::parse(c.text);
        if (c.expected) {
            EXPECT_EQ(document.get<DecodingTask>(), *c.expected);
        } else {
            EXPECT_THROW(document.get<DecodingTask>(), json::type_error);
        }
    }
    try {
        json::parse("{}").get<DecodingTask>();
        FAIL();
    } catch (const json::type_error& error) {
        // Searched for as a part of the message because nlohmann puts its own prefix in front of
        // the text.
        EXPECT_NE(std::string(error.what()).find("Invalid number of keys found, expected one."), std::string::npos);
    }
    EXPECT_EQ(json(DecodingTask::translate).dump(), R"({"translate":{}})");
    EXPECT_EQ(description(DecodingTask::transcribe), "transcribe");
    EXPECT_EQ(decodingTaskAllCases[1], DecodingTask::translate);
}

TEST(ChunkingStrategyTest, CodedAsItsExactRawValue)
{
    EXPECT_EQ(json::parse(R"("vad")").get<ChunkingStrategy>(), ChunkingStrategy::vad);
    EXPECT_EQ(json::parse(R"("none")").get<ChunkingStrategy>(), ChunkingStrategy::none);
    // The match is case-sensitive. The base exception type is expected here, so the test does not
    // depend on which json error is raised.
    EXPECT_THROW(json::parse(R"("VAD")").get<ChunkingStrategy>(), json::exception);
    EXPECT_THROW(json::parse("1").get<ChunkingStrategy>(), json::exception);
    EXPECT_EQ(json(ChunkingStrategy::vad).dump(), R"("vad")");
    // The plain lookup answers an unknown name with no value, whereas reading the same name from
    // JSON throws.
    EXPECT_FALSE(chunkingStrategyFromRawValue("VAD"));
    EXPECT_EQ(rawValue(ChunkingStrategy::none), "none");
}

} // namespace
} // namespace vocalith
