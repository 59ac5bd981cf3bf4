/*
 * Checks the helpers that tie model files and devices to variants: detecting a variant from two
 * model dimensions, naming its tokenizer repository, sorting model folders and answering which
 * models a device supports. The helpers covered here work on plain values, so the tests need no
 * model files. Where a helper reports a problem only through the log, the log is captured before
 * the call and compared afterwards.
 */
#include "Vocalith/ModelUtilities.hpp"

#include "LogCapture.hpp"
#include "Vocalith/Constants.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vocalith {
namespace {

TEST(ModelUtilitiesTest, DetectsTheVariantFromVocabularyAndEncoderWidth)
{
    // The vocabulary size is looked at first and the encoder width second. A width with no variant
    // of its own falls back to the base model of that vocabulary: 51864 with 1280 gives baseEn,
    // and 51865 with 640 gives base. For 51866 the width has no influence, so even 384 gives
    // largev3.
    const struct {
        std::int64_t logitsDim;
        std::int64_t encoderDim;
        ModelVariant variant;
    } cases[] = {
        {51864, 384, ModelVariant::tinyEn},   {51864, 768, ModelVariant::smallEn}, {51864, 1024, ModelVariant::mediumEn},
        {51864, 512, ModelVariant::baseEn},   {51864, 1280, ModelVariant::baseEn}, {51865, 384, ModelVariant::tiny},
        {51865, 768, ModelVariant::small},    {51865, 1024, ModelVariant::medium}, {51865, 1280, ModelVariant::largev2},
        {51865, 512, ModelVariant::base},     {51865, 640, ModelVariant::base},    {51866, 384, ModelVariant::largev3},
        {51866, 1280, ModelVariant::largev3},
    };
    testing::LogCapture log(kestrow::Logging::LogLevel::debug);
    for (const auto& c : cases)
        EXPECT_EQ(ModelUtilities::detectVariant(c.logitsDim, c.encoderDim), c.variant) << c.logitsDim << " " << c.encoderDim;
    // Falling back because of the width is silent, even at debug level; only an unknown vocabulary
    // size is reported.
    EXPECT_TRUE(log.messages().empty());
}

TEST(ModelUtilitiesTest, UnknownVocabularySizeGivesBaseWithAnError)
{
    testing::LogCapture log(kestrow::Logging::LogLevel::error);
    // The width of 384 would mean a tiny model for two of the known vocabularies, but it is not
    // used once the vocabulary size is unknown.
    EXPECT_EQ(ModelUtilities::detectVariant(50000, 384), ModelVariant::base);
    EXPECT_THAT(log.messages(), ::testing::ElementsAre("Unrecognized vocabulary size: 50000, defaulting to base variant"));
}

TEST(ModelUtilitiesTest, NamesTheTokenizerRepositoryOfEachVariant)
{
    std::vector<std::string> names;
    for (const ModelVariant variant : modelVariantAllCases) names.push_back(ModelUtilities::tokenizerNameForVariant(variant));
    // The expected names follow the order of modelVariantAllCases, so a new variant needs its
    // entry at the same position here.
    EXPECT_EQ(names, (std::vector<std::string>{"openai/whisper-tiny", "openai/whisper-tiny.en", "openai/whisper-base",
                                               "openai/whisper-base.en", "openai/whisper-small", "openai/whisper-small.en",
                                               "openai/whisper-medium", "openai/whisper-medium.en", "openai/whisper-large",
                                               "openai/whisper-large-v2", "openai/whisper-large-v3"}));
}

TEST(ModelUtilitiesTest, OrdersModelFoldersBySizeThenName)
{
    // Eight paths reduce to five folders: the two openai_whisper-tiny paths count once, the
    // top-level config.json belongs to no folder, and openai_whisper-small_216MB is not listed,
    // although the large-v3 folder keeps its size suffix.
    const std::vector<std::string> files = {
        "openai_whisper-small.en/AudioEncoder.mlmodelc/model.mil",
        "openai_whisper-tiny/TextDecoder.mlmodelc/weights/weight.bin",
        "openai_whisper-small/config.json",
        "openai_whisper-large-v3-v20240930_626MB/MelSpectrogram.mlmodelc/model.mil",
        "openai_whisper-large-v2/config.json",
        "openai_whisper-tiny/AudioEncoder.mlmodelc/model.mil",
        "openai_whisper-small_216MB/config.json",
        "config.json",
    };
    // Size comes before name: an alphabetical order would put the large models first. Within one
    // size the name decides, so small precedes small.en.
    EXPECT_EQ(ModelUtilities::formatModelFiles(files),
              (std::vector<std::string>{"openai_whisper-tiny", "openai_whisper-small", "openai_whisper-small.en", "openai_whisper-large-v2",
                                        "openai_whisper-large-v3-v20240930_626MB"}));
    EXPECT_TRUE(ModelUtilities::formatModelFiles({}).empty());
}

TEST(ModelUtilitiesTest, ModelSupportAnswersFromTheGivenOrTheBuiltInTable)
{
    const auto& builtIn = Constants::fallbackModelSupportConfig();
    EXPECT_EQ(ModelUtilities::modelSupport("Mac14,7"), builtIn.modelSupport("Mac14,7"));
    EXPECT_EQ(modelSupport("iPhone15,2"), builtIn.modelSupport("iPhone15,2"));
    // The built-in table also knows "Mac14", so the distinct default "mine" shows that the table
    // passed in is the one consulted.
    const ModelSupportConfig custom("custom-repo", "1.0", {DeviceSupport{std::nullopt, {"Mac14"}, ModelSupport{"mine", {"mine"}, {}}}},
                                    false);
    EXPECT_EQ(modelSupport("Mac14,7", custom).defaultModel, "mine");
    // Carries just two parts of the full lookup result, so both must agree with the built-in
    // table's answer for the same device.
    const auto pair = modelSupportDefaultAndDisabled("Mac14,7");
    EXPECT_EQ(pair.defaultModel, builtIn.modelSupport("Mac14,7").defaultModel);
    EXPECT_EQ(pair.disabled, builtIn.modelSupport("Mac14,7").disabled);
}

} // namespace
} // namespace vocalith
