/*
 * Exercises how a Whisper tokenizer is located and loaded: local folders are searched in a fixed
 * order, and a fetcher is asked when none yields a usable tokenizer. The fixture gives each test
 * two temporary folders; tests place generated files there, load, and compare the folder that the
 * wrapper remembers. Log messages and the fake's recorded calls show which path was taken, so the
 * files and the log capture must be in place before the load.
 */
#include "Vocalith/ModelUtilities.hpp"

#include "LogCapture.hpp"
#include "Platform/Foundation/CancellationError.hpp"
#include "Platform/Text/TokenizerFileError.hpp"
#include "TokenizerFixtures.hpp"
#include "Vocalith/WhisperError.hpp"
#include "Vocalith/WhisperTokenizerWrapper.hpp"
#include "tests/Support/ScopedEnvironment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vocalith {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::writeTokenizerFiles;

// Fetches by writing the generated files, or fails as told; records its calls.
class FakeFetcher : public TokenizerFetching {
public:
    // Filled before the failure check, so a failed fetch is recorded too.
    std::vector<std::pair<std::string, std::optional<fs::path>>> calls;
    bool fail = false;

    fs::path fetchTokenizer(const std::string& repositoryId, const std::optional<fs::path>& downloadBase, bool, std::stop_token) override
    {
        calls.emplace_back(repositoryId, downloadBase);
        if (fail) throw std::runtime_error("offline");
        // Writes to the repository folder, the place the loader searches first, so a fetched
        // tokenizer can be told from one in the model folder by its path.
        const fs::path folder = ModelUtilities::tokenizerRepositoryFolder(repositoryId, downloadBase);
        writeTokenizerFiles(folder);
        return folder;
    }
};

class TokenizerLoaderTest : public ::testing::Test {
protected:
    testsupport::TemporaryFolder base;   // the tokenizer folder, the download base
    testsupport::TemporaryFolder models; // a model folder
    fs::path repository() const { return base.path() / "models" / "openai" / "whisper-tiny"; }

    // Loads with `base` as the tokenizer folder and returns the folder the wrapper recorded, or
    // nullopt if the tokenizer is of another type, so that the caller's comparison fails too. The
    // start token 50258 shows that the generated vocabulary was read.
    std::optional<fs::path> loadedFolder(const std::vector<fs::path>& extra, TokenizerFetching* fetcher = nullptr)
    {
        const auto tokenizer = ModelUtilities::loadTokenizer(ModelVariant::tiny, base.path(), extra, false, fetcher);
        const auto* wrapper = dynamic_cast<const WhisperTokenizerWrapper*>(tokenizer.get());
        EXPECT_NE(wrapper, nullptr);
        EXPECT_EQ(tokenizer->specialTokens().startOfTranscriptToken, 50258);
        return wrapper == nullptr ? std::nullopt : wrapper->tokenizerFolder();
    }
};

TEST_F(TokenizerLoaderTest, LoadsFromTheModelFolderOffline)
{
    writeTokenizerFiles(models.path());
    // Captures the debug messages in order: both earlier folders must be reported as not found
    // before the model folder is accepted.
    testing::LogCapture log(kestrow::Logging::LogLevel::debug);
    EXPECT_EQ(loadedFolder({models.path()}), models.path());
    EXPECT_THAT(log.messages(),
                ElementsAre("Checking for local tokenizer at " + (repository() / "tokenizer.json").string() + " - not found",
                            "Checking for local tokenizer at " + (base / "tokenizer.json").string() + " - not found",
                            "Checking for local tokenizer at " + (models / "tokenizer.json").string() + " - found",
                            "Found local tokenizer at " + models.path().string(), "Loading tokenizer from " + models.path().string()));
}

TEST_F(TokenizerLoaderTest, SearchesTheRepositoryFolderThenTheTokenizerFolderThenTheExtraFolders)
{
    // Files are added from the lowest priority to the highest without removing any, so each load
    // has to prefer the newly filled folder.
    writeTokenizerFiles(models.path());
    writeTokenizerFiles(base.path());
    EXPECT_EQ(loadedFolder({models.path()}), base.path());
    writeTokenizerFiles(repository());
    EXPECT_EQ(loadedFolder({models.path()}), repository());
}

TEST_F(TokenizerLoaderTest, FetchesWhenTheConfigurationIsMissing)
{
    // tokenizer.json is present but its configuration is not, which must count as an unusable
    // local tokenizer and lead to exactly one fetch.
    writeTokenizerFiles(models.path(), false);
    FakeFetcher fetcher;
    testing::LogCapture log(kestrow::Logging::LogLevel::debug);
    EXPECT_EQ(loadedFolder({models.path()}, &fetcher), repository());
    EXPECT_THAT(fetcher.calls, ElementsAre(std::make_pair(std::string("openai/whisper-tiny"), std::optional(base.path()))));
    const auto messages = log.messages();
    // Guards the unsigned subtraction below, which would wrap around with fewer than two messages.
    ASSERT_GE(messages.size(), 2U);
    EXPECT_EQ(messages[messages.size() - 2], "Tokenizer configuration not found in local config");
    EXPECT_EQ(messages.back(), "Downloading tokenizer from Hub at file://" + repository().string());
}

TEST_F(TokenizerLoaderTest, FetchesWhenTheLocalTokenizerIsBroken)
{
    writeTokenizerFiles(models.path());
    // Cuts the JSON short but keeps the configuration, so the load reaches the parser. The
    // temporary stream closes at the end of the statement, which flushes the file before the load.
    std::ofstream(models / "tokenizer.json", std::ios::trunc) << "{\"model\": ";
    FakeFetcher fetcher;
    testing::LogCapture log(kestrow::Logging::LogLevel::debug);
    EXPECT_EQ(loadedFolder({models.path()}, &fetcher), repository());
    EXPECT_THAT(log.messages(), ::testing::Contains(::testing::StartsWith(
                                    "Error loading local tokenizer: " + (models / "tokenizer.json").string() + ": not valid JSON")));
}

// A stop while a local tokenizer is read ends the load: no fetch takes its place.
TEST_F(TokenizerLoaderTest, AStopRequestEndsALocalLoad)
{
    writeTokenizerFiles(models.path());
    FakeFetcher fetcher;
    // The stop is requested before the load, with complete local files and a working fetcher
    // available, so the token is what ends it.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW((void)ModelUtilities::loadTokenizer(ModelVariant::tiny, base.path(), {models.path()}, false, &fetcher, stop.get_token()),
                 platform::CancellationError);
    EXPECT_TRUE(fetcher.calls.empty());
}

TEST_F(TokenizerLoaderTest, WithoutLocalFilesTheFetchDecides)
{
    FakeFetcher fetcher;
    fetcher.fail = true;
    testing::LogCapture log(kestrow::Logging::LogLevel::debug);
    // The fetcher's exception must reach the caller with its message unchanged.
    EXPECT_THAT([&] { (void)ModelUtilities::loadTokenizer(ModelVariant::tiny, base.path(), {models.path()}, false, &fetcher); },
                ::testing::ThrowsMessage<std::runtime_error>(::testing::StrEq("offline")));
    const auto messages = log.messages();
    ASSERT_GE(messages.size(), 2U);
    EXPECT_EQ(messages[messages.size() - 2], "No tokenizer found in any local search paths");
    EXPECT_EQ(messages.back(), "Downloading tokenizer from Hub at file://" + repository().string());
}

TEST_F(TokenizerLoaderTest, WithoutAClientTheFetchFailsNamingTheFoldersSearched)
{
    // With no fetcher passed and both folders empty, the error has to name the repository and all
    // three places that were searched.
    try {
        (void)ModelUtilities::loadTokenizer(ModelVariant::tiny, base.path(), {models.path()}, false);
        ADD_FAILURE() << "loaded a tokenizer from nowhere";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.kind(), WhisperError::Case::tokenizerUnavailable);
        EXPECT_THAT(error.message(), HasSubstr("openai/whisper-tiny"));
        for (const fs::path& folder : {repository(), base.path(), models.path()}) EXPECT_THAT(error.message(), HasSubstr(folder.string()));
    }
}

TEST_F(TokenizerLoaderTest, AFetchedTokenizerThatIsBrokenFailsTheLoad)
{
    class BrokenFetcher : public TokenizerFetching {
        fs::path fetchTokenizer(const std::string& repositoryId, const std::optional<fs::path>& downloadBase, bool,
                                std::stop_token) override
        {
            const fs::path folder = ModelUtilities::tokenizerRepositoryFolder(repositoryId, downloadBase);
            writeTokenizerFiles(folder);
            // An empty array is valid JSON but no tokenizer object, so the content is what fails
            // here. After a fetch there is no further source to fall back on, and the error
            // reaches the caller.
            std::ofstream(folder / "tokenizer.json", std::ios::trunc) << "[]";
            return folder;
        }
    } fetcher;
    EXPECT_THROW((void)ModelUtilities::loadTokenizer(ModelVariant::tiny, base.path(), {}, false, &fetcher), platform::TokenizerFileError);
}

TEST_F(TokenizerLoaderTest, ModuleFormSearchesOnlyTheRepositoryAndTokenizerFolders)
{
    writeTokenizerFiles(base.path());
    const auto tokenizer = loadTokenizer(ModelVariant::tiny, base.path(), false);
    EXPECT_EQ(dynamic_cast<const WhisperTokenizerWrapper&>(*tokenizer).tokenizerFolder(), base.path());
    EXPECT_EQ(ModelUtilities::tokenizerRepositoryFolder("openai/whisper-small", fs::path("/cache")),
              fs::path("/cache/models/openai/whisper-small"));
}

TEST_F(TokenizerLoaderTest, WithoutATokenizerFolderTheRepositoryFolderIsTheClientsUnderItsDefaultBase)
{
    // Must be set before the load, which derives its default base from this variable. That base is
    // velmora/models under the cache home, and the repository layout adds its own models folder,
    // hence the doubled name.
    const testsupport::ScopedEnvironment cacheHome("XDG_CACHE_HOME", base.path().string());
    const fs::path downloaded = base / "velmora/models/models/openai/whisper-tiny";
    writeTokenizerFiles(downloaded);
    const auto tokenizer = ModelUtilities::loadTokenizer(ModelVariant::tiny, std::nullopt, {}, false);
    EXPECT_EQ(dynamic_cast<const WhisperTokenizerWrapper&>(*tokenizer).tokenizerFolder(), downloaded);
}

} // namespace
} // namespace vocalith
