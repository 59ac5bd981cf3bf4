/*
 * Checks the table that maps device identifiers to the models a device can run, along with the
 * variant names and constants beside it. A configuration is built from rows, and from them it
 * derives the list of known models and the disabled models of each row. A lookup picks the row
 * with the longest identifier that begins the device's name, or the default row if there is none.
 * Decoding JSON builds the same structure and, depending on the repository name, merges the
 * decoded rows with the built-in ones before the lists are derived.
 */
#include "Vocalith/ModelSupportConfig.hpp"
#include "Vocalith/ModelSupportConfigCoding.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LogCapture.hpp"
#include "Vocalith/Constants.hpp"
#include "Vocalith/ModelVariant.hpp"

namespace vocalith {
namespace {

using nlohmann::json;
using testing::LogCapture;

// Takes the list by value, so the caller's order is untouched. It is used where two lists must
// hold the same names but their order is not part of the expectation.
std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ModelSupportConfigTest, BuiltInTableHasItsRowsAndDerivedLists)
{
    const auto& config = Constants::fallbackModelSupportConfig();
    EXPECT_EQ(config.repoName, "vocalith-coreml-fallback");
    EXPECT_EQ(config.repoVersion, "0.4");
    // This has to be an ASSERT: the loop below indexes six rows and would read past the end of a
    // shorter table.
    ASSERT_EQ(config.deviceSupports.size(), 6u);
    ASSERT_EQ(config.knownModels().size(), 22u);
    EXPECT_EQ(config.knownModels().front(), "openai_whisper-base");
    EXPECT_EQ(config.knownModels()[2], "openai_whisper-tiny");
    EXPECT_EQ(config.knownModels().back(), "openai_whisper-large-v3-v20240930_turbo");
    EXPECT_EQ(Constants::knownModels(), config.knownModels());

    // Each count is the 22 known models less the supported ones: the first row disables 18 and so
    // supports 4, while the fourth disables none and supports all 22.
    const std::vector<std::size_t> disabledCounts = {18, 8, 9, 0, 16, 8};
    for (std::size_t row = 0; row < 6; ++row) {
        SCOPED_TRACE(row);
        const auto& models = config.deviceSupports[row].models;
        EXPECT_EQ(models.disabled.size(), disabledCounts[row]);
        // supported and disabled split the known models between them.
        auto all = models.supported;
        all.insert(all.end(), models.disabled.begin(), models.disabled.end());
        // Comparing whole sorted lists also catches overlap, since a model in both lists would
        // appear twice and make the combined list longer than the known models.
        EXPECT_EQ(sorted(all), sorted(config.knownModels()));
    }
    EXPECT_EQ(config.defaultSupport().models.defaultModel, "openai_whisper-base");
    EXPECT_EQ(config.defaultSupport().models.supported, config.knownModels());
    // With no identifiers the default row cannot win a match; a lookup reaches it only when no
    // other row fits.
    EXPECT_TRUE(config.defaultSupport().identifiers.empty());
    EXPECT_FALSE(config.defaultSupport().chips);
}

TEST(ModelSupportConfigTest, LooksUpTheLongestMatchingIdentifier)
{
    const auto& config = Constants::fallbackModelSupportConfig();
    struct Case {
        const char* device;
        std::size_t row;
    };
    // The two iPad16 devices show why length matters. The fourth row lists "iPad16", which begins
    // both names, yet "iPad16,1" goes to the second row because a longer identifier there fits it.
    // "iPad16,3" has no longer match and stays with the fourth row.
    const std::vector<Case> cases = {
        {"Mac14,2", 3},   {"Mac13,1", 2},  {"MacBookPro18,3", 2}, {"iPad16,1", 1},
        {"iPad16,3", 3},  {"iPad13,16", 2}, {"iPad13,18", 4},    {"iPhone14,5", 5},
    };
    LogCapture log(kestrow::Logging::LogLevel::debug);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        EXPECT_EQ(config.modelSupport(c.device), config.deviceSupports[c.row].models);
    }
    const auto messages = log.messages();
    // Each lookup writes exactly one message, so messages[0] belongs to cases[0]. The size is
    // asserted before that element is read.
    ASSERT_EQ(messages.size(), cases.size());
    EXPECT_EQ(messages[0], R"(Matched Mac14,2 to devices: ["Mac14", "Mac15", "Mac16", "iPad14,3", "iPad14,4", )"
                           R"("iPad14,5", "iPad14,6", "iPad14,8", "iPad14,9", "iPad14,10", "iPad14,11", "iPad15", "iPad16"])");
}

TEST(ModelSupportConfigTest, EarlierRowWinsATie)
{
    // "Dev1" is in both rows and matches with the same length, so only the order of the rows can
    // decide. Its position inside a row's identifier list plays no part.
    const ModelSupportConfig config("other/repo", "1",
                                    {{"A", {"Dev1"}, {"first", {"first"}, {}}},
                                     {"B", {"Dev2", "Dev1"}, {"second", {"second"}, {}}}},
                                    true);
    EXPECT_EQ(config.modelSupport("Dev1,1").defaultModel, "first");
}

TEST(ModelSupportConfigTest, UnknownDeviceGetsTheDefaultRowAfterAnInfoLine)
{
    // A Linux machine's identifier (uname's machine name) matches no row.
    LogCapture log(kestrow::Logging::LogLevel::info);
    const auto support = Constants::fallbackModelSupportConfig().modelSupport("x86_64");
    EXPECT_EQ(support.defaultModel, "openai_whisper-base");
    EXPECT_EQ(support.supported.size(), 22u);
    EXPECT_TRUE(support.disabled.empty());
    // Without a DMI product name the machine's identifier is empty, which matches no row either.
    EXPECT_EQ(Constants::fallbackModelSupportConfig().modelSupport("").defaultModel, "openai_whisper-base");
    // The empty identifier leaves a gap before the comma in the second message. Both lookups log
    // at info level, one line each.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"No device support found for x86_64, using default",
                                                        "No device support found for , using default"}));
}

TEST(ModelSupportConfigTest, RemoteTableMergesOverTheBuiltInRows)
{
    // The first remote row shares "Mac14" with the fourth built-in row and is merged with it; the
    // second shares nothing and is added as it is. That leaves 2 remote rows and 6 - 1 = 5
    // built-in ones.
    const auto document = json::parse(R"({
      "name": "vocalith-coreml",
      "version": "0.5",
      "device_support": [
        {"chips": "M2+", "identifiers": ["Mac14", "Mac99"],
         "models": {"default": "remote-default", "supported": ["remote-model", "openai_whisper-base"]}},
        {"identifiers": ["Pixel1"], "models": {"default": "remote-only", "supported": ["remote-only"]}}
      ]
    })");
    const auto config = document.get<ModelSupportConfig>();
    // Two remote rows, then the five built-in rows that share no identifier with them.
    ASSERT_EQ(config.deviceSupports.size(), 7u);
    const auto& merged = config.deviceSupports[0];
    EXPECT_EQ(merged.chips, "M2+");
    // The remote identifiers replace the built-in ones and are not joined with them: "Mac15",
    // which the built-in row lists, is gone from the merged row.
    EXPECT_EQ(merged.identifiers, (std::vector<std::string>{"Mac14", "Mac99"}));
    EXPECT_EQ(merged.models.defaultModel, "remote-default");
    // The name counts from one: row4 is the built-in row at index 3.
    const auto& row4 = Constants::fallbackModelSupportConfig().deviceSupports[3].models.supported;
    // Supported models are united, remote ones first and without duplicates. The remote row brings
    // two, but openai_whisper-base is already in the built-in row, so the total grows by just one.
    ASSERT_EQ(merged.models.supported.size(), 1 + row4.size());
    EXPECT_EQ(merged.models.supported[0], "remote-model");
    EXPECT_EQ(merged.models.supported[1], "openai_whisper-base");
    EXPECT_EQ(merged.models.supported[2], "openai_whisper-tiny");

    EXPECT_FALSE(config.deviceSupports[1].chips);
    EXPECT_EQ(config.deviceSupports[1].models.defaultModel, "remote-only");
    // The built-in rows that were not merged follow the remote ones in their old order, here at
    // indexes 2 to 6.
    EXPECT_EQ(config.deviceSupports[2].chips, "A12, A13, S9, S10");
    EXPECT_EQ(config.deviceSupports[6].chips, "A15");

    EXPECT_EQ(config.knownModels().front(), "remote-model");
    // The 22 built-in models plus remote-model and remote-only. Disabled lists are worked out
    // against this combined list, so built-in rows also gain entries from a remote table.
    EXPECT_EQ(config.knownModels().size(), 24u);
    // The remote-only row has every other known model disabled.
    EXPECT_EQ(config.deviceSupports[1].models.disabled.size(), 23u);
    EXPECT_EQ(config.modelSupport("Mac14,7").defaultModel, "remote-default");
    // The remote table does not mention this device, so a built-in row that was kept answers for
    // it.
    EXPECT_EQ(config.modelSupport("MacBookAir10,1").defaultModel, "openai_whisper-large-v3-v20240930_626MB");
}

TEST(ModelSupportConfigTest, TableOfAnotherRepositoryIsUsedAsDecoded)
{
    // The name ends in "vocalith-coreml" but has an owner in front, and that is enough to prevent
    // the merge. Known models then come from this one row, which supports them all and so disables
    // none.
    const auto document = json::parse(R"({"name": "someone/vocalith-coreml", "version": "1",
      "device_support": [{"identifiers": ["Mac14"], "models": {"default": "x", "supported": ["x", "y"]}}]})");
    const auto config = document.get<ModelSupportConfig>();
    ASSERT_EQ(config.deviceSupports.size(), 1u);
    EXPECT_EQ(config.knownModels(), (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(config.deviceSupports[0].models.disabled.empty());
}

TEST(ModelSupportConfigTest, EncodesAndDecodesBackToTheSameRows)
{
    const auto& builtIn = Constants::fallbackModelSupportConfig();
    const json coded = builtIn;
    EXPECT_EQ(coded.size(), 3u);
    // The disabled list is left out of the JSON because it can be derived from the supported lists
    // of all rows.
    EXPECT_FALSE(coded.at("device_support")[0].at("models").contains("disabled"));
    EXPECT_EQ(coded.at("device_support")[0].at("models").at("default"), "openai_whisper-tiny");

    // Decoding merges with the built-in rows again; every row shares its own
    // identifiers, so the rows come back unchanged with disabled recomputed.
    const auto decoded = coded.get<ModelSupportConfig>();
    ASSERT_EQ(decoded.deviceSupports.size(), builtIn.deviceSupports.size());
    for (std::size_t row = 0; row < builtIn.deviceSupports.size(); ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(decoded.deviceSupports[row].chips, builtIn.deviceSupports[row].chips);
        EXPECT_EQ(decoded.deviceSupports[row].identifiers, builtIn.deviceSupports[row].identifiers);
        // Recomputing may put the disabled models in another order, so they are compared sorted.
        // Supported models are compared in order, because that order is kept in the JSON.
        EXPECT_EQ(sorted(decoded.deviceSupports[row].models.disabled),
                  sorted(builtIn.deviceSupports[row].models.disabled));
        EXPECT_EQ(decoded.deviceSupports[row].models.supported, builtIn.deviceSupports[row].models.supported);
    }
    EXPECT_EQ(json(decoded), coded);
}

TEST(ModelSupportConfigTest, DecodingFailsOnMissingKeysButNotOnMissingChips)
{
    // The first seven texts each lack one required key, going from the top level down to the
    // models object. The last has every key but gives the name as a number.
    const std::vector<const char*> broken = {
        R"({"version": "1", "device_support": []})",
        R"({"name": "n", "device_support": []})",
        R"({"name": "n", "version": "1"})",
        R"({"name": "n", "version": "1", "device_support": [{"models": {"default": "a", "supported": []}}]})",
        R"({"name": "n", "version": "1", "device_support": [{"identifiers": []}]})",
        R"({"name": "n", "version": "1", "device_support": [{"identifiers": [], "models": {"supported": []}}]})",
        R"({"name": "n", "version": "1", "device_support": [{"identifiers": [], "models": {"default": "a"}}]})",
        R"({"name": 1, "version": "1", "device_support": []})",
    };
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        // json::exception is the base of the library's errors for missing keys and wrong types,
        // but also for parse errors. A text added to the list must therefore be valid JSON, or it
        // would pass without reaching the decoding.
        EXPECT_THROW(json::parse(text).get<ModelSupportConfig>(), json::exception);
    }
    // The counterpart to the broken texts: all required keys are present and only chips is absent,
    // which is optional.
    EXPECT_NO_THROW(json::parse(R"({"name": "n", "version": "1",
      "device_support": [{"identifiers": ["X"], "models": {"default": "a", "supported": ["a"]}}]})")
                        .get<ModelSupportConfig>());
}

TEST(ModelVariantTest, DescriptionsAndLanguages)
{
    // Must be in the order of modelVariantAllCases, since the loop pairs the two by index.
    const std::vector<std::string> descriptions = {"tiny",   "tiny.en", "base",      "base.en",  "small",   "small.en",
                                                   "medium", "medium.en", "large", "large-v2", "large-v3"};
    ASSERT_EQ(modelVariantAllCases.size(), descriptions.size());
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        SCOPED_TRACE(descriptions[i]);
        EXPECT_EQ(description(modelVariantAllCases[i]), descriptions[i]);
        // A variant counts as multilingual unless its description contains ".en": "tiny.en" is
        // not, "large-v2" is.
        EXPECT_EQ(isMultilingual(modelVariantAllCases[i]), descriptions[i].find(".en") == std::string::npos);
    }
}

TEST(ConstantsTest, LanguageTableAndPunctuation)
{
    const auto& languages = Constants::languages();
    // There are more names than the 100 codes expected below because several names can share a
    // code, as "haitian" and "haitian creole" do.
    EXPECT_EQ(languages.size(), 112u);
    EXPECT_EQ(languages.at("haitian creole"), "ht");
    EXPECT_EQ(languages.at("haitian"), "ht");
    EXPECT_EQ(languages.at("moldavian"), "ro");
    EXPECT_EQ(languages.at("moldovan"), "ro");
    EXPECT_EQ(languages.at("cantonese"), "yue");

    const auto& codes = Constants::languageCodes();
    EXPECT_EQ(codes.size(), 100u);
    for (const char* code : {"yue", "haw", "jw", "en"}) {
        EXPECT_TRUE(codes.contains(code)) << code;
    }
    EXPECT_FALSE(codes.contains("english"));

    // These sizes count UTF-8 bytes, not characters. The prepend list has nine characters: six of
    // one byte, two of two bytes and one of three, which gives 6 + 4 + 3 = 13.
    EXPECT_EQ(Constants::defaultAppendPunctuations.size(), 31u);
    EXPECT_EQ(Constants::defaultPrependPunctuations.size(), 13u);
    EXPECT_EQ(Constants::defaultPrependPunctuations, "\"'\xE2\x80\x9C\xC2\xA1\xC2\xBF([{-");
    EXPECT_EQ(Constants::specialTokenCharacters, "<|>");
    EXPECT_EQ(Constants::maxTokenContext, 224);
    EXPECT_EQ(Constants::defaultWindowSamples, 480000);
    EXPECT_EQ(Constants::defaultAudioReadFrameSize, 1323000u);
}

} // namespace
} // namespace vocalith
