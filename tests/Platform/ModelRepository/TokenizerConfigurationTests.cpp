/*
 * Writes tokenizer files into a scratch folder and checks what reading that folder returns or how
 * it fails. tokenizer.json is required and tokenizer_config.json is optional, but a configuration
 * that is present has to be valid. Files of the wrong type, depth or size must be refused with a
 * message that names the file and the reason.
 */
#include "Platform/ModelRepository/TokenizerConfiguration.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Platform/ModelRepository/ModelRepositoryError.hpp"
#include "tests/Support/PipeWatchdog.hpp"
#include "tests/Support/TemporaryFolder.hpp"

namespace platform {
namespace {

using testsupport::TemporaryFolder;

TEST(TokenizerConfigurationTest, ReadsBothFilesAndToleratesAMissingConfig)
{
    TemporaryFolder folder;
    std::ofstream(folder / "tokenizer.json") << R"({"model": {"type": "BPE"}})";
    TokenizerConfiguration withoutConfig = TokenizerConfiguration::read(folder.path());
    // An absent configuration is an empty optional, not an error.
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
    // The folder is still empty, so the missing tokenizer.json is the cause.
    EXPECT_THROW((void)TokenizerConfiguration::read(folder.path()), ModelRepositoryError);
    std::ofstream(folder / "tokenizer.json") << R"({"model": )";
    EXPECT_THROW((void)TokenizerConfiguration::read(folder.path()), ModelRepositoryError);
    // Now valid, which leaves the broken configuration as the only possible cause: absence is
    // tolerated, bad content is not.
    std::ofstream(folder / "tokenizer.json") << R"({})";
    std::ofstream(folder / "tokenizer_config.json") << "not json";
    EXPECT_THROW((void)TokenizerConfiguration::read(folder.path()), ModelRepositoryError);
}

// Refused promptly and by their names: pipes without waiting for a writer, the rest before
// they cost memory.
TEST(TokenizerConfigurationTest, HostileFilesFailNamingTheFile)
{
    struct Case {
        const char* label;
        const char* file;
        std::function<void(const std::filesystem::path&)> make;
        const char* reason;
    };
    const auto pipe = [](const std::filesystem::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); };
    // A million bytes stay below the limit of 1048576, so the configuration case fails for its
    // depth and not for its size.
    const auto brackets = [](const std::filesystem::path& path) { std::ofstream(path) << std::string(1'000'000, '['); };
    const std::vector<Case> cases = {
        {"tokenizer pipe", "tokenizer.json", pipe, "not a regular file"},
        {"configuration pipe", "tokenizer_config.json", pipe, "not a regular file"},
        {"deep tokenizer", "tokenizer.json", brackets, "nested deeper than 32 levels"},
        {"deep configuration", "tokenizer_config.json", brackets, "nested deeper than 32 levels"},
        {"large configuration", "tokenizer_config.json",
         [](const std::filesystem::path& path) {
             std::ofstream(path) << "{}";
             // One byte over the limit: 1 << 20 is 1048576. Resizing pads the file without writing
             // a large body.
             std::filesystem::resize_file(path, (1 << 20) + 1);
         },
         "larger than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TemporaryFolder folder;
        // Both files start out valid, so the one replaced below is the sole reason for a refusal.
        std::ofstream(folder / "tokenizer.json") << "{}";
        std::ofstream(folder / "tokenizer_config.json") << "{}";
        // mkfifo fails on a path that already exists.
        std::filesystem::remove(folder / c.file);
        c.make(folder / c.file);
        try {
            // The refusal has to pass out through the helper to the catch below; if the read
            // returns instead, the next line records a failure and the loop goes on.
            EXPECT_FALSE(testsupport::callReleasingPipe(folder / c.file, [&] { (void)TokenizerConfiguration::read(folder.path()); }));
            ADD_FAILURE() << "read";
        } catch (const ModelRepositoryError& error) {
            EXPECT_EQ(error.kind(), ModelRepositoryError::Case::invalidTokenizer);
            // The whole message is compared, so the path must be that of the offending file and
            // not of its valid neighbour.
            EXPECT_EQ(std::string(error.what()), "Cannot read " + (folder / c.file).string() + ": " + c.reason);
        }
    }
}

} // namespace
} // namespace platform
