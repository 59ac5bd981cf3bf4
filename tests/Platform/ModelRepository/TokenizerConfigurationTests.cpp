#include "Platform/ModelRepository/TokenizerConfiguration.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "Platform/ModelRepository/ModelRepositoryError.hpp"
#include "tests/Support/TemporaryFolder.hpp"

namespace platform {
namespace {

using testsupport::TemporaryFolder;

TEST(TokenizerConfigurationTest, ReadsBothFilesAndToleratesAMissingConfig)
{
    TemporaryFolder folder;
    std::ofstream(folder / "tokenizer.json") << R"({"model": {"type": "BPE"}})";
    TokenizerConfiguration withoutConfig = TokenizerConfiguration::read(folder.path());
    EXPECT_FALSE(withoutConfig.tokenizerConfig);
    ASSERT_TRUE(withoutConfig.tokenizerData);
    EXPECT_EQ((*withoutConfig.tokenizerData)["model"]["type"], "BPE");

    std::ofstream(folder / "tokenizer_config.json") << R"({"tokenizer_class": "WhisperTokenizer"})";
    TokenizerConfiguration withConfig = TokenizerConfiguration::read(folder.path());
    ASSERT_TRUE(withConfig.tokenizerConfig);
    EXPECT_EQ((*withConfig.tokenizerConfig)["tokenizer_class"], "WhisperTokenizer");
}

TEST(TokenizerConfigurationTest, MissingOrMalformedFilesFail)
{
    TemporaryFolder folder;
    EXPECT_THROW((void)TokenizerConfiguration::read(folder.path()), ModelRepositoryError);
    std::ofstream(folder / "tokenizer.json") << R"({"model": )";
    EXPECT_THROW((void)TokenizerConfiguration::read(folder.path()), ModelRepositoryError);
    std::ofstream(folder / "tokenizer.json") << R"({})";
    std::ofstream(folder / "tokenizer_config.json") << "not json";
    EXPECT_THROW((void)TokenizerConfiguration::read(folder.path()), ModelRepositoryError);
}

} // namespace
} // namespace platform
